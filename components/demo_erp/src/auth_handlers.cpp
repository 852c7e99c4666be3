// Companies, warehouses, users, their permissions and the company settings.
#include <algorithm>
#include <filesystem>

#include "call.h"
#include "catalog.h"
#include "password.h"
#include "refusal.h"
#include "xml_param.h"

namespace demo_erp {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBadCredentials = "Usuario o contraseña incorrectos";

std::vector<Row> ReadRows(component_support::Statement query) {
  std::vector<Row> rows;
  while (query.Step()) rows.push_back(Row{{"numalm", query.Text(0)}, {"nomalm", query.Text(1)}});
  return rows;
}

Answer GetEmpresas(CallContext&, const std::string& root) {
  std::error_code error;
  if (root.empty() || !fs::is_directory(root, error)) {
    throw Refusal("No existe la carpeta de empresas", "root: " + root);
  }
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.is_directory(error)) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  std::vector<Row> rows;
  for (const fs::path& folder : folders) {
    if (!IsCompanyFolder(folder.string())) continue;
    auto db = OpenCompany(folder.string())->Borrow();
    rows.push_back(Row{{"nombre", ConfigValue(*db, "nomcia")},
                       {"dir", folder.string()},
                       {"carpeta", folder.filename().string()}});
  }
  return Answer::Text(RowsToXml(rows));
}

Answer GetAlmacenes(CallContext&, const std::string& folder) {
  auto db = OpenCompany(folder)->Borrow();
  return Answer::Text(
      RowsToXml(ReadRows(db->Prepare("SELECT numalm, nomalm FROM almacenes ORDER BY numalm"))));
}

struct Credentials {
  std::string numuser, password, folder, numalm;
};

Credentials ParseCredentials(const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "AuthRequest");
  return Credentials{record.Field("Numuser"), record.Field("Password"), record.Field("Folder"),
                     record.Field("Numalm")};
}

// "OK" or the refusal text the user sees; `supervisor_only` is the check of
// a supervisor's authorisation.
std::string CheckCredentials(const Credentials& credentials, bool supervisor_only) {
  if (!IsCompanyFolder(credentials.folder)) return "Directorio de empresa no valido";
  auto db = OpenCompany(credentials.folder)->Borrow();
  auto user =
      db->Prepare("SELECT salt, hash, iteraciones, supervisor FROM usuarios WHERE numuser = ?");
  if (!user.BindAll(credentials.numuser).Step()) {
    // As much work as for a known user: the answer's time does not tell
    // which user numbers exist.
    VerifyPassword(credentials.password, UnknownUserHash());
    return kBadCredentials;
  }
  PasswordHash stored{user.Text(0), user.Text(1), static_cast<int>(user.Int(2))};
  bool is_supervisor = user.Int(3) != 0;
  if (!VerifyPassword(credentials.password, stored)) return kBadCredentials;
  if (supervisor_only && !is_supervisor) return "El usuario no es supervisor";
  if (!credentials.numalm.empty()) {
    auto warehouse = db->Prepare("SELECT 1 FROM almacenes WHERE numalm = ?");
    if (!warehouse.BindAll(credentials.numalm).Step()) return "Almacen no valido";
  }
  return "OK";
}

Answer UserLogin(CallContext&, const std::string& param) {
  return Answer::Text(CheckCredentials(ParseCredentials(param), false));
}

Answer SupervisorLogin(CallContext&, const std::string& param) {
  return Answer::Text(CheckCredentials(ParseCredentials(param), true));
}

Row PermissionsOf(component_support::Connection& db, const std::string& numuser) {
  Row row;
  auto query =
      db.Prepare("SELECT permiso, permitido FROM permisos WHERE numuser = ? ORDER BY permiso");
  query.BindAll(numuser);
  while (query.Step()) row.emplace_back(query.Text(0), query.Int(1) != 0 ? "true" : "false");
  auto user = db.Prepare("SELECT supervisor FROM usuarios WHERE numuser = ?");
  bool supervisor = user.BindAll(numuser).Step() && user.Int(0) != 0;
  row.emplace_back("supervisor", supervisor ? "true" : "false");
  return row;
}

Answer GetPermisos(CallContext& context, const std::string&) {
  auto db = context.company().Borrow();
  return Answer::Text(RowsToXml({PermissionsOf(*db, context.numuser())}));
}

Answer GetPermisosSupervisor(CallContext& context, const std::string& numuser) {
  auto db = context.company().Borrow();
  RequireUser(*db, numuser);
  return Answer::Text(RowsToXml({PermissionsOf(*db, numuser)}));
}

Answer GetConfig(CallContext& context, const std::string&) {
  auto db = context.company().Borrow();
  Row row;
  auto query = db->Prepare("SELECT key, value FROM config ORDER BY key");
  while (query.Step()) row.emplace_back(query.Text(0), query.Text(1));
  return Answer::Text(RowsToXml({row}));
}

}  // namespace

void AddAuthHandlers(HandlerTable& table) {
  table[ops::kAuthGetEmpresas] = &GetEmpresas;
  table[ops::kAuthGetAlmacenes] = &GetAlmacenes;
  table[ops::kAuthUserLogin] = &UserLogin;
  table[ops::kAuthSupervisorLogin] = &SupervisorLogin;
  table[ops::kAuthGetPermisos] = &GetPermisos;
  table[ops::kAuthGetPermisosSupervisor] = &GetPermisosSupervisor;
  table[ops::kAuthGetConfig] = &GetConfig;
}

}  // namespace demo_erp
