// The admin listener of the real executable: its health checks, and the
// metrics page moving as requests, component failures, full queues,
// refused connections and lock-outs happen; after traffic on every route,
// the page passes Prometheus' own checker.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/json.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "assembly/routes.h"
#include "support/fake_http_server.h"
#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

using std::chrono::milliseconds;

// The samples of one scrape, by their name and labels as the page writes
// them: `velt_x_total{a="1",b="2"}`.
class Scrape {
 public:
  // Reads the exposition text line by line and skips blank and '#' lines. The key is everything
  // before the last space, so label values that hold spaces stay whole. The value after it goes
  // through stod: `velt_x_total{a="1"} 3` stores 3 under `velt_x_total{a="1"}`. A repeated key
  // keeps the last value.
  explicit Scrape(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t blank = line.rfind(' ');
      samples_[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
  }
  // 0 for a sample the page does not hold.
  double operator[](const std::string& series) const {
    // Because a missing sample reads 0, the delta of a series that first appears after the
    // `before` scrape counts from zero.
    const auto it = samples_.find(series);
    return it == samples_.end() ? 0 : it->second;
  }
  // Tells a sample shown at zero apart from one the page lacks, which operator[] cannot do.
  bool has(const std::string& series) const { return samples_.count(series) > 0; }

 private:
  std::map<std::string, double> samples_;
};

// The request counter's series name, with labels in the order route, method, status, so it matches
// a Scrape key character for character.
std::string requests(const std::string& route, const std::string& method, int status) {
  return "velt_http_requests_total{route=\"" + route + "\",method=\"" + method + "\",status=\"" +
         std::to_string(status) + "\"}";
}
// The histogram's _count, which moves by one for each request on that route and method.
std::string request_count(const std::string& route, const std::string& method) {
  return "velt_http_request_duration_seconds_count{route=\"" + route + "\",method=\"" + method +
         "\"}";
}
// `clase` fills the class label.
std::string component_calls(const std::string& clase, const std::string& method,
                            const std::string& outcome) {
  return "velt_component_calls_total{class=\"" + clase + "\",method=\"" + method + "\",outcome=\"" +
         outcome + "\"}";
}

// Turns the admin listener on with AdminPort "0" and appends any extra settings after it.
ServerProcessOptions with_admin(Values more = {}) {
  ServerProcessOptions o;
  o.server_values = {{"AdminPort", "0"}};
  o.server_values.insert(o.server_values.end(), more.begin(), more.end());
  return o;
}

class Admin {
 public:
  // Talks only to the admin port, never to the API.
  explicit Admin(const ServerProcess& server) : client_(server.admin_port()) {}
  // Asks /readyz until its status is `status`, 20 s at most; the last answer.
  HttpResponse readiness_until(int status) {
    // Always asks at least once, so a status that is already there returns at once. Past the
    // deadline it returns the last non-matching answer for the caller's EXPECT to print.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HttpResponse r = get("/readyz");
    while (r.status != status && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
      r = get("/readyz");
    }
    return r;
  }
  Scrape scrape() {
    const auto r = client_.get("/metrics");
    // Every scrape also checks the status and the text exposition format's content type.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return Scrape(r.body);
  }
  HttpResponse get(const std::string& target) { return client_.get(target); }
  // Scrapes until the sample `name` reads `value`, 20 s at most; whether it
  // did. A loaded machine may take far longer than usual to get there.
  bool until(const std::string& name, double value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads through Scrape's operator[], so a series missing from the page counts as 0, and
    // waiting for 0 on an absent series ends at once.
    while (Scrape(client_.get("/metrics").body)[name] != value) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
  }

 private:
  HttpClient client_;
};

TEST(MetricsE2E, TheAdminListenerIsApartFromTheApi) {
  ServerProcess server(with_admin());
  // The admin listener runs on a port of its own.
  ASSERT_NE(server.admin_port(), server.port());
  Admin admin(server);
  const auto health = admin.get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(admin.get("/readyz").body, "ready\n");
  // Neither answers the other's routes.
  EXPECT_EQ(admin.get("/api/v4/").status, 404);
  HttpClient api(server.port());
  EXPECT_EQ(api.get("/metrics").status, 404);
  EXPECT_EQ(api.get("/healthz").status, 404);
  // VELT_TEST_VERSION is a string literal pasted into the label by adjacent-literal concatenation;
  // the build info sample must read non-zero.
  EXPECT_NE(admin.scrape()["velt_build_info{version=\"" VELT_TEST_VERSION "\"}"], 0);
}

TEST(MetricsE2E, NoAdminPortNoListenerAndTheApiPortIsRefused) {
  {
    ServerProcess server;  // "AdminPort"=""
    EXPECT_EQ(HttpClient(server.port()).get("/api/v4/").status, 200);
    // With no AdminPort set, the admin port file stays empty.
    EXPECT_EQ(read_text_file(server.admin_port_file_path()), "");
  }
  // Asked for on the API's own port, the admin listener stays shut and says
  // why; the API serves all the same.
  ServerProcessOptions o;
  {
    // A fixed port for both: take one the system gives, then free it.
    FakeHttpServer probe;
    // The probe's port is recorded, then freed when the probe leaves this block, so the server can
    // bind that same port as both ApiPort and AdminPort.
    const std::string port = std::to_string(probe.port());
    o.server_values = {{"ApiPort", port}, {"AdminPort", port}};
  }
  ServerProcess server(o);
  EXPECT_EQ(HttpClient(server.port()).get("/api/v4/").status, 200);
  EXPECT_EQ(read_text_file(server.admin_port_file_path()), "");
  EXPECT_NE(server.log_text().find("Error al iniciar el listener de administracion: AdminPort " +
                                   std::to_string(server.port()) + " is the API's port"),
            std::string::npos)
      << server.log_text();
}

TEST(MetricsE2E, ReadinessFailsWithTheComponentAndComesBack) {
  ServerProcess server(with_admin());
  Admin admin(server);
  EXPECT_EQ(admin.get("/readyz").status, 200);
  // Makes component creation fail. The readiness result is kept for a while, so the probe is
  // polled until it turns to 503 instead of being read once.
  server.write_script({}, /*fail_create=*/true);
  // The component's check is kept for a few seconds: the probe turns once
  // it runs again.
  const HttpResponse failing = admin.readiness_until(503);
  EXPECT_EQ(failing.status, 503);
  EXPECT_EQ(failing.body, "component: cannot be created: Class not registered\n");
  EXPECT_EQ(admin.get("/healthz").status, 200) << "the process still serves";
  // Restores a working script; readiness is polled back to 200.
  server.write_script({});
  const HttpResponse back = admin.readiness_until(200);
  EXPECT_EQ(back.status, 200) << back.body;
}

TEST(MetricsE2E, ReadinessFailsOnceTheApiListenerCloses) {
  // A 30 s grace keeps the process alive after SIGTERM while the slow request finishes.
  ServerProcessOptions o = with_admin({{"ShutdownGraceSeconds", "30"}});
  ServerProcess server(o);
  // The getCurDir answer is delayed 1.5 s, which keeps the pruebas request in flight.
  server.write_script({R"({"name":"getCurDir","text":"/x","delay_ms":1500})"});
  Admin admin(server);
  // A request in flight keeps the process up after the stop.
  RawConnection slow(server.port());
  slow.send("GET /api/v4/auth/pruebas HTTP/1.1\r\nHost: x\r\n\r\n");
  // The 300 ms pause lets the request reach the component before the stop.
  std::this_thread::sleep_for(milliseconds(300));
  server.send_signal(SIGTERM);
  // After SIGTERM the API listener closes, so readiness turns to 503 naming it, while the request
  // already in flight still gets its 200.
  const HttpResponse r = admin.readiness_until(503);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "API listener: not open\n");
  auto answered = slow.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
}

TEST(MetricsE2E, CountersMoveWithRequestsAndComponentCalls) {
  ServerProcess server(with_admin());
  server.write_script({R"({"name":"getCurDir","text":"/x"})",
                       R"({"name":"fallar","raise":{"source":"Falla","description":"d"}})"});
  Admin admin(server);
  HttpClient api(server.port());
  // Deltas against a scrape taken before the traffic leave out what happened at start-up.
  const Scrape before = admin.scrape();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api.get("/api/v4/").status, 200);
  EXPECT_EQ(api.get("/nada/secreto-123").status, 404);
  // A method HTTP does not define gets 404 as well.
  EXPECT_EQ(api.request("BREW", "/api/v4/").status, 404);
  EXPECT_EQ(api.get("/api/v4/auth/pruebas").status, 200);
  EXPECT_EQ(api.get("/api/v4/auth/fallar").status, 400);
  // With creation failing, the next pruebas call ends in 400 and counts under getCurDir with
  // outcome "fault".
  server.write_script({}, /*fail_create=*/true);
  EXPECT_EQ(api.get("/api/v4/auth/pruebas").status, 400);
  const Scrape after = admin.scrape();

  struct Moved {
    std::string series;
    double by;
  };
  // Each expectation is a delta between the two scrapes. For example, three GETs of /api/v4/ move
  // both the 200 counter and the duration count by 3. getCurDir's duration count moves by 2, one
  // for the "done" call and one for the "fault" call.
  for (const Moved& m : {
           Moved{requests("/api/v4/", "GET", 200), 3},
           Moved{request_count("/api/v4/", "GET"), 3},
           // No raw path in a label: an unmatched request is "unmatched",
           // and a method HTTP does not define is "other".
           Moved{requests("unmatched", "GET", 404), 1},
           Moved{requests("unmatched", "other", 404), 1},
           Moved{requests("/api/v4/auth/pruebas", "GET", 200), 1},
           Moved{requests("/api/v4/auth/pruebas", "GET", 400), 1},
           Moved{requests("/api/v4/auth/fallar", "GET", 400), 1},
           Moved{component_calls("", "getCurDir", "done"), 1},
           Moved{component_calls("", "fallar", "component_error"), 1},
           Moved{component_calls("", "getCurDir", "fault"), 1},
           Moved{"velt_component_call_duration_seconds_count{class=\"\",method=\"getCurDir\"}", 2},
       }) {
    EXPECT_EQ(after[m.series] - before[m.series], m.by) << m.series;
  }
  // Process gauges: at least one open connection, more than 1 MB resident, at least three
  // descriptors, some CPU time, and a start time within the last 600 s with one second of clock
  // slack.
  EXPECT_GE(after["velt_connections_open"], 1);
  EXPECT_GT(after["process_resident_memory_bytes"], 1e6);
  EXPECT_GE(after["process_open_fds"], 3);
  EXPECT_GT(after["process_cpu_seconds_total"], 0);
  const double started = after["process_start_time_seconds"];
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_GT(started, now - 600);
  EXPECT_LE(started, now + 1);
}

TEST(MetricsE2E, AFullQueueShowsAsRunningQueuedAndRefused) {
  // One worker and a queue of one: the first request runs, the second waits and the third is
  // refused.
  ServerProcess server(with_admin({{"WorkerThreads", "1"}, {"MaxQueuedRequests", "1"}}));
  server.write_script({R"({"name":"getCurDir","text":"/x","delay_ms":1500})"});
  Admin admin(server);
  const Scrape before = admin.scrape();
  const std::string call = "GET /api/v4/auth/pruebas HTTP/1.1\r\nHost: x\r\n\r\n";
  RawConnection running(server.port());
  running.send(call);
  // Each wait on a gauge before the next connection puts every request in a known state: running,
  // then queued, then refused.
  ASSERT_TRUE(admin.until("velt_pool_running{pool=\"component\"}", 1));
  RawConnection queued(server.port());
  queued.send(call);
  ASSERT_TRUE(admin.until("velt_pool_queued{pool=\"component\"}", 1));
  RawConnection refused(server.port());
  refused.send(call);
  auto busy = refused.read_response();
  ASSERT_TRUE(busy);
  // The refused request is answered 503 at once, without waiting behind the running one.
  EXPECT_EQ(busy->status, 503);
  const Scrape during = admin.scrape();
  EXPECT_EQ(during["velt_pool_running{pool=\"component\"}"], 1);
  EXPECT_EQ(during["velt_pool_queued{pool=\"component\"}"], 1);
  EXPECT_EQ(during["velt_pool_threads{pool=\"component\"}"], 1);
  EXPECT_EQ(during["velt_pool_refused_total{pool=\"component\"}"] -
                before["velt_pool_refused_total{pool=\"component\"}"],
            1);
  // The refused request is counted under its route with status 503.
  EXPECT_EQ(during[requests("/api/v4/auth/pruebas", "GET", 503)], 1);
  for (RawConnection* c : {&running, &queued}) {
    auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  const Scrape after = admin.scrape();
  EXPECT_EQ(after["velt_pool_running{pool=\"component\"}"], 0);
  EXPECT_EQ(after["velt_pool_queued{pool=\"component\"}"], 0);
  EXPECT_EQ(after[requests("/api/v4/auth/pruebas", "GET", 200)], 2);
  // Waiting for the pool counts in the request's time.
  const std::string slow =
      "velt_http_request_duration_seconds_bucket{route=\"/api/v4/auth/"
      "pruebas\",method=\"GET\",le=\"2.5\"}";
  const std::string fast =
      "velt_http_request_duration_seconds_bucket{route=\"/api/v4/auth/"
      "pruebas\",method=\"GET\",le=\"1\"}";
  // Buckets are cumulative, so le=2.5 minus le=1 counts requests that took between 1 and 2.5 s.
  // The queued request waited about 1.5 s and then ran 1.5 s. At about 3 s it lies above both
  // buckets and drops out of the difference, which holds only if the wait is counted in the
  // request's time.
  EXPECT_EQ(after[slow] - after[fast], 1) << "the running one took 1.5 s";
}

TEST(MetricsE2E, AConnectionPastTheClientsShareIsCountedAsRefused) {
  // One connection per client: `first` keeps its connection open, so a second connection from the
  // same address is over the cap.
  ServerProcess server(with_admin({{"MaxConnectionsPerClient", "1"}}));
  Admin admin(server);
  HttpClient first(server.port());
  EXPECT_EQ(first.get("/api/v4/").status, 200);
  RawConnection over(server.port());
  bool closed = false;
  over.send("GET /api/v4/ HTTP/1.1\r\nHost: x\r\n\r\n");
  // An empty read that ends in a close means the server dropped the connection without answering;
  // the drop is counted with reason client_limit.
  EXPECT_EQ(over.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
  const Scrape after = admin.scrape();
  EXPECT_EQ(after["velt_connections_refused_total{reason=\"client_limit\"}"], 1);
}

TEST(MetricsE2E, RefusedLoginsAndLockOutsAreCounted) {
  // Two failures within 600 s lock out both the user and the client.
  ServerProcess server(with_admin({{"LoginMaxFailures", "2"}, {"LoginWindowSeconds", "600"}}));
  server.write_script({exec_answer(ops::kAuthUserLogin, R"("text":"Clave incorrecta")")});
  Admin admin(server);
  HttpClient api(server.port());
  const Scrape before = admin.scrape();
  EXPECT_EQ(before["velt_login_refusals_total{reason=\"credentials\"}"], 0);
  // The lockout series is shown at zero before any lockout.
  EXPECT_TRUE(before.has("velt_login_lockouts_total{scope=\"user\"}")) << "shown at zero";
  const std::string guess = R"({"numuser":"1","password":"x","folder":"EMPRESA1"})";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(api.post("/api/v4/auth/login", guess).status, 400);
  // The third guess is stopped with 429 by the lockout before the component is called, so the
  // component calls stay at 2.
  EXPECT_EQ(api.post("/api/v4/auth/login", guess).status, 429);
  const Scrape after = admin.scrape();
  EXPECT_EQ(after["velt_login_refusals_total{reason=\"credentials\"}"], 2);
  EXPECT_EQ(after["velt_login_refusals_total{reason=\"locked_out\"}"], 1);
  EXPECT_EQ(after["velt_login_lockouts_total{scope=\"user\"}"], 1);
  EXPECT_EQ(after["velt_login_lockouts_total{scope=\"client\"}"], 1);
  EXPECT_EQ(after[requests("/api/v4/auth/login", "POST", 429)], 1);
  // Both component logins ran to the end. The refusal came from the "Clave incorrecta" text they
  // returned, not from a component error.
  EXPECT_EQ(after[component_calls("Auth", "login", "done")], 2) << "refused by its answer";
}

// --- Every route, then Prometheus' own checker

std::string soap_answer(const std::string& operation, const std::string& result) {
  // Wraps a result in a SOAP response named after the operation, the same shape as the loyalty
  // fake's answers.
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><)" +
         operation + R"(Response xmlns="http://tempuri.org/"><)" + operation + "Result>" + result +
         "</" + operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

// Runs promtool on a scrape; its exit status and what it printed.
std::pair<int, std::string> promtool_check(const std::string& scrape, const std::string& folder) {
  // Writes the scrape to a file in the given folder and runs promtool on it, with both output
  // streams sent to a second file. The result pairs the exit code, or -1 if promtool did not exit
  // normally, with that file's text.
  const std::string input = folder + "/scrape.txt";
  const std::string output = folder + "/promtool.txt";
  std::ofstream(input, std::ios::binary) << scrape;
  const std::string command =
      std::string(VELT_PROMTOOL) + " check metrics < '" + input + "' > '" + output + "' 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(output)};
}

TEST(MetricsE2E, AfterEveryRouteTheScrapePassesPromtool) {
  // An empty VELT_PROMTOOL fails the test instead of skipping it.
  if (std::string(VELT_PROMTOOL).empty()) {
    FAIL() << "promtool is missing: scripts/install-deps.sh installs Debian's prometheus";
  }
  FakeHttpServer loyalty;
  // Every request gets a successful Login answer with session S-1, except promotions requests,
  // which get an empty promotions list.
  loyalty.set_handler([](const RecordedRequest& r) {
    FakeReply reply;
    reply.content_type = "text/xml; charset=utf-8";
    reply.body = soap_answer("Login",
                             "<HuboError>false</HuboError><MensajeError/>"
                             "<Sesion>S-1</Sesion>");
    if (r.header("SOAPAction").value_or("").ends_with("GetPromocionesEspeciales")) {
      reply.body = soap_answer("GetPromocionesEspeciales",
                               "<HuboError>false</HuboError><MensajeError/><Promos/>");
    }
    return reply;
  });
  FakeHttpServer cloud;
  // The cloud fake answers its login with a token and query paths with XML. Any other path gets
  // 440, which the inline comment treats as an expired token.
  cloud.set_handler([](const RecordedRequest& r) {
    FakeReply reply;
    reply.content_type = "application/json";
    if (r.target == "/api/v3/login") {
      reply.status = 201;
      reply.body = R"({"result":{"token":"nube-1"},"error":""})";
    } else if (r.target.starts_with("/api/v3/queries/")) {
      reply.content_type = "application/xml";
      reply.body = "<r/>";
    } else {
      reply.status = 440;  // an expired token: log in again
    }
    return reply;
  });
  ServerProcess server(with_admin({{"NadroHostPruebas", loyalty.host()}}));
  // The loyalty login script, with veltnubeurl pointed at the cloud fake and a getCurDir answer
  // for routes that reach the component.
  server.write_script({
      exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
      R"({"name":"setActivexParams","text":"OK"})",
      exec_answer(ops::kNadroExisteModulo,
                  R"("text":"<r><m nadrourlws=\"1\" nadrousr=\"u\" nadropsw=\"p\" )"
                  R"(idcadena=\"C1\" idsucursal=\"S1\"/></r>")"),
      exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
      exec_answer(ops::kAuthGetConfig,
                  R"("text":"<r><c veltnubeurl=\")" + cloud.base_url() + R"(\"/></r>")"),
      exec_answer(ops::kNadroGuardarLog, R"("text":"OK")"),
      exec_answer(ops::kNadroActualizarPromos, R"("text":"OK")"),
      R"({"name":"getCurDir","text":"/x"})",
  });
  HttpClient api(server.port());
  const auto login = api.post(
      "/api/v4/auth/login", R"({"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"1"})");
  ASSERT_EQ(login.status, 201) << login.body;
  const std::string token(boost::json::parse(login.body).at("result").at("token").as_string());

  // Every route of the real table, its parameters filled in, the session's
  // end last.
  const auto table = http::InitRoutes()->routes();
  std::vector<net::RouteInfo> routes(table.begin(), table.end());
  // stable_partition moves logout to the end and keeps every other route in table order, so the
  // token stays valid until the last request.
  std::stable_partition(routes.begin(), routes.end(),
                        [](const net::RouteInfo& r) { return r.path != "/api/v4/auth/logout"; });
  for (const net::RouteInfo& route : routes) {
    std::string target;
    // Replaces each ":name" segment with "1". For example, "/x/:id/y" copies "/x/", adds "1", then
    // resumes at the next '/' to copy "/y". When no '/' follows, at becomes npos and the loop
    // ends, so "/x/:id" gives "/x/1".
    for (size_t at = 0; at < route.path.size();) {
      const size_t colon = route.path.find(':', at);
      target += route.path.substr(at, colon - at);
      if (colon == std::string::npos) break;
      target += "1";
      at = route.path.find('/', colon);
    }
    const auto r =
        api.request(route.method, target, {{"token", token}}, route.method == "GET" ? "" : "{}");
    EXPECT_NE(r.status, 0) << route.method << " " << target;
  }
  const std::string page = Admin(server).get("/metrics").body;
  const Scrape scrape(page);
  for (const net::RouteInfo& route : routes) {
    // Each route shows under its pattern, not the filled-in target, which keeps labels bounded.
    EXPECT_NE(page.find("velt_http_requests_total{route=\"" + route.path + "\",method=\"" +
                        route.method + "\""),
              std::string::npos)
        << route.method << " " << route.path;
  }
  // The loyalty service's login at the session's start, and the cloud's
  // exchanges for its query.
  EXPECT_GE(scrape["velt_outside_exchanges_total{service=\"loyalty\",operation=\"Login\","
                   "outcome=\"ok\"}"],
            1)
      << page;
  // Exactly one cloud login and one cloud query: the query got its XML with the first token, so no
  // log-in-again was needed.
  for (const char* operation : {"login", "query"}) {
    EXPECT_EQ(scrape["velt_outside_exchanges_total{service=\"cloud\",operation=\"" +
                     std::string(operation) + "\",outcome=\"ok\"}"],
              1)
        << operation << "\n"
        << page;
  }
  // Logout ran last, so no session is left live.
  EXPECT_EQ(scrape["velt_sessions_live"], 0) << "the last route ended the session";

  const auto [status, said] = promtool_check(page, server.folder());
  // promtool must exit 0 and also print nothing, so warnings fail the test too.
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "") << said;
}

}  // namespace
}  // namespace velt::testing
