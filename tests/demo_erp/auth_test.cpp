// Companies, logins, permissions and the methods called by name.
#include <unistd.h>

#include <climits>

#include "component_support/xml_escape.h"
#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

class AuthTest : public ErpTest {};

// Each value is escaped, so a password or folder holding <, & or quotes stays inside its own
// element.
std::string auth_xml(const std::string& numuser, const std::string& password,
                     const std::string& folder, const std::string& numalm) {
  return "<AuthRequest><Numuser>" + component_support::escape_xml(numuser) +
         "</Numuser><Password>" + component_support::escape_xml(password) + "</Password><Folder>" +
         component_support::escape_xml(folder) + "</Folder><Numalm>" +
         component_support::escape_xml(numalm) + "</Numalm></AuthRequest>";
}

TEST_F(AuthTest, LoginAnswersOkOrTheRefusalText) {
  // A wrong-case password, an empty one and an unknown user all get the same text, while a bad
  // warehouse and a bad company folder each get their own.
  struct Case {
    std::string numuser, password, company, numalm, expected;
  } cases[] = {
      {"1", "Super-1234", "FERRETERIA", "1", "OK"},
      {"2", "Ventas-1234", "FARMACIA", "2", "OK"},
      {"1", "super-1234", "FERRETERIA", "1", "Usuario o contraseña incorrectos"},
      {"1", "", "FERRETERIA", "1", "Usuario o contraseña incorrectos"},
      {"99", "Super-1234", "FERRETERIA", "1", "Usuario o contraseña incorrectos"},
      {"1", "Super-1234", "FERRETERIA", "9", "Almacen no valido"},
      {"1", "Super-1234", "NO_EXISTE", "1", "Directorio de empresa no valido"},
  };
  ErpInstance erp;
  for (const Case& c : cases) {
    CallResult result = erp.exec3(
        ops::kAuthUserLogin, auth_xml(c.numuser, c.password, root().Company(c.company), c.numalm));
    // A refusal is still a successful call whose text is the refusal, so the call must be ok
    // before its text is compared.
    ASSERT_TRUE(result.ok()) << c.numuser << "/" << c.password;
    EXPECT_EQ(result.text, c.expected) << c.numuser << "/" << c.password << "/" << c.company;
  }
}

TEST_F(AuthTest, SupervisorCheckRefusesUsersWhoAreNotSupervisors) {
  auto erp = session("FERRETERIA");
  std::string folder = root().Company("FERRETERIA");
  // The supervisor check is given no warehouse, only user, password and folder.
  EXPECT_EQ(erp->exec3(ops::kAuthSupervisorLogin, auth_xml("1", "Super-1234", folder, "")).text,
            "OK");
  EXPECT_EQ(erp->exec3(ops::kAuthSupervisorLogin, auth_xml("2", "Ventas-1234", folder, "")).text,
            "El usuario no es supervisor");
  auto rows = erp->exec3(ops::kAuthGetPermisosSupervisor, "1").rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("congelar"), "true");
}

TEST_F(AuthTest, CompaniesAndWarehousesAreListedFromTheRootFolder) {
  ErpInstance erp;
  // Companies come back as two rows in FARMACIA, FERRETERIA order, and each dir is the full
  // company path, which is then passed as-is to list warehouses.
  auto companies = erp.exec3(ops::kAuthGetEmpresas, root().path()).rows();
  ASSERT_EQ(companies.size(), 2u);
  EXPECT_EQ(companies[0].at("dir"), root().Company("FARMACIA"));
  EXPECT_EQ(companies[1].at("nombre"), "FERRETERIA LA TUERCA FELIZ");
  auto warehouses = erp.exec3(ops::kAuthGetAlmacenes, companies[1].at("dir")).rows();
  ASSERT_EQ(warehouses.size(), 2u);
  EXPECT_EQ(warehouses[0].at("numalm"), "1");
}

TEST_F(AuthTest, PermissionsAndConfigurationAreOneRowEach) {
  ErpInstance erp;
  ASSERT_TRUE(erp.bind(root().Company("FERRETERIA"), "2"));
  auto permissions = erp.exec3(ops::kAuthGetPermisos, "").rows();
  ASSERT_EQ(permissions.size(), 1u);
  EXPECT_EQ(permissions[0].at("ventas"), "true");
  EXPECT_EQ(permissions[0].at("congelar"), "false");
  EXPECT_EQ(permissions[0].at("supervisor"), "false");
  auto config = erp.exec3(ops::kAuthGetConfig, "").rows();
  ASSERT_EQ(config.size(), 1u);
  // Only the key's presence is checked; its value may be empty.
  EXPECT_TRUE(config[0].count("veltnubeurl"));
  EXPECT_EQ(config[0].at("permitirnegativos"), "false");
}

TEST_F(AuthTest, MethodsByName) {
  ErpInstance erp;
  EXPECT_EQ(erp.call_by_name("noExiste", {}).status, VELT_DISP_E_UNKNOWNNAME);

  CallResult failure = erp.call_by_name("fallar", {});
  EXPECT_EQ(failure.status, VELT_DISP_E_EXCEPTION);
  ASSERT_TRUE(failure.source.has_value());
  // The source of a failing method holds no comma.
  EXPECT_EQ(failure.source->find(','), std::string::npos);

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(erp.call_by_name("getCurDir", {}).text, std::string(cwd));

  // Passing only the two names of an operation, without its payload, is refused as a wrong
  // argument count.
  EXPECT_EQ(erp.call_by_name("exec3", {"Arts", "List"}).status, VELT_DISP_E_BADPARAMCOUNT);
}

TEST_F(AuthTest, BindingNeedsACompanyFolderAndSessionMethodsNeedABinding) {
  ErpInstance erp;
  EXPECT_FALSE(erp.bind(root().path(), "1"));  // the root holds no database
  // A path leading out of the root through ".." is refused like a folder without a database.
  EXPECT_FALSE(erp.bind(root().path() + "/../etc", "1"));
  CallResult unbound = erp.exec3(ops::kArtsList, search_xml("", "20", "0"));
  EXPECT_EQ(unbound.status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(unbound.source, "Instancia sin empresa asignada");

  // An operation name the ERP does not know fails as an exception, like an unbound session call.
  CallResult unknown = erp.exec3(ops::Operation{"Arts", "Borrar"}, "");
  EXPECT_EQ(unknown.status, VELT_DISP_E_EXCEPTION);
}

}  // namespace
}  // namespace demo_erp_test
