#include "ledger.h"

#include "catalog.h"
#include "refusal.h"
#include "values.h"

namespace demo_erp {

void RefuseIfYearFrozen(component_support::Connection& db, int year) {
  auto query = db.Prepare("SELECT 1 FROM congelados WHERE anio = ?");
  if (query.BindAll(year).Step()) {
    throw Refusal("El ejercicio " + std::to_string(year) + " esta congelado");
  }
}

int64_t PostMovement(component_support::Connection& db, const MovementHeader& header,
                     const std::vector<MovementLine>& lines, const std::string& expected_es) {
  RefuseIfYearFrozen(db, CurrentYear());
  auto type = db.Prepare("SELECT es FROM conceptos WHERE tipodoc = ?");
  if (!type.BindAll(header.tipodoc).Step()) {
    throw Refusal("No existe el tipo de movimiento " + header.tipodoc);
  }
  std::string es = type.Text(0);
  if (es != expected_es) {
    throw Refusal("El tipo de movimiento " + header.tipodoc +
                  (expected_es == "E" ? " no es de entrada" : " no es de salida"));
  }
  RequireWarehouse(db, header.numalm);
  bool allow_negative = ConfigFlag(db, "permitirnegativos");

  db.Prepare(
        "INSERT INTO movimientos (tipodoc, es, numalm, numuser, numcli, numprov, fecha, numdoc) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .BindAll(header.tipodoc, es, header.numalm, header.numuser, header.numcli, header.numprov,
               Now(), header.numdoc)
      .Run();
  int64_t folio = db.LastInsertId();

  for (const MovementLine& line : lines) {
    Article article = RequireArticle(db, line.numart);
    if (line.cant <= 0) throw Refusal("La cantidad debe ser mayor a cero en " + article.numart);
    int64_t delta = es == "E" ? line.cant : -line.cant;
    int64_t stock = StockIn(db, article.numart, header.numalm) + delta;
    if (stock < 0 && !allow_negative) {
      throw Refusal("Existencia insuficiente del articulo " + article.numart + " en el almacen " +
                    header.numalm);
    }
    db.Prepare(
          "INSERT INTO existencias (numart, numalm, cantidad) VALUES (?, ?, ?) "
          "ON CONFLICT (numart, numalm) DO UPDATE SET cantidad = excluded.cantidad")
        .BindAll(article.numart, header.numalm, stock)
        .Run();
    db.Prepare(
          "INSERT INTO minv (folio, numart, cant, costo, existencia, pedimento, fechaped, aduana, "
          "caducidad, lote, series, nseries, refer, obs) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .BindAll(folio, article.numart, delta, line.costo, stock, line.pedimento, line.fechaped,
                 line.aduana, line.caducidad, line.lote, line.series, line.nseries, line.refer,
                 line.obs)
        .Run();
    if (es == "E" && line.costo > 0) {
      db.Prepare("UPDATE articulos SET costo = ? WHERE numart = ?")
          .BindAll(line.costo, article.numart)
          .Run();
    }
  }
  return folio;
}

}  // namespace demo_erp
