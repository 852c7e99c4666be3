#include "ledger.h"

#include "catalog.h"
#include "refusal.h"
#include "values.h"

namespace demo_erp {

void refuse_if_year_frozen(component_support::Connection& db, int year) {
  auto query = db.prepare("SELECT 1 FROM congelados WHERE anio = ?");
  if (query.bind_all(year).step()) {
    throw Refusal("El ejercicio " + std::to_string(year) + " esta congelado");
  }
}

int64_t post_movement(component_support::Connection& db, const MovementHeader& header,
                      const std::vector<MovementLine>& lines, const std::string& expected_es) {
  refuse_if_year_frozen(db, current_year());
  auto type = db.prepare("SELECT es FROM conceptos WHERE tipodoc = ?");
  if (!type.bind_all(header.tipodoc).step()) {
    throw Refusal("No existe el tipo de movimiento " + header.tipodoc);
  }
  std::string es = type.Text(0);
  if (es != expected_es) {
    throw Refusal("El tipo de movimiento " + header.tipodoc +
                  (expected_es == "E" ? " no es de entrada" : " no es de salida"));
  }
  require_warehouse(db, header.numalm);
  bool allow_negative = config_flag(db, "permitirnegativos");

  db.prepare(
        "INSERT INTO movimientos (tipodoc, es, numalm, numuser, numcli, numprov, fecha, numdoc) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(header.tipodoc, es, header.numalm, header.numuser, header.numcli, header.numprov,
                Now(), header.numdoc)
      .run();
  int64_t folio = db.last_insert_id();

  for (const MovementLine& line : lines) {
    Article article = require_article(db, line.numart);
    if (line.cant <= 0) throw Refusal("La cantidad debe ser mayor a cero en " + article.numart);
    int64_t delta = es == "E" ? line.cant : -line.cant;
    int64_t stock = stock_in(db, article.numart, header.numalm) + delta;
    if (stock < 0 && !allow_negative) {
      throw Refusal("Existencia insuficiente del articulo " + article.numart + " en el almacen " +
                    header.numalm);
    }
    db.prepare(
          "INSERT INTO existencias (numart, numalm, cantidad) VALUES (?, ?, ?) "
          "ON CONFLICT (numart, numalm) DO UPDATE SET cantidad = excluded.cantidad")
        .bind_all(article.numart, header.numalm, stock)
        .run();
    db.prepare(
          "INSERT INTO minv (folio, numart, cant, costo, existencia, pedimento, fechaped, aduana, "
          "caducidad, lote, series, nseries, refer, obs) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(folio, article.numart, delta, line.costo, stock, line.pedimento, line.fechaped,
                  line.aduana, line.caducidad, line.lote, line.series, line.nseries, line.refer,
                  line.obs)
        .run();
    if (es == "E" && line.costo > 0) {
      db.prepare("UPDATE articulos SET costo = ? WHERE numart = ?")
          .bind_all(line.costo, article.numart)
          .run();
    }
  }
  return folio;
}

}  // namespace demo_erp
