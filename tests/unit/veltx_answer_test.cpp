// How a call meets the component: the method's identifier is asked once per
// instance, and the answer's text is read where the component holds it and
// freed once read, whatever the reader does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/veltx/veltx.h"

namespace velt {
namespace {

// A component that answers every exec3 with one text and counts what the
// server asks of it.
struct Counts {
  // Every get_id_of_name call, whether the name is found or not.
  std::atomic<int> lookups{0};
  // Every invoke call, whatever the dispid.
  std::atomic<int> invokes{0};
  std::atomic<int> clears{0};
  // Texts handed out by invoke and not yet freed by variant_clear; zero after a call means the
  // answer was let go.
  std::atomic<int> live_texts{0};
};
// This is a global because the table's lambdas capture nothing; AnswerTest::SetUp zeroes it before
// each test.
Counts counts;

// Starts with one reference, the one new_instance hands to veltx::Instance; release deletes it
// when the count reaches zero.
struct CountedInstance {
  std::atomic<uint32_t> refs{1};
};

constexpr const char* kAnswer = "<rows><row precio=\"1.50\"/></rows>";

const velt_component kCounted = [] {
  velt_component c{};
  c.abi_version = VELT_COMPONENT_ABI_VERSION;
  c.add_ref = [](velt_instance* i) { return ++reinterpret_cast<CountedInstance*>(i)->refs; };
  c.release = [](velt_instance* i) {
    auto* counted = reinterpret_cast<CountedInstance*>(i);
    const uint32_t left = --counted->refs;
    if (left == 0) delete counted;
    return left;
  };
  // Only "exec3" resolves, to id 7, which invoke checks; any other name fails as unknown.
  c.get_id_of_name = [](velt_instance*, const char* name, int32_t* dispid) -> velt_hresult {
    ++counts.lookups;
    if (std::strcmp(name, "exec3") != 0) return VELT_DISP_E_UNKNOWNNAME;
    *dispid = 7;
    return VELT_S_OK;
  };
  // Each successful invoke returns its own heap copy of kAnswer, which variant_clear frees below.
  c.invoke = [](velt_instance*, int32_t dispid, const char* const*, uint32_t, velt_variant* result,
                velt_excepinfo*) -> velt_hresult {
    ++counts.invokes;
    if (dispid != 7) return VELT_DISP_E_MEMBERNOTFOUND;
    result->kind = VELT_VT_BSTR;
    result->value.text = strdup(kAnswer);
    ++counts.live_texts;
    return VELT_S_OK;
  };
  // Resetting the variant after freeing leaves nothing for a second clear to free.
  c.variant_clear = [](velt_variant* v) {
    ++counts.clears;
    if (v->kind == VELT_VT_BSTR) {
      std::free(v->value.text);
      --counts.live_texts;
    }
    *v = velt_variant{};
  };
  c.excepinfo_clear = [](velt_excepinfo*) {};
  return c;
}();

veltx::Instance new_instance() {
  return veltx::Instance(&kCounted, reinterpret_cast<velt_instance*>(new CountedInstance));
}

const ops::Operation kList{"Arts", "List"};

class AnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counts.lookups = 0;
    counts.invokes = 0;
    counts.clears = 0;
    counts.live_texts = 0;
  }
};

// Three calls on the session and one on its copy make four invokes but only one lookup, because
// the resolved id is shared between an Instance and its copies.
TEST_F(AnswerTest, AMethodIsLookedUpOncePerInstanceAndItsCopies) {
  veltx::Instance session = new_instance();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(veltx::call_with_obj_text(session, kList, "").ok());
  const veltx::Instance request_copy = session;
  ASSERT_TRUE(veltx::call_with_obj_text(request_copy, kList, "").ok());
  EXPECT_EQ(counts.lookups, 1);
  EXPECT_EQ(counts.invokes, 4);

  // Another instance asks for itself.
  ASSERT_TRUE(veltx::call_with_obj_text(new_instance(), kList, "").ok());
  EXPECT_EQ(counts.lookups, 2);
}

// Failed lookups are not remembered, so the same unknown name is asked for twice.
TEST_F(AnswerTest, AFailedLookUpIsAskedAgain) {
  veltx::Instance session = new_instance();
  int32_t id = 0;
  EXPECT_EQ(session.id_of("noExiste", id), VELT_DISP_E_UNKNOWNNAME);
  EXPECT_EQ(session.id_of("noExiste", id), VELT_DISP_E_UNKNOWNNAME);
  EXPECT_EQ(counts.lookups, 2);
}

// The reader gets the component's own text in place, and variant_clear runs once after the reader
// returns, so the reader's result must not point into that text; here it returns only the length.
TEST_F(AnswerTest, TheReaderSeesTheComponentsOwnTextThenItIsFreed) {
  veltx::Instance session = new_instance();
  const veltx::AnswerReader read = [](const veltx::Answer& answer) -> Result<Value> {
    // Still the component's: nothing freed yet.
    EXPECT_EQ(counts.live_texts, 1);
    EXPECT_EQ(counts.clears, 0);
    EXPECT_EQ(answer.text().value_or(""), kAnswer);
    return Value(static_cast<int64_t>(answer.text()->size()));
  };
  const Result<Value> read_out = veltx::call_with_obj_text(session, kList, "", read);
  ASSERT_TRUE(read_out.ok());
  EXPECT_EQ(read_out.value(), Value(static_cast<int64_t>(std::strlen(kAnswer))));
  EXPECT_EQ(counts.live_texts, 0);
  EXPECT_EQ(counts.clears, 1);

  // Without a reader, the text is copied out before it is freed.
  const Result<Value> copied = veltx::call_with_obj_text(session, kList, "");
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value(), Value(kAnswer));
  EXPECT_EQ(counts.live_texts, 0);
}

// The reader's exception passes out of call_with_obj_text, and the variant is still cleared on the
// way out.
TEST_F(AnswerTest, AReaderThatThrowsStillLetsTheAnswerGo) {
  veltx::Instance session = new_instance();
  const veltx::AnswerReader read = [](const veltx::Answer&) -> Result<Value> {
    throw std::runtime_error("an answer of no known shape");
  };
  EXPECT_THROW((void)veltx::call_with_obj_text(session, kList, "", read), std::runtime_error);
  EXPECT_EQ(counts.live_texts, 0);
  EXPECT_EQ(counts.clears, 1);
}

}  // namespace
}  // namespace velt
