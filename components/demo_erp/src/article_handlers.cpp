// Article catalogue, stock per warehouse and price history.
#include "call.h"
#include "catalog.h"
#include "refusal.h"
#include "search.h"
#include "values.h"

namespace demo_erp {

namespace {

const std::vector<std::string> kArticleSearchColumns = {"numart", "codigo", "descrip"};

Answer ListArticles(CallContext& context, const std::string& param) {
  SearchRequest search = ParseSearch(param, 20);
  auto db = context.company().Borrow();
  auto query = db->Prepare("SELECT numart FROM articulos WHERE " +
                           WordsCondition(search.words.size(), kArticleSearchColumns) +
                           " ORDER BY numart LIMIT ? OFFSET ?");
  int next = BindWords(query, 1, search.words, kArticleSearchColumns.size());
  query.Bind(next, search.paging.limit).Bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.Step()) rows.push_back(ArticleRow(*db, RequireArticle(*db, query.Text(0))));
  return Answer::Text(RowsToXml(rows));
}

Answer GetArticle(CallContext& context, const std::string& key) {
  auto db = context.company().Borrow();
  Article article = RequireArticle(*db, key);
  Row row = ArticleRow(*db, article);
  row.emplace_back("unidadalt", article.unidad_alt);
  row.emplace_back("factoralt", std::to_string(article.factor_alt));
  row.emplace_back("precio1", FormatMoney(article.precio[0]));
  row.emplace_back("precio2", FormatMoney(article.precio[1]));
  row.emplace_back("precio3", FormatMoney(article.precio[2]));
  row.emplace_back("cantmayoreo", FormatQuantity(article.cant_mayoreo));
  row.emplace_back("iva", std::to_string(article.iva));
  return Answer::Text(RowsToXml({row}));
}

Answer StockPerWarehouse(CallContext& context, const std::string& key) {
  auto db = context.company().Borrow();
  Article article = RequireArticle(*db, key);
  auto query = db->Prepare(
      "SELECT a.numalm, a.nomalm, COALESCE(e.cantidad, 0) FROM almacenes a "
      "LEFT JOIN existencias e ON e.numalm = a.numalm AND e.numart = ? ORDER BY a.numalm");
  query.BindAll(article.numart);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"numart", article.numart},
                       {"numalm", query.Text(0)},
                       {"nomalm", query.Text(1)},
                       {"existencia", FormatQuantity(query.Int(2))}});
  }
  return Answer::Text(RowsToXml(rows));
}

Answer ListPriceHistory(CallContext& context, const std::string& param) {
  SearchRequest search = ParseSearch(param, 100);
  const std::vector<std::string> columns = {"a.numart", "a.codigo", "a.descrip"};
  auto db = context.company().Borrow();
  auto query = db->Prepare(
      "SELECT h.numart, a.descrip, h.fecha, h.lista, h.anterior, h.nuevo, h.numuser "
      "FROM histprec h JOIN articulos a ON a.numart = h.numart WHERE " +
      WordsCondition(search.words.size(), columns) +
      " ORDER BY h.fecha DESC, h.id DESC LIMIT ? OFFSET ?");
  int next = BindWords(query, 1, search.words, columns.size());
  query.Bind(next, search.paging.limit).Bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"numart", query.Text(0)},
                       {"descrip", query.Text(1)},
                       {"fecha", query.Text(2)},
                       {"lista", query.Text(3)},
                       {"precioanterior", FormatMoney(query.Int(4))},
                       {"precio", FormatMoney(query.Int(5))},
                       {"numuser", query.Text(6)}});
  }
  return Answer::Text(RowsToXml(rows));
}

}  // namespace

void AddArticleHandlers(HandlerTable& table) {
  table[{"Arts", "List"}] = &ListArticles;
  table[{"Arts", "Get"}] = &GetArticle;
  table[{"Arts", "GetExistenciaArtAlmacenes"}] = &StockPerWarehouse;
  table[{"HistPrec", "List"}] = &ListPriceHistory;
}

}  // namespace demo_erp
