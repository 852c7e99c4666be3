// The price checker: its start-up step, its two open routes with their bare
// answers and 404 failures, and its one instance shared by every request.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "app/middleware/request_log.h"
#include "assembly/routes.h"
#include "checadordeprecios/checador.h"
#include "net/serve_request.h"
#include "support/route_cases.h"

namespace velt::testing {
namespace {

// Tests the price checker's start-up step and its two open routes. init binds one
// scripted-component instance to the configured company folder as SUPER and prints OK or BAD;
// every later request calls that same instance. Start reruns init with a chosen folder, and
// recorded_events reads the component's journal to check which instance each call used. The routes
// take no token, answer bare JSON objects rather than the result envelope, and turn every failure
// into 404 with a msg. kSinFolder is the message both routes answer and log when the folder
// setting is empty.
constexpr char kSinFolder[] =
    "no es posible usar esta ruta si no está definida la variable -V1FOLDERCIA- en el registro "
    "de windows";

// One journal line of the scripted component: the instance it concerns, the event kind, and, when
// present, the method name and its arguments.
struct Event {
  int64_t instance;
  std::string event;
  std::string name;
  std::vector<std::string> args;
};

class Checador : public RouteTableFixture {
 protected:
  void SetUp() override {
    RouteTableFixture::SetUp();
    // Every test begins with the checker already bound to the session's company.
    Start(company_folder());
  }
  // Runs the start-up step with the given folder setting; returns what it
  // wrote to standard output.
  std::string Start(const std::string& folder) {
    // init reads the folder from the applied settings, so the setting must be applied before init
    // runs. Standard output is captured because init reports OK or BAD there. init is expected to
    // succeed even when the binding fails.
    Settings().V1foldercia = folder;
    apply_settings();
    ::testing::internal::CaptureStdout();
    const auto started = checadordeprecios::init();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started.ok());
    return out;
  }
  std::vector<Event> recorded_events() const {
    std::vector<Event> events;
    for (const std::string& line : scripted_.journal()) {
      const auto o = boost::json::parse(line).as_object();
      // name and args are read only when a line carries them.
      Event e{o.at("instance").as_int64(), std::string(o.at("event").as_string()), {}, {}};
      if (const auto* name = o.if_contains("name")) e.name = std::string(name->as_string());
      if (const auto* args = o.if_contains("args")) {
        for (const auto& a : args->as_array()) e.args.emplace_back(a.as_string());
      }
      events.push_back(std::move(e));
    }
    return events;
  }
};

TEST_F(Checador, StartUpBindsItsOwnInstanceToTheCompanyAsSuper) {
  // The last instance made is the checker's (an earlier test's instance may
  // be released in between), and it was bound right after.
  const auto events = recorded_events();
  // Keeps the last create and the last setActivexParams event. Both pointers point into the same
  // vector, so comparing them compares journal order.
  const Event* create = nullptr;
  const Event* bind = nullptr;
  for (const Event& e : events) {
    if (e.event == "create") create = &e;
    if (e.name == "setActivexParams") bind = &e;
  }
  ASSERT_NE(create, nullptr);
  ASSERT_NE(bind, nullptr);
  EXPECT_GT(bind, create);
  EXPECT_EQ(bind->instance, create->instance);
  // The binding arguments are the company folder and SUPER.
  EXPECT_EQ(bind->args, (std::vector<std::string>{company_folder(), "SUPER"}));
  EXPECT_EQ(checadordeprecios::checker_folder(), company_folder());

  // Requests call that instance; none creates another.
  answers("[" + exec_answer(ops::kChecadorGetArticulo, R"("text":"<r><a x=\"1\"/></r>")") + "]");
  EXPECT_EQ(get("/veltapi/v1/articulos/A1").status, 200);
  const auto after = recorded_events();
  // One request adds exactly one journal event, and that event is on the checker's instance.
  ASSERT_EQ(after.size(), events.size() + 1);
  EXPECT_EQ(after.back().instance, create->instance);
}

TEST_F(Checador, StartUpWritesOkOrBadAndGoesOnEitherWay) {
  EXPECT_EQ(Start(company_folder()), "OK\n");

  // With setActivexParams raising, Start on a folder that does not exist prints BAD and logs the
  // SetActivexParams error, yet init still reports success. The cia route then answers from the
  // instance, with absent keys null.
  answers(
      R"([{"name":"setActivexParams","raise":{"source":"No existe la empresa","description":"d"}}])");
  EXPECT_EQ(Start("/no/existe"), "BAD\n");
  bool reported = false;
  for (const std::string& line : log_lines()) {
    reported = reported || line.starts_with("Error Veltx.SetActivexParams: ");
  }
  EXPECT_TRUE(reported);
  // The bridge reports the failed binding; the routes still serve.
  answers("[" + exec_answer(ops::kChecadorGetCia, R"("text":"<r><c nomcia=\"N\"/></r>")") + "]");
  const Reply r = get("/veltapi/v1/cia");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ciudad":null,"estado":null,"nombre":"N","rfc":null})");
}

TEST_F(Checador, AnInstanceThatCannotBeCreatedFailsTheStartUp) {
  // fail_create makes creating the instance fail. init then returns the Class not registered error
  // and writes it to standard error behind a date and time stamp, as the regex requires.
  scripted_.set_answers("[]", R"("fail_create":true)");
  ::testing::internal::CaptureStderr();
  const auto started = checadordeprecios::init();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "Class not registered");
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Class not registered\n)")))
      << err;
}

TEST_F(Checador, AnswersBareObjectsAndEveryFailureIs404) {
  // The article key arrives decoded, so %3C reaches exec3 as 7501<1. The company route sends an
  // empty argument.
  auto articulo = [](std::string name, std::string rows, int status, std::string reply) {
    return RouteTableCase{
        .name = std::move(name),
        .target = "/veltapi/v1/articulos/7501%3C1",
        .answers = "[" + rows_answer(ops::kChecadorGetArticulo, rows) + "]",
        .status = status,
        .reply = std::move(reply),
        .call = Exec3Call{ops::kChecadorGetArticulo, "7501<1"},
    };
  };
  auto cia = [](std::string name, std::string rows, int status, std::string reply) {
    return RouteTableCase{
        .name = std::move(name),
        .target = "/veltapi/v1/cia",
        .answers = "[" + rows_answer(ops::kChecadorGetCia, rows) + "]",
        .status = status,
        .reply = std::move(reply),
        .call = Exec3Call{ops::kChecadorGetCia, ""},
    };
  };
  // The failure cases start from the lambdas, then replace the answer with a raised source and set
  // the log line. The source is cut at the comma to Sin conexion. The article's log line begins
  // with the company folder, while the company route's begins with the request target, query
  // included.
  RouteTableCase articulo_falla = articulo("a component failure names the folder in its line", "",
                                           404, R"({"msg":"Sin conexion"})");
  articulo_falla.answers =
      "[" + RaiseAnswer(ops::kChecadorGetArticulo, "Sin conexion, detalle") + "]";
  articulo_falla.log = company_folder() + " | Error Checador.GetArticulo(): Sin conexion";
  RouteTableCase cia_falla =
      cia("a company failure names the request in its line", "", 404, R"({"msg":"caida"})");
  cia_falla.target = "/veltapi/v1/cia?x=%25v";
  cia_falla.answers = "[" + RaiseAnswer(ops::kChecadorGetCia, "caida") + "]";
  cia_falla.log = "/veltapi/v1/cia?x=%25v | Error Checador.GetCia(): caida";
  check_all(
      {
          articulo("the first row, its price as text",
                   R"(<a numart="A1" preciopub="12.50" iva="16" exento="false"/><a numart="A2"/>)",
                   200, R"({"exento":false,"iva":"16","numart":"A1","preciopub":"12.5"})"),
          articulo("a price without a point stays the text it was", R"(<a preciopub="100"/>)", 200,
                   R"({"preciopub":"100"})"),
          articulo("a large price in exponent form", R"(<a preciopub="1234567.0"/>)", 200,
                   R"({"preciopub":"1.234567e+06"})"),
          articulo("a boolean price as its word", R"(<a preciopub="true"/>)", 200,
                   R"({"preciopub":"true"})"),
          articulo("a row without a price is answered as it is", R"(<a numart="A"/>)", 200,
                   R"({"numart":"A"})"),
          articulo("no rows", "", 404, R"({"msg":"No se encontró artículo"})"),
          articulo_falla,
          cia("the company's four keys in byte order",
              R"(<c rfccia="RFC1" nomcia="A&amp;B" direccion="D" ciudad="C" estado="E"/>)"
              R"(<c nomcia="OTRA"/>)",
              200, R"({"ciudad":"C","estado":"E","nombre":"A\u0026B","rfc":"RFC1"})"),
          cia("an absent key is null", R"(<c rfccia="R" nomcia="N" ciudad="C"/>)", 200,
              R"({"ciudad":"C","estado":null,"nombre":"N","rfc":"R"})"),
          cia("no company rows", "", 404, R"({"msg":"no se encontró informacion"})"),
          cia_falla,
      },
      "");

  answers("[" + rows_answer(ops::kChecadorGetArticulo, R"(<a x="1"/>)") + "]");
  const Reply r = get("/veltapi/v1/articulos/1", "token-que-no-existe");
  EXPECT_EQ(r.status, 200);  // a token is neither needed nor looked at
  // The bare objects still carry the JSON content type.
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
}

TEST_F(Checador, WithoutAFolderBothRoutesRefuseWithoutCallingTheComponent) {
  // With an empty folder setting, both routes refuse: 404 with kSinFolder as msg, no component
  // call, and a log line with an empty prefix before the separator.
  Start("");
  ::testing::internal::CaptureStdout();
  const Reply articulo = get("/veltapi/v1/articulos/A1");
  // Flushes the access log, waiting up to ten seconds, so that the request's access line reaches
  // standard output before the capture ends.
  ASSERT_TRUE(middleware::flush_access_log(std::chrono::seconds(10)));
  const std::string articulo_out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(articulo.status, 404);
  EXPECT_EQ(articulo.body, R"({"msg":")" + std::string(kSinFolder) + R"("})");
  EXPECT_TRUE(recorded_calls().empty());
  EXPECT_EQ(log_lines(), std::vector<std::string>{std::string(" | Error Checador.GetArticulo(): ") +
                                                  kSinFolder});
  // Standard output also carries the access line of the request.
  EXPECT_NE(articulo_out.find("cachando error 1\n"), std::string::npos) << articulo_out;

  ::testing::internal::CaptureStdout();
  const Reply cia = get("/veltapi/v1/cia");
  ASSERT_TRUE(middleware::flush_access_log(std::chrono::seconds(10)));
  const std::string cia_out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(cia.status, 404);
  EXPECT_EQ(cia.body, articulo.body);
  EXPECT_TRUE(recorded_calls().empty());
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{std::string(" | Error Checador.GetCia(): ") + kSinFolder});
  // Only the article route's refusal writes the cachando line; the company route's refusal does
  // not.
  EXPECT_EQ(cia_out.find("cachando"), std::string::npos) << cia_out;
}

TEST_F(Checador, AnAnswerThatIsNotTextIsAServerError) {
  // A double answer is neither text nor rows, so the route answers 500.
  answers("[" + exec_answer(ops::kChecadorGetCia, R"("double":2.5)") + "]");
  EXPECT_EQ(get("/veltapi/v1/cia").status, 500);
}

// Overlapping requests all call the one instance bound at start, each
// holding its own reference for the length of its call.
TEST_F(Checador, ConcurrentRequestsShareTheOneInstance) {
  // After SetUp the last journal event is the binding call, so its instance is the checker's.
  const int64_t checker = recorded_events().back().instance;
  // Each answer is delayed by 30 ms so that the eight calls overlap.
  answers("[" +
          exec_answer(ops::kChecadorGetArticulo,
                      R"("text":"<r><a preciopub=\"9.90\"/></r>","delay_ms":30)") +
          "]");
  // Requests go straight to serve_request on the built router from eight threads. Each thread asks
  // for a different article, so the set of exec3 arguments shows that every call reached the
  // component.
  auto router = http::InitRoutes();
  constexpr int kThreads = 8;
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bodies[t] =
          net::detail::serve_request(
              *router, net::Request::make("GET", "/veltapi/v1/articulos/A" + std::to_string(t), {},
                                          {}, "127.0.0.1"))
              .body;
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, R"({"preciopub":"9.9"})");
  std::set<std::string> asked;
  // Any create event must be for the checker or an earlier instance, every exec3 must be on the
  // checker, and no release may be for the checker.
  for (const Event& e : recorded_events()) {
    if (e.event == "create") {
      EXPECT_LE(e.instance, checker);  // no request made an instance of its own
    }
    if (e.name == "exec3") {
      EXPECT_EQ(e.instance, checker);
      asked.insert(e.args[2]);
    }
    if (e.event == "release") {
      EXPECT_NE(e.instance, checker);
    }
  }
  EXPECT_EQ(asked.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace velt::testing
