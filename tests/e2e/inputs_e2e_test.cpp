// What reaches the real executable from outside that it must not take as it
// comes: a settings line it cannot read, a control character in what a
// request names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/velt_operations.h"
#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;

// Before: the line lost its closing quote, was dropped without a word, and
// the server listened on a port of the system's choice. Now the start stops
// and says which line.
TEST(InputsE2E, ASettingsLineThatCannotBeReadStopsTheStartWithItsNumber) {
  const fs::path dir = fs::temp_directory_path() / ("velt-bad-line-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "registry.reg";
  std::ofstream(path, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n"
                                           "\"ApiHost\"=\"127.0.0.1\"\r\n"
                                           "\"ApiPort\"=\"18600\r\n";
  ServerProcessOptions o;
  o.wait_until_listening = false;
  o.environment = {{"VELT_REGISTRY", path.string()}};
  ServerProcess server(o);
  EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(20)), 1);
  const std::string said =
      "Error al leer la configuracion del registro, el servidor no inicia: " + path.string() +
      ": line 5: a text without its closing quote";
  EXPECT_NE(server.stderr_text().find(said), std::string::npos) << server.stderr_text();
  EXPECT_NE(server.log_text().find(said), std::string::npos) << server.log_text();
  fs::remove_all(dir);
}

// Before: the component read the year up to the NUL and froze 2024.
TEST(InputsE2E, ANulInAPathParameterIsRefusedBeforeTheComponentIsCalled) {
  ServerProcess server;
  server.write_script({
      exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
      exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")"),
      exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
      exec_answer(ops::kAuthGetConfig, R"("text":"<r><c veltnubeurl=\"\"/></r>")"),
      exec_answer(ops::kCongelarDocumMovim, R"("int":7)"),
  });
  HttpClient client(server.port());
  auto login = client.post("/api/v4/auth/login",
                           R"({"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"1"})");
  ASSERT_EQ(login.status, 201) << login.body;
  const std::string token =
      std::string(boost::json::parse(login.body).at("result").at("token").as_string());

  auto res = client.get("/api/v4/congelarDocumMovim/2024%00", {{"token", token}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body,
            "{\"result\":null,\"error\":\"Caracteres de control no permitidos en un "
            "parámetro - (year)\"}");
  res = client.get("/api/v4/congelarDocumMovim/2024", {{"token", token}});
  EXPECT_EQ(res.status, 200) << res.body;
  size_t freezes = 0;
  for (const std::string& line : server.journal_lines()) {
    if (line.find(std::string(ops::kCongelarDocumMovim.method)) != std::string::npos) ++freezes;
  }
  EXPECT_EQ(freezes, 1u) << "only the request without the NUL reaches the component";
}

}  // namespace
}  // namespace velt::testing
