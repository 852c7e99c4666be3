// The real executable under the conditions an attacker or a broken machine
// makes: standard output nobody reads, a settings file that cannot be read,
// requests framed against the book, too many connections or bodies, too
// many logins, too many guesses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"
#include "support/text_search.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;

// Before: the access log waited for standard output inside the request, so
// once the pipe was full (about 800 lines) every request hung.
TEST(HardenE2E, RequestsGoOnWhenNobodyReadsStandardOutput) {
  ServerProcessOptions o;
  // stdout_unread leaves the pipe undrained; 3000 requests is far past the point where it fills,
  // and each must still get its 404 within the 10-second client timeout.
  o.stdout_unread = true;
  ServerProcess server(o);
  HttpClient client(server.port(), std::chrono::seconds(10));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(client.get("/nada/" + std::to_string(i)).status, 404) << "request " << i;
  }
}

TEST(HardenE2E, AccessLinesStillBufferedReachStandardOutputAtTheEnd) {
  ServerProcessOptions o;
  o.arguments = {};  // the service's console run: SIGTERM ends it in order
  o.environment = {{"INVOCATION_ID", ""}};
  ServerProcess server(o);
  HttpClient client(server.port());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(client.get("/nada").status, 404);
  // stop must return 0, and by then all 20 access lines, counted by "| 404 |", must be on stdout,
  // so lines still buffered are written before exit.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(count(server.stdout_text(), "| 404 |"), 20u) << server.stdout_text();
}

TEST(HardenE2E, ATokenInTheQueryReachesNoLog) {
  ServerProcess server;
  // The token value in the query is replaced by *** in both the access line and the MiddleWare log
  // line, and "S3CR3T" appears in neither output.
  auto r = HttpClient(server.port()).get("/api/v4/auth/verify?token=S3CR3T&q=1");
  EXPECT_EQ(r.status, 401);
  ASSERT_TRUE(
      eventually_holds([&] { return server.stdout_text(); }, "/api/v4/auth/verify?token=***&q=1"))
      << server.stdout_text();
  EXPECT_NE(server.log_text().find("/api/v4/auth/verify?token=***&q=1 | MiddleWare: "),
            std::string::npos)
      << server.log_text();
  EXPECT_EQ(server.stdout_text().find("S3CR3T"), std::string::npos);
  EXPECT_EQ(server.log_text().find("S3CR3T"), std::string::npos);
}

TEST(HardenE2E, TheLogFileRotatesPastItsLimit) {
  ServerProcessOptions o;
  // A 4000-byte limit is small enough that 100 greeting lines, each carrying the executable's
  // path, force a rotation.
  o.server_values = {{"LogMaxBytes", "4000"}};
  ServerProcess server(o);
  HttpClient client(server.port());
  // Each greeting writes the executable's path to the log file.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(client.get("/api/v4/").status, 200);
  // Far below the default limit: the setting was applied.
  const std::string rotated = read_text_file(server.folder() + "/RivoDudidaR2.log.1");
  // The rotated file lies between 3000 and 4000 bytes: it filled close to the limit but never past
  // it, and the current file ends with the latest greeting's line.
  EXPECT_GT(rotated.size(), 3000u);
  EXPECT_LE(rotated.size(), 4000u);
  const std::string current = server.log_text();
  EXPECT_LE(current.size(), 4000u);
  EXPECT_TRUE(current.ends_with(" " + server.folder() + "/velt-server\n")) << current;
}

TEST(HardenE2E, ASettingsFileThatCannotBeReadStopsTheStart) {
  const fs::path dir =
      fs::temp_directory_path() / ("velt-bad-settings-" + std::to_string(getpid()));
  // A directory named like a .reg file, and a file holding the lone byte \xF1, which is not valid
  // UTF-8; either must stop the start.
  fs::create_directories(dir / "a-folder.reg");
  std::ofstream(dir / "latin1.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n\"RootFolder\"=\"C:\\\\Compa\xF1ia\"\r\n";
  for (const char* name : {"a-folder.reg", "latin1.reg"}) {
    SCOPED_TRACE(name);
    ServerProcessOptions o;
    o.wait_until_listening = false;
    o.environment = {{"VELT_REGISTRY", (dir / name).string()}};
    ServerProcess server(o);
    EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(20)), 1);
    const std::string line = "Error al leer la configuracion del registro, el servidor no inicia: ";
    // The failure is reported exactly once in stderr and once in the log, and stderr names the
    // file that failed.
    EXPECT_EQ(count(server.stderr_text(), line), 1u) << server.stderr_text();
    EXPECT_NE(server.stderr_text().find((dir / name).string()), std::string::npos);
    EXPECT_EQ(count(server.log_text(), line), 1u) << server.log_text();
    // It stopped before reading a single setting.
    EXPECT_EQ(server.log_text().find("VELTROOT"), std::string::npos) << server.log_text();
  }
  fs::remove_all(dir);
}

TEST(HardenE2E, ASettingsFileExportedByRegeditAsUnicodeIsRead) {
  ServerProcessOptions o;
  // registry_utf16 writes the settings file as UTF-16; it must still be read, so the port comes
  // from the file.
  o.registry_utf16 = true;
  ServerProcess server(o);  // listens where the file says: 127.0.0.1, a port of its choice
  EXPECT_EQ(HttpClient(server.port()).get("/api/v4/").status, 200);
  EXPECT_NE(server.log_text().find("VELTPORT CARGADA DESDE REGISTRO"), std::string::npos);
}

TEST(HardenE2E, RequestsFramedAgainstTheBookAreRefusedAndTheConnectionClosed) {
  ServerProcess server;
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {
           // Transfer-Encoding gzip without chunked must get a 400, and the GET in the body must
           // not be answered as a second request, so exactly one "HTTP/1." status line comes back.
           Case{"a coding other than chunked, then a request hidden in the body",
                "POST /api/v4/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
                "GET /api/v4/ HTTP/1.1\r\nHost: x\r\n\r\n"},
           Case{"HTTP/1.1 without Host", "GET /api/v4/ HTTP/1.1\r\n\r\n"},
       }) {
    const std::string answer = send_raw(server.port(), c.bytes);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << c.what << "\n" << answer;
    EXPECT_EQ(count(answer, "HTTP/1."), 1u) << c.what << "\n" << answer;
  }
}

TEST(HardenE2E, PastItsShareAClientsNewConnectionIsClosed) {
  ServerProcessOptions o;
  o.server_values = {{"MaxConnectionsPerClient", "2"}};
  ServerProcess server(o);
  EXPECT_NE(server.log_text().find("MAXCONNECTIONSPERCLIENT CARGADO DESDE REGISTRO"),
            std::string::npos);
  HttpClient first(server.port());
  HttpClient second(server.port());
  EXPECT_EQ(first.get("/api/v4/").status, 200);
  EXPECT_EQ(second.get("/api/v4/").status, 200);
  // The third connection from the same client is closed without any answer bytes, while the first
  // client keeps working on its single connection.
  RawConnection over(server.port());
  over.send("GET /api/v4/ HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(over.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(first.get("/api/v4/").status, 200);
  EXPECT_EQ(first.connections_opened(), 1);
}

// Login answers: the user login succeeds, setActivexParams, a module check answering BAD, the
// permissions, and a config with an empty veltnubeurl.
const std::vector<std::string> kLogin = {
    exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
    R"({"name":"setActivexParams","text":"OK"})",
    exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")"),
    exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
    exec_answer(ops::kAuthGetConfig, R"("text":"<r><c veltnubeurl=\"\"/></r>")"),
};

TEST(HardenE2E, PastTheUsersSessionLimitTheOldestSessionEnds) {
  ServerProcessOptions o;
  o.server_values = {{"MaxSessionsPerUser", "2"}};
  ServerProcess server(o);
  server.write_script(kLogin);
  HttpClient client(server.port());
  // Counts live instances from the journal, adding one per create and subtracting one per release.
  const auto live_instances = [&] {
    long live = 0;
    for (const auto& line : server.journal_lines()) {
      live += line.find("\"event\":\"create\"") != std::string::npos;
      live -= line.find("\"event\":\"release\"") != std::string::npos;
    }
    return live;
  };
  const long before = live_instances();
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) {
    auto r = client.post("/api/v4/auth/login",
                         R"({"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"1"})");
    ASSERT_EQ(r.status, 201) << r.body;
    tokens.emplace_back(boost::json::parse(r.body).at("result").at("token").as_string());
  }
  // With a limit of 2, the third login ends the first session, so its token now gets "Sesion no
  // encontrada" while the other two still verify.
  EXPECT_EQ(client.get("/api/v4/auth/verify", {{"token", tokens[0]}}).body,
            R"({"result":null,"error":"Sesion no encontrada"})");
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(client.get("/api/v4/auth/verify", {{"token", tokens[i]}}).status, 200);
  }
  // The ended session gave its instance back: two sessions, two instances.
  EXPECT_EQ(live_instances() - before, 2);
}

TEST(HardenE2E, GuessingPasswordsIsTurnedAwayWith429) {
  ServerProcessOptions o;
  // Two failures within 600 seconds use up the allowance, so the third attempt gets 429 and a
  // message quoting the 600 seconds.
  o.server_values = {{"LoginMaxFailures", "2"}, {"LoginWindowSeconds", "600"}};
  ServerProcess server(o);
  server.write_script({exec_answer(ops::kAuthUserLogin, R"("text":"Clave incorrecta")")});
  HttpClient client(server.port());
  const std::string guess = R"({"numuser":"1","password":"x","folder":"EMPRESA1"})";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client.post("/api/v4/auth/login", guess).body,
              R"({"result":null,"error":"Clave incorrecta"})");
  }
  // The journal length taken before the third attempt is unchanged afterwards, so the refusal
  // happens before any component call.
  const size_t calls = server.journal_lines().size();
  auto r = client.post("/api/v4/auth/login", guess);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"result":null,"error":"Demasiados intentos fallidos de inicio de sesión; )"
                    R"(intente de nuevo en 600 segundos"})");
  EXPECT_EQ(server.journal_lines().size(), calls);  // the component was not asked
  const std::string log = server.log_text();
  EXPECT_EQ(count(log, "bloqueado el usuario \"1\""), 1u) << log;
  EXPECT_EQ(count(log, "bloqueado el cliente 127.0.0.1"), 1u) << log;
}

}  // namespace
}  // namespace velt::testing
