#include "pricing.h"

#include <algorithm>

#include "refusal.h"
#include "values.h"

namespace demo_erp {

namespace {

constexpr int64_t kCardSurchargePercent = 2;

int64_t rounded_divide(int64_t numerator, int64_t denominator) {
  return (numerator + denominator / 2) / denominator;
}

struct CustomerTerms {
  int lista = 1;
  int64_t descuento = 0;  // hundredths of a percent
  bool publico = true;
};

CustomerTerms terms_of(component_support::Connection& db, const std::string& numcli) {
  if (numcli.empty() || numcli == "0") return {};
  auto query = db.prepare("SELECT lista, descuento FROM clientes WHERE numcli = ?");
  if (!query.bind_all(numcli).step()) throw Refusal("No existe el cliente " + numcli);
  return CustomerTerms{static_cast<int>(std::clamp<int64_t>(query.Int(0), 1, 3)),
                       query.Int(1) * 100, false};
}

int64_t unit_factor(const Article& article, const std::string& unidad) {
  if (unidad.empty() || unidad == article.unidad) return 1;
  if (unidad == article.unidad_alt && article.factor_alt > 0) return article.factor_alt;
  throw Refusal("Unidad " + unidad + " no valida para el articulo " + article.numart);
}

// Percent surcharge of a payment form; refuses unknown forms and credit for
// the public.
int64_t surcharge_of(const std::string& formapago, const CustomerTerms& customer) {
  if (formapago.empty() || formapago == "EF" || formapago == "TD" || formapago == "TR") return 0;
  if (formapago == "TC") return kCardSurchargePercent;
  if (formapago == "CR") {
    if (customer.publico) throw Refusal("Venta a credito requiere un cliente registrado");
    return 0;
  }
  throw Refusal("Forma de pago no valida: " + formapago);
}

}  // namespace

Price calculate_price(component_support::Connection& db, const PriceRequest& request) {
  Price price;
  price.article = require_article(db, request.numart);
  price.factor = unit_factor(price.article, request.unidad);
  price.unidad = request.unidad.empty() ? price.article.unidad : request.unidad;
  if (!request.cantidad.empty()) {
    auto cantidad = parse_quantity(request.cantidad);
    if (!cantidad || *cantidad <= 0) throw Refusal("Cantidad no valida: " + request.cantidad);
    price.cantidad = *cantidad;
  }
  int64_t descuento = 0;
  if (!request.descuento.empty()) {
    auto parsed = parse_money(request.descuento);  // two decimals of a percent
    if (!parsed || *parsed < 0 || *parsed > 10000) {
      throw Refusal("Descuento no valido: " + request.descuento);
    }
    descuento = *parsed;
  }
  CustomerTerms customer = terms_of(db, request.numcli);
  int64_t surcharge = surcharge_of(request.formapago, customer);

  // Wholesale applies from the article's wholesale quantity in base units.
  price.lista = customer.lista;
  int64_t base_quantity = price.cantidad * price.factor;
  if (price.article.cant_mayoreo > 0 && base_quantity >= price.article.cant_mayoreo) {
    price.lista = std::max(price.lista, 2);
  }
  int64_t list_price = price.article.precio[price.lista - 1] * price.factor;
  price.precio_lista = rounded_divide(list_price * (100 + surcharge), 100);
  // The customer's discount and the one asked for apply one after the other.
  int64_t kept = (10000 - customer.descuento) * (10000 - descuento);
  price.pjedesc = 10000 - rounded_divide(kept, 10000);
  price.precio = rounded_divide(price.precio_lista * kept, 10000 * 10000);
  price.importe = rounded_divide(price.precio * price.cantidad, 1000);
  price.precio_publico = price.article.precio[0] * price.factor;
  return price;
}

}  // namespace demo_erp
