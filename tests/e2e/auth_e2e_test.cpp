// Login and the session endpoints through the real executable and the
// scripted component.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"

namespace velt::testing {
namespace {

// The scripted component's answers, in order, to one login (entries 0 to 4) and one supervisor
// check (entries 5 and 6). Tests replace single entries by index to make one step refuse, raise or
// answer oddly.
const std::vector<std::string> kLoginOk = {
    exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
    R"({"name":"setActivexParams","text":"OK"})",
    exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")"),
    exec_answer(ops::kAuthGetPermisos,
                R"("text":"<r><p venta=\"true\" descuento=\"12.50\" nivel=\"3\"/></r>")"),
    exec_answer(ops::kAuthGetConfig,
                R"("text":"<r><c veltnubeurl=\"http://127.0.0.1:9/\" moneda=\"MXN\"/></r>")"),
    exec_answer(ops::kAuthSupervisorLogin, R"("text":"OK")"),
    exec_answer(ops::kAuthGetPermisosSupervisor,
                R"("text":"<r><p autoriza=\"true\"/><p descuento=\"50.0\"/></r>")"),
};

class AuthE2E : public ::testing::Test {
 protected:
  // server_ is declared before client_, so it is built first and its port exists when the client
  // is made; each test gets its own server, which starts with the login script.
  AuthE2E() : client_(server_.port()) { server_.write_script(kLoginOk); }

  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // after a failed login, the parse or the token lookup throws.
  std::string Login(const std::string& body =
                        R"({"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"2"})") {
    auto res = client_.post("/api/v4/auth/login", body);
    EXPECT_EQ(res.status, 201) << res.body;
    auto doc = boost::json::parse(res.body);
    return std::string(doc.at("result").at("token").as_string());
  }

  // The journal after the price checker's start-up lines (its instance's
  // create and binding), which no request of these tests makes.
  std::vector<std::string> request_journal() {
    auto lines = server_.journal_lines();
    // min keeps the erase in range when the journal has fewer than two lines.
    lines.erase(lines.begin(), lines.begin() + std::min<size_t>(2, lines.size()));
    return lines;
  }

  // Counts the lines that contain the event as a JSON substring, such as "event":"create".
  size_t count_events(const std::string& event) {
    size_t n = 0;
    for (const auto& line : request_journal()) {
      if (line.find("\"event\":\"" + event + "\"") != std::string::npos) ++n;
    }
    return n;
  }

  ServerProcess server_;
  HttpClient client_;
};

TEST_F(AuthE2E, LoginInputRulesComeFirstInTheirOrder) {
  struct Case {
    const char* body;
    const char* answer;
  };
  // Each body lacks only the field that should be reported, which shows the order of the checks:
  // numuser, then password, then folder. After them come an empty body and a number where a string
  // is expected.
  const std::vector<Case> cases = {
      {R"({"numuser":"","password":"","folder":""})",
       R"j({"result":null,"error":"Numero de usuario requerido - (numuser)"})j"},
      {R"({"numuser":"1","folder":"E"})",
       R"j({"result":null,"error":"Password de usuario requerida - (password)"})j"},
      {R"({"numuser":"1","password":"x"})",
       R"j({"result":null,"error":"Directorio de empresa requerido - (folder)"})j"},
      {"", R"({"result":null,"error":"EOF"})"},
      {R"({"numuser":1,"password":"x","folder":"E"})",
       R"({"result":null,"error":"json: cannot unmarshal number into field AuthRequest.numuser of type string"})"},
  };
  for (const auto& c : cases) {
    auto res = client_.post("/api/v4/auth/login", c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
    EXPECT_EQ(res.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  }
  // No create event means that every case was refused before the component was reached.
  EXPECT_EQ(count_events("create"), 0u);  // nothing reached the component
}

TEST_F(AuthE2E, ASuccessfulLoginGivesATokenThatWorksUntilLogout) {
  auto res = client_.post("/api/v4/auth/login",
                          R"({"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"2"})");
  ASSERT_EQ(res.status, 201) << res.body;
  auto doc = boost::json::parse(res.body);
  EXPECT_EQ(doc.at("error"), nullptr);
  const std::string token(doc.at("result").at("token").as_string());
  const std::string prefix = R"({"result":{"token":")" + token + "\",";
  // Keys come out sorted whatever their order in the XML (venta, descuento, nivel become
  // descuento, nivel, venta). 12.50 becomes the number 12.5 and true becomes a boolean, while 3
  // stays a string.
  EXPECT_EQ(res.body,
            prefix +
                R"("permisos":{"descuento":12.5,"nivel":"3","venta":true},)"
                R"("config":{"moneda":"MXN","veltnubeurl":"http://127.0.0.1:9/"}},"error":null})");

  // The folder was completed with the root folder before it reached the component.
  const auto journal = request_journal();
  ASSERT_GE(journal.size(), 2u);
  // The second request-journal entry is the user-login call, whose Folder is the root folder
  // joined with EMPRESA1.
  EXPECT_NE(journal[1].find("<Folder>" + server_.root_folder() + "/EMPRESA1</Folder>"),
            std::string::npos)
      << journal[1];

  EXPECT_EQ(client_.get("/api/v4/auth/verify", {{"token", token}}).body,
            R"({"result":"OK","error":null})");
  // The header is sent as TOKEN, so its name must be matched without regard to case.
  EXPECT_EQ(client_.get("/api/v4/auth/logout", {{"TOKEN", token}}).body,
            R"({"result":true,"error":null})");
  auto after = client_.get("/api/v4/auth/verify", {{"token", token}});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"result":null,"error":"Sesion no encontrada"})");
  // The session's instance went with the logout: every create has its release.
  EXPECT_EQ(count_events("create"), count_events("release"));
}

TEST_F(AuthE2E, TwoLoginsOfOneUserAreTwoSessions) {
  // Each login makes its own session, so logging out one leaves the other valid.
  const std::string a = Login(), b = Login();
  EXPECT_NE(a, b);
  client_.get("/api/v4/auth/logout", {{"token", a}});
  EXPECT_EQ(client_.get("/api/v4/auth/verify", {{"token", a}}).status, 401);
  EXPECT_EQ(client_.get("/api/v4/auth/verify", {{"token", b}}).status, 200);
}

TEST_F(AuthE2E, AFolderPathIsKeptAsGiven) {
  Login(R"({"numuser":"1","password":"pw","folder":"/srv/datos/EMP1","numalm":"2"})");
  // An absolute folder reaches the component without the root folder in front.
  EXPECT_NE(request_journal()[1].find("<Folder>/srv/datos/EMP1</Folder>"), std::string::npos);
}

TEST_F(AuthE2E, ARefusedOrFailedLoginStoresNoSessionAndLeaksNoInstance) {
  auto script = kLoginOk;
  // With entry 0 refused, the answer is a 400 whose error is the component's text, and the log has
  // no auth.Login line.
  script[0] = exec_answer(ops::kAuthUserLogin, R"("text":"Usuario o contraseña incorrectos")");
  server_.write_script(script);
  auto res = client_.post("/api/v4/auth/login", R"({"numuser":"1","password":"x","folder":"E"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"result":null,"error":"Usuario o contraseña incorrectos"})");
  EXPECT_EQ(server_.log_text().find("auth.Login"), std::string::npos);

  // A failure after the session's instance exists releases it.
  script = kLoginOk;
  // With entry 3 raising, only the source's text before the comma becomes the error, and the log
  // line names the route and auth.Login.
  script[3] = exec_answer(ops::kAuthGetPermisos,
                          R"("raise":{"source":"Sin permisos, detalle","description":"d"})");
  server_.write_script(script);
  res = client_.post("/api/v4/auth/login", R"({"numuser":"1","password":"x","folder":"E"})");
  EXPECT_EQ(res.body, R"({"result":null,"error":"Sin permisos"})");
  EXPECT_NE(server_.log_text().find("/api/v4/auth/login | Error auth.Login(): Sin permisos"),
            std::string::npos);

  // An answer of no known shape ends as a server error.
  script[3] = exec_answer(ops::kAuthGetPermisos, R"("int":5)");
  server_.write_script(script);
  res = client_.post("/api/v4/auth/login", R"({"numuser":"1","password":"x","folder":"E"})");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");

  // Entries 1 and 2 both raise with null source and description, and the error is then a fixed
  // message about the company folder.
  script[2] = R"({"name":"setActivexParams","raise":{"source":null,"description":null}})";
  script[1] = script[2];
  server_.write_script(script);
  res = client_.post("/api/v4/auth/login", R"({"numuser":"1","password":"x","folder":"E"})");
  EXPECT_EQ(
      res.body,
      R"({"result":null,"error":"No se pudo establecer conexión al directorio de la empresa"})");

  // With fail_create the instance cannot be created, and that error's text is passed on as the
  // error.
  server_.write_script(kLoginOk, /*fail_create=*/true);
  res = client_.post("/api/v4/auth/login", R"({"numuser":"1","password":"x","folder":"E"})");
  EXPECT_EQ(res.body, R"({"result":null,"error":"Class not registered"})");

  // Across all five attempts, every instance that was created was also released.
  EXPECT_EQ(count_events("create"), count_events("release"));
}

TEST_F(AuthE2E, CompanyListCarriesWarehousesAndSurvivesAFailingCompany) {
  // The second company spells its attribute NOMBRE and the first has an extra x. The answer has
  // lowercase nombre for both and only the nombre, dir and almacenes keys.
  server_.write_script({
      exec_answer(
          ops::kAuthGetEmpresas,
          R"("text":"<r><e nombre=\"Ferreteria\" dir=\"/d/F\" x=\"1\"/><e NOMBRE=\"Farmacia\" dir=\"/d/P\"/></r>")"),
      exec_answer(ops::kAuthGetAlmacenes,
                  R"("param":"/d/F","text":"<r><a numalm=\"1\" nomalm=\"Centro\"/></r>")"),
      exec_answer(ops::kAuthGetAlmacenes,
                  R"("param":"/d/P","raise":{"source":"sin almacenes","description":null})"),
  });
  auto res = client_.get("/api/v4/auth/empresas");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(
      res.body,
      R"({"result":[{"nombre":"Ferreteria","dir":"/d/F","almacenes":[{"numalm":"1","nomalm":"Centro"}]},)"
      R"({"nombre":"Farmacia","dir":"/d/P","almacenes":null}],"error":null})");
  // The failing warehouse lookup leaves almacenes null for that company and is logged, while the
  // list still comes back with 200.
  EXPECT_NE(server_.log_text().find("/api/v4/auth/empresas | Error auth.getEmpresas() al llamar a "
                                    "getAlmacenes en VeltX: sin almacenes"),
            std::string::npos);
  // getEmpresas was called with the root folder as its argument.
  EXPECT_NE(request_journal()[1].find(journal_args({ops::kAuthGetEmpresas, server_.root_folder()})),
            std::string::npos);

  // A list with no companies yields a null result, not an empty array.
  server_.write_script({exec_answer(ops::kAuthGetEmpresas, R"("text":"<r/>")")});
  EXPECT_EQ(client_.get("/api/v4/auth/empresas").body, R"({"result":null,"error":null})");
}

TEST_F(AuthE2E, SupervisorCheckUsesTheSessionsFolder) {
  const std::string token = Login();
  // The folder in the body is ignored; the component's Login call carries the session's folder
  // instead.
  auto res =
      client_.post("/api/v4/auth/permisos", R"({"numuser":"9","password":"sup","folder":"/otra"})",
                   {{"token", token}});
  EXPECT_EQ(res.status, 201);
  // 50.0 comes out as the number 50.
  EXPECT_EQ(res.body, R"({"result":[{"autoriza":true},{"descuento":50}],"error":null})");
  bool saw_folder = false;
  // Each matching line overwrites saw_folder, so only the last Login line in the journal decides.
  for (const auto& line : server_.journal_lines()) {
    if (line.find("\"Login\"") != std::string::npos) {
      saw_folder =
          line.find("<Folder>" + server_.root_folder() + "/EMPRESA1</Folder>") != std::string::npos;
    }
  }
  EXPECT_TRUE(saw_folder);

  auto script = kLoginOk;
  // With entry 5 refused, the supervisor check answers 400 with the component's text; without a
  // token it answers 401.
  script[5] = exec_answer(ops::kAuthSupervisorLogin, R"("text":"Supervisor no autorizado")");
  server_.write_script(script);
  res = client_.post("/api/v4/auth/permisos", R"({"numuser":"9","password":"mal"})",
                     {{"token", token}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"result":null,"error":"Supervisor no autorizado"})");
  EXPECT_EQ(client_.post("/api/v4/auth/permisos", "{}").status, 401);
}

}  // namespace
}  // namespace velt::testing
