// Customers and walk-in customers.
#include "call.h"
#include "customers.h"
#include "refusal.h"
#include "search.h"

namespace demo_erp {

namespace {

const std::vector<std::string> kCustomerSearchColumns = {"numcli", "nombre", "rfc", "telefono"};

std::vector<Row> search_customers(component_support::Connection& db, const SearchRequest& search) {
  auto query = db.prepare(
      "SELECT numcli, nombre, rfc, telefono, email, ciudad, estado, lista, descuento, tarjeta "
      "FROM clientes WHERE " +
      words_condition(search.words.size(), kCustomerSearchColumns) +
      " ORDER BY nombre, numcli LIMIT ? OFFSET ?");
  int next = bind_words(query, 1, search.words, kCustomerSearchColumns.size());
  query.bind(next, search.paging.limit).bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numcli", query.Text(0)},
                       {"nombre", query.Text(1)},
                       {"rfc", query.Text(2)},
                       {"telefono", query.Text(3)},
                       {"email", query.Text(4)},
                       {"ciudad", query.Text(5)},
                       {"estado", query.Text(6)},
                       {"lista", query.Text(7)},
                       {"descuento", query.Text(8)},
                       {"tarjeta", query.Text(9)}});
  }
  return rows;
}

Answer list_customers(CallContext& context, const std::string& param) {
  SearchRequest search = parse_search(param, 20);
  auto db = context.company().borrow();
  return Answer::Text(rows_to_xml(search_customers(*db, search)));
}

// The general search: customers and walk-in customers together, each row
// saying which it is.
Answer list_all_customers(CallContext& context, const std::string& param) {
  SearchRequest search = parse_search(param, 100);
  const std::vector<std::string> columns = {"numero", "nombre", "rfc", "telefono"};
  auto db = context.company().borrow();
  auto query = db->prepare(
      "SELECT * FROM (SELECT 'C' AS tipo, numcli AS numero, nombre, rfc, telefono FROM clientes "
      "UNION ALL SELECT 'E', numcliev, trim(nombre || ' ' || apellidos), rfc, telefono "
      "FROM eventuales) WHERE " +
      words_condition(search.words.size(), columns) +
      " ORDER BY nombre, tipo, numero LIMIT ? OFFSET ?");
  int next = bind_words(query, 1, search.words, columns.size());
  query.bind(next, search.paging.limit).bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"tipo", query.Text(0)},
                       {"numcli", query.Text(1)},
                       {"nombre", query.Text(2)},
                       {"rfc", query.Text(3)},
                       {"telefono", query.Text(4)}});
  }
  return Answer::Text(rows_to_xml(rows));
}

Answer get_customer(CallContext& context, const std::string& numcli) {
  auto db = context.company().borrow();
  auto rows = customer_rows(*db, numcli);
  if (rows.empty()) throw Refusal("No existe el cliente " + numcli);
  return Answer::Text(rows_to_xml(rows));
}

Answer create_customer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "Cliente");
  Customer customer{record.Field("NumCli"),  record.Field("Nombre"), record.Field("Telefono"),
                    record.Field("Email"),   record.Field("Rfc"),    record.Field("IdRegimen"),
                    record.Field("Calle"),   record.Field("NumExt"), record.Field("NumInt"),
                    record.Field("Colonia"), record.Field("Ciudad"), record.Field("Estado"),
                    record.Field("CP"),      record.Field("Pais"),   ""};
  auto db = context.company().borrow();
  std::string numcli;
  component_support::with_write_transaction(*db, [&] { numcli = insert_customer(*db, customer); });
  return Answer::Text(rows_to_xml(customer_rows(*db, numcli)));
}

Answer create_walk_in_customer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "ClienteEventual");
  if (record.Field("Nombre").empty()) throw Refusal("Nombre de cliente requerido");
  auto db = context.company().borrow();
  std::string numcliev = record.Field("NumCliEv");
  component_support::with_write_transaction(*db, [&] {
    if (numcliev.empty()) {
      numcliev = next_number(*db, "eventuales", "numcliev");
    } else if (db->prepare("SELECT 1 FROM eventuales WHERE numcliev = ?")
                   .bind_all(numcliev)
                   .step()) {
      throw Refusal("Ya existe el cliente eventual " + numcliev);
    }
    db->prepare(
          "INSERT INTO eventuales (numcliev, tipope, nombre, apellidos, telefono, telefono2, "
          "email, contacto, rfc, idregimen, satapenom, calle, numext, colonia, ciudad, estado, cp) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(numcliev, record.Field("TipoPE"), record.Field("Nombre"),
                  record.Field("Apellidos"), record.Field("Telefono"), record.Field("Telefono2"),
                  record.Field("Email"), record.Field("Contacto"), record.Field("Rfc"),
                  record.Field("IdRegimen"), record.Field("SATApeNom") == "true" ? 1 : 0,
                  record.Field("Calle"), record.Field("NumExt"), record.Field("Colonia"),
                  record.Field("Ciudad"), record.Field("Estado"), record.Field("Cp"))
        .run();
  });
  return Answer::Text(rows_to_xml({Row{{"numcliev", numcliev},
                                       {"tipope", record.Field("TipoPE")},
                                       {"nombre", record.Field("Nombre")},
                                       {"apellidos", record.Field("Apellidos")},
                                       {"rfc", record.Field("Rfc")}}}));
}

}  // namespace

void add_customer_handlers(HandlerTable& table) {
  table[ops::kClientesList] = {&list_customers, kClientes};
  table[ops::kClientesListAll] = {&list_all_customers, kClientes};
  table[ops::kClientesGet] = {&get_customer, kClientes};
  table[ops::kClientesCreate] = {&create_customer, kClientes};
  table[ops::kEventualesCreate] = {&create_walk_in_customer, kClientes};
}

}  // namespace demo_erp
