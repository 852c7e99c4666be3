// The real executable against clients that hold its capacity without using
// it (bodies announced and never sent, slow calls abandoned, sessions that
// keep a slow outside service busy): everyone else is still served.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/gate.h"
#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

constexpr char kCredentials[] =
    R"("text":"<r><m nadrourlws=\"1\" nadrousr=\"farmacia\" nadropsw=\"pw\" idcadena=\"C1\" )"
    R"(idsucursal=\"S1\"/></r>")";

// A login's component calls, for a company whose loyalty module is
// `existe_modulo` and whose cloud is at `cloud_url`; then a supervisor check.
std::vector<std::string> login_script(const std::string& existe_modulo = R"("text":"BAD")",
                                      const std::string& cloud_url = "") {
  return {
      exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
      R"({"name":"setActivexParams","text":"OK"})",
      exec_answer(ops::kNadroExisteModulo, existe_modulo),
      exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
      exec_answer(ops::kAuthGetConfig,
                  R"("text":"<r><c veltnubeurl=\")" + cloud_url + R"(\"/></r>")"),
      exec_answer(ops::kAuthSupervisorLogin, R"("text":"OK")"),
      exec_answer(ops::kAuthGetPermisosSupervisor, R"("text":"<r><p autoriza=\"true\"/></r>")"),
      exec_answer(ops::kNadroGuardarLog, R"("text":"OK")"),
      exec_answer(ops::kNadroActualizarPromos, R"("text":"OK")"),
  };
}

std::string login_body(int user) {
  return R"({"numuser":")" + std::to_string(user) +
         R"(","password":"pw","folder":"EMPRESA1","numalm":"1"})";
}

std::string token_of(const HttpResponse& login) {
  return std::string(boost::json::parse(login.body).at("result").at("token").as_string());
}

// A request without a body, with the session's token if any.
std::string request(const std::string& method, const std::string& target,
                    const std::string& token = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
  if (!token.empty()) text += "token: " + token + "\r\n";
  return text + "\r\n";
}

// Before: a declared Content-Length, or a chunk size, took its share of the
// bodies' budget from its header on: eight connections announcing 8 MiB and
// sending nothing made every login and POST answer 503.
TEST(AbuseE2E, BodiesAnnouncedAndNeverSentLeaveLoginsAndPostsAnswered) {
  ServerProcess server;
  server.write_script(login_script());
  std::vector<std::unique_ptr<RawConnection>> silent;
  // Each waits for "100 Continue", which the server sends once it has read
  // the header: the announcement has been seen before anyone else comes.
  for (int i = 0; i < 16; ++i) {
    const bool chunked = i % 2 == 1;
    silent.push_back(std::make_unique<RawConnection>(server.port()));
    silent.back()->send(
        std::string("POST /api/v4/auth/login HTTP/1.1\r\nHost: x\r\n") +
        (chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 8388608\r\n") +
        "Expect: 100-continue\r\n\r\n");
    auto go_on = silent.back()->read_response();
    ASSERT_TRUE(go_on) << i;
    ASSERT_EQ(go_on->status, 100) << i;
    if (chunked) silent.back()->send("7FFFFF\r\n");
  }

  HttpClient client(server.port());
  const HttpResponse login = client.post("/api/v4/auth/login", login_body(1));
  ASSERT_EQ(login.status, 201) << login.body;
  const HttpResponse supervisor = client.post(
      "/api/v4/auth/permisos", R"({"numuser":"9","password":"pw"})", {{"token", token_of(login)}});
  EXPECT_EQ(supervisor.status, 201) << supervisor.body;
  EXPECT_EQ(supervisor.body, R"({"result":[{"autoriza":true}],"error":null})");
}

TEST(AbuseE2E, BodiesPastTheirSettingsAreRefused503BeforeTheyAreSent) {
  ServerProcessOptions o;
  o.server_values = {{"MaxBodyBytesTotal", "1000"}, {"MaxBodyBytesPerClient", "600"}};
  ServerProcess server(o);
  for (const char* line : {"MAXBODYBYTESTOTAL CARGADO DESDE REGISTRO",
                           "MAXBODYBYTESPERCLIENT CARGADO DESDE REGISTRO"}) {
    EXPECT_NE(server.log_text().find(line), std::string::npos) << line;
  }
  struct Case {
    size_t length;
    int status;  // the first answer
  };
  for (const Case& c : {Case{800, 503}, Case{500, 100}}) {
    RawConnection connection(server.port());
    connection.send("POST /api/v4/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(c.length) + "\r\nExpect: 100-continue\r\n\r\n");
    auto answer = connection.read_response();
    ASSERT_TRUE(answer) << c.length;
    EXPECT_EQ(answer->status, c.status) << c.length;
    if (c.status == 503) {
      EXPECT_EQ(answer->header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(answer->header("Retry-After"), "1");
      EXPECT_EQ(boost::json::parse(answer->body).at("result"), nullptr);
    }
  }
}

// Before: 1,000 calls of a slow public route sent and abandoned at once all
// ran, one after another, and a genuine call waited for the whole backlog.
TEST(AbuseE2E, SlowCallsWhoseClientsHaveGoneNeverReachTheComponent) {
  ServerProcessOptions o;
  o.server_values = {{"WorkerThreads", "2"}, {"MaxQueuedRequestsPerClient", "1000"}};
  ServerProcess server(o);
  server.write_script({R"({"name":"getCurDir","text":"/var/lib/velt","delay_ms":3000})"});
  const auto calls = [&] {
    size_t n = 0;
    for (const auto& line : server.journal_lines()) {
      n += line.find("\"event\":\"call\",\"name\":\"getCurDir\"") != std::string::npos;
    }
    return n;
  };
  {
    std::vector<std::unique_ptr<RawConnection>> abandoned;
    for (int i = 0; i < 100; ++i) {
      abandoned.push_back(std::make_unique<RawConnection>(server.port()));
      abandoned.back()->send(request("GET", "/api/v4/auth/pruebas"));
    }
  }  // every client closes its connection without waiting for the answer
  HttpClient genuine(server.port());
  const HttpResponse answer = genuine.get("/api/v4/auth/pruebas");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"result":"/var/lib/velt","error":null})");
  // The two that took both places at once, and the genuine one: the other
  // 98 were dropped while they waited, long before a place was free.
  EXPECT_EQ(calls(), 3u);
}

std::string soap_answer(const std::string& operation, const std::string& result) {
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><)" +
         operation + R"(Response xmlns="http://tempuri.org/"><)" + operation + "Result>" + result +
         "</" + operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

// Requests sent at once, each on its connection, answered whenever the
// server answers them.
class Burst {
 public:
  void send(unsigned short port, const std::string& bytes) {
    auto connection = std::make_shared<RawConnection>(port, std::chrono::minutes(1));
    connection->send(bytes);
    answers_.push_back(std::async(std::launch::async, [connection] {
      auto answer = connection->read_response();
      return answer ? answer->status : 0;
    }));
  }
  // The statuses of the answers that came within the wait, in no order;
  // the others stay awaited.
  std::vector<int> answered_within(std::chrono::milliseconds wait) {
    std::vector<int> statuses;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (auto& answer : answers_) {
      if (answer.valid() && answer.wait_until(until) == std::future_status::ready) {
        statuses.push_back(answer.get());
      }
    }
    return statuses;
  }
  std::vector<int> rest() {
    std::vector<int> statuses;
    for (auto& answer : answers_) {
      if (answer.valid()) statuses.push_back(answer.get());
    }
    return statuses;
  }

 private:
  std::vector<std::future<int>> answers_;
};

// Before: logins shared the outside pool with the cloud and loyalty routes,
// so eight slow cloud queries of one user, or a crowd of slow loyalty
// logins, held every login back until the service answered.
TEST(AbuseE2E, LoginsAreAnsweredWhileSlowOutsideServicesHoldTheirPool) {
  Gate hold;
  FakeHttpServer loyalty;
  loyalty.set_handler([&](const RecordedRequest& r) {
    FakeReply reply;
    reply.content_type = "text/xml; charset=utf-8";
    if (r.header("SOAPAction").value_or("").ends_with("GetPromocionesEspeciales")) {
      reply.body = soap_answer("GetPromocionesEspeciales",
                               "<HuboError>false</HuboError><MensajeError/><Promos/>");
      return reply;
    }
    hold.enter_and_wait();
    reply.body = soap_answer(
        "Login", "<HuboError>false</HuboError><MensajeError></MensajeError><Sesion>S</Sesion>");
    return reply;
  });
  FakeHttpServer cloud;
  cloud.set_handler([&](const RecordedRequest& r) {
    hold.enter_and_wait();
    FakeReply reply;
    reply.content_type = "application/json";
    reply.body = R"({"error":"","result":"ok"})";
    if (r.target.starts_with("/api/v3/login")) {
      reply.status = 201;
      reply.body = R"({"error":"","result":{"token":"t"}})";
    }
    return reply;
  });
  ServerProcessOptions o;
  o.server_values = {{"NadroHostPruebas", loyalty.host()}, {"OutsideWorkerThreads", "3"}};
  ServerProcess server(o);
  server.write_script(login_script(kCredentials, cloud.base_url()));
  HttpClient client(server.port());
  std::vector<std::string> tokens;
  for (int user = 1; user <= 3; ++user) {
    const HttpResponse login = client.post("/api/v4/auth/login", login_body(user));
    ASSERT_EQ(login.status, 201) << login.body;
    tokens.push_back(token_of(login));
  }

  // Eight cloud queries of one session: two take its turns (one waits on the
  // cloud, the other for the session's cloud token), the other six are
  // refused at once.
  Burst queries;
  for (int i = 0; i < 8; ++i) {
    queries.send(server.port(),
                 request("GET", "/api/v4/veltnube/exec/q" + std::to_string(i), tokens[0]));
  }
  std::vector<int> refused;
  for (auto until = std::chrono::steady_clock::now() + kDefaultWait;
       refused.size() < 6 && std::chrono::steady_clock::now() < until;) {
    for (int status : queries.answered_within(std::chrono::milliseconds(50))) {
      refused.push_back(status);
    }
  }
  EXPECT_EQ(refused, std::vector<int>(6, 429));

  // Two more sessions each send four loyalty logins: the first takes the
  // last thread, and the rest wait in the queue. (One held exchange per
  // fake service: a fake answers on the thread that accepted the
  // connection, so a second held one could keep a third from arriving.)
  Burst service_logins;
  for (int i = 0; i < 8; ++i) {
    service_logins.send(server.port(),
                        request("GET", "/api/v4/especiales/cso/Login", tokens[1 + i / 4]));
  }
  ASSERT_TRUE(hold.wait_for_entries(2))
      << "a cloud exchange and a loyalty login are held\n"
      << server.stdout_text() << server.log_text() << "loyalty saw " << loyalty.requests().size()
      << ", cloud saw " << cloud.requests().size() << "\n"
      << server.stderr_text();

  // Another user logs in meanwhile, and checks a supervisor.
  const HttpResponse login = client.post("/api/v4/auth/login", login_body(4));
  EXPECT_EQ(login.status, 201) << login.body;
  EXPECT_EQ(client
                .post("/api/v4/auth/permisos", R"({"numuser":"9","password":"pw"})",
                      {{"token", token_of(login)}})
                .status,
            201);

  // Once the services answer, every request is answered: a held one 200,
  // a waiting one 200 or 429 as its session's turns allow.
  hold.open();
  for (int status : queries.rest()) EXPECT_EQ(status, 200);
  for (int status : service_logins.rest()) EXPECT_TRUE(status == 200 || status == 429) << status;
}

}  // namespace
}  // namespace velt::testing
