// Article catalogue, stock per warehouse and price history.
#include "call.h"
#include "catalog.h"
#include "refusal.h"
#include "search.h"
#include "values.h"

namespace demo_erp {

namespace {

const std::vector<std::string> kArticleSearchColumns = {"numart", "codigo", "descrip"};

// A search with the index at hand first reads the articles in order, as it
// always did, and gives up once it has read this many articles per match
// found (plus one): a common text fills the page long before that, while a
// rare one costs a short read and then the index. Reading in order costs
// about a quarter of a microsecond per article; the index is cheap for a rare
// text but costs milliseconds for a common one.
constexpr int64_t kArticlesPerMatch = 200;

// Reading in order hands back, besides the matches, the articles whose rowid
// is a multiple of this: a sample that tells about how many articles it has
// read, without the cost of handing every article back.
constexpr int64_t kSampleEvery = 64;

// The summary rows of the matches in order, paged: of every article, or only
// of the rows the index proposes for `trigram_query` when it is not empty.
// The words are checked either way, so both give the same answer.
//
// Here and below, each row is made while the search statement is still
// running, so that its own look-ups (the stock) share that statement's read
// transaction instead of each taking the database's locks anew.
std::vector<Row> select_articles(component_support::Connection& db, const SearchRequest& search,
                                 const std::string& trigram_query) {
  std::string sql = std::string("SELECT ") + kArticleColumns + " FROM articulos WHERE ";
  if (!trigram_query.empty()) {
    sql += "rowid IN (SELECT rowid FROM articulos_busqueda WHERE articulos_busqueda MATCH ?) AND ";
  }
  auto query = db.prepare(sql + words_condition(search.words.size(), kArticleSearchColumns) +
                          " ORDER BY numart LIMIT ? OFFSET ?");
  int next = 1;
  if (!trigram_query.empty()) query.bind(next++, trigram_query);
  next = bind_words(query, next, search.words, kArticleSearchColumns.size());
  query.bind(next, search.paging.limit).bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.step()) rows.push_back(article_row(db, read_article(query)));
  return rows;
}

// Reads the articles in order while matches keep turning up, keeping the
// page's matches. True when `rows` is the whole answer: the page filled up,
// or every article was read.
bool scan_while_matching(component_support::Connection& db, const SearchRequest& search,
                         std::vector<Row>& rows) {
  const int hit_column = kArticleColumnCount;
  const int rowid_column = kArticleColumnCount + 1;
  auto query = db.prepare(std::string("SELECT ") + kArticleColumns + ", " +
                          words_condition(search.words.size(), kArticleSearchColumns) +
                          " AS hit, rowid FROM articulos WHERE hit OR rowid % " +
                          std::to_string(kSampleEvery) + " = 0 ORDER BY numart");
  bind_words(query, 1, search.words, kArticleSearchColumns.size());
  const Paging& paging = search.paging;
  int64_t sampled = 0;
  int64_t matched = 0;
  while (query.step()) {
    if (query.Int(hit_column) != 0) {
      if (matched++ >= paging.offset) rows.push_back(article_row(db, read_article(query)));
      if (matched == paging.offset + paging.limit) return true;
    }
    if (query.Int(rowid_column) % kSampleEvery == 0) ++sampled;
    if (sampled * kSampleEvery >= kArticlesPerMatch * (matched + 1)) return false;
  }
  return true;
}

std::vector<Row> find_articles(CallContext& context, component_support::Connection& db,
                               const SearchRequest& search) {
  if (search.paging.limit == 0) return {};  // and scan_while_matching needs a page to fill
  std::string trigram_query =
      context.company().article_search_index() ? trigram_match_query(search.words) : std::string();
  if (trigram_query.empty()) return select_articles(db, search, "");
  std::vector<Row> rows;
  if (scan_while_matching(db, search, rows)) return rows;
  return select_articles(db, search, trigram_query);
}

Answer list_articles(CallContext& context, const std::string& param) {
  SearchRequest search = parse_search(param, 20);
  auto db = context.company().borrow();
  // A search that gives up reading in order goes on through the index: one
  // read transaction for both, so that SQLite begins one read for the search.
  std::vector<Row> rows;
  component_support::with_read_transaction(*db,
                                           [&] { rows = find_articles(context, *db, search); });
  return Answer::Text(rows_to_xml(rows));
}

Answer get_article(CallContext& context, const std::string& key) {
  auto db = context.company().borrow();
  Article article = require_article(*db, key);
  Row row = article_row(*db, article);
  row.emplace_back("unidadalt", article.unidad_alt);
  row.emplace_back("factoralt", std::to_string(article.factor_alt));
  row.emplace_back("precio1", format_money(article.precio[0]));
  row.emplace_back("precio2", format_money(article.precio[1]));
  row.emplace_back("precio3", format_money(article.precio[2]));
  row.emplace_back("cantmayoreo", format_quantity(article.cant_mayoreo));
  row.emplace_back("iva", std::to_string(article.iva));
  return Answer::Text(rows_to_xml({row}));
}

Answer stock_per_warehouse(CallContext& context, const std::string& key) {
  auto db = context.company().borrow();
  Article article = require_article(*db, key);
  auto query = db->prepare(
      "SELECT a.numalm, a.nomalm, COALESCE(e.cantidad, 0) FROM almacenes a "
      "LEFT JOIN existencias e ON e.numalm = a.numalm AND e.numart = ? ORDER BY a.numalm");
  query.bind_all(article.numart);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numart", article.numart},
                       {"numalm", query.Text(0)},
                       {"nomalm", query.Text(1)},
                       {"existencia", format_quantity(query.Int(2))}});
  }
  return Answer::Text(rows_to_xml(rows));
}

Answer list_price_history(CallContext& context, const std::string& param) {
  SearchRequest search = parse_search(param, 100);
  const std::vector<std::string> columns = {"a.numart", "a.codigo", "a.descrip"};
  auto db = context.company().borrow();
  auto query = db->prepare(
      "SELECT h.numart, a.descrip, h.fecha, h.lista, h.anterior, h.nuevo, h.numuser "
      "FROM histprec h JOIN articulos a ON a.numart = h.numart WHERE " +
      words_condition(search.words.size(), columns) +
      " ORDER BY h.fecha DESC, h.id DESC LIMIT ? OFFSET ?");
  int next = bind_words(query, 1, search.words, columns.size());
  query.bind(next, search.paging.limit).bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numart", query.Text(0)},
                       {"descrip", query.Text(1)},
                       {"fecha", query.Text(2)},
                       {"lista", query.Text(3)},
                       {"precioanterior", format_money(query.Int(4))},
                       {"precio", format_money(query.Int(5))},
                       {"numuser", query.Text(6)}});
  }
  return Answer::Text(rows_to_xml(rows));
}

}  // namespace

void add_article_handlers(HandlerTable& table) {
  table[ops::kArtsList] = {&list_articles, kInventario};
  table[ops::kArtsGet] = {&get_article, kInventario};
  table[ops::kArtsGetExistenciaArtAlmacenes] = {&stock_per_warehouse, kInventario};
  table[ops::kHistPrecList] = {&list_price_history, kPrecios};
}

}  // namespace demo_erp
