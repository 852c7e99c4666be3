// The real executable against clients that hold its capacity without using
// it (bodies announced and never sent, slow calls abandoned, sessions that
// keep a slow outside service busy): everyone else is still served.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

// A login's component calls, for a company without the loyalty module; then
// a supervisor check.
std::vector<std::string> login_script() {
  return {
      exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
      R"({"name":"setActivexParams","text":"OK"})",
      exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")"),
      exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
      exec_answer(ops::kAuthGetConfig, R"("text":"<r><c veltnubeurl=\"\"/></r>")"),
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

}  // namespace
}  // namespace velt::testing
