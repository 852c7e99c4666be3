// Price calculation for a sale line.
#include "call.h"
#include "pricing.h"
#include "values.h"
#include "xml_param.h"

namespace demo_erp {

namespace {

Answer Calculate(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "CalcularPrecios");
  PriceRequest request{record.Field("NumArt"),   record.Field("Unidad"), record.Field("FormaPago"),
                       record.Field("Cantidad"), record.Field("NumCli"), record.Field("Descuento")};
  auto db = context.company().Borrow();
  Price price = CalculatePrice(*db, request);
  return Answer::Text(RowsToXml({Row{{"numart", price.article.numart},
                                     {"descrip", price.article.descrip},
                                     {"unidad", price.unidad},
                                     {"factor", std::to_string(price.factor)},
                                     {"cantidad", FormatQuantity(price.cantidad)},
                                     {"lista", std::to_string(price.lista)},
                                     {"preciolista", FormatMoney(price.precio_lista)},
                                     {"pjedesc", FormatMoney(price.pjedesc)},
                                     {"precio", FormatMoney(price.precio)},
                                     {"importe", FormatMoney(price.importe)},
                                     {"preciopub", FormatMoney(price.precio_publico)},
                                     {"iva", std::to_string(price.article.iva)}}}));
}

}  // namespace

void AddPricingHandlers(HandlerTable& table) {
  table[ops::kCalcularpreciosCalcular] = &Calculate;
}

}  // namespace demo_erp
