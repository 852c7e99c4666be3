// The customer type setting written by the running server while another
// process writes the same settings file: no value of either is lost, a
// reader never finds the file missing or half written, and one TIPOCLIENTE
// value is left.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <thread>

#include "platform/registry.h"
#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"
#include "support/text_search.h"

namespace velt::testing {
namespace {

constexpr char kServerKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server";
constexpr char kTipoKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2";

const std::vector<std::string> kLoginOk = {
    exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
    exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")"),
    exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
    exec_answer(ops::kAuthGetConfig, R"("text":"<r><c veltnubeurl=\"http://127.0.0.1:9/\"/></r>")"),
};

TEST(TipoClienteE2E, TwoProcessesWritingOneFileLoseNothing) {
  ServerProcess server;
  server.write_script(kLoginOk);
  const std::string path = server.registry_path();
  // What the file said before anyone wrote to it must stay.
  const auto port = platform::Registry::parse(read_text_file(path)).get(kServerKey, "ApiPort");
  ASSERT_TRUE(port.has_value());
  std::string token;
  {
    HttpClient client(server.port());
    auto login = client.post("/api/v4/auth/login",
                             R"({"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"1"})");
    ASSERT_EQ(login.status, 201) << login.body;
    token = std::string(boost::json::parse(login.body).at("result").at("token").as_string());
  }

  constexpr int kClients = 4;
  constexpr int kWrites = 6;
  std::atomic<bool> running{true};
  std::atomic<int> bad_answers{0}, bad_files{0}, reads{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      HttpClient client(server.port());
      for (int i = 0; i < kWrites; ++i) {
        const std::string tipo = (c + i) % 2 ? "eventual" : "normal";
        auto set = client.get("/api/v4/ventas/clientes/tipo/" + tipo, {{"token", token}});
        if (set.status != 200 || set.body != R"({"result":"ok","error":null})") ++bad_answers;
        auto get = client.get("/api/v4/ventas/clientes/tipo", {{"token", token}});
        if (get.body != R"({"result":"normal","error":null})" &&
            get.body != R"({"result":"eventual","error":null})") {
          ++bad_answers;
        }
      }
    });
  }
  // This process writes values of its own into the server's settings file.
  threads.emplace_back([&] {
    for (int i = 0; i < kWrites; ++i) {
      std::string error;
      const std::string name = "Vecino" + std::to_string(i);
      if (!platform::Registry::set(path, kServerKey, name, name, error)) ++bad_files;
    }
  });
  std::thread reader([&] {
    while (running.load()) {
      const std::string text = read_text_file(path);
      const auto reg = platform::Registry::parse(text);
      if (reg.get(kServerKey, "ApiPort") != port || count(text, "TIPOCLIENTE") > 1) ++bad_files;
      ++reads;
    }
  });
  for (auto& t : threads) t.join();
  running = false;
  reader.join();

  EXPECT_EQ(bad_answers.load(), 0);
  EXPECT_EQ(bad_files.load(), 0);
  EXPECT_GT(reads.load(), 0);
  const std::string text = read_text_file(path);
  EXPECT_EQ(count(text, "TIPOCLIENTE"), 1u) << text;
  const auto reg = platform::Registry::parse(text);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(reg.get(kServerKey, "Vecino" + std::to_string(i)), "Vecino" + std::to_string(i));
  }
  EXPECT_EQ(reg.get(kServerKey, "V1FolderCia"), server.company_folder());
  const auto stored = reg.get(kTipoKey, "TIPOCLIENTE");
  ASSERT_TRUE(stored == "normal" || stored == "eventual") << text;

  // The server reads the file anew: what is stored is what it answers, and
  // a change made by another hand is seen at once.
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/api/v4/ventas/clientes/tipo", {{"token", token}}).body,
            R"({"result":")" + *stored + R"(","error":null})");
  std::string error;
  ASSERT_TRUE(platform::Registry::set(path, kTipoKey, "TIPOCLIENTE", "mayoreo", error)) << error;
  EXPECT_EQ(client.get("/api/v4/ventas/clientes/tipo", {{"token", token}}).body,
            R"({"result":"mayoreo","error":null})");
}

}  // namespace
}  // namespace velt::testing
