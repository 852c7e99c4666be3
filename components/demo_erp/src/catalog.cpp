#include "catalog.h"

#include "refusal.h"
#include "values.h"

namespace demo_erp {

const char* const kArticleColumns =
    "numart, codigo, descrip, unidad, unidad_alt, factor_alt, precio1, precio2, precio3, "
    "cant_mayoreo, costo, iva, linea, foto";

Article ReadArticle(const component_support::Statement& row) {
  Article article;
  article.numart = row.Text(0);
  article.codigo = row.Text(1);
  article.descrip = row.Text(2);
  article.unidad = row.Text(3);
  article.unidad_alt = row.Text(4);
  article.factor_alt = row.Int(5);
  article.precio[0] = row.Int(6);
  article.precio[1] = row.Int(7);
  article.precio[2] = row.Int(8);
  article.cant_mayoreo = row.Int(9);
  article.costo = row.Int(10);
  article.iva = row.Int(11);
  article.linea = row.Text(12);
  article.foto = row.Text(13);
  return article;
}

std::optional<Article> FindArticle(component_support::Connection& db, std::string_view key) {
  if (key.empty()) return std::nullopt;
  for (const char* column : {"numart", "codigo"}) {
    auto query = db.Prepare(std::string("SELECT ") + kArticleColumns + " FROM articulos WHERE " +
                            column + " = ? LIMIT 1");
    query.BindAll(key);
    if (query.Step()) return ReadArticle(query);
  }
  return std::nullopt;
}

Article RequireArticle(component_support::Connection& db, std::string_view key) {
  auto article = FindArticle(db, key);
  if (!article) throw Refusal("No existe el articulo " + std::string(key));
  return *article;
}

void RequireWarehouse(component_support::Connection& db, std::string_view numalm) {
  if (numalm.empty()) throw Refusal("Almacen requerido");
  auto query = db.Prepare("SELECT 1 FROM almacenes WHERE numalm = ?");
  if (!query.BindAll(numalm).Step()) throw Refusal("No existe el almacen " + std::string(numalm));
}

void RequireUser(component_support::Connection& db, std::string_view numuser) {
  auto query = db.Prepare("SELECT 1 FROM usuarios WHERE numuser = ?");
  if (!query.BindAll(numuser).Step()) {
    throw Refusal("No existe el usuario " + std::string(numuser));
  }
}

int64_t TotalStock(component_support::Connection& db, std::string_view numart) {
  auto query = db.Prepare("SELECT COALESCE(SUM(cantidad), 0) FROM existencias WHERE numart = ?");
  query.BindAll(numart).Step();
  return query.Int(0);
}

int64_t StockIn(component_support::Connection& db, std::string_view numart,
                std::string_view numalm) {
  auto query = db.Prepare("SELECT cantidad FROM existencias WHERE numart = ? AND numalm = ?");
  return query.BindAll(numart, numalm).Step() ? query.Int(0) : 0;
}

std::string ConfigValue(component_support::Connection& db, std::string_view key) {
  auto query = db.Prepare("SELECT value FROM config WHERE key = ?");
  return query.BindAll(key).Step() ? query.Text(0) : std::string();
}

bool ConfigFlag(component_support::Connection& db, std::string_view key) {
  return ConfigValue(db, key) == "true";
}

std::string ContainsPattern(std::string_view needle) {
  std::string pattern = "%";
  for (char c : needle) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Row ArticleRow(component_support::Connection& db, const Article& article) {
  return Row{{"numart", article.numart},
             {"codigo", article.codigo},
             {"descrip", article.descrip},
             {"unidad", article.unidad},
             {"precio", FormatMoney(article.precio[0])},
             {"existencia", FormatQuantity(TotalStock(db, article.numart))},
             {"linea", article.linea},
             {"foto", article.foto}};
}

}  // namespace demo_erp
