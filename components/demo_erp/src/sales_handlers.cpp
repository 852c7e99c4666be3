// Sales notes: the sale is recorded and its articles leave the warehouse in
// one transaction.
#include "call.h"
#include "catalog.h"
#include "ledger.h"
#include "refusal.h"
#include "values.h"
#include "xml_param.h"

namespace demo_erp {

namespace {

// The movement type under which sales leave the warehouse.
constexpr const char* kSaleMovementType = "SV";

struct NoteLine {
  std::string numart, firma, codigo, numartab, divisa, obs, pjedesc;
  int64_t cant = 0;       // thousandths
  int64_t precio = 0;     // cents
  int64_t preciopub = 0;  // cents
  int64_t importe = 0;    // cents
};

int64_t money_field(const component_support::XmlElement& item, const char* name,
                    const std::string& numart) {
  std::string text = item.Field(name);
  if (text.empty()) return 0;
  auto value = parse_money(text);
  if (!value) throw Refusal(std::string(name) + " no valido en " + numart);
  return *value;
}

NoteLine parse_note_line(const component_support::XmlElement& item) {
  NoteLine line;
  line.numart = item.Field("Numart");
  line.firma = item.Field("Firma");
  line.codigo = item.Field("Codigo");
  line.numartab = item.Field("NumArtAb");
  line.divisa = item.Field("Divisa");
  line.obs = item.Field("Obs");
  line.pjedesc = item.Field("PjeDesc");
  line.precio = money_field(item, "PrecioUnitario", line.numart);
  line.preciopub = money_field(item, "PrecioPub", line.numart);
  // A sale is never paid back through a negative price; a line may be given
  // away (price zero), but every article has a public price.
  if (line.precio < 0) throw Refusal("El precio no puede ser negativo en " + line.numart);
  if (line.preciopub < 0) throw Refusal("El precio publico no puede ser negativo");
  if (!line.numart.empty()) {
    if (line.preciopub == 0) throw Refusal("Precio publico requerido en " + line.numart);
    auto cant = parse_quantity(item.Field("Cantidad"));
    if (!cant || *cant <= 0) throw Refusal("La cantidad debe ser mayor a cero en " + line.numart);
    line.cant = *cant;
  }
  // The discount percentage is kept in hundredths of a percent.
  int64_t descuento = money_field(item, "PjeDesc", line.numart);
  if (descuento < 0 || descuento > 10000) throw Refusal("Descuento no valido en " + line.numart);
  int64_t gross = line.precio * line.cant;  // cents x thousandths
  line.importe = (gross * (10000 - descuento) / 10000 + 500) / 1000;
  return line;
}

void require_row(component_support::Connection& db, const char* sql, const std::string& key,
                 const std::string& what) {
  if (!db.prepare(sql).bind_all(key).step()) throw Refusal("No existe el " + what + " " + key);
}

Answer create_note(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "Nota");
  MovementHeader header{kSaleMovementType,
                        record.Field("Numalm"),
                        context.author(record.Field("Numuser")),
                        record.Field("Numcli"),
                        "",
                        ""};
  std::vector<NoteLine> lines;
  for (const component_support::XmlElement* item : record.children_named("Items"))
    lines.push_back(parse_note_line(*item));
  if (lines.empty()) throw Refusal("La nota no tiene articulos");
  const component_support::XmlElement* cso = record.first_child("Cso");
  std::string numtarj = cso != nullptr ? cso->Field("NumTarj") : std::string();

  auto db = context.company().borrow();
  int64_t numdoc = 0;
  int64_t total = 0;
  std::string fecha = Now();
  component_support::with_write_transaction(*db, [&] {
    require_row(*db, "SELECT 1 FROM clientes WHERE numcli = ?", header.numcli, "cliente");
    require_row(*db, "SELECT 1 FROM vendedores WHERE numvend = ?", record.Field("Numvend"),
                "vendedor");
    require_user(*db, header.numuser);
    // The note's total is the sum of its lines as priced here; no total a
    // caller computed is taken.
    for (const NoteLine& line : lines) total += line.importe;
    db->prepare(
          "INSERT INTO notas (numalm, numest, numcli, numvend, numuser, divisa, tc, fecha, total, "
          "numtarj) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(header.numalm, record.Field("Numest"), header.numcli, record.Field("Numvend"),
                  header.numuser, record.Field("Divisa"), record.Field("TC"), fecha, total, numtarj)
        .run();
    numdoc = db->last_insert_id();
    header.numdoc = std::to_string(numdoc);

    std::vector<MovementLine> stock_lines;
    int renglon = 0;
    for (NoteLine& line : lines) {
      if (!line.numart.empty()) {
        line.numart = require_article(*db, line.numart).numart;
        stock_lines.push_back(MovementLine{line.numart, line.cant, 0, "", "", "", "", "", "", "",
                                           "nota " + header.numdoc, line.obs});
      }
      db->prepare(
            "INSERT INTO notas_items (numdoc, renglon, numart, cant, precio, preciopub, pjedesc, "
            "importe, firma, codigo, numartab, divisa, obs) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind_all(numdoc, ++renglon, line.numart, line.cant, line.precio, line.preciopub,
                    line.pjedesc, line.importe, line.firma, line.codigo, line.numartab, line.divisa,
                    line.obs)
          .run();
    }
    // A note of remarks only moves no stock, but the year must still be open.
    if (stock_lines.empty()) {
      refuse_if_year_frozen(*db, current_year());
    } else {
      post_movement(*db, header, stock_lines, "S");
    }
  });
  return Answer::Text(rows_to_xml({Row{{"numdoc", std::to_string(numdoc)},
                                       {"fecha", fecha},
                                       {"numcli", header.numcli},
                                       {"numalm", header.numalm},
                                       {"renglones", std::to_string(lines.size())},
                                       {"total", format_money(total)},
                                       {"numtarj", numtarj}}}));
}

}  // namespace

void add_sales_handlers(HandlerTable& table) {
  table[ops::kNotasCreate] = {&create_note, kVentas};
}

}  // namespace demo_erp
