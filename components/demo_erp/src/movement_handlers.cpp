// Stock entries and exits, their types, and the movement history of articles.
#include "call.h"
#include "catalog.h"
#include "ledger.h"
#include "refusal.h"
#include "search.h"
#include "values.h"

namespace demo_erp {

namespace {

int64_t require_number(std::optional<int64_t> value, const std::string& what,
                       const std::string& numart) {
  if (!value) throw Refusal(what + " no es un numero valido en " + numart);
  return *value;
}

MovementLine parse_movement_line(const component_support::XmlElement& item) {
  MovementLine line;
  line.numart = item.Field("Numart");
  line.cant = require_number(parse_quantity(item.Field("Cant")), "Cant", line.numart);
  std::string costo = item.Field("Costo");
  line.costo = costo.empty() ? 0 : require_number(parse_money(costo), "Costo", line.numart);
  if (line.costo < 0) throw Refusal("El costo no puede ser negativo en " + line.numart);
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

Answer create_movement(CallContext& context, const std::string& param, const std::string& es) {
  component_support::XmlElement record = parse_record(param, "Movimiento");
  MovementHeader header{
      record.Field("Tipodoc"), record.Field("Numalm"),  context.author(record.Field("Numuser")),
      record.Field("Numcli"),  record.Field("Numprov"), ""};
  std::vector<MovementLine> lines;
  for (const component_support::XmlElement* item : record.children_named("Items"))
    lines.push_back(parse_movement_line(*item));
  if (lines.empty()) throw Refusal("El movimiento no tiene articulos");

  auto db = context.company().borrow();
  int64_t folio = 0;
  component_support::with_write_transaction(*db, [&] {
    require_user(*db, header.numuser);
    if (!header.numprov.empty()) {
      auto supplier = db->prepare("SELECT 1 FROM proveedores WHERE numprov = ?");
      if (!supplier.bind_all(header.numprov).step()) {
        throw Refusal("No existe el proveedor " + header.numprov);
      }
    }
    if (!header.numcli.empty()) {
      auto customer = db->prepare("SELECT 1 FROM clientes WHERE numcli = ?");
      if (!customer.bind_all(header.numcli).step()) {
        throw Refusal("No existe el cliente " + header.numcli);
      }
    }
    folio = post_movement(*db, header, lines, es);
  });
  return Answer::Text(std::to_string(folio));
}

Answer create_entry(CallContext& context, const std::string& param) {
  return create_movement(context, param, "E");
}

Answer create_exit(CallContext& context, const std::string& param) {
  return create_movement(context, param, "S");
}

Answer list_movement_types(CallContext& context, const std::string& es) {
  if (!es.empty() && es != "E" && es != "S") {
    throw Refusal("El tipo debe ser E o S", "es: " + es);
  }
  auto db = context.company().borrow();
  auto query = db->prepare(
      "SELECT tipodoc, descrip, es FROM conceptos WHERE ? = '' OR es = ? ORDER BY tipodoc");
  query.bind_all(es, es);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(
        Row{{"tipodoc", query.Text(0)}, {"descrip", query.Text(1)}, {"es", query.Text(2)}});
  }
  return Answer::Text(rows_to_xml(rows));
}

Answer list_article_movements(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "Search");
  Paging paging = parse_paging(record.Field("Limit"), record.Field("Offset"), 100);
  std::string numart = ascii_upper(record.Field("Numart"));
  std::string tipodoc = ascii_upper(record.Field("Tipodoc"));
  std::string es = ascii_upper(record.Field("Es"));
  auto db = context.company().borrow();
  if (!numart.empty()) numart = require_article(*db, numart).numart;
  auto query = db->prepare(
      "SELECT m.folio, m.fecha, m.tipodoc, m.es, m.numalm, l.numart, l.cant, l.costo, "
      "l.existencia, m.numuser, l.refer, m.numdoc FROM minv l JOIN movimientos m ON m.folio = "
      "l.folio WHERE (? = '' OR l.numart = ?) AND (? = '' OR m.tipodoc = ?) AND (? = '' OR m.es = "
      "?) ORDER BY l.id DESC LIMIT ? OFFSET ?");
  query.bind_all(numart, numart, tipodoc, tipodoc, es, es, paging.limit, paging.offset);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"folio", query.Text(0)},
                       {"fecha", query.Text(1)},
                       {"tipodoc", query.Text(2)},
                       {"es", query.Text(3)},
                       {"numalm", query.Text(4)},
                       {"numart", query.Text(5)},
                       {"cant", format_quantity(query.Int(6))},
                       {"costo", format_money(query.Int(7))},
                       {"existencia", format_quantity(query.Int(8))},
                       {"numuser", query.Text(9)},
                       {"refer", query.Text(10)},
                       {"numdoc", query.Text(11)}});
  }
  return Answer::Text(rows_to_xml(rows));
}

}  // namespace

void add_movement_handlers(HandlerTable& table) {
  table[ops::kMovimientosCreateEntrada] = {&create_entry, kMovimientos};
  table[ops::kMovimientosCreateSalida] = {&create_exit, kMovimientos};
  table[ops::kMovimientosListConcinv] = {&list_movement_types, kMovimientos};
  table[ops::kMovimientosListMinvXart] = {&list_article_movements, kMovimientos};
}

}  // namespace demo_erp
