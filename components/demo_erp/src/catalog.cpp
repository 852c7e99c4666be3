/*
 * Holds the look-ups shared by the business handlers, each working on a connection the caller has
 * already borrowed. Article reads depend on kArticleColumns and read_article agreeing column by
 * column. The find functions return nothing when there is no match, while the require functions
 * throw a Refusal whose text names the missing key. Quantities are handled in thousandths and
 * prices in cents, and the formatters turn them into text for rows.
 */
#include "catalog.h"

#include "refusal.h"
#include "values.h"

namespace demo_erp {

// The order must match the indices 0 to 13 that read_article reads, and kArticleColumnCount (14)
// must match their number.
const char* const kArticleColumns =
    "numart, codigo, descrip, unidad, unidad_alt, factor_alt, precio1, precio2, precio3, "
    "cant_mayoreo, costo, iva, linea, foto";

// The statement must be stepped onto a row of a SELECT of kArticleColumns.
Article read_article(const component_support::Statement& row) {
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

std::optional<Article> find_article(component_support::Connection& db, std::string_view key) {
  // An empty key matches nothing and runs no query.
  if (key.empty()) return std::nullopt;
  // The article number is tried first, so a key that is one article's number and another's bar
  // code finds the numbered article.
  for (const char* column : {"numart", "codigo"}) {
    // Only the two fixed column names are spliced into the SQL; the key itself is bound.
    auto query = db.prepare(std::string("SELECT ") + kArticleColumns + " FROM articulos WHERE " +
                            column + " = ? LIMIT 1");
    query.bind_all(key);
    if (query.step()) return read_article(query);
  }
  return std::nullopt;
}

Article require_article(component_support::Connection& db, std::string_view key) {
  auto article = find_article(db, key);
  if (!article) throw Refusal("No existe el articulo " + std::string(key));
  return *article;
}

void require_warehouse(component_support::Connection& db, std::string_view numalm) {
  // An empty number gets its own message, before any query runs.
  if (numalm.empty()) throw Refusal("Almacen requerido");
  auto query = db.prepare("SELECT 1 FROM almacenes WHERE numalm = ?");
  if (!query.bind_all(numalm).step()) throw Refusal("No existe el almacen " + std::string(numalm));
}

void require_user(component_support::Connection& db, std::string_view numuser) {
  auto query = db.prepare("SELECT 1 FROM usuarios WHERE numuser = ?");
  if (!query.bind_all(numuser).step()) {
    throw Refusal("No existe el usuario " + std::string(numuser));
  }
}

int64_t total_stock(component_support::Connection& db, std::string_view numart) {
  // COALESCE makes an article with no stock rows sum to 0, so the step always yields a row.
  auto query = db.prepare("SELECT COALESCE(SUM(cantidad), 0) FROM existencias WHERE numart = ?");
  query.bind_all(numart).step();
  return query.Int(0);
}

int64_t stock_in(component_support::Connection& db, std::string_view numart,
                 std::string_view numalm) {
  auto query = db.prepare("SELECT cantidad FROM existencias WHERE numart = ? AND numalm = ?");
  // A warehouse with no row for the article counts as 0.
  return query.bind_all(numart, numalm).step() ? query.Int(0) : 0;
}

std::string config_value(component_support::Connection& db, std::string_view key) {
  auto query = db.prepare("SELECT value FROM config WHERE key = ?");
  // A missing key gives an empty string.
  return query.bind_all(key).step() ? query.Text(0) : std::string();
}

bool config_flag(component_support::Connection& db, std::string_view key) {
  // Only the exact text "true" counts, so "TRUE" or "1" read as false.
  return config_value(db, key) == "true";
}

// "50%_off" becomes "%50\%\_off%". The escapes make the characters literal only if the caller's
// LIKE names '\' as its ESCAPE character.
std::string contains_pattern(std::string_view needle) {
  std::string pattern = "%";
  for (char c : needle) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// Shows only the public price, precio[0], and stock summed over every warehouse, which costs one
// extra query per article.
Row article_row(component_support::Connection& db, const Article& article) {
  return Row{{"numart", article.numart},
             {"codigo", article.codigo},
             {"descrip", article.descrip},
             {"unidad", article.unidad},
             {"precio", format_money(article.precio[0])},
             {"existencia", format_quantity(total_stock(db, article.numart))},
             {"linea", article.linea},
             {"foto", article.foto}};
}

}  // namespace demo_erp
