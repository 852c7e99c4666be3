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

int64_t MoneyField(const component_support::XmlElement& item, const char* name,
                   const std::string& numart) {
  std::string text = item.Field(name);
  if (text.empty()) return 0;
  auto value = ParseMoney(text);
  if (!value) throw Refusal(std::string(name) + " no valido en " + numart);
  return *value;
}

NoteLine ParseNoteLine(const component_support::XmlElement& item) {
  NoteLine line;
  line.numart = item.Field("Numart");
  line.firma = item.Field("Firma");
  line.codigo = item.Field("Codigo");
  line.numartab = item.Field("NumArtAb");
  line.divisa = item.Field("Divisa");
  line.obs = item.Field("Obs");
  line.pjedesc = item.Field("PjeDesc");
  line.precio = MoneyField(item, "PrecioUnitario", line.numart);
  line.preciopub = MoneyField(item, "PrecioPub", line.numart);
  if (!line.numart.empty()) {
    auto cant = ParseQuantity(item.Field("Cantidad"));
    if (!cant || *cant <= 0) throw Refusal("La cantidad debe ser mayor a cero en " + line.numart);
    line.cant = *cant;
  }
  // The discount percentage is kept in hundredths of a percent.
  int64_t descuento = MoneyField(item, "PjeDesc", line.numart);
  if (descuento < 0 || descuento > 10000) throw Refusal("Descuento no valido en " + line.numart);
  int64_t gross = line.precio * line.cant;  // cents x thousandths
  line.importe = (gross * (10000 - descuento) / 10000 + 500) / 1000;
  return line;
}

void RequireRow(component_support::Connection& db, const char* sql, const std::string& key,
                const std::string& what) {
  if (!db.Prepare(sql).BindAll(key).Step()) throw Refusal("No existe el " + what + " " + key);
}

Answer CreateNote(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "Nota");
  MovementHeader header{kSaleMovementType,
                        record.Field("Numalm"),
                        record.Field("Numuser"),
                        record.Field("Numcli"),
                        "",
                        ""};
  std::vector<NoteLine> lines;
  for (const component_support::XmlElement* item : record.Children("Items"))
    lines.push_back(ParseNoteLine(*item));
  if (lines.empty()) throw Refusal("La nota no tiene articulos");
  const component_support::XmlElement* cso = record.Child("Cso");
  std::string numtarj = cso != nullptr ? cso->Field("NumTarj") : std::string();

  auto db = context.company().Borrow();
  int64_t numdoc = 0;
  int64_t total = 0;
  std::string fecha = Now();
  component_support::WithWriteTransaction(*db, [&] {
    RequireRow(*db, "SELECT 1 FROM clientes WHERE numcli = ?", header.numcli, "cliente");
    RequireRow(*db, "SELECT 1 FROM vendedores WHERE numvend = ?", record.Field("Numvend"),
               "vendedor");
    RequireUser(*db, header.numuser);
    for (const NoteLine& line : lines) total += line.importe;
    db->Prepare(
          "INSERT INTO notas (numalm, numest, numcli, numvend, numuser, divisa, tc, fecha, total, "
          "numtarj) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .BindAll(header.numalm, record.Field("Numest"), header.numcli, record.Field("Numvend"),
                 header.numuser, record.Field("Divisa"), record.Field("TC"), fecha, total, numtarj)
        .Run();
    numdoc = db->LastInsertId();
    header.numdoc = std::to_string(numdoc);

    std::vector<MovementLine> stock_lines;
    int renglon = 0;
    for (NoteLine& line : lines) {
      if (!line.numart.empty()) {
        line.numart = RequireArticle(*db, line.numart).numart;
        stock_lines.push_back(MovementLine{line.numart, line.cant, 0, "", "", "", "", "", "", "",
                                           "nota " + header.numdoc, line.obs});
      }
      db->Prepare(
            "INSERT INTO notas_items (numdoc, renglon, numart, cant, precio, preciopub, pjedesc, "
            "importe, firma, codigo, numartab, divisa, obs) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .BindAll(numdoc, ++renglon, line.numart, line.cant, line.precio, line.preciopub,
                   line.pjedesc, line.importe, line.firma, line.codigo, line.numartab, line.divisa,
                   line.obs)
          .Run();
    }
    // A note of remarks only moves no stock, but the year must still be open.
    if (stock_lines.empty()) {
      RefuseIfYearFrozen(*db, CurrentYear());
    } else {
      PostMovement(*db, header, stock_lines, "S");
    }
  });
  return Answer::Text(RowsToXml({Row{{"numdoc", std::to_string(numdoc)},
                                     {"fecha", fecha},
                                     {"numcli", header.numcli},
                                     {"numalm", header.numalm},
                                     {"renglones", std::to_string(lines.size())},
                                     {"total", FormatMoney(total)},
                                     {"numtarj", numtarj}}}));
}

}  // namespace

void AddSalesHandlers(HandlerTable& table) {
  table[ops::kNotasCreate] = &CreateNote;
}

}  // namespace demo_erp
