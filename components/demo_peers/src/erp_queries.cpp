#include "erp_queries.h"

#include <boost/json/object.hpp>
#include <filesystem>

#include "password.h"
#include "support.h"

namespace demo_peers {

namespace {

namespace json = boost::json;

constexpr const char* kErpDatabaseName = "velt.db";
constexpr const char* kErpSchemaName = "velt-demo-erp";

// A company folder name: letters, digits, '_' and '-' only, so that it never
// leaves the root.
bool is_folder_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The ERP keeps money in cents and quantities in thousandths.
std::string scaled(int64_t value, int digits, bool keep_zeros) {
  int64_t scale = digits == 2 ? 100 : 1000;
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string fraction = std::to_string(magnitude % static_cast<uint64_t>(scale));
  fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
  if (!keep_zeros) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string text =
      (negative ? "-" : "") + std::to_string(magnitude / static_cast<uint64_t>(scale));
  return fraction.empty() ? text : text + "." + fraction;
}

std::string money(int64_t cents) {
  return scaled(cents, 2, true);
}
std::string quantity(int64_t thousandths) {
  return scaled(thousandths, 3, false);
}

std::string param(const QueryParams& params, const std::string& name, const std::string& fallback) {
  auto found = params.find(name);
  return found == params.end() || found->second.empty() ? fallback : found->second;
}

std::string date_param(const QueryParams& params, const std::string& name) {
  std::string value = param(params, name, local_date());
  bool ok = value.size() == 10 && value[4] == '-' && value[7] == '-';
  for (size_t i = 0; ok && i < value.size(); ++i) {
    if (i != 4 && i != 7 && (value[i] < '0' || value[i] > '9')) ok = false;
  }
  if (!ok) throw QueryError("Parametro " + name + " no valido (AAAA-MM-DD): " + value);
  return value;
}

json::array sales_of_the_day(component_support::Connection& db, const QueryParams& params) {
  std::string fecha = date_param(params, "fecha");
  std::string numalm = param(params, "numalm", "");
  auto query = db.prepare(
      "SELECT numdoc, fecha, numalm, numcli, numvend, numuser, divisa, total, numtarj, numaut "
      "FROM notas WHERE substr(fecha, 1, 10) = ?1 AND (?2 = '' OR numalm = ?2) ORDER BY numdoc");
  query.bind_all(fecha, numalm);
  json::array rows;
  while (query.step()) {
    rows.push_back(json::object{{"numdoc", query.Text(0)},
                                {"fecha", query.Text(1)},
                                {"numalm", query.Text(2)},
                                {"numcli", query.Text(3)},
                                {"numvend", query.Text(4)},
                                {"numuser", query.Text(5)},
                                {"divisa", query.Text(6)},
                                {"total", money(query.Int(7))},
                                {"tarjeta", query.Text(8)},
                                {"autorizacion", query.Text(9)}});
  }
  return rows;
}

json::array sales_per_day(component_support::Connection& db, const QueryParams& params) {
  std::string desde = date_param(params, "desde");
  std::string hasta = date_param(params, "hasta");
  auto query = db.prepare(
      "SELECT substr(fecha, 1, 10) AS dia, COUNT(*), SUM(total) FROM notas "
      "WHERE substr(fecha, 1, 10) BETWEEN ? AND ? GROUP BY dia ORDER BY dia");
  query.bind_all(desde, hasta);
  json::array rows;
  while (query.step()) {
    rows.push_back(json::object{
        {"dia", query.Text(0)}, {"notas", query.Text(1)}, {"total", money(query.Int(2))}});
  }
  return rows;
}

// The ERP keeps no minimum per article: the client gives the minimum.
json::array below_minimum(component_support::Connection& db, const QueryParams& params) {
  std::string minimo_text = param(params, "minimo", "5");
  auto minimo = parse_decimal(minimo_text);
  if (!minimo || *minimo < 0 || *minimo > 1e12) {
    throw QueryError("Parametro minimo no valido: " + minimo_text);
  }
  std::string numalm = param(params, "numalm", "");
  auto query = db.prepare(
      "SELECT e.numalm, a.numart, a.codigo, a.descrip, a.unidad, e.cantidad FROM existencias e "
      "JOIN articulos a ON a.numart = e.numart WHERE e.cantidad < ?1 AND (?2 = '' OR e.numalm = "
      "?2) ORDER BY e.numalm, a.numart");
  query.bind_all(static_cast<int64_t>(*minimo * 1000 + 0.5), numalm);
  json::array rows;
  while (query.step()) {
    rows.push_back(json::object{{"numalm", query.Text(0)},
                                {"numart", query.Text(1)},
                                {"codigo", query.Text(2)},
                                {"descrip", query.Text(3)},
                                {"unidad", query.Text(4)},
                                {"existencia", quantity(query.Int(5))},
                                {"minimo", format_decimal(*minimo)}});
  }
  return rows;
}

}  // namespace

const std::vector<StoredQuery>& stored_queries() {
  static const std::vector<StoredQuery> queries = {
      {"ventas-del-dia", "Notas de venta de un dia", "fecha=AAAA-MM-DD (hoy), numalm (todos)",
       &sales_of_the_day},
      {"ventas-por-dia", "Notas y total vendido por dia", "desde=AAAA-MM-DD (hoy), hasta (hoy)",
       &sales_per_day},
      {"bajo-minimo", "Articulos con existencia menor al minimo, por almacen",
       "minimo (5), numalm (todos)", &below_minimum},
  };
  return queries;
}

const StoredQuery* find_stored_query(const std::string& uid) {
  for (const StoredQuery& query : stored_queries()) {
    if (uid == query.uid) return &query;
  }
  return nullptr;
}

std::unique_ptr<ErpCompany> ErpCompany::Open(const std::string& root, const std::string& name) {
  if (!is_folder_name(name)) return nullptr;
  std::filesystem::path path = std::filesystem::path(root) / name / kErpDatabaseName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  std::unique_ptr<ErpCompany> company(new ErpCompany(path.string()));
  try {
    auto schema = company->db_.prepare("SELECT value FROM meta WHERE key = 'schema'");
    if (!schema.step() || schema.Text(0) != kErpSchemaName) return nullptr;
  } catch (const component_support::DatabaseError&) {
    return nullptr;
  }
  return company;
}

ErpCompany::ErpCompany(const std::string& path)
    : db_(path, component_support::Connection::Mode::kReadOnly) {}

bool ErpCompany::check_user(const std::string& numuser, const std::string& password) {
  auto user = db_.prepare("SELECT salt, hash, iteraciones FROM usuarios WHERE numuser = ?");
  if (!user.bind_all(numuser).step()) return false;
  demo_erp::PasswordHash stored{user.bytes(0), user.bytes(1), static_cast<int>(user.Int(2))};
  return demo_erp::verify_password(password, stored);
}

json::array ErpCompany::run(const StoredQuery& query, const QueryParams& params) {
  return query.run(db_, params);
}

}  // namespace demo_peers
