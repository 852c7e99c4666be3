// Stock entries and exits, their types, and the movement history of articles.
#include "call.h"
#include "catalog.h"
#include "ledger.h"
#include "refusal.h"
#include "search.h"
#include "values.h"

namespace demo_erp {

namespace {

int64_t RequireNumber(std::optional<int64_t> value, const std::string& what,
                      const std::string& numart) {
  if (!value) throw Refusal(what + " no es un numero valido en " + numart);
  return *value;
}

MovementLine ParseMovementLine(const component_support::XmlElement& item) {
  MovementLine line;
  line.numart = item.Field("Numart");
  line.cant = RequireNumber(ParseQuantity(item.Field("Cant")), "Cant", line.numart);
  std::string costo = item.Field("Costo");
  line.costo = costo.empty() ? 0 : RequireNumber(ParseMoney(costo), "Costo", line.numart);
  line.pedimento = item.Field("Pedimento");
  line.fechaped = item.Field("Fechaped");
  line.aduana = item.Field("Aduana");
  line.caducidad = item.Field("Caducidad");
  line.lote = item.Field("Lote");
  line.series = item.Field("Series");
  line.nseries = item.Field("Nseries");
  line.refer = item.Field("Refer");
  line.obs = item.Field("Obs");
  return line;
}

Answer CreateMovement(CallContext& context, const std::string& param, const std::string& es) {
  component_support::XmlElement record = ParseRecord(param, "Movimiento");
  MovementHeader header{record.Field("Tipodoc"), record.Field("Numalm"),  record.Field("Numuser"),
                        record.Field("Numcli"),  record.Field("Numprov"), ""};
  std::vector<MovementLine> lines;
  for (const component_support::XmlElement* item : record.Children("Items"))
    lines.push_back(ParseMovementLine(*item));
  if (lines.empty()) throw Refusal("El movimiento no tiene articulos");

  auto db = context.company().Borrow();
  int64_t folio = 0;
  component_support::WithWriteTransaction(*db, [&] {
    RequireUser(*db, header.numuser);
    if (!header.numprov.empty()) {
      auto supplier = db->Prepare("SELECT 1 FROM proveedores WHERE numprov = ?");
      if (!supplier.BindAll(header.numprov).Step()) {
        throw Refusal("No existe el proveedor " + header.numprov);
      }
    }
    if (!header.numcli.empty()) {
      auto customer = db->Prepare("SELECT 1 FROM clientes WHERE numcli = ?");
      if (!customer.BindAll(header.numcli).Step()) {
        throw Refusal("No existe el cliente " + header.numcli);
      }
    }
    folio = PostMovement(*db, header, lines, es);
  });
  return Answer::Text(std::to_string(folio));
}

Answer CreateEntry(CallContext& context, const std::string& param) {
  return CreateMovement(context, param, "E");
}

Answer CreateExit(CallContext& context, const std::string& param) {
  return CreateMovement(context, param, "S");
}

Answer ListMovementTypes(CallContext& context, const std::string& es) {
  if (!es.empty() && es != "E" && es != "S") {
    throw Refusal("El tipo debe ser E o S", "es: " + es);
  }
  auto db = context.company().Borrow();
  auto query = db->Prepare(
      "SELECT tipodoc, descrip, es FROM conceptos WHERE ? = '' OR es = ? ORDER BY tipodoc");
  query.BindAll(es, es);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(
        Row{{"tipodoc", query.Text(0)}, {"descrip", query.Text(1)}, {"es", query.Text(2)}});
  }
  return Answer::Text(RowsToXml(rows));
}

Answer ListArticleMovements(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "Search");
  Paging paging = ParsePaging(record.Field("Limit"), record.Field("Offset"), 100);
  std::string numart = AsciiUpper(record.Field("Numart"));
  std::string tipodoc = AsciiUpper(record.Field("Tipodoc"));
  std::string es = AsciiUpper(record.Field("Es"));
  auto db = context.company().Borrow();
  if (!numart.empty()) numart = RequireArticle(*db, numart).numart;
  auto query = db->Prepare(
      "SELECT m.folio, m.fecha, m.tipodoc, m.es, m.numalm, l.numart, l.cant, l.costo, "
      "l.existencia, m.numuser, l.refer, m.numdoc FROM minv l JOIN movimientos m ON m.folio = "
      "l.folio WHERE (? = '' OR l.numart = ?) AND (? = '' OR m.tipodoc = ?) AND (? = '' OR m.es = "
      "?) ORDER BY l.id DESC LIMIT ? OFFSET ?");
  query.BindAll(numart, numart, tipodoc, tipodoc, es, es, paging.limit, paging.offset);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"folio", query.Text(0)},
                       {"fecha", query.Text(1)},
                       {"tipodoc", query.Text(2)},
                       {"es", query.Text(3)},
                       {"numalm", query.Text(4)},
                       {"numart", query.Text(5)},
                       {"cant", FormatQuantity(query.Int(6))},
                       {"costo", FormatMoney(query.Int(7))},
                       {"existencia", FormatQuantity(query.Int(8))},
                       {"numuser", query.Text(9)},
                       {"refer", query.Text(10)},
                       {"numdoc", query.Text(11)}});
  }
  return Answer::Text(RowsToXml(rows));
}

}  // namespace

void AddMovementHandlers(HandlerTable& table) {
  table[ops::kMovimientosCreateEntrada] = &CreateEntry;
  table[ops::kMovimientosCreateSalida] = &CreateExit;
  table[ops::kMovimientosListConcinv] = &ListMovementTypes;
  table[ops::kMovimientosListMinvXart] = &ListArticleMovements;
}

}  // namespace demo_erp
