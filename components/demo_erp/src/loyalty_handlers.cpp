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

bool has_loyalty_module(component_support::Connection& db) {
  return db.prepare("SELECT 1 FROM nadro_modulo").step();
}

Answer module_credentials(CallContext& context, const std::string&) {
  auto db = context.company().borrow();
  auto query =
      db->prepare("SELECT nadrourlws, nadrousr, nadropsw, idcadena, idsucursal FROM nadro_modulo");
  if (!query.step()) return Answer::Text("BAD");
  return Answer::Text(rows_to_xml({Row{{"nadrourlws", query.Text(0)},
                                       {"nadrousr", query.Text(1)},
                                       {"nadropsw", query.Text(2)},
                                       {"idcadena", query.Text(3)},
                                       {"idsucursal", query.Text(4)}}}));
}

Answer save_exchange_log(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "NadroWSLogDBF");
  auto db = context.company().borrow();
  component_support::with_write_transaction(*db, [&] {
    db->prepare(
          "INSERT INTO nadro_log (fecha, tipo, idsesion, idsucursal, numalm, numaut, numtarj, "
          "keydocum, respws, numuser) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(Now(), record.Field("Tipo"), record.Field("IdSesion"), record.Field("IdSucursal"),
                  record.Field("NumAlm"), record.Field("NumAut"), record.Field("NumTarj"),
                  record.Field("KeyDocum"), record.Field("Respws"), record.Field("NumUser"))
        .run();
  });
  return Answer::Text("OK");
}

void store_promotions(Company& company, const std::string& answer) {
  auto db = company.borrow();
  component_support::with_write_transaction(*db, [&] {
    db->prepare("INSERT INTO nadro_promos (fecha, respuesta) VALUES (?, ?)")
        .bind_all(Now(), answer)
        .run();
  });
}

// The distributor's promotions are the same for every pharmacy of the chain.
// The refresh hands them over on an instance bound to no company, so they go
// to every company with the loyalty module that this process has opened.
Answer store_special_promotions(CallContext& context, const std::string& answer) {
  if (context.bound()) {
    store_promotions(context.company(), answer);
    return Answer::Text("OK");
  }
  int stored = 0;
  for (const auto& company : opened_companies()) {
    bool has_module = false;
    {
      auto db = company->borrow();
      has_module = has_loyalty_module(*db);
    }
    if (!has_module) continue;
    store_promotions(*company, answer);
    ++stored;
  }
  if (stored == 0) throw Refusal("No hay empresa con modulo de lealtad para guardar promociones");
  return Answer::Text("OK");
}

// A card number, or the card of a customer by telephone; nothing when unknown.
Answer find_card(CallContext& context, const std::string& number) {
  auto db = context.company().borrow();
  if (number.empty()) return Answer::nothing();
  auto query = db->prepare(
      "SELECT tarjeta FROM clientes WHERE tarjeta <> '' AND (tarjeta = ? OR telefono = ?) "
      "ORDER BY tarjeta = ? DESC LIMIT 1");
  if (!query.bind_all(number, number, number).step()) return Answer::nothing();
  return Answer::Text(query.Text(0));
}

std::string customer_of_card(component_support::Connection& db, const std::string& card) {
  if (card.empty()) return {};
  auto query = db.prepare("SELECT numcli FROM clientes WHERE tarjeta = ? LIMIT 1");
  return query.bind_all(card).step() ? query.Text(0) : std::string();
}

Answer card_customer(CallContext& context, const std::string& card) {
  auto db = context.company().borrow();
  std::string numcli = customer_of_card(*db, card);
  return Answer::Text(
      rows_to_xml(numcli.empty() ? std::vector<Row>{} : customer_rows(*db, numcli)));
}

std::string join_name(const std::string& nombre, const std::string& paterno,
                      const std::string& materno) {
  std::string full = nombre;
  for (const std::string* part : {&paterno, &materno}) {
    if (!part->empty()) full += (full.empty() ? "" : " ") + *part;
  }
  return full;
}

Answer create_card_customer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "ActivateCardUser");
  std::string card = record.Field("NoTarjeta");
  if (card.empty()) throw Refusal("Numero de tarjeta requerido");
  Customer customer;
  customer.nombre = join_name(record.Field("Nombre"), record.Field("ApellidoPaterno"),
                              record.Field("ApellidoMaterno"));
  customer.telefono = record.Field("Telefono");
  customer.email = record.Field("Email");
  customer.cp = record.Field("CP");
  customer.pais = "MEXICO";
  customer.tarjeta = card;
  auto db = context.company().borrow();
  std::string numcli;
  component_support::with_write_transaction(*db, [&] {
    if (!customer_of_card(*db, card).empty())
      throw Refusal("La tarjeta " + card + " ya esta asignada");
    numcli = insert_customer(*db, customer);
  });
  return Answer::Text(rows_to_xml(customer_rows(*db, numcli)));
}

// Creates or updates the customer of a card from the patient's data.
Answer update_card_customer(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "UpdatePatient");
  const component_support::XmlElement* patient = record.first_child("paciente");
  if (patient == nullptr) throw Refusal("Datos del paciente requeridos");
  std::string card = patient->Field("Membresia");
  if (card.empty()) throw Refusal("Numero de tarjeta requerido");
  Customer customer;
  customer.tarjeta = card;
  customer.nombre = join_name(patient->Field("Nombre"), patient->Field("ApellidoPaterno"),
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
  auto db = context.company().borrow();
  std::string numcli;
  component_support::with_write_transaction(*db, [&] {
    numcli = customer_of_card(*db, card);
    if (numcli.empty()) {
      numcli = insert_customer(*db, customer);
      return;
    }
    db->prepare(
          "UPDATE clientes SET nombre = ?, calle = ?, colonia = ?, cp = ?, ciudad = ?, estado = "
          "?, rfc = ?, telefono = ?, email = ? WHERE numcli = ?")
        .bind_all(customer.nombre, customer.calle, customer.colonia, customer.cp, customer.ciudad,
                  customer.estado, customer.rfc, customer.telefono, customer.email, numcli)
        .run();
  });
  return Answer::Text(rows_to_xml(customer_rows(*db, numcli)));
}

Answer article_promotions(CallContext& context, const std::string& key) {
  auto db = context.company().borrow();
  Article article = require_article(*db, key);
  auto query = db->prepare(
      "SELECT sku, descrip, piezascompra, piezasgratis FROM nadro_promos_art WHERE numart = ? "
      "ORDER BY sku");
  query.bind_all(article.numart);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numart", article.numart},
                       {"sku", query.Text(0)},
                       {"descrip", query.Text(1)},
                       {"piezascompra", query.Text(2)},
                       {"piezasgratis", query.Text(3)}});
  }
  return Answer::Text(rows_to_xml(rows));
}

int64_t pieces(const component_support::XmlElement& entry, const char* name) {
  int64_t value = parse_scaled(entry.Field(name), 1).value_or(0);
  if (value < 0)
    throw Refusal(std::string(name) + " no puede ser negativo en " + entry.Field("Numart"));
  return value;
}

// Writes the loyalty service's authorisation and benefits onto a sales note.
Answer fill_note_loyalty_data(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "NadroMovimData");
  std::string numdoc = record.Field("NumDoc");
  auto db = context.company().borrow();
  component_support::with_write_transaction(*db, [&] {
    db->prepare("UPDATE notas SET numaut = ?, numtarj = ? WHERE numdoc = ?")
        .bind_all(record.Field("NumAut"), record.Field("NumTarj"), numdoc)
        .run();
    if (db->changes() == 0) throw Refusal("No existe la nota " + numdoc);
    for (const component_support::XmlElement* bonus : record.children_named("Bonus")) {
      db->prepare(
            "UPDATE notas_items SET pzaspagar = ?, pzasregalo = ?, precpromo = ?, impdescto = ?, "
            "pjedescto = ?, tpd = ? WHERE numdoc = ? AND renglon = (SELECT MIN(renglon) FROM "
            "notas_items WHERE numdoc = ? AND numart = ?)")
          .bind_all(pieces(*bonus, "PzasPagar"), pieces(*bonus, "PzasRegalo"),
                    bonus->Field("PrecPromo"), bonus->Field("ImpDescto"), bonus->Field("PjeDescto"),
                    parse_scaled(bonus->Field("TPD"), 1).value_or(0), numdoc, numdoc,
                    bonus->Field("Numart"))
          .run();
    }
  });
  return Answer::Text("OK");
}

}  // namespace

void add_loyalty_handlers(HandlerTable& table) {
  table[ops::kNadroExisteModulo] = {&module_credentials, kNoPermission};
  table[ops::kNadroGuardarLog] = {&save_exchange_log, kNoPermission};
  table[ops::kNadroActualizarPromos] = {&store_special_promotions, kNoPermission};
  table[ops::kNadroGetTarjeta] = {&find_card, kClientes};
  table[ops::kNadroGetClienteCsoVelt] = {&card_customer, kClientes};
  table[ops::kNadroCreateCliCso] = {&create_card_customer, kClientes};
  table[ops::kNadroUpdateCliCso] = {&update_card_customer, kClientes};
  table[ops::kNadroArtTienePromo] = {&article_promotions, kPrecios};
  table[ops::kNadroCSOFillCamposEsp] = {&fill_note_loyalty_data, kVentas};
}

}  // namespace demo_erp
