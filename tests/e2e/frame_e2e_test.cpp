// The greeting, the global chain and the component test routes through the
// real executable.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http_client.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

// server_ is declared before client_, so it is constructed first and its port exists when client_
// is initialised.
class FrameE2E : public ::testing::Test {
 protected:
  FrameE2E() : client_(server_.port()) {}
  ServerProcess server_;
  HttpClient client_;
};

TEST_F(FrameE2E, GreetingAnswersWithoutTokenAndLogsTheExecutablePath) {
  auto res = client_.get("/api/v4/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"result":"Hello World - Velt Server 2","error":null})");
  EXPECT_EQ(res.header("Access-Control-Allow-Origin").value_or(""), "*");
  // The log must hold a line that ends with a space and the full path of velt-server in the test
  // folder.
  EXPECT_NE(server_.log_text().find(" " + server_.folder() + "/velt-server\n"), std::string::npos)
      << server_.log_text();
  // The access line goes to standard output, from the access log's own
  // thread a moment after the answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server_.stdout_text().find("GET") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the 20-second deadline passed without an access line, this check is the one that fails.
  EXPECT_NE(server_.stdout_text().find("GET"), std::string::npos);
}

TEST_F(FrameE2E, GlobalChainAnswersOptionsNotFoundAndRedirects) {
  // A token-protected route, an unknown path and a checker route all get an empty 200 with the
  // same CORS headers, whether or not the path exists or needs a token.
  for (const char* path : {"/api/v4/auth/verify", "/no/such/path", "/veltapi/v1/cia"}) {
    auto res = client_.request("OPTIONS", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.header("Access-Control-Allow-Headers").value_or(""),
              "Origin, Content-Type, Accept, token");
    EXPECT_EQ(res.header("Access-Control-Allow-Methods").value_or(""),
              "POST, GET, PUT, DELETE, OPTIONS");
  }
  auto missing = client_.get("/api/v4/auth/login");  // known path, other method
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin").value_or(""), "*");

  auto redirect = client_.get("/api/v4/auth/empresas/");
  // A trailing slash on a known route answers 301 with Location set to the path without it.
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location").value_or(""), "/api/v4/auth/empresas");
  EXPECT_EQ(client_.get("/api/v4/auth/verify").status, 401);
}

TEST_F(FrameE2E, TestRoutesPassTheComponentsAnswerOrItsFailure) {
  // The fallar answer raises with a source containing a comma; only the part before the comma,
  // "Falla de prueba", reaches the body and the log line.
  server_.write_script(
      {R"({"name":"getCurDir","text":"/var/lib/velt"})",
       R"({"name":"fallar","raise":{"source":"Falla de prueba, con detalle","description":"x"}})"});
  EXPECT_EQ(client_.get("/api/v4/auth/pruebas").body, R"({"result":"/var/lib/velt","error":null})");
  auto res = client_.get("/api/v4/auth/fallar");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"result":null,"error":"Falla de prueba"})");
  EXPECT_NE(server_.log_text().find("/api/v4/auth/fallar | Error auth.Fallar(): Falla de prueba"),
            std::string::npos);

  struct Case {
    const char* answer;
    const char* body;
  };
  const std::vector<Case> cases = {
      {R"({"name":"fallar","raise":{"source":"   Con blancos   ","description":null}})",
       R"({"result":null,"error":"Con blancos"})"},
      {R"({"name":"fallar","raise":{"source":null,"description":null}})",
       R"({"result":null,"error":"\u003cnil\u003e"})"},
      {R"({"name":"fallar","int":3})", R"({"result":3,"error":null})"},
      {R"({"name":"fallar","bool":false})", R"({"result":false,"error":null})"},
      {R"({"name":"fallar","null":true})", R"({"result":null,"error":null})"},
  };
  for (const auto& c : cases) {
    server_.write_script({c.answer});
    EXPECT_EQ(client_.get("/api/v4/auth/fallar").body, c.body) << c.answer;
  }
  // With fail_create and no answers, the creation error "Class not registered" becomes the body's
  // error for the pruebas route.
  server_.write_script({}, /*fail_create=*/true);
  EXPECT_EQ(client_.get("/api/v4/auth/pruebas").body,
            R"({"result":null,"error":"Class not registered"})");
}

TEST(FrameE2EWithoutComponent, AnUnregisteredComponentEndsTheProcessAtStart) {
  ServerProcessOptions o;
  // Clearing component_library leaves no component registered, so start fails with " Invalid class
  // string" and exit code 1.
  o.component_library.clear();
  o.wait_until_listening = false;
  ServerProcess server(o);
  EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(20)), 1);
  EXPECT_NE(server.stderr_text().find(" Invalid class string\n"), std::string::npos);
}

}  // namespace
}  // namespace velt::testing
