#include "customers.h"

#include "refusal.h"

namespace demo_erp {

std::string next_number(component_support::Connection& db, const char* table, const char* column) {
  auto query =
      db.prepare(std::string("SELECT COALESCE(MAX(CAST(") + column + " AS INTEGER)), 0) + 1 FROM " +
                 table + " WHERE " + column + " NOT GLOB '*[^0-9]*'");
  query.step();
  return query.Text(0);
}

std::string insert_customer(component_support::Connection& db, Customer customer) {
  if (customer.nombre.empty()) throw Refusal("Nombre de cliente requerido");
  if (customer.numcli.empty()) {
    customer.numcli = next_number(db, "clientes", "numcli");
  } else if (db.prepare("SELECT 1 FROM clientes WHERE numcli = ?")
                 .bind_all(customer.numcli)
                 .step()) {
    throw Refusal("Ya existe el cliente " + customer.numcli);
  }
  db.prepare(
        "INSERT INTO clientes (numcli, nombre, telefono, email, rfc, idregimen, calle, numext, "
        "numint, colonia, ciudad, estado, cp, pais, tarjeta) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(customer.numcli, customer.nombre, customer.telefono, customer.email, customer.rfc,
                customer.idregimen, customer.calle, customer.numext, customer.numint,
                customer.colonia, customer.ciudad, customer.estado, customer.cp, customer.pais,
                customer.tarjeta)
      .run();
  return customer.numcli;
}

std::vector<Row> customer_rows(component_support::Connection& db, const std::string& numcli) {
  auto query = db.prepare(
      "SELECT numcli, nombre, telefono, email, rfc, idregimen, calle, numext, numint, colonia, "
      "ciudad, estado, cp, pais, lista, descuento, tarjeta FROM clientes WHERE numcli = ?");
  query.bind_all(numcli);
  std::vector<Row> rows;
  static const char* const kNames[] = {"numcli",    "nombre", "telefono", "email",  "rfc",
                                       "idregimen", "calle",  "numext",   "numint", "colonia",
                                       "ciudad",    "estado", "cp",       "pais",   "lista",
                                       "descuento", "tarjeta"};
  while (query.step()) {
    Row row;
    for (int column = 0; column < 17; ++column)
      row.emplace_back(kNames[column], query.Text(column));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace demo_erp
