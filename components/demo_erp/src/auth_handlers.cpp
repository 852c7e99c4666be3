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

// One text for an unknown user and for a wrong password, so the answer does not tell which of the
// two failed.
constexpr const char* kBadCredentials = "Usuario o contraseña incorrectos";

// Steps the statement to its end and keys the first two columns of each row as numalm and nomalm,
// so it fits only queries that select a warehouse's number and name in that order.
std::vector<Row> read_rows(component_support::Statement query) {
  std::vector<Row> rows;
  while (query.step()) rows.push_back(Row{{"numalm", query.Text(0)}, {"nomalm", query.Text(1)}});
  return rows;
}

// Answers one row per company folder directly under root, giving the nombre from its nomcia
// setting, the full path and the folder name. An empty or missing root is refused, and subfolders
// that fail is_company_folder are skipped.
Answer get_empresas(CallContext&, const std::string& root) {
  std::error_code error;
  if (root.empty() || !fs::is_directory(root, error)) {
    throw Refusal("No existe la carpeta de empresas", "root: " + root);
  }
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.is_directory(error)) folders.push_back(entry.path());
  }
  // Sorting by full path gives the list a fixed order, for example /e/A before /e/B, whatever
  // order the directory listing returned.
  std::sort(folders.begin(), folders.end());
  std::vector<Row> rows;
  for (const fs::path& folder : folders) {
    if (!is_company_folder(folder.string())) continue;
    // Going through open_company registers each listed company for the process, and on its first
    // open it may build the article search index.
    auto db = open_company(folder.string())->borrow();
    rows.push_back(Row{{"nombre", config_value(*db, "nomcia")},
                       {"dir", folder.string()},
                       {"carpeta", folder.filename().string()}});
  }
  return Answer::Text(rows_to_xml(rows));
}

// Needs no session: the folder comes in the parameter, and open_company refuses a folder that is
// not a company. Every warehouse is answered, ordered by number.
Answer get_almacenes(CallContext&, const std::string& folder) {
  auto db = open_company(folder)->borrow();
  return Answer::Text(
      rows_to_xml(read_rows(db->prepare("SELECT numalm, nomalm FROM almacenes ORDER BY numalm"))));
}

struct Credentials {
  std::string numuser, password, folder, numalm;
};

Credentials parse_credentials(const std::string& param) {
  component_support::XmlElement record = parse_record(param, "AuthRequest");
  return Credentials{record.Field("Numuser"), record.Field("Password"), record.Field("Folder"),
                     record.Field("Numalm")};
}

// "OK" or the refusal text the user sees; `supervisor_only` is the check of
// a supervisor's authorisation.
std::string check_credentials(const Credentials& credentials, bool supervisor_only) {
  // The checks run in order: folder, user, password, supervisor, then warehouse. Each failure is
  // returned as text rather than thrown, so a failed login is an ordinary answer.
  if (!is_company_folder(credentials.folder)) return "Directorio de empresa no valido";
  auto db = open_company(credentials.folder)->borrow();
  auto user =
      db->prepare("SELECT salt, hash, iteraciones, supervisor FROM usuarios WHERE numuser = ?");
  if (!user.bind_all(credentials.numuser).step()) {
    // As much work as for a known user: the answer's time does not tell
    // which user numbers exist.
    verify_password(credentials.password, unknown_user_hash());
    return kBadCredentials;
  }
  // Salt, hash and iteration count come from columns 0 to 2, in the order of the SELECT above.
  PasswordHash stored{user.Text(0), user.Text(1), static_cast<int>(user.Int(2))};
  bool is_supervisor = user.Int(3) != 0;
  if (!verify_password(credentials.password, stored)) return kBadCredentials;
  // Checked only after the password matched, so a wrong password never reveals whether the user is
  // a supervisor.
  if (supervisor_only && !is_supervisor) return "El usuario no es supervisor";
  // An empty warehouse number skips this check, so a login that names no warehouse can still
  // answer OK.
  if (!credentials.numalm.empty()) {
    auto warehouse = db->prepare("SELECT 1 FROM almacenes WHERE numalm = ?");
    if (!warehouse.bind_all(credentials.numalm).step()) return "Almacen no valido";
  }
  return "OK";
}

Answer user_login(CallContext&, const std::string& param) {
  return Answer::Text(check_credentials(parse_credentials(param), false));
}

Answer supervisor_login(CallContext&, const std::string& param) {
  return Answer::Text(check_credentials(parse_credentials(param), true));
}

// Builds one row: each permission key mapped to "true" or "false" in key order, then a final
// "supervisor" entry. For example, rows (ventas,1) and (clientes,0) give clientes=false,
// ventas=true, supervisor=…; a user with no rows gets only supervisor=false.
Row permissions_of(component_support::Connection& db, const std::string& numuser) {
  Row row;
  auto query =
      db.prepare("SELECT permiso, permitido FROM permisos WHERE numuser = ? ORDER BY permiso");
  query.bind_all(numuser);
  while (query.step()) row.emplace_back(query.Text(0), query.Int(1) != 0 ? "true" : "false");
  auto user = db.prepare("SELECT supervisor FROM usuarios WHERE numuser = ?");
  bool supervisor = user.bind_all(numuser).step() && user.Int(0) != 0;
  row.emplace_back("supervisor", supervisor ? "true" : "false");
  return row;
}

// Reports the session user's own permissions; company() refuses an instance that was never bound.
Answer get_permisos(CallContext& context, const std::string&) {
  auto db = context.company().borrow();
  return Answer::Text(rows_to_xml({permissions_of(*db, context.numuser())}));
}

Answer get_permisos_supervisor(CallContext& context, const std::string& numuser) {
  auto db = context.company().borrow();
  // An unknown user number is refused here instead of being answered with an empty row that says
  // supervisor=false.
  require_user(*db, numuser);
  return Answer::Text(rows_to_xml({permissions_of(*db, numuser)}));
}

// Every setting is answered as a single row of key and value pairs, ordered by key.
Answer get_config(CallContext& context, const std::string&) {
  auto db = context.company().borrow();
  Row row;
  auto query = db->prepare("SELECT key, value FROM config ORDER BY key");
  while (query.step()) row.emplace_back(query.Text(0), query.Text(1));
  return Answer::Text(rows_to_xml({row}));
}

}  // namespace

// All seven pairs carry kNoPermission, so run_for_user does no permission look-up before calling
// them.
void add_auth_handlers(HandlerTable& table) {
  table[ops::kAuthGetEmpresas] = {&get_empresas, kNoPermission};
  table[ops::kAuthGetAlmacenes] = {&get_almacenes, kNoPermission};
  table[ops::kAuthUserLogin] = {&user_login, kNoPermission};
  table[ops::kAuthSupervisorLogin] = {&supervisor_login, kNoPermission};
  table[ops::kAuthGetPermisos] = {&get_permisos, kNoPermission};
  table[ops::kAuthGetPermisosSupervisor] = {&get_permisos_supervisor, kNoPermission};
  table[ops::kAuthGetConfig] = {&get_config, kNoPermission};
}

}  // namespace demo_erp
