// The pharmacy loyalty module: the company's credentials at the loyalty
// service, the log of every exchange with it, loyalty cards and the customers
// they belong to, promotions, and the loyalty data of sales notes.
#include "call.h"
#include "catalog.h"
#include "customers.h"
#include "refusal.h"
#include "values.h"
#include "xml_param.h"

namespace demo_erp {

namespace {

bool HasLoyaltyModule(component_support::Connection& db) {
  return db.Prepare("SELECT 1 FROM nadro_modulo").Step();
}

Answer ModuleCredentials(CallContext& context, const std::string&) {
  auto db = context.company().Borrow();
  auto query =
      db->Prepare("SELECT nadrourlws, nadrousr, nadropsw, idcadena, idsucursal FROM nadro_modulo");
  if (!query.Step()) return Answer::Text("BAD");
  return Answer::Text(RowsToXml({Row{{"nadrourlws", query.Text(0)},
                                     {"nadrousr", query.Text(1)},
                                     {"nadropsw", query.Text(2)},
                                     {"idcadena", query.Text(3)},
                                     {"idsucursal", query.Text(4)}}}));
}

Answer SaveExchangeLog(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "NadroWSLogDBF");
  auto db = context.company().Borrow();
  component_support::WithWriteTransaction(*db, [&] {
    db->Prepare(
          "INSERT INTO nadro_log (fecha, tipo, idsesion, idsucursal, numalm, numaut, numtarj, "
          "keydocum, respws, numuser) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .BindAll(Now(), record.Field("Tipo"), record.Field("IdSesion"), record.Field("IdSucursal"),
                 record.Field("NumAlm"), record.Field("NumAut"), record.Field("NumTarj"),
                 record.Field("KeyDocum"), record.Field("Respws"), record.Field("NumUser"))
        .Run();
  });
  return Answer::Text("OK");
}

void StorePromotions(Company& company, const std::string& answer) {
  auto db = company.Borrow();
  component_support::WithWriteTransaction(*db, [&] {
    db->Prepare("INSERT INTO nadro_promos (fecha, respuesta) VALUES (?, ?)")
        .BindAll(Now(), answer)
        .Run();
  });
}

// The distributor's promotions are the same for every pharmacy of the chain.
// The refresh hands them over on an instance bound to no company, so they go
// to every company with the loyalty module that this process has opened.
Answer StoreSpecialPromotions(CallContext& context, const std::string& answer) {
  if (context.bound()) {
    StorePromotions(context.company(), answer);
    return Answer::Text("OK");
  }
  int stored = 0;
  for (const auto& company : OpenedCompanies()) {
    bool has_module = false;
    {
      auto db = company->Borrow();
      has_module = HasLoyaltyModule(*db);
    }
    if (!has_module) continue;
    StorePromotions(*company, answer);
    ++stored;
  }
  if (stored == 0) throw Refusal("No hay empresa con modulo de lealtad para guardar promociones");
  return Answer::Text("OK");
}

// A card number, or the card of a customer by telephone; nothing when unknown.
Answer FindCard(CallContext& context, const std::string& number) {
  auto db = context.company().Borrow();
  if (number.empty()) return Answer::Nothing();
  auto query = db->Prepare(
      "SELECT tarjeta FROM clientes WHERE tarjeta <> '' AND (tarjeta = ? OR telefono = ?) "
      "ORDER BY tarjeta = ? DESC LIMIT 1");
  if (!query.BindAll(number, number, number).Step()) return Answer::Nothing();
  return Answer::Text(query.Text(0));
}

std::string CustomerOfCard(component_support::Connection& db, const std::string& card) {
  if (card.empty()) return {};
  auto query = db.Prepare("SELECT numcli FROM clientes WHERE tarjeta = ? LIMIT 1");
  return query.BindAll(card).Step() ? query.Text(0) : std::string();
}

Answer CardCustomer(CallContext& context, const std::string& card) {
  auto db = context.company().Borrow();
  std::string numcli = CustomerOfCard(*db, card);
  return Answer::Text(RowsToXml(numcli.empty() ? std::vector<Row>{} : CustomerRows(*db, numcli)));
}

std::string JoinName(const std::string& nombre, const std::string& paterno,
                     const std::string& materno) {
  std::string full = nombre;
  for (const std::string* part : {&paterno, &materno}) {
    if (!part->empty()) full += (full.empty() ? "" : " ") + *part;
  }
  return full;
}

Answer CreateCardCustomer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "ActivateCardUser");
  std::string card = record.Field("NoTarjeta");
  if (card.empty()) throw Refusal("Numero de tarjeta requerido");
  Customer customer;
  customer.nombre = JoinName(record.Field("Nombre"), record.Field("ApellidoPaterno"),
                             record.Field("ApellidoMaterno"));
  customer.telefono = record.Field("Telefono");
  customer.email = record.Field("Email");
  customer.cp = record.Field("CP");
  customer.pais = "MEXICO";
  customer.tarjeta = card;
  auto db = context.company().Borrow();
  std::string numcli;
  component_support::WithWriteTransaction(*db, [&] {
    if (!CustomerOfCard(*db, card).empty())
      throw Refusal("La tarjeta " + card + " ya esta asignada");
    numcli = InsertCustomer(*db, customer);
  });
  return Answer::Text(RowsToXml(CustomerRows(*db, numcli)));
}

// Creates or updates the customer of a card from the patient's data.
Answer UpdateCardCustomer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "UpdatePatient");
  const component_support::XmlElement* patient = record.Child("paciente");
  if (patient == nullptr) throw Refusal("Datos del paciente requeridos");
  std::string card = patient->Field("Membresia");
  if (card.empty()) throw Refusal("Numero de tarjeta requerido");
  Customer customer;
  customer.tarjeta = card;
  customer.nombre = JoinName(patient->Field("Nombre"), patient->Field("ApellidoPaterno"),
                             patient->Field("ApellidoMaterno"));
  customer.calle = patient->Field("Direccion");
  customer.colonia = patient->Field("Colonia");
  customer.cp = patient->Field("CodigoPostal");
  customer.ciudad = patient->Field("Ciudad");
  customer.estado = patient->Field("Estado");
  customer.rfc = patient->Field("Rfc");
  customer.telefono = patient->Field("Telefono");
  if (customer.telefono.empty()) customer.telefono = patient->Field("Celular");
  customer.email = patient->Field("Email");
  customer.pais = "MEXICO";
  auto db = context.company().Borrow();
  std::string numcli;
  component_support::WithWriteTransaction(*db, [&] {
    numcli = CustomerOfCard(*db, card);
    if (numcli.empty()) {
      numcli = InsertCustomer(*db, customer);
      return;
    }
    db->Prepare(
          "UPDATE clientes SET nombre = ?, calle = ?, colonia = ?, cp = ?, ciudad = ?, estado = "
          "?, rfc = ?, telefono = ?, email = ? WHERE numcli = ?")
        .BindAll(customer.nombre, customer.calle, customer.colonia, customer.cp, customer.ciudad,
                 customer.estado, customer.rfc, customer.telefono, customer.email, numcli)
        .Run();
  });
  return Answer::Text(RowsToXml(CustomerRows(*db, numcli)));
}

Answer ArticlePromotions(CallContext& context, const std::string& key) {
  auto db = context.company().Borrow();
  Article article = RequireArticle(*db, key);
  auto query = db->Prepare(
      "SELECT sku, descrip, piezascompra, piezasgratis FROM nadro_promos_art WHERE numart = ? "
      "ORDER BY sku");
  query.BindAll(article.numart);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"numart", article.numart},
                       {"sku", query.Text(0)},
                       {"descrip", query.Text(1)},
                       {"piezascompra", query.Text(2)},
                       {"piezasgratis", query.Text(3)}});
  }
  return Answer::Text(RowsToXml(rows));
}

int64_t WholeNumber(const component_support::XmlElement& entry, const char* name) {
  auto value = ParseScaled(entry.Field(name), 1);
  return value.value_or(0);
}

// Writes the loyalty service's authorisation and benefits onto a sales note.
Answer FillNoteLoyaltyData(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "NadroMovimData");
  std::string numdoc = record.Field("NumDoc");
  auto db = context.company().Borrow();
  component_support::WithWriteTransaction(*db, [&] {
    db->Prepare("UPDATE notas SET numaut = ?, numtarj = ? WHERE numdoc = ?")
        .BindAll(record.Field("NumAut"), record.Field("NumTarj"), numdoc)
        .Run();
    if (db->Changes() == 0) throw Refusal("No existe la nota " + numdoc);
    for (const component_support::XmlElement* bonus : record.Children("Bonus")) {
      db->Prepare(
            "UPDATE notas_items SET pzaspagar = ?, pzasregalo = ?, precpromo = ?, impdescto = ?, "
            "pjedescto = ?, tpd = ? WHERE numdoc = ? AND renglon = (SELECT MIN(renglon) FROM "
            "notas_items WHERE numdoc = ? AND numart = ?)")
          .BindAll(WholeNumber(*bonus, "PzasPagar"), WholeNumber(*bonus, "PzasRegalo"),
                   bonus->Field("PrecPromo"), bonus->Field("ImpDescto"), bonus->Field("PjeDescto"),
                   WholeNumber(*bonus, "TPD"), numdoc, numdoc, bonus->Field("Numart"))
          .Run();
    }
  });
  return Answer::Text("OK");
}

}  // namespace

void AddLoyaltyHandlers(HandlerTable& table) {
  table[ops::kNadroExisteModulo] = &ModuleCredentials;
  table[ops::kNadroGuardarLog] = &SaveExchangeLog;
  table[ops::kNadroActualizarPromos] = &StoreSpecialPromotions;
  table[ops::kNadroGetTarjeta] = &FindCard;
  table[ops::kNadroGetClienteCsoVelt] = &CardCustomer;
  table[ops::kNadroCreateCliCso] = &CreateCardCustomer;
  table[ops::kNadroUpdateCliCso] = &UpdateCardCustomer;
  table[ops::kNadroArtTienePromo] = &ArticlePromotions;
  table[ops::kNadroCSOFillCamposEsp] = &FillNoteLoyaltyData;
}

}  // namespace demo_erp
