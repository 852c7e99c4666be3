// The scripted component, driven through the ABI as the bridge drives it.
#ifdef VELT_SCRIPTED_COMPONENT

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/component_loader.h"

namespace velt::platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Class id that SetUp maps to the scripted library in the registry text; every create_instance
// call in these tests passes it back.
constexpr const char* kClsid = "{6C2A1D3F-8B54-4D47-AF10-3E9D2C7B0F22}";

// std::to_chars with no precision writes the shortest text that reads back to the same value in
// the argument's own type, so a float 0.1 prints as 0.1 rather than the digits of its widened
// double.
template <typename Number>
std::string shortest(Number n) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Puts "<NULL>" in place of a null pointer so that an exception whose source or description is
// null can still be compared as text, as the raise rows of the table do.
std::string nullable(const char* text) {
  return text ? text : "<NULL>";
}

// One invoke's outcome as a short text, so that a table can say what it expects.
std::string describe(const velt_component& api, velt_hresult hr, velt_variant& v,
                     velt_excepinfo& e) {
  std::string out;
  // Checked before the generic failure branch so that an exception reports its source and
  // description instead of only a code message.
  if (hr == VELT_DISP_E_EXCEPTION) {
    out = "raise " + nullable(e.source) + " | " + nullable(e.description);
  } else if (VELT_FAILED(hr)) {
    out = "failed " + hresult_message(hr);
  } else {
    // Each kind becomes a tag and its value. A date shows seconds since the epoch, then
    // nanoseconds, then the offset in minutes.
    switch (v.kind) {
      case VELT_VT_EMPTY:
        out = "empty";
        break;
      case VELT_VT_NULL:
        out = "null";
        break;
      case VELT_VT_BSTR:
        out = "text " + std::string(v.value.text);
        break;
      case VELT_VT_BOOL:
        out = v.value.b ? "bool true" : "bool false";
        break;
      case VELT_VT_I4:
        out = "i4 " + std::to_string(v.value.i);
        break;
      case VELT_VT_R8:
        out = "r8 " + shortest(v.value.r8);
        break;
      case VELT_VT_R4:
        out = "r4 " + shortest(v.value.r4);
        break;
      case VELT_VT_DATE:
        out = "date " + std::to_string(v.value.date.unix_seconds) + "." +
              std::to_string(v.value.date.nanoseconds) + " " +
              std::to_string(v.value.date.utc_offset_minutes);
        break;
      // Any other kind prints its number, so an unexpected kind still shows up in a failed
      // expectation.
      default:
        out = "kind " + std::to_string(v.kind);
    }
  }
  // The variant and the exception info are cleared only after their text is taken. This hands back
  // whatever invoke filled in, so callers must not read v or e after describe returns.
  api.variant_clear(&v);
  api.excepinfo_clear(&e);
  return out;
}

class ScriptedComponent : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder. The script path is published through
  // VELT_COMPONENT_SCRIPT, and the registry text maps the class id's InprocServer32 default value
  // to the library path that the build defines as VELT_SCRIPTED_COMPONENT.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velt-scripted-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    script_ = dir_ / "script.json";
    journal_ = dir_ / "journal.jsonl";
    ::setenv("VELT_COMPONENT_SCRIPT", script_.c_str(), 1);
    const Registry registry =
        Registry::parse(std::string("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\") + kClsid +
                        "\\InprocServer32]\n@=\"" VELT_SCRIPTED_COMPONENT "\"\n");
    ComponentClass cls;
    ASSERT_EQ(resolve_component(registry, kClsid, cls), VELT_S_OK);
    api_ = cls.api;
  }
  // Undoes SetUp's environment change and deletes the folder together with the script and the
  // journal.
  void TearDown() override {
    ::unsetenv("VELT_COMPONENT_SCRIPT");
    fs::remove_all(dir_);
  }

  // The script with these answers and a journal beside it (a relative path, taken from the
  // script's folder and not from the working directory).
  void script(const std::string& answers, bool fail_create = false) const {
    // answers is inserted verbatim as the array's elements. An empty string gives an empty array,
    // and a caller that passes several entries must separate them with commas itself.
    std::ofstream(script_) << R"({"journal":"journal.jsonl","fail_create":)"
                           << (fail_create ? "true" : "false") << R"(,"answers":[)" << answers
                           << "]}";
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  velt_instance* create() const {
    velt_instance* instance = nullptr;
    EXPECT_EQ(api_->create_instance(kClsid, &instance), VELT_S_OK);
    return instance;
  }

  // Resolves the name to a dispatch id first. A refusal there is returned as "failed ..." without
  // invoking; otherwise the arguments go to invoke as an array of C strings with their count.
  std::string call(velt_instance* instance, const char* name,
                   const std::vector<const char*>& args) const {
    int32_t dispid = 0;
    const velt_hresult found = api_->get_id_of_name(instance, name, &dispid);
    if (VELT_FAILED(found)) return "failed " + hresult_message(found);
    // Zero-initialised so that describe and the clear functions see an empty variant and exception
    // info in whatever invoke does not set.
    velt_variant v{};
    velt_excepinfo e{};
    const velt_hresult hr =
        api_->invoke(instance, dispid, args.data(), static_cast<uint32_t>(args.size()), &v, &e);
    return describe(*api_, hr, v, e);
  }

  // Sends class, method and param as three positional arguments. param defaults to an empty
  // string, so a call written with two names still passes three arguments.
  std::string exec3(velt_instance* instance, const char* cls, const char* method,
                    const char* param = "") const {
    return call(instance, "exec3", {cls, method, param});
  }

  // Reads the journal as it stands at that moment; a missing file gives an empty vector.
  std::vector<std::string> journal_lines() const {
    std::ifstream in(journal_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The journal's lines with the instance number written as "N", the number of the first
  // instance of the test, so that expectations do not depend on earlier tests.
  std::vector<std::string> journal_numbered_from_first() const {
    std::vector<std::string> lines = journal_lines();
    if (lines.empty()) return lines;
    // The first line's instance number becomes the reference. With a first line of
    // {"instance":42,...}, every line starting {"instance":42, becomes {"instance":N, and the
    // trailing comma keeps instance 421 from matching.
    const std::string number = std::to_string(json::parse(lines.front()).at("instance").as_int64());
    for (std::string& line : lines) {
      const std::string from = "{\"instance\":" + number + ",";
      if (line.starts_with(from)) line = "{\"instance\":N," + line.substr(from.size());
    }
    return lines;
  }

  // Set by SetUp: the temporary folder, and the script and journal paths inside it.
  fs::path dir_, script_, journal_;
  // The resolved class's function table, through which every test creates, calls and releases
  // instances.
  const velt_component* api_ = nullptr;
};

// One table row: a label for the failure message, the answer fields spliced into a script entry
// for class C and method M, and the text describe should give.
struct AnswerCase {
  const char* title;
  const char* entry;  // fields after "class":"C","method":"M"
  const char* expected;
};

class ScriptedAnswer : public ScriptedComponent,
                       public ::testing::WithParamInterface<AnswerCase> {};

// Each row writes a one-entry script, creates a fresh instance, calls exec3 C M with an empty
// param and compares describe's text.
TEST_P(ScriptedAnswer, AnswersAsScripted) {
  const AnswerCase& c = GetParam();
  script(std::string(R"({"class":"C","method":"M",)") + c.entry + "}");
  velt_instance* instance = create();
  EXPECT_EQ(exec3(instance, "C", "M"), c.expected) << c.title;
  api_->release(instance);
}

// 2024-02-29T13:45:00.25-06:00 is 19:45 UTC, which is 1709235900 seconds, and the offset is -360
// minutes. 1969-12-31T23:59:59+05:30 is 18:29:59 UTC, 19801 seconds before the epoch. A malformed
// date or an int above 2147483647 makes the whole script answer empty.
INSTANTIATE_TEST_SUITE_P(
    table, ScriptedAnswer,
    ::testing::Values(
        AnswerCase{"text", R"("text":"<r><a n=\"Ñ\"/></r>")", R"(text <r><a n="Ñ"/></r>)"},
        AnswerCase{"bool", R"("bool":true)", "bool true"},
        AnswerCase{"int", R"("int":-7)", "i4 -7"},
        AnswerCase{"double", R"("double":2.5)", "r8 2.5"},
        AnswerCase{"float keeps single precision", R"("float":0.1)", "r4 0.1"},
        AnswerCase{"empty", R"("empty":true)", "empty"},
        AnswerCase{"null", R"("null":true)", "null"},
        AnswerCase{"date with its offset", R"("date":"2024-02-29T13:45:00.25-06:00")",
                   "date 1709235900.250000000 -360"},
        AnswerCase{"date before the epoch", R"("date":"1969-12-31T23:59:59+05:30")",
                   "date -19801.0 330"},
        AnswerCase{"raise", R"("raise":{"source":" No existe, detalle ","description":"d"})",
                   "raise  No existe, detalle  | d"},
        AnswerCase{"raise with null texts", R"("raise":{"source":null,"description":null})",
                   "raise <NULL> | <NULL>"},
        AnswerCase{"raise without description", R"("raise":{"source":"s"})", "raise s | <NULL>"},
        AnswerCase{"no answer kind", R"("delay_ms":1)", "empty"},
        AnswerCase{"malformed date makes an empty script", R"("date":"2024-02-30T00:00:00Z")",
                   "empty"},
        AnswerCase{"int out of range makes an empty script", R"("int":2147483648)", "empty"}));

// The entry with a param answers that exact param, and the one without a param answers any other.
// A name entry answers only a direct call of that name, never exec3, and a call that matches
// nothing answers empty.
TEST_F(ScriptedComponent, MatchesExec3ByClassMethodAndParam) {
  script(R"({"class":"Arts","method":"List","param":"<Search/>","text":"exact"},
            {"class":"Arts","method":"List","text":"any"},
            {"name":"getCurDir","text":"/var/lib/velt"},
            {"name":"setActivexParams","raise":{"source":"bad folder","description":null}})");
  velt_instance* instance = create();
  EXPECT_EQ(exec3(instance, "Arts", "List", "<Search/>"), "text exact");
  EXPECT_EQ(exec3(instance, "Arts", "List", "<Other/>"), "text any");
  EXPECT_EQ(exec3(instance, "arts", "List"), "empty");   // class names are case-sensitive
  EXPECT_EQ(exec3(instance, "getCurDir", ""), "empty");  // a name entry is no exec3 entry
  EXPECT_EQ(call(instance, "getCurDir", {}), "text /var/lib/velt");
  EXPECT_EQ(call(instance, "setActivexParams", {"/f", "1"}), "raise bad folder | <NULL>");
  EXPECT_EQ(call(instance, "fallar", {}), "empty");
  api_->release(instance);
}

// Unknown and differently cased names fail at lookup, exec3 with two arguments fails with a bad
// count, and an unknown dispatch id fails at invoke. None of these calls is journaled.
TEST_F(ScriptedComponent, RefusesUnknownNamesAndWrongCalls) {
  script("");
  velt_instance* instance = create();
  int32_t dispid = 0;
  EXPECT_EQ(api_->get_id_of_name(instance, "exec4", &dispid), VELT_DISP_E_UNKNOWNNAME);
  EXPECT_EQ(api_->get_id_of_name(instance, "EXEC3", &dispid), VELT_DISP_E_UNKNOWNNAME);
  EXPECT_EQ(call(instance, "exec3", {"only", "two"}),
            "failed " + hresult_message(VELT_DISP_E_BADPARAMCOUNT));
  velt_variant v{};
  velt_excepinfo e{};
  EXPECT_EQ(api_->invoke(instance, 999, nullptr, 0, &v, &e), VELT_DISP_E_MEMBERNOTFOUND);
  api_->release(instance);
  EXPECT_EQ(journal_numbered_from_first().size(), 2u);  // create and release: no refused call
}

TEST_F(ScriptedComponent, FailCreateRefusesTheInstance) {
  script("", /*fail_create=*/true);
  int sentinel = 0;
  // The sentinel makes instance non-null beforehand, so the later check proves that a refused
  // create writes nullptr rather than leaving the pointer as it was.
  velt_instance* instance = reinterpret_cast<velt_instance*>(&sentinel);
  EXPECT_EQ(api_->create_instance(kClsid, &instance), VELT_REGDB_E_CLASSNOTREG);
  EXPECT_EQ(instance, nullptr);
  EXPECT_TRUE(journal_lines().empty());
}

// Rewriting, corrupting and then deleting the script between calls on one instance shows that each
// call reads the file again. An unparsable or missing script answers empty.
TEST_F(ScriptedComponent, ReadsTheScriptAnewAtEveryCall) {
  script(R"({"class":"C","method":"M","text":"first"})");
  velt_instance* instance = create();
  EXPECT_EQ(exec3(instance, "C", "M"), "text first");
  script(R"({"class":"C","method":"M","text":"second"})");
  EXPECT_EQ(exec3(instance, "C", "M"), "text second");
  std::ofstream(script_) << "{not json";
  EXPECT_EQ(exec3(instance, "C", "M"), "empty");
  fs::remove(script_);
  EXPECT_EQ(exec3(instance, "C", "M"), "empty");
  api_->release(instance);
}

TEST_F(ScriptedComponent, WithoutAScriptAnswersEmptyAndKeepsNoJournal) {
  // SetUp still sets VELT_COMPONENT_SCRIPT, but no script is written, so the named file does not
  // exist.
  velt_instance* instance = create();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(exec3(instance, "C", "M"), "empty");
  api_->release(instance);
  EXPECT_FALSE(fs::exists(journal_));
}

TEST_F(ScriptedComponent, JournalsCreateCallsAndTheLastRelease) {
  script(R"({"name":"getCurDir","text":"/x"})");
  velt_instance* first = create();
  velt_instance* second = create();
  exec3(first, "Auth", "login", "<AuthRequest a=\"1\"/>");
  call(first, "getCurDir", {});
  call(second, "setActivexParams", {"/f", "7"});
  // add_ref returns the new count: 1 after create, so 2 here.
  EXPECT_EQ(api_->add_ref(first), 2u);
  EXPECT_EQ(api_->release(first), 1u);  // not the last: no release line
  EXPECT_EQ(api_->release(second), 0u);
  EXPECT_EQ(api_->release(first), 0u);
  // Seven lines are expected: two creates and three calls. A release line is written only when a
  // count reaches 0, so the release down to 1 writes nothing.
  const std::vector<std::string> lines = journal_numbered_from_first();
  ASSERT_EQ(lines.size(), 7u);
  const auto second_number = std::to_string(json::parse(lines[1]).at("instance").as_int64());
  EXPECT_EQ(lines[0], R"({"instance":N,"event":"create"})");
  EXPECT_EQ(lines[1], R"({"instance":)" + second_number + R"(,"event":"create"})");
  EXPECT_EQ(
      lines[2],
      R"({"instance":N,"event":"call","name":"exec3","args":["Auth","login","<AuthRequest a=\"1\"/>"]})");
  EXPECT_EQ(lines[3], R"({"instance":N,"event":"call","name":"getCurDir","args":[]})");
  EXPECT_EQ(lines[4], R"({"instance":)" + second_number +
                          R"(,"event":"call","name":"setActivexParams","args":["/f","7"]})");
  EXPECT_EQ(lines[5], R"({"instance":)" + second_number + R"(,"event":"release"})");
  EXPECT_EQ(lines[6], R"({"instance":N,"event":"release"})");
  // The second instance's number is the first's plus one. It is compared with the raw journal
  // because the numbered copy already shows the first as N.
  EXPECT_EQ(json::parse(lines[1]).at("instance").as_int64(),
            json::parse(journal_lines()[0]).at("instance").as_int64() + 1);
}

// Four threads each call 25 times on one instance, each with a 5001-character param starting with
// its thread digit. Every journal line between create and release must parse as JSON and keep its
// param whole, which fails if lines from different threads interleave.
TEST_F(ScriptedComponent, ConcurrentCallsOnOneInstanceWriteWholeLines) {
  script(R"({"class":"C","method":"M","text":"ok"})");
  velt_instance* instance = create();
  constexpr int kThreads = 4, kCalls = 25;
  const std::string big(5000, 'x');  // longer than a pipe buffer's atomic unit
  std::vector<std::thread> threads;
  std::vector<int> answered(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string param = std::to_string(t) + big;
      for (int i = 0; i < kCalls; ++i)
        answered[t] += exec3(instance, "C", "M", param.c_str()) == "text ok";
    });
  }
  for (auto& thread : threads) thread.join();
  api_->release(instance);
  for (int n : answered) EXPECT_EQ(n, kCalls);
  const std::vector<std::string> lines = journal_lines();
  // 2 + 4 × 25 = 102 lines: one create, 100 calls and one release.
  ASSERT_EQ(lines.size(), 2u + kThreads * kCalls);
  // Skips the first and last lines, the create and the release, since the create comes before the
  // threads start and the release after they are joined.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const json::value line = json::parse(lines[i]);
    const std::string param(line.at("args").at(2).as_string());
    EXPECT_EQ(param.substr(1), big);
  }
}

}  // namespace
}  // namespace velt::platform

#endif  // VELT_SCRIPTED_COMPONENT
