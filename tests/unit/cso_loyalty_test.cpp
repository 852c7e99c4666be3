// The loyalty credentials, the service login, the call log and the promotion
// refresh, against the scripted component and a fake loyalty service.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/routekit/route.h"
#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
#include "app/veltx/veltx.h"
#include "especiales/cso/auth.h"
#include "especiales/cso/call_log.h"
#include "especiales/cso/promos.h"
#include "especiales/cso/service.h"
#include "especiales/cso/soap.h"
#include "net/context.h"
#include "support/fake_http_server.h"
#include "support/raw_peer.h"
#include "support/scripted.h"
#include "support/temp_log.h"

namespace velt::cso {
namespace {

using namespace std::chrono_literals;
using testing::exec_answer;

// Stored as the settings namespace in SetUp; the refresh test expects the SOAPAction header to be
// this namespace followed directly by the operation name.
constexpr char kNamespace[] = "http://tempuri.org/";
// Used as the timeout of every condition wait in TaskProbe; a wait that reaches it returns false,
// and the assertion that checks it then fails.
constexpr auto kBound = 20s;  // a broken task fails the test instead of hanging it

// The company's credentials as the component answers them, for a selector.
std::string credential_row(const std::string& selector) {
  // The quotes are backslash-escaped because callers splice the row into a JSON string member of a
  // scripted answer; the selector fills nadrourlws, which the login copies into NadroUrlWs.
  return R"(<r><row nadrourlws=\")" + selector +
         R"(\" nadrousr=\"farmacia7\" nadropsw=\"clave-secreta\" idcadena=\"C1\" idsucursal=\"S2\"/></r>)";
}
// The row with selector "1", which the endpoint cases show reaching the fake test service.
const std::string kCredentialRow = credential_row("1");

// Nests the children as Body, then operationResponse, then operationResult. For example,
// Envelope("Login", "<Sesion>S-77</Sesion>") puts Sesion inside LoginResponse/LoginResult.
std::string Envelope(const std::string& operation, const std::string& result_children) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
         operation + "Response xmlns=\"http://tempuri.org/\"><" + operation + "Result>" +
         result_children + "</" + operation + "Result></" + operation +
         "Response></soap:Body></soap:Envelope>";
}

// The arguments of every exec3 call in the component's journal.
std::vector<std::vector<std::string>> exec3_calls(const std::vector<std::string>& journal) {
  // Each journal line is parsed as JSON; a line that is not an object, or lacks event or name,
  // throws from boost::json and fails the test.
  std::vector<std::vector<std::string>> calls;
  for (const std::string& line : journal) {
    const boost::json::object event = boost::json::parse(line).as_object();
    if (event.at("event") != "call" || event.at("name") != "exec3") continue;
    std::vector<std::string> args;
    for (const auto& a : event.at("args").as_array()) args.emplace_back(a.as_string());
    calls.push_back(std::move(args));
  }
  return calls;
}

std::vector<std::vector<std::string>> calls_of(const std::vector<std::string>& journal,
                                               const ops::Operation& op) {
  std::vector<std::vector<std::string>> out;
  // Only three-argument exec3 calls whose first two arguments equal the operation's clase and
  // method are kept, so the tests compare the payload in element 2.
  for (auto& call : exec3_calls(journal)) {
    if (call.size() == 3 && call[0] == op.clase && call[1] == op.method) out.push_back(call);
  }
  return out;
}

// Each test starts with the scripted component's registry installed, and with the settings' test
// host pointing at the fake HTTP service on its port.
class CsoLoyalty : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must run before new_instance, which creates instances through the registry installed
    // here.
    veltx::init(component_.registry());
    settings::Settings s;
    s.NadroNamespace = kNamespace;
    s.NadroHostPruebas = "127.0.0.1:" + std::to_string(service_.port());
    s.NadroTimeoutSeconds = 5;
    settings::set(s);
  }
  // Putting an empty registry back means later tests cannot reach this fixture's component, which
  // is destroyed with the fixture.
  void TearDown() override { veltx::init(platform::Registry{}); }

  // Every later request to the fake service gets this status and body until Answer is called
  // again; the handler holds its own copy of the body.
  void Answer(int status, std::string body) {
    service_.set_handler([status, body](const testing::RecordedRequest&) {
      return testing::FakeReply{status, "text/xml; charset=utf-8", body, {}};
    });
  }

  // A failed creation throws, so the test stops at once instead of going on without an instance.
  veltx::Instance new_instance() {
    auto instance = veltx::NewVeltX();
    if (!instance.ok()) throw std::runtime_error(instance.error().message);
    return instance.value();
  }

  testing::ScriptedComponent component_;
  testing::TempLog log_;
  testing::FakeHttpServer service_;
};

// ---------------------------------------------------------------- call log

TEST_F(CsoLoyalty, CallLogSendsTheNineFieldsAsParameterXml) {
  // Only the log call is scripted; the test then reads back the one exec3 call it produced.
  component_.set_answers("[" + exec_answer(ops::kNadroGuardarLog, R"("text":"OK")") + "]");
  // The nine positional arguments fill Tipo, IdSesion, IdSucursal, NumAlm, NumAut, NumTarj,
  // KeyDocum, Respws and NumUser in that order, as the expected XML shows; the last argument is
  // the instance the call goes through.
  guardarDatosNadroWSLog("6", "SES", "S2", "01", "P-9", "TARJ", "K1", "<a>&</a>", "7",
                         new_instance());
  const auto calls = calls_of(component_.journal(), ops::kNadroGuardarLog);
  ASSERT_EQ(calls.size(), 1u);
  // The response "<a>&</a>" comes out escaped as &lt;a&gt;&amp;&lt;/a&gt;, so markup in Respws
  // never becomes elements of the record.
  EXPECT_EQ(calls[0][2],
            "<NadroWSLogDBF><Tipo>6</Tipo><IdSesion>SES</IdSesion><IdSucursal>S2</IdSucursal>"
            "<NumAlm>01</NumAlm><NumAut>P-9</NumAut><NumTarj>TARJ</NumTarj><KeyDocum>K1</KeyDocum>"
            "<Respws>&lt;a&gt;&amp;&lt;/a&gt;</Respws><NumUser>7</NumUser></NadroWSLogDBF>");
}

// The raised error is not rethrown. The log line keeps only the part of the source before its
// first comma, trimmed: " Tabla bloqueada, detalle" becomes "Tabla bloqueada".
TEST_F(CsoLoyalty, AFailingCallLogOnlyWritesItsLine) {
  component_.set_answers(
      "[" +
      exec_answer(ops::kNadroGuardarLog,
                  R"("raise":{"source":" Tabla bloqueada, detalle","description":"x"})") +
      "]");
  EXPECT_NO_THROW(guardarDatosNadroWSLog("1", "", "", "", "", "", "", "r", "", new_instance()));
  EXPECT_NE(log_.text().find("Soap.CallWsNadro() Error al llamar GuardarLog en Activex: "
                             "Tabla bloqueada\n"),
            std::string::npos)
      << log_.text();
}

// Only the exact text "true" in HuboError counts as a refusal. "True", "1", a missing key, a
// nested map and an empty object are all accepted.
TEST(CsoSuccessTest, OnlyTheExactTextTrueIsAFailure) {
  auto map = [](std::vector<std::pair<std::string, Value>> members) {
    Object o;
    for (auto& [k, v] : members) o.set(k, std::move(v));
    return Value(std::move(o));
  };
  struct Case {
    const char* name;
    Value result;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"true", map({{"HuboError", "true"}, {"MensajeError", "Tarjeta &amp; vencida"}}),
       "Tarjeta &amp; vencida"},
      {"True", map({{"HuboError", "True"}, {"MensajeError", "m"}}), std::nullopt},
      {"1", map({{"HuboError", "1"}, {"MensajeError", "m"}}), std::nullopt},
      {"missing", map({{"MensajeError", "m"}}), std::nullopt},
      {"a map", map({{"HuboError", map({{"x", "true"}})}}), std::nullopt},
      {"empty answer", Value(Object{}), std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<void> accepted = refused(c.result);
    // An accepted answer compares as nullopt. A refused one compares by its message, which passes
    // through unchanged: the &amp; stays as written.
    EXPECT_EQ(accepted ? std::nullopt : std::optional(accepted.error().message), c.expected)
        << c.name;
    if (!accepted) {
      // A refusal that carries a message is kInvalid, unlike the unreadable answer below.
      EXPECT_TRUE(accepted.error().is(ErrorKind::kInvalid)) << c.name;
    }
  }
  // A refusal without its message is an answer this server cannot read.
  testing::TempLog log;
  const Result<void> unreadable = refused(map({{"HuboError", "true"}}));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().is(ErrorKind::kBadAnswer));
}

// ------------------------------------------------------------- credentials

TEST_F(CsoLoyalty, CredentialsAndEndpointSelectorAreCopiedIntoTheSession) {
  // The credential row goes into a JSON string, which is why credential_row escapes its quotes.
  component_.set_answers(
      "[" + exec_answer(ops::kNadroExisteModulo, "\"text\":\"" + kCredentialRow + "\"") + "]");
  sesion::Sesion building;
  // The stale id shows that loading credentials clears IdSesion instead of keeping it.
  building.CSO.IdSesion = "stale";
  // false asks for no refresh, so the journal should hold only the module call.
  GetDatosNadroFromCia(new_instance(), building, "/var/lib/velt/EMP", false);
  EXPECT_EQ(building.CSO.NadroUrlWs, "1");
  EXPECT_EQ(building.CSO.NadroUsr, "farmacia7");
  EXPECT_EQ(building.CSO.NadroPsw, "clave-secreta");
  EXPECT_EQ(building.CSO.IdCadena, "C1");
  EXPECT_EQ(building.CSO.IdSucursal, "S2");
  EXPECT_EQ(building.CSO.IdSesion, "");
  const auto calls = calls_of(component_.journal(), ops::kNadroExisteModulo);
  ASSERT_EQ(calls.size(), 1u);
  // The module query is sent with an empty third argument; the folder path is not part of it.
  EXPECT_EQ(calls[0][2], "");
}

TEST_F(CsoLoyalty, NoModuleLeavesTheSessionAlone) {
  // The text "BAD" means the company has no module. The call neither throws nor fills the session.
  component_.set_answers("[" + exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")") + "]");
  sesion::Sesion building;
  // true asks for a refresh, but without a module none starts.
  GetDatosNadroFromCia(new_instance(), building, "/var/lib/velt/SIN-MODULO", true);
  EXPECT_EQ(building.CSO.NadroUrlWs, "");
  EXPECT_EQ(building.CSO.NadroUsr, "");
  // No refresh was started: a task would have created an instance of its own.
  size_t creates = 0;
  for (const auto& line : component_.journal()) {
    creates += line.find("\"create\"") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(creates, 1u);
}

// Any answer other than a text holding one complete row throws runtime_error and leaves the
// session fields empty. That includes a raised call, a non-text value, an answer for another
// method, zero rows, truncated XML, a missing idsucursal, and values that read as a number or a
// boolean.
TEST_F(CsoLoyalty, AnswersOfAnyOtherShapeFailTheLoginWithoutTouchingAnything) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"call fails",
       exec_answer(ops::kNadroExisteModulo, R"("raise":{"source":"x","description":null})")},
      {"not a text", exec_answer(ops::kNadroExisteModulo, R"("int":1)")},
      {"no answer", R"({"class":"Nadro","method":"otro","text":"BAD"})"},
      {"no rows", exec_answer(ops::kNadroExisteModulo, R"("text":"<r/>")")},
      {"broken XML", exec_answer(ops::kNadroExisteModulo, R"("text":"<r><row")")},
      {"key missing",
       exec_answer(
           ops::kNadroExisteModulo,
           R"("text":"<r><row nadrourlws=\"1\" nadrousr=\"u\" nadropsw=\"p\" idcadena=\"c\"/></r>")")},
      {"password reads as a number",
       exec_answer(
           ops::kNadroExisteModulo,
           R"("text":"<r><row nadrourlws=\"1\" nadrousr=\"u\" nadropsw=\"12.5\" idcadena=\"c\" idsucursal=\"s\"/></r>")")},
      {"user reads as a boolean",
       exec_answer(
           ops::kNadroExisteModulo,
           R"("text":"<r><row nadrourlws=\"1\" nadrousr=\"true\" nadropsw=\"p\" idcadena=\"c\" idsucursal=\"s\"/></r>")")},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    // One answer per case, and a new session each time, so one case's fields cannot hide
    // another's.
    component_.set_answers("[" + answer + "]");
    sesion::Sesion building;
    EXPECT_THROW(GetDatosNadroFromCia(new_instance(), building, "/f", false), std::runtime_error);
    EXPECT_EQ(building.CSO.NadroUrlWs, "");
    EXPECT_EQ(building.CSO.NadroUsr, "");
  }
}

// ----------------------------------------------------------- service login

class CsoServiceLogin : public CsoLoyalty {
 protected:
  // Stores a session whose credentials and prior service id the login route reads and rewrites.
  // The token includes the fixture's address, so each fixture object gets its own entry in the
  // process-wide list.
  void SetUp() override {
    CsoLoyalty::SetUp();
    // A successful login writes its exchange through the component, so the log call is scripted
    // before any test runs.
    component_.set_answers("[" + exec_answer(ops::kNadroGuardarLog, R"("text":"OK")") + "]");
    stored_.Token = "tok-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    stored_.NumUser = "7";
    stored_.NumAlm = "01";
    // In order: selector "1" (the test endpoint), user, password, chain, branch and the prior
    // service session "old-id". The tests check that the user, branch and old id are used.
    stored_.CSO = {"1", "farmacia7", "clave-secreta", "C1", "S2", "old-id"};
    stored_.VeltX = new_instance();
    sesion::Lista().AgregarSesion(stored_);
  }
  void TearDown() override {
    // Removing the entry by token keeps this session out of later tests that search the same list.
    sesion::Lista().quitar_por_token(stored_.Token);
    CsoLoyalty::TearDown();
  }

  // Runs the route's handler as the access check hands it a request.
  net::Context run() {
    // The escaped %41 stays undecoded; the refusal test expects the URI in the log exactly as it
    // was requested.
    net::Context ctx(net::Request::make("GET", "/api/v4/especiales/cso/Login?x=%41"));
    const http::Endpoint route = kit::Route<LoginNadro>().run(&LoginNadro::Login);
    // The handler receives the session found by token, which is the form the access check would
    // pass it in.
    route.handler(ctx, sesion::Lista().BuscarSesion(stored_.Token));
    return ctx;
  }

  std::string stored_id_sesion() {
    return sesion::Lista().BuscarSesion(stored_.Token)->CSO.IdSesion;
  }
  // GuardarSesion edits the stored entry in place through the callback; selector "3" names no
  // endpoint.
  void set_selector(const std::string& num_url) {
    sesion::Lista().GuardarSesion(stored_.Token,
                                  [&](sesion::Sesion& s) { s.CSO.NadroUrlWs = num_url; });
  }

  sesion::Sesion stored_;
};

// On success the route answers OK and replaces IdSesion with S-77. It logs the exchange with type
// "1", the new id, the branch, the warehouse, the user and the raw answer as Respws.
TEST_F(CsoServiceLogin, SuccessStoresTheServiceSessionAndLogsTheExchange) {
  const std::string answer =
      Envelope("Login", "<HuboError>false</HuboError><MensajeError/><Sesion>S-77</Sesion>");
  Answer(200, answer);
  net::Context ctx = run();
  EXPECT_EQ(ctx.response().status, 200);
  EXPECT_EQ(ctx.response().body, R"({"result":"OK","error":null})");
  EXPECT_EQ(stored_id_sesion(), "S-77");

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("<Usuario>farmacia7</Usuario>"), std::string::npos);
  EXPECT_NE(requests[0].body.find("<CodigoSucursal>S2</CodigoSucursal>"), std::string::npos);

  const auto logged = calls_of(component_.journal(), ops::kNadroGuardarLog);
  ASSERT_EQ(logged.size(), 1u);
  // The expected payload is built with StructToXml from the same record type, so only the field
  // values are under test, not the XML layout.
  EXPECT_EQ(
      logged[0][2],
      veltx::StructToXml(NadroWSLogDBF{"1", "S-77", "S2", "01", "", "", "", answer, "7"}).value());
  // The password goes into the request but must never reach the text log.
  EXPECT_EQ(log_.text().find("clave-secreta"), std::string::npos);
}

// A refusal answers 400 with the service's message and keeps the old id. It makes no log call and
// writes the request URI and the message, joined by " | ", to the text log.
TEST_F(CsoServiceLogin, RefusalAnswers400AndLogsTheUriAndMessage) {
  Answer(200,
         Envelope("Login",
                  "<HuboError>true</HuboError><MensajeError>Usuario bloqueado</MensajeError>"));
  net::Context ctx = run();
  EXPECT_EQ(ctx.response().status, 400);
  EXPECT_EQ(ctx.response().body, R"({"result":null,"error":"Usuario bloqueado"})");
  EXPECT_EQ(stored_id_sesion(), "old-id");
  EXPECT_TRUE(calls_of(component_.journal(), ops::kNadroGuardarLog).empty());
  EXPECT_NE(log_.text().find(
                "/api/v4/especiales/cso/Login?x=%41 | Error Nadro Login(): Usuario bloqueado\n"),
            std::string::npos)
      << log_.text();
}

// Every case answers 500 and keeps the old id. Selector "3" has no endpoint and gets the
// communication message. A missing Sesion, a refusal without a message and a SOAP fault all get
// the unexpected-shape message.
TEST_F(CsoServiceLogin, AnswersItCannotUseEndAsServerErrorsWithoutLogRecord) {
  const std::string unreadable =
      R"({"result":null,"error":"El servicio de lealtad Nadro respondió en una forma inesperada"})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no endpoint", [&] { set_selector("3"); },
       R"({"result":null,"error":"No fue posible comunicarse con el servicio de lealtad Nadro"})"},
      {"no Sesion", [&] { Answer(200, Envelope("Login", "<HuboError>false</HuboError>")); },
       unreadable},
      {"failure without message",
       [&] { Answer(200, Envelope("Login", "<HuboError>true</HuboError>")); }, unreadable},
      {"SOAP fault",
       [&] {
         Answer(500,
                "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<soap:Body><soap:Fault><faultcode>soap:Server</faultcode></soap:Fault>"
                "</soap:Body></soap:Envelope>");
       },
       unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case rewrites the stored selector, so every case puts "1" back before arranging
    // its own answer.
    set_selector("1");
    c.arrange();
    net::Context ctx = run();
    EXPECT_EQ(ctx.response().status, 500);
    EXPECT_EQ(ctx.response().body, c.body);
    EXPECT_EQ(stored_id_sesion(), "old-id");
  }
  // Checked once after all cases: none of the failed logins wrote a log record.
  EXPECT_TRUE(calls_of(component_.journal(), ops::kNadroGuardarLog).empty());
}

// ---------------------------------------------------------- promo refresh

// Stands in for the 24-hour wait: lets a task run a given number of cycles,
// then holds it in its wait until released, and reports when tasks end. The
// hooks share the state, so a task outliving a failed test touches no freed
// memory.
class TaskProbe {
 public:
  // Both hooks are process-wide; the lambdas capture the shared state rather than this.
  explicit TaskProbe(int cycles) : state_(std::make_shared<State>(cycles)) {
    // The hook's result decides the task's next step: true runs another cycle, and false ends the
    // task.
    set_refresh_wait([s = state_](std::chrono::seconds d) { return s->on_wait(d); });
    set_refresh_ended([s = state_](const std::string& folder) {
      std::lock_guard<std::mutex> lock(s->mu);
      s->ended.push_back(folder);
      s->cv.notify_all();
    });
  }
  // Releasing first lets any task blocked in on_wait finish; the hooks are then removed so that
  // later refreshes run with their normal wait again.
  ~TaskProbe() {
    Release();
    set_refresh_wait(nullptr);
    set_refresh_ended(nullptr);
  }

  // Waits until the tasks have waited `n` times in all.
  bool wait_for_waits(int n) {
    std::unique_lock<std::mutex> lock(state_->mu);
    // Returns false if kBound passes before the total count of waits reaches n.
    return state_->cv.wait_for(lock, kBound, [&] { return state_->waits >= n; });
  }
  // Waits until `n` tasks have ended.
  bool wait_for_ended(size_t n) {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->cv.wait_for(lock, kBound, [&] { return state_->ended.size() >= n; });
  }
  // Lets every task held in its wait end.
  void Release() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }
  std::vector<std::chrono::seconds> waited() {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->waited;
  }

 private:
  struct State {
    explicit State(int c) : cycles(c) {}
    // Each call records the requested duration and counts it. With cycles 1, the first wait
    // already blocks until Release and then returns false. With cycles 2, the first wait returns
    // true and the second one blocks.
    bool on_wait(std::chrono::seconds d) {
      std::unique_lock<std::mutex> lock(mu);
      waited.push_back(d);
      ++waits;
      cv.notify_all();
      if (waits < cycles) return true;
      cv.wait(lock, [&] { return released; });
      return false;
    }
    std::mutex mu;
    std::condition_variable cv;
    const int cycles;
    // Counted across every task using this probe, not per task.
    int waits = 0;
    bool released = false;
    std::vector<std::chrono::seconds> waited;
    // One entry, the folder, per task that has ended; the list only grows, which is why later
    // tests wait for a rising total.
    std::vector<std::string> ended;
  };
  std::shared_ptr<State> state_;
};

class CsoRefresh : public CsoLoyalty {
 protected:
  void SetUp() override {
    CsoLoyalty::SetUp();
    // A folder of its own per test: the list of started folders lives as
    // long as the process.
    folder_ = "/var/lib/velt/" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Scripts the three calls a refresh cycle uses: the credential query, the promotion store and
  // the log write.
  void Script(const std::string& existe_modulo, const std::string& actualizar) {
    component_.set_answers("[" + existe_modulo + "," + actualizar + "," +
                           exec_answer(ops::kNadroGuardarLog, R"("text":"OK")") + "]");
  }
  static std::string module_row(const std::string& selector = "1") {
    return exec_answer(ops::kNadroExisteModulo, "\"text\":\"" + credential_row(selector) + "\"");
  }
  static std::string stored() { return exec_answer(ops::kNadroActualizarPromos, R"("text":"OK")"); }

  std::string folder_;
};

// The first fetch happens before any wait. The wait asks for kRefreshInterval. The answer is
// stored whole, and it is logged with type "8", with every field empty except Respws.
TEST_F(CsoRefresh, FirstFetchAtOnceThenLogsOnlyTypeAndAnswer) {
  const std::string answer = Envelope(
      "GetPromocionesEspeciales", "<HuboError>false</HuboError><Promos><P>1</P><P>2</P></Promos>");
  Answer(200, answer);
  Script(module_row(), stored());
  // With one cycle, the task blocks in its first wait and so stays alive while the assertions run.
  TaskProbe probe(1);
  const std::string started = "Inicia leerPromosNadroSiempre - nadro " + folder_ + "\n";
  ASSERT_TRUE(LeerPromosNadro(folder_));
  EXPECT_NE(log_.text().find(started), std::string::npos) << "written before the start returns";
  ASSERT_TRUE(probe.wait_for_waits(1));
  // The folder is still recorded while its task lives, so a second start returns false and writes
  // no second start line.
  EXPECT_FALSE(LeerPromosNadro(folder_)) << "a second login of the folder started a task";
  // The first and last positions are equal only if the start line appears exactly once.
  EXPECT_EQ(log_.text().find(started), log_.text().rfind(started)) << log_.text();
  EXPECT_EQ(probe.waited(), std::vector<std::chrono::seconds>{kRefreshInterval});

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("SOAPAction"), "http://tempuri.org/GetPromocionesEspeciales");
  EXPECT_NE(requests[0].body.find("<Password>clave-secreta</Password>"), std::string::npos);

  const auto journal = component_.journal();
  // The test created no instance itself, so the first journal line is the task's own create.
  EXPECT_NE(journal.front().find("\"create\""), std::string::npos);
  const auto stored = calls_of(journal, ops::kNadroActualizarPromos);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][2], answer);
  const auto logged = calls_of(journal, ops::kNadroGuardarLog);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][2],
            veltx::StructToXml(NadroWSLogDBF{"8", "", "", "", "", "", "", answer, ""}).value());
  // Looks for a setActivexParams call whose line names both the folder and "1".
  bool bound = false;
  for (const auto& line : journal) {
    bound = bound ||
            (line.find("setActivexParams") != std::string::npos &&
             line.find(folder_) != std::string::npos && line.find("\"1\"") != std::string::npos);
  }
  EXPECT_TRUE(bound);
  probe.Release();
  EXPECT_TRUE(probe.wait_for_ended(1));
  EXPECT_EQ(log_.text().find("clave-secreta"), std::string::npos);
}

// Two distinct folder strings each start a task, while a repeated string is refused; both tasks
// reach their wait and both end after release.
TEST_F(CsoRefresh, FoldersDifferingInCaseAreDifferentCompanies) {
  Answer(200, Envelope("GetPromocionesEspeciales", "<HuboError>false</HuboError>"));
  Script(module_row(), stored());
  TaskProbe probe(1);
  ASSERT_TRUE(LeerPromosNadro(folder_));
  ASSERT_TRUE(LeerPromosNadro(folder_ + "X"));
  EXPECT_FALSE(LeerPromosNadro(folder_ + "X"));
  EXPECT_TRUE(probe.wait_for_waits(2));
  probe.Release();
  EXPECT_TRUE(probe.wait_for_ended(2));
}

// A service refusal ends the task before its first wait and stores nothing. The folder stays
// recorded, so starting it again returns false.
TEST_F(CsoRefresh, AServiceFailureEndsTheTaskForGood) {
  Answer(200, Envelope("GetPromocionesEspeciales",
                       "<HuboError>true</HuboError><MensajeError>Cadena inactiva</MensajeError>"));
  Script(module_row(), stored());
  TaskProbe probe(1);
  ASSERT_TRUE(LeerPromosNadro(folder_));
  ASSERT_TRUE(probe.wait_for_ended(1));
  EXPECT_NE(log_.text().find("Error leerPromosNadroSiempre() al llamar a WS "
                             "GetPromocionesEspeciales: Cadena inactiva\n"),
            std::string::npos)
      << log_.text();
  EXPECT_TRUE(calls_of(component_.journal(), ops::kNadroActualizarPromos).empty());
  EXPECT_TRUE(probe.waited().empty());
  EXPECT_FALSE(LeerPromosNadro(folder_)) << "the folder stays recorded after its credentials";
}

// Selector "3" gives no endpoint. The cycle sends no request, stores and logs nothing, and goes on
// to its next wait. With two cycles, the second wait is where the task blocks.
TEST_F(CsoRefresh, ACycleWithoutAnswerWaitsForTheNextOne) {
  Script(module_row("3"), stored());
  TaskProbe probe(2);
  ASSERT_TRUE(LeerPromosNadro(folder_));
  ASSERT_TRUE(probe.wait_for_waits(2));
  EXPECT_TRUE(calls_of(component_.journal(), ops::kNadroActualizarPromos).empty());
  EXPECT_TRUE(calls_of(component_.journal(), ops::kNadroGuardarLog).empty());
  probe.Release();
  EXPECT_TRUE(probe.wait_for_ended(1));
}

// The refresh runs without any request: its company's own credentials name
// the endpoint, whatever other companies logged in with.
TEST_F(CsoRefresh, EachCompanyIsRefreshedAtItsOwnEndpoint) {
  testing::RawPeer production;  // no TLS: a request for it ends in the handshake
  settings::Settings s = settings::get();
  // Production requests now go to the raw peer, which counts handshakes without completing them.
  s.NadroHostProduccion = production.host();
  settings::set(s);
  Answer(200, Envelope("GetPromocionesEspeciales", "<HuboError>false</HuboError>"));
  struct Case {
    const char* selector;
    size_t at_test;        // requests the test endpoint receives
    size_t at_production;  // handshakes the production endpoint receives
    size_t stored;         // promotions handed to the component
  };
  // "1" reaches the fake test service and stores its answer. "2" reaches the production peer,
  // whose handshake never completes, so nothing is stored. "3" and the empty selector make no
  // request at all.
  const std::vector<Case> cases = {
      {"1", 1, 0, 1},
      {"2", 0, 1, 0},
      {"3", 0, 0, 0},
      {"", 0, 0, 0},
  };
  // A login of a company on the test endpoint comes first.
  Script(module_row("1"), stored());
  sesion::Sesion other;
  // Another company's login on the test endpoint comes first, so the "2" case shows that a task
  // keeps to its own selector.
  GetDatosNadroFromCia(new_instance(), other, folder_ + "-otra", false);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("selector \"") + c.selector + "\"");
    Script(module_row(c.selector), stored());
    service_.clear_requests();
    // Taken before each start, so each case counts only the handshakes and stores it caused
    // itself.
    const size_t hellos = production.tls_hellos();
    const size_t stored = calls_of(component_.journal(), ops::kNadroActualizarPromos).size();
    TaskProbe probe(1);
    // A new folder per case, because a started folder stays recorded.
    ASSERT_TRUE(LeerPromosNadro(folder_ + "-" + std::to_string(++n)));
    ASSERT_TRUE(probe.wait_for_waits(1));
    EXPECT_EQ(service_.requests().size(), c.at_test);
    EXPECT_EQ(production.tls_hellos() - hellos, c.at_production);
    EXPECT_EQ(calls_of(component_.journal(), ops::kNadroActualizarPromos).size() - stored,
              c.stored);
    probe.Release();
    EXPECT_TRUE(probe.wait_for_ended(1));
  }
}

// A failure while storing ends the task before its wait. It logs the trimmed source and never
// writes the exchange record.
TEST_F(CsoRefresh, AStoreFailureEndsTheTask) {
  Answer(200, Envelope("GetPromocionesEspeciales", "<HuboError>false</HuboError>"));
  Script(module_row(), exec_answer(ops::kNadroActualizarPromos,
                                   R"("raise":{"source":"Sin espacio, d","description":null})"));
  TaskProbe probe(1);
  ASSERT_TRUE(LeerPromosNadro(folder_));
  ASSERT_TRUE(probe.wait_for_ended(1));
  EXPECT_NE(log_.text().find("Error leerPromosNadroSiempre() al llamar a Activex "
                             "ActualizarPromos(): Sin espacio\n"),
            std::string::npos)
      << log_.text();
  EXPECT_TRUE(calls_of(component_.journal(), ops::kNadroGuardarLog).empty());
  EXPECT_TRUE(probe.waited().empty());
}

// Missing credentials end the task without a request and forget the folder, so the same folder
// starts again in the next case.
TEST_F(CsoRefresh, ATaskWithoutCredentialsForgetsItsFolder) {
  struct Case {
    const char* name;
    std::string existe_modulo;
    std::string line;
  };
  // The "BAD" line ends right after the task's name, while the no-rows line goes on after a colon.
  const std::vector<Case> cases = {
      {"no module", exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")"),
       "Error al traer credenciales - nadro leerPromosNadroSiempre\n"},
      {"no rows", exec_answer(ops::kNadroExisteModulo, R"("text":"<r/>")"),
       "Error al traer credenciales - nadro leerPromosNadroSiempre: "},
  };
  // One probe serves all three tasks, so ended counts up because the probe's list is cumulative.
  size_t ended = 0;
  TaskProbe probe(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.existe_modulo, stored());
    ASSERT_TRUE(LeerPromosNadro(folder_));
    ASSERT_TRUE(probe.wait_for_ended(++ended));
    EXPECT_NE(log_.text().find(c.line), std::string::npos) << log_.text();
  }
  EXPECT_TRUE(service_.requests().empty());

  // Binding the folder fails: the task ends the same way.
  component_.set_answers(
      R"([{"name":"setActivexParams","raise":{"source":"x","description":null}}])");
  ASSERT_TRUE(LeerPromosNadro(folder_));
  ASSERT_TRUE(probe.wait_for_ended(++ended));
  EXPECT_NE(log_.text().find("Error al setear folder - nadro leerPromosNadroSiempre\n"),
            std::string::npos);
}

// The boolean decides whether a refresh starts: false fills the session without one, and true
// starts one whose first fetch reaches the service once.
TEST_F(CsoRefresh, ALoginInTheFirstWindowStartsTheRefresh) {
  Answer(200, Envelope("GetPromocionesEspeciales", "<HuboError>false</HuboError>"));
  Script(module_row(), stored());
  TaskProbe probe(1);
  sesion::Sesion building;
  GetDatosNadroFromCia(new_instance(), building, folder_, false);
  // A start is logged before it returns: none was made.
  EXPECT_EQ(log_.text().find("Inicia leerPromosNadroSiempre"), std::string::npos) << log_.text();
  GetDatosNadroFromCia(new_instance(), building, folder_, true);
  EXPECT_NE(log_.text().find("Inicia leerPromosNadroSiempre - nadro " + folder_ + "\n"),
            std::string::npos);
  ASSERT_TRUE(probe.wait_for_waits(1));
  EXPECT_EQ(service_.requests().size(), 1u);
  probe.Release();
  EXPECT_TRUE(probe.wait_for_ended(1));
}

}  // namespace
}  // namespace velt::cso
