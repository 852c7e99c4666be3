// The price checker's start-up through the real executable: its own
// instance bound to the company folder before anything else runs, the lines
// it writes to standard output, and the end of the process when no instance
// can be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;

// The refusal both checker routes put in "msg" when the company folder setting is empty; the third
// test also expects it in the log after each route's name.
constexpr char kSinFolder[] =
    "no es posible usar esta ruta si no está definida la variable -V1FOLDERCIA- en el registro "
    "de windows";

// Answers lined up with the first test's three requests in order: article 7501, the company, then
// an empty "<r/>" that the article route turns into a 404.
const std::vector<std::string> kChecador = {
    exec_answer(ops::kChecadorGetArticulo,
                R"("param":"7501","text":"<r><a numart=\"A1\" preciopub=\"12.50\"/></r>")"),
    exec_answer(ops::kChecadorGetCia,
                R"("text":"<r><c rfccia=\"R\" nomcia=\"N\" ciudad=\"C\"/></r>")"),
    exec_answer(ops::kChecadorGetArticulo, R"("text":"<r/>")"),
};

// When the text has no newline, find returns npos and substr keeps the whole text, so an output of
// just "OK" still compares equal.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A script written before the process starts, for what happens at start.
class EarlyScript {
 public:
  // mkdtemp replaces the six X's to make a unique folder, and the JSON is written there as
  // script.json so its path can go into the process environment before the process starts.
  explicit EarlyScript(const std::string& json) {
    std::string tmpl = (fs::temp_directory_path() / "velt-checador-XXXXXX").string();
    folder_ = ::mkdtemp(tmpl.data());
    std::ofstream(path()) << json;
  }
  // The error_code overload of remove_all keeps a failed delete from throwing out of the
  // destructor.
  ~EarlyScript() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string path() const { return (folder_ / "script.json").string(); }

 private:
  fs::path folder_;
};

TEST(ChecadorE2E, BindsItsInstanceAtStartAndServesWithoutAToken) {
  ServerProcess server;
  EXPECT_EQ(first_line(server.stdout_text()), "OK");
  const auto start = server.journal_lines();
  // Before any request, the journal holds exactly two lines: the create of instance 1 and its
  // setActivexParams call with the company folder and "SUPER".
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0], R"({"instance":1,"event":"create"})");
  EXPECT_EQ(start[1], R"({"instance":1,"event":"call","name":"setActivexParams","args":[")" +
                          server.company_folder() + R"(","SUPER"]})");

  server.write_script(kChecador);
  HttpClient client(server.port());
  auto articulo = client.get("/veltapi/v1/articulos/7501");
  EXPECT_EQ(articulo.status, 200);
  // The component's "12.50" reaches the body as "12.5", with the trailing zero dropped.
  EXPECT_EQ(articulo.body, R"({"numart":"A1","preciopub":"12.5"})");
  EXPECT_EQ(articulo.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  auto cia = client.get("/veltapi/v1/cia");
  EXPECT_EQ(cia.status, 200);
  // The company answer carries no estado attribute, so it comes out as null, and the keys appear
  // ordered ciudad, estado, nombre, rfc rather than in the answer's attribute order.
  EXPECT_EQ(cia.body, R"({"ciudad":"C","estado":null,"nombre":"N","rfc":"R"})");
  auto otro = client.get("/veltapi/v1/articulos/9999");
  EXPECT_EQ(otro.status, 404);
  EXPECT_EQ(otro.body, R"({"msg":"No se encontró artículo"})");

  // Every call went to the instance made at start; no other was made.
  const auto lines = server.journal_lines();
  // Two start lines plus one exec3 per request make five, and the loop from index 2 checks that
  // all three requests went to instance 1.
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(R"({"instance":1,"event":"call","name":"exec3")", 0), 0u) << lines[i];
  }
}

TEST(ChecadorE2E, AFailedBindingSaysBadAndTheServerGoesOn) {
  // The binding happens at start, so its failure must be scripted before the process exists; the
  // script names journal.jsonl so the calls are still recorded.
  EarlyScript script(
      R"({"journal":"journal.jsonl","answers":[{"name":"setActivexParams","raise":{"source":"x","description":"No existe la empresa"}},)" +
      exec_answer(ops::kChecadorGetCia, R"("text":"<r/>")") + "]}");
  ServerProcessOptions o;
  o.environment = {{"VELT_COMPONENT_SCRIPT", script.path()}};
  ServerProcess server(o);
  EXPECT_EQ(first_line(server.stdout_text()), "BAD");
  EXPECT_NE(server.log_text().find("Error Veltx.SetActivexParams: Exception occurred. (No existe "
                                   "la empresa)"),
            std::string::npos)
      << server.log_text();
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/api/v4/").status, 200);
  // The cia route still reaches the component, and its empty "<r/>" answer is reported as no
  // information found.
  EXPECT_EQ(client.get("/veltapi/v1/cia").body, R"({"msg":"no se encontró informacion"})");
}

TEST(ChecadorE2E, WithoutTheFolderSettingBothRoutesRefuse) {
  ServerProcessOptions o;
  // With V1FolderCia empty, both routes must refuse with 404 and kSinFolder without calling the
  // component.
  o.server_values = {{"V1FolderCia", ""}};
  ServerProcess server(o);
  server.write_script(kChecador);
  HttpClient client(server.port());
  for (const char* target : {"/veltapi/v1/articulos/7501", "/veltapi/v1/cia"}) {
    auto res = client.get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, R"({"msg":")" + std::string(kSinFolder) + R"("})") << target;
  }
  // Only the article route says so on standard output, where it arrives
  // with the access lines (the one after it is its own).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms, for at most 20 seconds, until the cia request's access line shows; that
  // request came second, so the article route's line has had time to arrive by then.
  while (server.stdout_text().find("/veltapi/v1/cia") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string out = server.stdout_text();
  size_t said = 0;
  // Each search restarts one past the last hit, so every occurrence is counted once; exactly one
  // means the cia route wrote none.
  for (size_t at = out.find("cachando error 1\n"); at != std::string::npos;
       at = out.find("cachando error 1\n", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << out;
  const std::string log = server.log_text();
  EXPECT_NE(log.find(std::string("  | Error Checador.GetArticulo(): ") + kSinFolder),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("  | Error Checador.GetCia(): ") + kSinFolder), std::string::npos)
      << log;
  // Only the binding at start reached the component.
  EXPECT_EQ(server.journal_lines().size(), 2u);
}

// For both ways creation can fail, the process must exit with 1, write one timestamped line to
// stderr, nothing to stdout, and neither veltx.log nor the start line.
TEST(ChecadorE2E, NoInstanceAtStartEndsTheProcessBeforeAnythingElse) {
  EarlyScript failing(R"({"journal":"journal.jsonl","fail_create":true,"answers":[]})");
  struct Case {
    const char* name;
    bool component;
    const char* message;
  };
  // With the component, the script's fail_create makes it refuse with "Class not registered"; with
  // the library cleared, creation fails with "Invalid class string".
  for (const Case& c : {Case{"the component refuses", true, "Class not registered"},
                        Case{"no component registered", false, "Invalid class string"}}) {
    SCOPED_TRACE(c.name);
    ServerProcessOptions o;
    if (c.component) {
      o.environment = {{"VELT_COMPONENT_SCRIPT", failing.path()}};
    } else {
      o.component_library.clear();
    }
    // The process exits before it ever listens, so the test waits for its exit instead.
    o.wait_until_listening = false;
    ServerProcess server(o);
    EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(20)), 1);
    // regex_match must cover the whole stderr: a yyyy/mm/dd date, a time, the message and one
    // newline, with nothing else.
    EXPECT_TRUE(std::regex_match(
        server.stderr_text(),
        std::regex(std::string(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )") + c.message + "\n")))
        << server.stderr_text();
    EXPECT_EQ(server.stdout_text(), "");
    // Nothing of the entry ran: no veltx.log, no server start in the log.
    EXPECT_FALSE(fs::exists(server.folder() + "/veltx.log"));
    EXPECT_EQ(server.log_text().find("VELT Server Iniciado"), std::string::npos);
  }
}

}  // namespace
}  // namespace velt::testing
