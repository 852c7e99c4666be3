// The in-store price checker: an article's public price and the company's
// name and address.
#include "call.h"
#include "catalog.h"
#include "values.h"

namespace demo_erp {

namespace {

// An unknown article gives no rows: the device shows "not found".
Answer CheckerArticle(CallContext& context, const std::string& key) {
  auto db = context.company().Borrow();
  auto article = FindArticle(*db, key);
  if (!article) return Answer::Text(RowsToXml({}));
  return Answer::Text(RowsToXml({Row{{"numart", article->numart},
                                     {"codigo", article->codigo},
                                     {"descrip", article->descrip},
                                     {"unidad", article->unidad},
                                     {"preciopub", FormatMoney(article->precio[0])},
                                     {"iva", std::to_string(article->iva)},
                                     {"foto", article->foto}}}));
}

Answer CheckerCompany(CallContext& context, const std::string&) {
  auto db = context.company().Borrow();
  return Answer::Text(RowsToXml({Row{{"rfccia", ConfigValue(*db, "rfccia")},
                                     {"nomcia", ConfigValue(*db, "nomcia")},
                                     {"direccion", ConfigValue(*db, "direccion")},
                                     {"ciudad", ConfigValue(*db, "ciudad")},
                                     {"estado", ConfigValue(*db, "estado")}}}));
}

}  // namespace

void AddPriceCheckerHandlers(HandlerTable& table) {
  table[ops::kChecadorGetArticulo] = &CheckerArticle;
  table[ops::kChecadorGetCia] = &CheckerCompany;
}

}  // namespace demo_erp
