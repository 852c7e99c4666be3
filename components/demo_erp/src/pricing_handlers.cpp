// Price calculation for a sale line.
#include "call.h"
#include "pricing.h"
#include "values.h"
#include "xml_param.h"

namespace demo_erp {

namespace {

Answer calculate(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "CalcularPrecios");
  PriceRequest request{record.Field("NumArt"),   record.Field("Unidad"), record.Field("FormaPago"),
                       record.Field("Cantidad"), record.Field("NumCli"), record.Field("Descuento")};
  auto db = context.company().borrow();
  Price price = calculate_price(*db, request);
  return Answer::Text(rows_to_xml({Row{{"numart", price.article.numart},
                                       {"descrip", price.article.descrip},
                                       {"unidad", price.unidad},
                                       {"factor", std::to_string(price.factor)},
                                       {"cantidad", format_quantity(price.cantidad)},
                                       {"lista", std::to_string(price.lista)},
                                       {"preciolista", format_money(price.precio_lista)},
                                       {"pjedesc", format_money(price.pjedesc)},
                                       {"precio", format_money(price.precio)},
                                       {"importe", format_money(price.importe)},
                                       {"preciopub", format_money(price.precio_publico)},
                                       {"iva", std::to_string(price.article.iva)}}}));
}

}  // namespace

void add_pricing_handlers(HandlerTable& table) {
  table[ops::kCalcularpreciosCalcular] = {&calculate, kPrecios};
}

}  // namespace demo_erp
