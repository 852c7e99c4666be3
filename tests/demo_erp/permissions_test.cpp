// Who may do what in the demo ERP: the permissions getPermisos reports are
// the ones each class and method pair demands of the instance's user, the
// year freeze needs a supervisor, documents are recorded as the instance's
// user, and DEMO.md says the same as the code.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "call.h"
#include "component_support/sqlite.h"
#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

std::string name_of(const ops::Operation& op) {
  return std::string(op.clase) + "." + std::string(op.method);
}

bool refused_for_permission(const CallResult& result) {
  return result.source && result.source->find(" no tiene el permiso ") != std::string::npos;
}
bool refused_for_supervisor(const CallResult& result) {
  return result.source && result.source->find(" no es supervisor ") != std::string::npos;
}

class PermissionsTest : public ErpTest {
 protected:
  // Runs SQL on a demo company's database, as its administrator would.
  void administer(const std::string& company, const std::string& sql) {
    component_support::Connection db(root().Company(company) + "/velt.db",
                                     component_support::Connection::Mode::kReadWrite);
    db.execute(sql);
  }
};

// Every pair, called by each demo user, is refused for a permission exactly
// when getPermisos says the user lacks the pair's permission. The parameter
// is empty: the refusal comes before the pair reads it.
TEST_F(PermissionsTest, EachPairDemandsThePermissionGetPermisosReports) {
  for (const std::string user : {"1", "2", "3", "99"}) {
    auto erp = session("FERRETERIA", user);
    const std::vector<Row> permissions = erp->exec3(ops::kAuthGetPermisos, "").rows();
    ASSERT_EQ(permissions.size(), 1u);
    for (const ops::Operation& op : demo_erp::served_operations()) {
      SCOPED_TRACE("user " + user + " " + name_of(op));
      const demo_erp::Need need =
          demo_erp::find_handler(std::string(op.clase), std::string(op.method))->need;
      const CallResult result = erp->exec3(op, "");
      if (need.permiso.empty()) {
        EXPECT_FALSE(refused_for_permission(result) || refused_for_supervisor(result));
        continue;
      }
      // An unknown user holds nothing.
      const auto held = permissions[0].find(std::string(need.permiso));
      ASSERT_TRUE(user == "99" || held != permissions[0].end()) << need.permiso;
      const bool holds = held != permissions[0].end() && held->second == "true";
      if (!holds) {
        EXPECT_EQ(result.status, VELT_DISP_E_EXCEPTION);
        EXPECT_EQ(result.source, "El usuario " + user + " no tiene el permiso " +
                                     std::string(need.permiso) + " que requiere " + name_of(op));
      } else {
        EXPECT_FALSE(refused_for_permission(result)) << *result.source;
        EXPECT_EQ(refused_for_supervisor(result),
                  need.supervisor && permissions[0].at("supervisor") != "true");
      }
    }
  }
}

TEST_F(PermissionsTest, FreezingAYearNeedsASupervisorWhoHoldsThePermission) {
  const std::string year = "2001";
  auto warehouse = session("FERRETERIA", "3");
  EXPECT_TRUE(refused_for_permission(warehouse->exec3(ops::kCongelarDocumMovim, year)));

  // Given the permission, user 3 is still no supervisor.
  administer("FERRETERIA",
             "UPDATE permisos SET permitido = 1 WHERE numuser = '3' AND permiso = 'congelar'");
  const CallResult refused = warehouse->exec3(ops::kCongelarDocumMovim, year);
  EXPECT_EQ(refused.status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(refused.source,
            "El usuario 3 no es supervisor y CongelarDBF.CongelarDocumMovim lo requiere");

  administer("FERRETERIA", "UPDATE usuarios SET supervisor = 1 WHERE numuser = '3'");
  const CallResult frozen = warehouse->exec3(ops::kCongelarDocumMovim, year);
  EXPECT_TRUE(frozen.ok()) << frozen.source.value_or("");

  // A permission taken away holds for an instance already logged in.
  auto admin = session("FERRETERIA");
  administer("FERRETERIA",
             "UPDATE permisos SET permitido = 0 WHERE numuser = '1' AND permiso = 'inventario'");
  EXPECT_TRUE(refused_for_permission(admin->exec3(ops::kArtsList, search_xml("", "1", "0"))));
}

// The author of a document is the user the instance was logged in as: a
// record that names another user is refused, one that names none is
// recorded as the instance's user.
TEST_F(PermissionsTest, DocumentsAreRecordedAsTheInstancesUser) {
  auto warehouse = session("FERRETERIA", "3");
  auto sales = session("FERRETERIA", "2");
  const std::string other = "El documento es del usuario 1 y la sesion del ERP es del usuario ";
  struct Case {
    ErpInstance* erp;
    ops::Operation op;
    std::string param;
    std::string refusal;  // empty: recorded
  } cases[] = {
      {warehouse.get(), ops::kMovimientosCreateEntrada, movement_xml("EC", "1", "FE00001", "1"),
       other + "3"},
      {warehouse.get(), ops::kMovimientosCreateEntrada,
       movement_xml("EC", "1", "FE00001", "1", "0", ""), ""},
      {warehouse.get(), ops::kMovimientosCreateEntrada,
       movement_xml("EC", "1", "FE00001", "1", "0", "3"), ""},
      {warehouse.get(), ops::kTomaInvV2Create,
       "<Conteo><NumArt>FE00001</NumArt><Ubica>A</Ubica><Cantidad>2</Cantidad><NumUser>1"
       "</NumUser><NumAlm>1</NumAlm></Conteo>",
       other + "3"},
      {warehouse.get(), ops::kTomaInvV2Create,
       "<Conteo><NumArt>FE00001</NumArt><Ubica>A</Ubica><Cantidad>2</Cantidad><NumUser>"
       "</NumUser><NumAlm>1</NumAlm></Conteo>",
       ""},
      {sales.get(), ops::kNotasCreate, note_xml("1", "FE00001", "1"), other + "2"},
      {sales.get(), ops::kNotasCreate, note_xml("1", "FE00001", "1", "10", "10", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    const CallResult result = c.erp->exec3(c.op, c.param);
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.source, c.refusal);
      continue;
    }
    EXPECT_TRUE(result.ok()) << result.source.value_or("");
  }
  const std::string history =
      "<Search><Numart>FE00001</Numart><Tipodoc></Tipodoc><Es></Es><Limit>3</Limit>"
      "<Offset>0</Offset></Search>";
  std::vector<std::string> authors;
  for (const Row& row : session("FERRETERIA")->exec3(ops::kMovimientosListMinvXart, history).rows())
    authors.push_back(row.at("tipodoc") + " " + row.at("numuser"));
  EXPECT_EQ(authors, (std::vector<std::string>{"SV 2", "EC 3", "EC 3"}));
  const auto counts =
      warehouse
          ->exec3(ops::kTomaInvV2Get, "<Conteo><NumArt>FE00001</NumArt><NumAlm>1</NumAlm></Conteo>")
          .rows();
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back().at("numuser"), "3");
}

// DEMO.md's table of permissions, read back: each pair listed once, under
// the permission the ERP demands of it.
std::map<std::string, std::string> documented_needs() {
  std::ifstream in(VELT_DEMO_MD);
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::string> needs;
  const std::string body = text.str();
  const size_t start = body.find("| Permission | Operations |");
  EXPECT_NE(start, std::string::npos) << "DEMO.md has no permissions table";
  if (start == std::string::npos) return needs;
  std::istringstream rows(body.substr(start));
  std::string line;
  std::getline(rows, line);  // the heading
  std::getline(rows, line);  // its rule
  const std::regex token("`([^`]+)`(:|/)?");
  while (std::getline(rows, line) && line.rfind("| ", 0) == 0) {
    const size_t split = line.find(" | ");
    std::string permission = line.substr(2, split - 2);
    if (permission == "(none)") {
      permission.clear();
    } else {
      permission = std::regex_replace(permission, std::regex("`"), "");
    }
    // "`Class`: `a`, `b`; `Class`/`c`, ..."
    std::string clase;
    const std::string operations = line.substr(split + 3);
    for (auto it = std::sregex_iterator(operations.begin(), operations.end(), token);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      const std::string after = (*it)[2];
      if (!after.empty()) {
        clase = name;
        continue;
      }
      const bool listed = needs.emplace(clase + "." + name, permission).second;
      EXPECT_TRUE(listed) << clase << "." << name << " is listed twice";
    }
  }
  return needs;
}

TEST_F(PermissionsTest, DemoMdListsWhatEachPairNeeds) {
  std::map<std::string, std::string> served;
  for (const ops::Operation& op : demo_erp::served_operations()) {
    const demo_erp::Need need =
        demo_erp::find_handler(std::string(op.clase), std::string(op.method))->need;
    served[name_of(op)] =
        std::string(need.permiso) + (need.supervisor ? " and supervisor" : std::string());
  }
  EXPECT_EQ(documented_needs(), served);
}

}  // namespace
}  // namespace demo_erp_test
