// The in-store price checker: an article's public price and the company's
// name and address.
#include "call.h"
#include "catalog.h"
#include "values.h"

namespace demo_erp {

namespace {

// An unknown article gives no rows: the device shows "not found".
Answer checker_article(CallContext& context, const std::string& key) {
  auto db = context.company().borrow();
  auto article = find_article(*db, key);
  if (!article) return Answer::Text(rows_to_xml({}));
  return Answer::Text(rows_to_xml({Row{{"numart", article->numart},
                                       {"codigo", article->codigo},
                                       {"descrip", article->descrip},
                                       {"unidad", article->unidad},
                                       {"preciopub", format_money(article->precio[0])},
                                       {"iva", std::to_string(article->iva)},
                                       {"foto", article->foto}}}));
}

Answer checker_company(CallContext& context, const std::string&) {
  auto db = context.company().borrow();
  return Answer::Text(rows_to_xml({Row{{"rfccia", config_value(*db, "rfccia")},
                                       {"nomcia", config_value(*db, "nomcia")},
                                       {"direccion", config_value(*db, "direccion")},
                                       {"ciudad", config_value(*db, "ciudad")},
                                       {"estado", config_value(*db, "estado")}}}));
}

}  // namespace

void add_price_checker_handlers(HandlerTable& table) {
  table[ops::kChecadorGetArticulo] = {&checker_article, kNoPermission};
  table[ops::kChecadorGetCia] = {&checker_company, kNoPermission};
}

}  // namespace demo_erp
