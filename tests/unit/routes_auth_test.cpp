// The login routes through the in-process route table and the scripted
// component: the exact component calls, answers and log lines.
#include <gtest/gtest.h>

#include "support/route_fixture.h"

namespace velt::testing {
namespace {

// Exercises the auth routes through the route fixture with a scripted component. It covers the
// open routes called without a token, the company list with its per-company warehouse calls, the
// supervisor permission check bound to the session's company, body binding errors, and the verify
// and logout pair on one session. Each test scripts the answers and sends a request, then compares
// status, body, the recorded component calls and the log lines.
class AuthRoutes : public RouteFixture {};

// One open-route case. call names the component method expected first, and op is checked only when
// that method is exec3.
struct Case {
  std::string name;
  std::string answers;  // the script's answers
  std::string target;
  int status;
  std::string body;
  std::string call;   // "exec3", or the method called by name
  ops::Operation op;  // exec3's operation
  std::string log;    // the one log line, empty for none
};

TEST_F(AuthRoutes, OpenRoutesCallTheComponentOnAFreshInstance) {
  // The fallar case shows how the error text is derived: the raised source " Falla, detalle " is
  // trimmed and cut at the comma to Falla. Falla is both the error and the end of the log line,
  // which starts with the request target as sent, %25 included.
  const std::vector<Case> cases = {
      {"pruebas answers the value as it comes",
       R"([{"name":"getCurDir","int":7}])",
       "/api/v4/auth/pruebas",
       200,
       R"({"result":7,"error":null})",
       "getCurDir",
       {},
       ""},
      {"fallar logs the exception's source",
       R"([{"name":"fallar","raise":{"source":" Falla, detalle ","description":"d"}}])",
       "/api/v4/auth/fallar?x=%25",
       400,
       R"({"result":null,"error":"Falla"})",
       "fallar",
       {},
       "/api/v4/auth/fallar?x=%25 | Error auth.Fallar(): Falla"},
      {"empresas lists each company with its warehouses",
       "[" +
           exec_answer(ops::kAuthGetEmpresas, R"("text":"<r><e nombre=\"A\" dir=\"/d/A\"/></r>")") +
           "," +
           exec_answer(ops::kAuthGetAlmacenes,
                       R"("text":"<r><a numalm=\"1\" nomalm=\"X\"/></r>")") +
           "]",
       "/api/v4/auth/empresas", 200,
       R"({"result":[{"nombre":"A","dir":"/d/A","almacenes":[{"numalm":"1","nomalm":"X"}]}],"error":null})",
       "exec3", ops::kAuthGetEmpresas, ""},
      {"empresas without rows answers null",
       "[" + exec_answer(ops::kAuthGetEmpresas, R"("text":"<r/>")") + "]", "/api/v4/auth/empresas",
       200, R"({"result":null,"error":null})", "exec3", ops::kAuthGetEmpresas, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers(c.answers);
    const Reply r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    const auto calls = recorded_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, c.call);
    // Only the class and method are compared, because the third exec3 argument differs from route
    // to route.
    if (c.call == "exec3") {
      ASSERT_EQ(calls[0].args.size(), 3u);
      EXPECT_EQ(calls[0].args[0], c.op.clase);
      EXPECT_EQ(calls[0].args[1], c.op.method);
    }
    const auto lines = log_lines();
    if (c.log.empty()) {
      // The streamed message is evaluated only when the expectation fails, which is when lines is
      // non-empty, so front() always has an element.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.log);
    }
  }
}

TEST_F(AuthRoutes, EmpresasSendsTheRootFolderAndKeepsACompanyWhoseWarehousesFail) {
  // The company list is requested with root() as its argument, then one warehouse call is made per
  // company with that company's dir. A failing warehouse call keeps the company, with almacenes
  // null, and writes one log line instead of failing the request.
  answers("[" +
          exec_answer(ops::kAuthGetEmpresas, R"("text":"<r><e nombre=\"A\" dir=\"/d/A\"/></r>")") +
          "," + exec_answer(ops::kAuthGetAlmacenes, R"("raise":{"source":"sin acceso"})") + "]");
  const Reply r = get("/api/v4/auth/empresas");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"result":[{"nombre":"A","dir":"/d/A","almacenes":null}],"error":null})");
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[2], root());
  EXPECT_EQ(calls[1].args, (Exec3Call{ops::kAuthGetAlmacenes, "/d/A"}.args()));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "/api/v4/auth/empresas | Error auth.getEmpresas() al llamar a "
                             "getAlmacenes en VeltX: sin acceso"}));
}

TEST_F(AuthRoutes, PermisosChecksTheSupervisorInTheSessionsCompany) {
  const std::string token = log_in();
  answers(
      "[" + exec_answer(ops::kAuthSupervisorLogin, R"("text":"OK")") + "," +
      exec_answer(ops::kAuthGetPermisosSupervisor, R"("text":"<r><p cancelar=\"true\"/></r>")") +
      "]");
  // The folder in the body is ignored: the AuthRequest carries the session's company folder and an
  // empty Numalm. A login answer of OK leads to the permissions call with the numuser, and the
  // POST answers 201 with the permission rows, where cancelar="true" becomes boolean true.
  const Reply r =
      post("/api/v4/auth/permisos", R"({"numuser":"9","password":"x","folder":"OTRA"})", token);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"result":[{"cancelar":true}],"error":null})");
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[2], "<AuthRequest><Numuser>9</Numuser><Password>x</Password><Folder>" +
                                  company_folder() + "</Folder><Numalm></Numalm></AuthRequest>");
  EXPECT_EQ(calls[1].args, (Exec3Call{ops::kAuthGetPermisosSupervisor, "9"}.args()));

  // Any login text other than OK becomes the error with status 400. The permissions call is then
  // not made, which leaves one recorded call.
  answers("[" + exec_answer(ops::kAuthSupervisorLogin, R"("text":"Usuario no autorizado")") + "]");
  const Reply refused = post("/api/v4/auth/permisos", R"({"numuser":"9"})", token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"result":null,"error":"Usuario no autorizado"})");
  EXPECT_EQ(recorded_calls().size(), 1u);
}

TEST_F(AuthRoutes, ABodyThatDoesNotBindNeverReachesTheComponent) {
  const std::string token = log_in();
  // An empty body fails with EOF, and a number in a string field fails with the unmarshal message.
  // Either is answered with 400 before any component call.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"", "EOF"},
      {R"({"numuser":7})",
       "json: cannot unmarshal number into field AuthRequest.numuser of type string"},
  };
  for (const auto& [body, error] : bodies) {
    const Reply r = post("/api/v4/auth/permisos", body, token);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"result":null,"error":")" + error + R"("})");
    EXPECT_TRUE(recorded_calls().empty());
  }
}

TEST_F(AuthRoutes, AnAnswerOfNoKnownShapeIsAServerError) {
  // An int answer fits neither text nor rows, so the route answers 500 with an empty body.
  answers("[" + exec_answer(ops::kAuthGetEmpresas, R"("int":3)") + "]");
  const Reply r = get("/api/v4/auth/empresas");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
}

TEST_F(AuthRoutes, VerifyAndLogoutWorkOnTheCallersSession) {
  const std::string token = log_in();
  // Logout ends the session, so the same token then gets 401 with Sesion no encontrada.
  EXPECT_EQ(get("/api/v4/auth/verify", token).body, R"({"result":"OK","error":null})");
  EXPECT_EQ(get("/api/v4/auth/logout", token).body, R"({"result":true,"error":null})");
  const Reply after = get("/api/v4/auth/verify", token);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"result":null,"error":"Sesion no encontrada"})");
}

}  // namespace
}  // namespace velt::testing
