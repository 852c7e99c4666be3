/*
 * Drives the veltx bridge against a scripted component. Each test scripts answers by class and
 * method or by name, calls through veltx, and checks the resulting Value or error text. It also
 * checks the component's journal of create, call and release events and the captured log. SetUp
 * registers the scripted component for veltx before each test, and TearDown swaps in an empty
 * registry.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/veltx/veltx.h"
#include "pkg/json/writer.h"
#include "support/scripted.h"
#include "support/temp_log.h"

namespace velt {
namespace {

// StructToXml writes this record as a <Search> element whose children are named after the members,
// Q and Limit.
struct Busqueda {
  std::string Q;
  std::string Limit;
};
VELT_RECORD_AS(Busqueda, "Search", VELT_F(Q, "q"), VELT_F(Limit, "limit"));

// A record whose field may hold any value, some of which have no XML form.
struct Libre {
  // An Array here has no XML form, so Call refuses the record.
  Value Dato;
};
VELT_RECORD(Libre, VELT_F(Dato, "dato"));

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { veltx::init(component_.registry()); }
  // gtest runs this before the members are destroyed, so the next test starts from an empty
  // registry rather than from this test's component.
  void TearDown() override { veltx::init(platform::Registry{}); }

  testing::ScriptedComponent component_;
  testing::TempLog log_;
};

// A text keeps its characters, as json::write's escaping of < and > shows. A float keeps single
// precision, so 1234567.89 prints as 1234567.9. An empty answer, a null answer and a method with
// no scripted answer all give null.
TEST_F(BridgeTest, AnswersBecomeValuesOfTheirKind) {
  component_.set_answers(R"([
    {"class":"K","method":"text","text":"<r/>"},
    {"class":"K","method":"bool","bool":true},
    {"class":"K","method":"int","int":-7},
    {"class":"K","method":"double","double":2.5},
    {"class":"K","method":"float","float":1234567.89},
    {"class":"K","method":"empty","empty":true},
    {"class":"K","method":"null","null":true},
    {"class":"K","method":"date","date":"2026-12-16T08:30:00-06:00"}])");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"text", "\"\\u003cr/\\u003e\""},
      {"bool", "true"},
      {"int", "-7"},
      {"double", "2.5"},
      {"float", "1234567.9"},
      {"empty", "null"},
      {"null", "null"},
      {"date", "\"2026-12-16T08:30:00-06:00\""},
      {"unmatched", "null"},
  };
  for (const auto& [method, json] : cases) {
    auto v = veltx::Call(ops::Operation{"K", method}, "");
    ASSERT_TRUE(v.ok()) << method << ": " << v.error().message;
    EXPECT_EQ(json::write(v.value()), json) << method;
  }
}

// The client's text is the exception's source, trimmed and cut at the first comma, with the
// description left out; a null source reads "<nil>". Lookup and creation failures carry the
// platform's own message texts.
TEST_F(BridgeTest, FailuresBecomeTheTextTheClientSees) {
  component_.set_answers(R"([
    {"class":"E","method":"comma","raise":{"source":"  No existe el articulo, detalle","description":"d"}},
    {"class":"E","method":"padded","raise":{"source":"  Sin existencia  ","description":null}},
    {"class":"E","method":"null","raise":{"source":null,"description":null}}])");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"comma", "No existe el articulo"}, {"padded", "Sin existencia"}, {"null", "<nil>"}};
  for (const auto& [method, text] : cases) {
    auto v = veltx::Call(ops::Operation{"E", method}, "");
    ASSERT_FALSE(v.ok()) << method;
    EXPECT_EQ(v.error().message, text);
  }
  auto unknown = veltx::call_by_name("noExiste");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "Unknown name.");

  // The second argument makes creating the instance fail.
  component_.set_answers("[]", R"("fail_create":true)");
  auto create = veltx::Call(ops::Operation{"A", "b"}, "");
  ASSERT_FALSE(create.ok());
  EXPECT_EQ(create.error().message, "Class not registered");
}

TEST_F(BridgeTest, UnregisteredComponentFailsWithThePlatformText) {
  veltx::init(platform::Registry{});
  auto v = veltx::NewVeltX();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "Invalid class string");
}

TEST_F(BridgeTest, ATextPassesUnchangedAndARecordWithoutXmlFormNeverReachesTheComponent) {
  // A string is taken as XML already and is not escaped; record fields, by contrast, are escaped,
  // as the journal in the next test shows.
  EXPECT_EQ(veltx::StructToXml("<a>&</a>").value(), "<a>&</a>");
  EXPECT_EQ(veltx::StructToXml(Busqueda{"q", "1"}).value(),
            "<Search><Q>q</Q><Limit>1</Limit></Search>");

  component_.set_answers(R"([{"class":"K","method":"m","text":"OK"}])");
  const auto refused = veltx::Call(ops::Operation{"K", "m"}, Libre{Value(Array{Value(1)})});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "xml: unsupported value in Libre");
  EXPECT_TRUE(refused.error().is(ErrorKind::kInvalid));
  // Not even an instance: the call was never going to carry the client's data.
  EXPECT_TRUE(component_.journal().empty());
}

// The journal holds six entries, three per call: create, call and release, even when the method
// raises. Record fields are escaped, so "<&>" travels as &lt;&amp;&gt;.
TEST_F(BridgeTest, CallCreatesCallsAndReleasesEvenOnFailure) {
  component_.set_answers(
      R"([{"class":"E","method":"x","raise":{"source":"no","description":"d"}}])");
  ASSERT_FALSE(veltx::Call(ops::Operation{"E", "x"}, Busqueda{"<&>", "20"}).ok());
  ASSERT_TRUE(veltx::call_by_name("getCurDir").ok());
  const auto journal = component_.journal();
  ASSERT_EQ(journal.size(), 6u);
  EXPECT_NE(journal[0].find("\"event\":\"create\""), std::string::npos);
  EXPECT_NE(journal[1].find(
                R"("args":["E","x","<Search><Q>&lt;&amp;&gt;</Q><Limit>20</Limit></Search>"])"),
            std::string::npos)
      << journal[1];
  EXPECT_NE(journal[2].find("\"event\":\"release\""), std::string::npos);
  // By name: no arguments at all.
  EXPECT_NE(journal[4].find(R"("name":"getCurDir","args":[])"), std::string::npos) << journal[4];
  EXPECT_NE(journal[5].find("\"event\":\"release\""), std::string::npos);
}

// The thread's copy keeps the instance alive while both other holders reset during the 200 ms
// call; the single release comes last, after the call.
TEST_F(BridgeTest, AnInstanceLivesWhileAnyHolderKeepsIt) {
  component_.set_answers(R"([{"class":"S","method":"slow","text":"OK","delay_ms":200}])");
  auto created = veltx::NewVeltX();
  ASSERT_TRUE(created.ok());
  veltx::Instance session = std::move(created.value());
  veltx::Instance request_copy = session;
  std::thread call([copy = request_copy] {
    auto v = veltx::CallWithObj(copy, ops::Operation{"S", "slow"}, "");
    EXPECT_TRUE(v.ok());
  });
  session.reset();  // a logout while the call runs
  request_copy.reset();
  call.join();
  const auto journal = component_.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.back().find("\"event\":\"release\""), std::string::npos);
  EXPECT_EQ(journal.size(), 3u);  // create, call, then the release after the call
}

// Any answer counts as success, whatever its value, while a raise fails the call and logs the
// description in parentheses. journal[1] is the first setActivexParams call, which carries the
// folder and the second string as plain arguments.
TEST_F(BridgeTest, SetActivexParamsFailsOnlyWhenTheCallFailsAndLogsIt) {
  component_.set_answers(R"([{"name":"setActivexParams","int":99}])");
  auto instance = veltx::NewVeltX();
  ASSERT_TRUE(instance.ok());
  EXPECT_TRUE(veltx::SetActivexParams(instance.value(), "/datos/EMP", "1").ok());
  component_.set_answers(
      R"([{"name":"setActivexParams","raise":{"source":"sin folder","description":"no existe"}}])");
  EXPECT_FALSE(veltx::SetActivexParams(instance.value(), "/datos/EMP", "1").ok());
  EXPECT_NE(log_.text().find("Error Veltx.SetActivexParams: Exception occurred. (no existe)"),
            std::string::npos)
      << log_.text();
  const auto journal = component_.journal();
  EXPECT_NE(journal[1].find(R"("args":["/datos/EMP","1"])"), std::string::npos) << journal[1];
}

}  // namespace
}  // namespace velt
