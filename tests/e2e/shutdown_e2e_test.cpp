// The orderly end of the real executable: a stop (SIGTERM from the service
// manager or `kill`, Ctrl+C) lets the request in flight be answered, then
// the process exits 0; a call that outlasts the grace time is logged and the
// process exits all the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Waits until the scripted component has started the call.
bool call_started(const ServerProcess& server, const std::string& method) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : server.journal_lines()) {
      if (line.find("\"call\"") != std::string::npos && line.find(method) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct StopCase {
  const char* name;
  std::vector<std::string> arguments;
  int signal;
};

class ShutdownE2E : public ::testing::TestWithParam<StopCase> {};

TEST_P(ShutdownE2E, TheCallInFlightIsAnsweredThenTheProcessExits) {
  ServerProcessOptions o;
  o.arguments = GetParam().arguments;
  o.environment = {{"INVOCATION_ID", ""}};
  ServerProcess server(o);
  server.write_script({R"({"name":"getCurDir","text":"/srv/velt","delay_ms":1500})"});
  auto answer = std::async(std::launch::async,
                           [&] { return HttpClient(server.port()).get("/api/v4/auth/pruebas"); });
  ASSERT_TRUE(call_started(server, "getCurDir"));
  server.send_signal(GetParam().signal);

  const HttpResponse res = answer.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"result":"/srv/velt","error":null})");
  EXPECT_EQ(res.header("Connection").value_or(""), "close");
  EXPECT_EQ(server.wait_for_exit(kPatience), 0);
  EXPECT_NE(server.stdout_text().find("/api/v4/auth/pruebas"), std::string::npos)
      << "the access line was lost at the end";
}

INSTANTIATE_TEST_SUITE_P(Stops, ShutdownE2E,
                         ::testing::Values(StopCase{"run_sigterm", {"run"}, SIGTERM},
                                           StopCase{"run_ctrl_c", {"run"}, SIGINT},
                                           StopCase{"service_console_sigterm", {}, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShutdownE2E, ACallPastTheGraceTimeIsLoggedAndTheProcessExitsAnyway) {
  ServerProcessOptions o;
  o.server_values = {{"ShutdownGraceSeconds", "1"}};
  ServerProcess server(o);
  server.write_script({R"({"name":"getCurDir","text":"late","delay_ms":30000})"});
  RawConnection stuck(server.port());
  stuck.send("GET /api/v4/auth/pruebas HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(call_started(server, "getCurDir"));
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_for_exit(kPatience), 0);
  EXPECT_NE(server.log_text().find("Detenido con 1 peticiones aun en curso"), std::string::npos)
      << server.log_text();
}

// Before: nobody read standard output, so the access log's thread sat in
// fwrite holding its lock, the final flush waited for that lock, and the
// server still ran 15 s after SIGTERM. Now the stop ends within the grace
// time and a second, and the lines it could not write are counted on the
// log file.
TEST(ShutdownE2E, AStopEndsInTimeWhenNobodyReadsStandardOutput) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"run"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(arguments.empty() ? "the service's console run" : "run");
    ServerProcessOptions o;
    o.arguments = arguments;
    o.environment = {{"INVOCATION_ID", ""}};
    o.stdout_unread = true;
    o.server_values = {{"ShutdownGraceSeconds", "1"}};
    ServerProcess server(o);
    HttpClient client(server.port(), std::chrono::seconds(10));
    // Far more access lines than the pipe takes: the rest wait in the buffer
    // behind a write that never ends.
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(client.get("/nada/" + std::to_string(i)).status, 404) << "request " << i;
    }
    const auto asked = std::chrono::steady_clock::now();
    server.send_signal(SIGTERM);
    const std::optional<int> status = server.wait_for_exit(std::chrono::seconds(15));
    ASSERT_EQ(status, 0) << "still running 15 s after the stop";
    // The bound is 2 s; the rest is room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_NE(server.log_text().find("lineas de acceso no escritas al detener: la salida "
                                     "estandar no se leia"),
              std::string::npos)
        << server.log_text();
  }
}

TEST(ShutdownE2E, NoConnectionIsAcceptedOnceStopping) {
  ServerProcess server;
  server.write_script({R"({"name":"getCurDir","text":"x","delay_ms":1500})"});
  auto answer = std::async(std::launch::async,
                           [&] { return HttpClient(server.port()).get("/api/v4/auth/pruebas"); });
  ASSERT_TRUE(call_started(server, "getCurDir"));
  server.send_signal(SIGTERM);
  // The listeners close as soon as the stop is seen; the request in flight
  // is still answered.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    try {
      RawConnection probe(server.port(), std::chrono::milliseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const std::exception&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(answer.get().status, 200);
  EXPECT_EQ(server.wait_for_exit(kPatience), 0);
}

}  // namespace
}  // namespace velt::testing
