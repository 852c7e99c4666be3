// Customers and walk-in customers.
#include "call.h"
#include "customers.h"
#include "refusal.h"
#include "search.h"

namespace demo_erp {

namespace {

const std::vector<std::string> kCustomerSearchColumns = {"numcli", "nombre", "rfc", "telefono"};

std::vector<Row> SearchCustomers(component_support::Connection& db, const SearchRequest& search) {
  auto query = db.Prepare(
      "SELECT numcli, nombre, rfc, telefono, email, ciudad, estado, lista, descuento, tarjeta "
      "FROM clientes WHERE " +
      WordsCondition(search.words.size(), kCustomerSearchColumns) +
      " ORDER BY nombre, numcli LIMIT ? OFFSET ?");
  int next = BindWords(query, 1, search.words, kCustomerSearchColumns.size());
  query.Bind(next, search.paging.limit).Bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.Step()) {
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

Answer ListCustomers(CallContext& context, const std::string& param) {
  SearchRequest search = ParseSearch(param, 20);
  auto db = context.company().Borrow();
  return Answer::Text(RowsToXml(SearchCustomers(*db, search)));
}

// The general search: customers and walk-in customers together, each row
// saying which it is.
Answer ListAllCustomers(CallContext& context, const std::string& param) {
  SearchRequest search = ParseSearch(param, 100);
  const std::vector<std::string> columns = {"numero", "nombre", "rfc", "telefono"};
  auto db = context.company().Borrow();
  auto query = db->Prepare(
      "SELECT * FROM (SELECT 'C' AS tipo, numcli AS numero, nombre, rfc, telefono FROM clientes "
      "UNION ALL SELECT 'E', numcliev, trim(nombre || ' ' || apellidos), rfc, telefono "
      "FROM eventuales) WHERE " +
      WordsCondition(search.words.size(), columns) +
      " ORDER BY nombre, tipo, numero LIMIT ? OFFSET ?");
  int next = BindWords(query, 1, search.words, columns.size());
  query.Bind(next, search.paging.limit).Bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"tipo", query.Text(0)},
                       {"numcli", query.Text(1)},
                       {"nombre", query.Text(2)},
                       {"rfc", query.Text(3)},
                       {"telefono", query.Text(4)}});
  }
  return Answer::Text(RowsToXml(rows));
}

Answer GetCustomer(CallContext& context, const std::string& numcli) {
  auto db = context.company().Borrow();
  auto rows = CustomerRows(*db, numcli);
  if (rows.empty()) throw Refusal("No existe el cliente " + numcli);
  return Answer::Text(RowsToXml(rows));
}

Answer CreateCustomer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "Cliente");
  Customer customer{record.Field("NumCli"),  record.Field("Nombre"), record.Field("Telefono"),
                    record.Field("Email"),   record.Field("Rfc"),    record.Field("IdRegimen"),
                    record.Field("Calle"),   record.Field("NumExt"), record.Field("NumInt"),
                    record.Field("Colonia"), record.Field("Ciudad"), record.Field("Estado"),
                    record.Field("CP"),      record.Field("Pais"),   ""};
  auto db = context.company().Borrow();
  std::string numcli;
  component_support::WithWriteTransaction(*db, [&] { numcli = InsertCustomer(*db, customer); });
  return Answer::Text(RowsToXml(CustomerRows(*db, numcli)));
}

Answer CreateWalkInCustomer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "ClienteEventual");
  if (record.Field("Nombre").empty()) throw Refusal("Nombre de cliente requerido");
  auto db = context.company().Borrow();
  std::string numcliev = record.Field("NumCliEv");
  component_support::WithWriteTransaction(*db, [&] {
    if (numcliev.empty()) {
      numcliev = NextNumber(*db, "eventuales", "numcliev");
    } else if (db->Prepare("SELECT 1 FROM eventuales WHERE numcliev = ?")
                   .BindAll(numcliev)
                   .Step()) {
      throw Refusal("Ya existe el cliente eventual " + numcliev);
    }
    db->Prepare(
          "INSERT INTO eventuales (numcliev, tipope, nombre, apellidos, telefono, telefono2, "
          "email, contacto, rfc, idregimen, satapenom, calle, numext, colonia, ciudad, estado, cp) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .BindAll(numcliev, record.Field("TipoPE"), record.Field("Nombre"),
                 record.Field("Apellidos"), record.Field("Telefono"), record.Field("Telefono2"),
                 record.Field("Email"), record.Field("Contacto"), record.Field("Rfc"),
                 record.Field("IdRegimen"), record.Field("SATApeNom") == "true" ? 1 : 0,
                 record.Field("Calle"), record.Field("NumExt"), record.Field("Colonia"),
                 record.Field("Ciudad"), record.Field("Estado"), record.Field("Cp"))
        .Run();
  });
  return Answer::Text(RowsToXml({Row{{"numcliev", numcliev},
                                     {"tipope", record.Field("TipoPE")},
                                     {"nombre", record.Field("Nombre")},
                                     {"apellidos", record.Field("Apellidos")},
                                     {"rfc", record.Field("Rfc")}}}));
}

}  // namespace

void AddCustomerHandlers(HandlerTable& table) {
  table[ops::kClientesList] = &ListCustomers;
  table[ops::kClientesListAll] = &ListAllCustomers;
  table[ops::kClientesGet] = &GetCustomer;
  table[ops::kClientesCreate] = &CreateCustomer;
  table[ops::kEventualesCreate] = &CreateWalkInCustomer;
}

}  // namespace demo_erp
