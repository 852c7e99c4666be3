// The card and patient routes of the loyalty integration, in-process with
// the scripted component and a fake loyalty service: the exact envelopes
// posted, the component calls and call-log records that follow, the answers
// and the log lines.
#include <gtest/gtest.h>

#include "support/loyalty_routes.h"

namespace velt::testing {
namespace {

// Thirteen-digit card used by most cases; the expected envelopes and log lines repeat its digits
// literally, so changing it means changing those strings too.
constexpr char kCard[] = "5010000000001";
// Route prefix shared by every loyalty route; the expected log lines begin with the same path
// spelled out in full.
constexpr char kApi[] = "/api/v4/especiales/cso/";

// Success body of every route: the result is spliced in unquoted, so the caller passes JSON text.
// For example, ok_reply("null") gives {"result":null,"error":null}, and an object or array passes
// through as written.
std::string ok_reply(const std::string& result) {
  return R"({"result":)" + result + R"(,"error":null})";
}
std::string refusal_reply(const std::string& message) {
  return R"({"result":null,"error":")" + message + R"("})";
}

// GetInfoCard answer with HuboError false and an empty MensajeError; card and nombre are spliced
// unescaped, so they must be plain XML text.
std::string card_answer(const std::string& card, const std::string& nombre = "JOSE") {
  return service_envelope(
      "GetInfoCard", "<HuboError>false</HuboError><MensajeError /><NoTarjeta>" + card +
                         "</NoTarjeta><Estatus>ACTIVA</Estatus><Nombre>" + nombre + "</Nombre>");
}
// The JSON the card route returns for card_answer with the same values. Keys are in alphabetical
// order, HuboError stays the string "false", and the empty MensajeError element becomes "".
std::string card_json(const std::string& card, const std::string& nombre = "JOSE") {
  return R"({"Estatus":"ACTIVA","HuboError":"false","MensajeError":"","NoTarjeta":")" + card +
         R"(","Nombre":")" + nombre + R"("})";
}
// Refusal in the HuboError/MensajeError shape; the message is XML text, so an entity such as &amp;
// reaches the route encoded and the route is expected to decode it.
std::string refusal_answer(const std::string& operation, const std::string& message) {
  return service_envelope(
      operation, "<HuboError>true</HuboError><MensajeError>" + message + "</MensajeError>");
}

// The patient as the service answers it (lower-case children) and the
// record the ERP then receives, from one set of values.
struct Patient {
  // One set of values feeds both the service's answer and the ERP record, so a test changes a
  // field once and both expectations follow; the defaults hold no XML-special characters.
  std::string membresia = kCard, paterno = "HERNANDEZ", materno = "MARTINEZ", nombre = "JOSE",
              direccion = "AV. JUAREZ 10", colonia = "CENTRO", cp = "44100", ciudad = "GUADALAJARA",
              estado = "JALISCO", rfc = "HEMJ800101AB1", curp = "HEMJ800101HJCRRS01", sexo = "M",
              civil = "S", nacimiento = "1980-01-01", telefono = "3375133424",
              celular = "3311111111", email = "jose@example.com";
};

// Children come in the service's lower-case spelling and in a fixed order; values are spliced as
// they are, so a field holding an entity reaches the route still encoded.
std::string patient_answer(const Patient& p) {
  return service_envelope(
      "GetInfoPatient",
      "<HuboError>false</HuboError><MensajeError/><membresia>" + p.membresia +
          "</membresia><apellidopaterno>" + p.paterno + "</apellidopaterno><apellidomaterno>" +
          p.materno + "</apellidomaterno><nombre>" + p.nombre + "</nombre><direccion>" +
          p.direccion + "</direccion><colonia>" + p.colonia + "</colonia><codigopostal>" + p.cp +
          "</codigopostal><ciudad>" + p.ciudad + "</ciudad><estado>" + p.estado + "</estado><rfc>" +
          p.rfc + "</rfc><curp>" + p.curp + "</curp><sexo>" + p.sexo + "</sexo><estadocivil>" +
          p.civil + "</estadocivil><fechanacimiento>" + p.nacimiento +
          "</fechanacimiento><telefono>" + p.telefono + "</telefono><celular>" + p.celular +
          "</celular><email>" + p.email + "</email>");
}

// The patient record the ERP receives to create a card's customer: no
// namespace and no service session, and neither RFC nor CURP.
std::string customer_record(const Patient& p) {
  // Rfc and Curp are written empty whatever p holds, and sesion is empty. Values are spliced raw,
  // so a caller with special characters passes text already escaped once, as the decoded Patient
  // does later.
  return "<UpdatePatient xmlns=\"\"><sesion></sesion><paciente><Membresia>" + p.membresia +
         "</Membresia><ApellidoPaterno>" + p.paterno + "</ApellidoPaterno><ApellidoMaterno>" +
         p.materno + "</ApellidoMaterno><Nombre>" + p.nombre + "</Nombre><Direccion>" +
         p.direccion + "</Direccion><Colonia>" + p.colonia + "</Colonia><CodigoPostal>" + p.cp +
         "</CodigoPostal><Ciudad>" + p.ciudad + "</Ciudad><Estado>" + p.estado +
         "</Estado><Rfc></Rfc><Curp></Curp><Sexo>" + p.sexo + "</Sexo><EstadoCivil>" + p.civil +
         "</EstadoCivil><FechaNacimiento>" + p.nacimiento + "</FechaNacimiento><Telefono>" +
         p.telefono + "</Telefono><Celular>" + p.celular + "</Celular><Email>" + p.email +
         "</Email></paciente></UpdatePatient>";
}

// Builds the JSON array of component answers for a case, in the order the route makes its calls. A
// comma goes before every answer but the first, because out is longer than "[" only after the
// first append: Script({a,b}) gives "[a,b]" and Script({}) gives "[]".
std::string Script(const std::vector<std::string>& answers) {
  std::string out = "[";
  for (const std::string& a : answers) out += (out.size() > 1 ? "," : "") + a;
  return out + "]";
}

// One row from getClienteCsoVelt, meaning the ERP already has the card's customer, so no customer
// is made.
const std::string kCustomerRows = rows_answer(ops::kNadroGetClienteCsoVelt, R"(<c numcli="1"/>)");
// No rows from the same operation: the customer is missing, which sends the card lookup and
// GetClienteFromVelt on to read the patient and create it.
const std::string kNoCustomer = rows_answer(ops::kNadroGetClienteCsoVelt, "");

// Adds nothing; serving, requests, answers and check_all all come from LoyaltyRoutes.
class CsoClientesRoutes : public LoyaltyRoutes {};

// ------------------------------------------------------------- envelopes

TEST_F(CsoClientesRoutes, EachOperationPostsItsEnvelopeByteForByte) {
  // name labels the trace; method and target select the route; body is sent only for POST; action
  // is the SOAPAction suffix; envelope is the exact expected request body.
  struct Case {
    std::string name, method, target, body, action, envelope;
  };
  // The activation body carries "sesion":"ajena", yet the envelope sends SES-1, so the session
  // always comes from the logged-in session. "&" is escaped as &amp;. The update envelope lists
  // every patient field, empty where the body omits one, and takes Membresia from the path.
  const std::vector<Case> cases = {
      {"card", "GET", std::string(kApi) + "GetInfoCard/" + kCard, "", "GetInfoCard",
       request_envelope("  <GetInfoCard xmlns=\"http://tempuri.org/\">\n"
                        "   <Sesion>SES-1</Sesion>\n"
                        "   <NoTarjeta>5010000000001</NoTarjeta>\n"
                        "  </GetInfoCard>")},
      {"patient", "GET", std::string(kApi) + "GetInfoPatient/" + kCard, "", "GetInfoPatient",
       request_envelope("  <GetInfoPatient xmlns=\"http://tempuri.org/\">\n"
                        "   <Sesion>SES-1</Sesion>\n"
                        "   <NoTarjeta>5010000000001</NoTarjeta>\n"
                        "  </GetInfoPatient>")},
      {"statement", "GET", std::string(kApi) + "GetStatementPatientProducts/" + kCard, "",
       "GetStatementPatientProducts",
       request_envelope("  <GetStatementPatientProducts xmlns=\"http://tempuri.org/\">\n"
                        "   <Sesion>SES-1</Sesion>\n"
                        "   <NoTarjeta>5010000000001</NoTarjeta>\n"
                        "  </GetStatementPatientProducts>")},
      {"activation", "POST", std::string(kApi) + "ActivateCardUser",
       R"({"usuario":"CAJA1","notarjeta":"5010000000010","nombre":"ANA & EVA","apellidopaterno":"GARCIA",)"
       R"("apellidomaterno":"LOPEZ","telefono":"3312345678","email":"ana@example.com","sexo":"F",)"
       R"("fechanacimiento":"26-11-2000","cp":"44100","sesion":"ajena"})",
       "ActivateCardUser",
       request_envelope("  <ActivateCardUser xmlns=\"http://tempuri.org/\">\n"
                        "   <Sesion>SES-1</Sesion>\n"
                        "   <Usuario>CAJA1</Usuario>\n"
                        "   <NoTarjeta>5010000000010</NoTarjeta>\n"
                        "   <Nombre>ANA &amp; EVA</Nombre>\n"
                        "   <ApellidoPaterno>GARCIA</ApellidoPaterno>\n"
                        "   <ApellidoMaterno>LOPEZ</ApellidoMaterno>\n"
                        "   <Telefono>3312345678</Telefono>\n"
                        "   <Email>ana@example.com</Email>\n"
                        "   <Sexo>F</Sexo>\n"
                        "   <FechaNacimiento>26-11-2000</FechaNacimiento>\n"
                        "   <CP>44100</CP>\n"
                        "  </ActivateCardUser>")},
      {"update", "POST", std::string(kApi) + "UpdatePatient/" + kCard,
       R"({"paciente":{"nombre":"JOSE","fechanacimiento":"1980-01-01","celular":"33"}})",
       "UpdatePatient",
       request_envelope("  <UpdatePatient xmlns=\"http://tempuri.org/\">\n"
                        "   <sesion>SES-1</sesion>\n"
                        "   <paciente>\n"
                        "    <Membresia>5010000000001</Membresia>\n"
                        "    <ApellidoPaterno></ApellidoPaterno>\n"
                        "    <ApellidoMaterno></ApellidoMaterno>\n"
                        "    <Nombre>JOSE</Nombre>\n"
                        "    <Direccion></Direccion>\n"
                        "    <Colonia></Colonia>\n"
                        "    <CodigoPostal></CodigoPostal>\n"
                        "    <Ciudad></Ciudad>\n"
                        "    <Estado></Estado>\n"
                        "    <Rfc></Rfc>\n"
                        "    <Curp></Curp>\n"
                        "    <Sexo></Sexo>\n"
                        "    <EstadoCivil></EstadoCivil>\n"
                        "    <FechaNacimiento>1980-01-01</FechaNacimiento>\n"
                        "    <Telefono></Telefono>\n"
                        "    <Celular>33</Celular>\n"
                        "    <Email></Email>\n"
                        "   </paciente>\n"
                        "  </UpdatePatient>")},
  };
  // Each case gets a fresh service script and a cleared request list, so cases do not see one
  // another's requests.
  for (const Case& c : cases) {
    // Tags failures with the case name, since all five cases share the same assertions.
    SCOPED_TRACE(c.name);
    // A refusal ends every operation right after its exchange.
    serve({{c.action,
            {200, c.action == "GetStatementPatientProducts"
                      ? service_envelope(c.action, "<Mensaje>no</Mensaje><IsError>true</IsError>")
                      : refusal_answer(c.action, "no")}}});
    // Cleared after serve so that sent holds only this operation's exchange. The statement refusal
    // uses the Mensaje/IsError shape rather than HuboError/MensajeError.
    service_.clear_requests();
    // GET routes carry no body; both kinds authenticate with the fixture's token.
    const Reply r = c.method == "GET" ? get(c.target, token_) : post(c.target, c.body, token_);
    EXPECT_EQ(r.status, 400) << r.body;
    const auto sent = service_requests();
    // Exactly one request: a refusal must stop the route before any follow-up call, such as the
    // card lookup's GetInfoPatient.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // Every operation posts to the one service path; only the SOAPAction header tells the
    // operations apart.
    EXPECT_EQ(sent[0].target, kServicePath);
    EXPECT_EQ(sent[0].header("SOAPAction"), "http://tempuri.org/" + c.action);
    EXPECT_EQ(sent[0].header("Content-Type"), "text/xml; charset=utf-8");
    // Compared byte for byte, including indentation, newlines and escaping, so any change to the
    // envelope layout fails here.
    EXPECT_EQ(sent[0].body, c.envelope);
  }
}

// ----------------------------------------------------------- card lookup

TEST_F(CsoClientesRoutes, CardLookupKeepsTheErpCustomerInStep) {
  // GetInfoCard answer for the path's card, reused by the cases that reach the service with kCard
  // or with the seven-character path.
  const std::string card = card_answer(kCard);
  // The answer when the telephone resolves to card 5010000000007; the reply and the call-log
  // record must carry that card, not the path value.
  const std::string by_phone = card_answer("5010000000007");
  // Default patient; the customer-creation cases expect customer_record(p) built from these same
  // values.
  const Patient p;
  const std::string patient = patient_answer(p);
  // Trailing slash: each case appends its own card or telephone.
  const std::string target = std::string(kApi) + "GetInfoCard/";
  // The order of calls is what matters: the ERP customer check comes after the service answers,
  // the customer is made only when no rows come back, and the call-log record (code "4") is
  // written last. A ten-digit or twelve-digit path is looked up as a telephone through GetTarjeta
  // first. An empty or raised answer there gives the same 400 message and no service request. The
  // seven-character path is six "ñ" (two bytes each in UTF-8) plus "a", thirteen bytes, decoded
  // from percent form and treated as a card. Failing to make the customer only logs a line;
  // failing to check customers gives 500 with an empty body and no record.
  check_all({
      {.name = "a card the ERP knows",
       .target = target + kCard,
       .answers = Script({kCustomerRows}),
       .service = {{"GetInfoCard", {200, card}}},
       .actions = {"GetInfoCard"},
       .reply = ok_reply(card_json(kCard)),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard},
                 {ops::kNadroGuardarLog, call_log_xml("4", kCard, card)}}},
      {.name = "a telephone finds its card first; the card found is sent and logged",
       .target = target + "3327594532",
       .answers =
           Script({exec_answer(ops::kNadroGetTarjeta, R"("text":"5010000000007")"), kCustomerRows}),
       .service = {{"GetInfoCard", {200, by_phone}}},
       .actions = {"GetInfoCard"},
       .reply = ok_reply(card_json("5010000000007")),
       .calls = {{ops::kNadroGetTarjeta, "3327594532"},
                 {ops::kNadroGetClienteCsoVelt, "5010000000007"},
                 {ops::kNadroGuardarLog, call_log_xml("4", "5010000000007", by_phone)}}},
      {.name = "twelve bytes are still a telephone",
       .target = target + "501000000000",
       .answers = Script({exec_answer(ops::kNadroGetTarjeta, R"("empty":true)")}),
       .status = 400,
       .reply = refusal_reply(
           "El número de teléfono no está registrado en el sistem Velt o el número de tarjeta "
           "no es válido"),
       .calls = {{ops::kNadroGetTarjeta, "501000000000"}}},
      {.name = "a telephone the ERP refuses to look up",
       .target = target + "3300000000",
       .answers = Script({RaiseAnswer(ops::kNadroGetTarjeta, "Sin tabla")}),
       .status = 400,
       .reply = refusal_reply(
           "El número de teléfono no está registrado en el sistem Velt o el número de tarjeta "
           "no es válido"),
       .calls = {{ops::kNadroGetTarjeta, "3300000000"}}},
      {.name = "thirteen bytes of seven characters are no telephone",
       .target = target + "%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1a",
       .answers = Script({kCustomerRows}),
       .service = {{"GetInfoCard", {200, card}}},
       .actions = {"GetInfoCard"},
       .reply = ok_reply(card_json(kCard)),
       .calls = {{ops::kNadroGetClienteCsoVelt,
                  "ññññññ"
                  "a"},
                 {ops::kNadroGuardarLog, call_log_xml("4",
                                                      "ññññññ"
                                                      "a",
                                                      card)}}},
      {.name = "the service's refusal: its message, decoded, and nothing else",
       .target = target + kCard,
       .service = {{"GetInfoCard", {200, refusal_answer("GetInfoCard", "Tarjeta &amp; cuenta")}}},
       .actions = {"GetInfoCard"},
       .status = 400,
       .reply = refusal_reply(R"(Tarjeta \u0026 cuenta)")},
      {.name = "a card the ERP lacks: its customer is made from the patient",
       .target = target + kCard,
       .answers = Script({kNoCustomer, rows_answer(ops::kNadroUpdateCliCso, R"(<c numcli="9"/>)")}),
       .service = {{"GetInfoCard", {200, card}}, {"GetInfoPatient", {200, patient}}},
       .actions = {"GetInfoCard", "GetInfoPatient"},
       .reply = ok_reply(card_json(kCard)),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard},
                 {ops::kNadroUpdateCliCso, customer_record(p)},
                 {ops::kNadroGuardarLog, call_log_xml("4", kCard, card)}}},
      {.name = "a customer that cannot be made does not fail the lookup",
       .target = target + kCard,
       .answers = Script({kNoCustomer, RaiseAnswer(ops::kNadroUpdateCliCso, "RFC duplicado")}),
       .service = {{"GetInfoCard", {200, card}}, {"GetInfoPatient", {200, patient}}},
       .actions = {"GetInfoCard", "GetInfoPatient"},
       .reply = ok_reply(card_json(kCard)),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard},
                 {ops::kNadroUpdateCliCso, customer_record(p)},
                 {ops::kNadroGuardarLog, call_log_xml("4", kCard, card)}},
       .logs = {"/api/v4/especiales/cso/GetInfoCard/5010000000001 | Error al llamar a la funcion "
                "AddClienteNadroToVelt en dll: RFC duplicado"}},
      {.name = "nor does a patient the service will not give",
       .target = target + kCard,
       .answers = Script({kNoCustomer}),
       .service = {{"GetInfoCard", {200, card}},
                   {"GetInfoPatient", {200, refusal_answer("GetInfoPatient", "Inactiva")}}},
       .actions = {"GetInfoCard", "GetInfoPatient"},
       .reply = ok_reply(card_json(kCard)),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard},
                 {ops::kNadroGuardarLog, call_log_xml("4", kCard, card)}},
       .logs = {"/api/v4/especiales/cso/GetInfoCard/5010000000001 | Error al llamar a la funcion "
                "AddClienteNadroToVelt en dll: Inactiva"}},
      {.name = "an ERP that cannot check its customers ends the lookup unrecorded",
       .target = target + kCard,
       .answers = Script({RaiseAnswer(ops::kNadroGetClienteCsoVelt, "Base bloqueada")}),
       .service = {{"GetInfoCard", {200, card}}},
       .actions = {"GetInfoCard"},
       .status = 500,
       .reply = "",
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard}},
       .logs = {"/api/v4/especiales/cso/GetInfoCard/5010000000001 | Error al llamar a la funcion "
                "getClienteCsoVelt en dll: Base bloqueada"}},
  });
}

// ------------------------------------------------------------ activation

TEST_F(CsoClientesRoutes, ActivationIsRecordedOnceTheServiceActivated) {
  // Only the fields the route requires and the card; the absent ones become empty elements in the
  // record below.
  const std::string body =
      R"({"usuario":"CAJA1","notarjeta":"5010000000010","nombre":"ANA","fechanacimiento":"2000-11-26"})";
  // The ERP receives the service's request element without envelope or whitespace, with the real
  // SES-1 session, unlike customer_record, whose sesion is empty.
  const std::string record =
      "<ActivateCardUser xmlns=\"http://tempuri.org/\"><Sesion>SES-1</Sesion><Usuario>CAJA1"
      "</Usuario><NoTarjeta>5010000000010</NoTarjeta><Nombre>ANA</Nombre><ApellidoPaterno>"
      "</ApellidoPaterno><ApellidoMaterno></ApellidoMaterno><Telefono></Telefono><Email></Email>"
      "<Sexo></Sexo><FechaNacimiento>2000-11-26</FechaNacimiento><CP></CP></ActivateCardUser>";
  // Accepted answer; the reply is built from its children, with the empty MensajeError becoming
  // "".
  const std::string accepted = service_envelope(
      "ActivateCardUser",
      "<HuboError>false</HuboError><MensajeError/><NoTarjeta>5010000000010</NoTarjeta>"
      "<Estatus>ACTIVA</Estatus>");
  // POST target with no card in the path; the card comes from notarjeta in the body.
  const std::string target = std::string(kApi) + "ActivateCardUser";
  // Each log line starts with the route path and " | ".
  const std::string line = "/api/v4/especiales/cso/ActivateCardUser | ";
  // A missing date of birth is refused with no calls at all. A mistyped field is refused with the
  // JSON binding's own message. Success answers 201 and creates the ERP customer before the
  // call-log record (code "2"). A service refusal logs a line and makes no component call. An ERP
  // refusal after activation still writes the record but answers 400 with the ERP's message.
  check_all({
      {.name = "no date of birth: refused before anything",
       .method = "POST",
       .target = target,
       .body = R"({"notarjeta":"5010000000010","nombre":"ANA"})",
       .status = 400,
       .reply =
           refusal_reply("Fecha de nacimiento requerida - (fechanacimiento) (AAAA-mm-dd ejemplo: "
                         "2000-11-26)")},
      {.name = "a body that is not the record: refused by the binding",
       .method = "POST",
       .target = target,
       .body = R"({"notarjeta":5010000000010})",
       .status = 400,
       .reply = refusal_reply(
           "json: cannot unmarshal number into field ActivateCardUser.notarjeta of type string")},
      {.name = "activated and created",
       .method = "POST",
       .target = target,
       .body = body,
       .answers = Script({rows_answer(ops::kNadroCreateCliCso, R"(<c numcli="25"/>)")}),
       .service = {{"ActivateCardUser", {200, accepted}}},
       .actions = {"ActivateCardUser"},
       .status = 201,
       .reply = ok_reply(R"({"Estatus":"ACTIVA","HuboError":"false","MensajeError":"",)"
                         R"("NoTarjeta":"5010000000010"})"),
       .calls = {{ops::kNadroCreateCliCso, record},
                 {ops::kNadroGuardarLog, call_log_xml("2", "5010000000010", accepted)}}},
      {.name = "refused by the service",
       .method = "POST",
       .target = target,
       .body = body,
       .service = {{"ActivateCardUser",
                    {200, refusal_answer("ActivateCardUser", "La tarjeta ya está activada")}}},
       .actions = {"ActivateCardUser"},
       .status = 400,
       .reply = refusal_reply("La tarjeta ya está activada"),
       .logs = {line + "Error Nadro ActivateCardUser() al llamar al WebService: La tarjeta ya "
                       "está activada"}},
      {.name = "activated but refused by the ERP: the activation is still recorded",
       .method = "POST",
       .target = target,
       .body = body,
       .answers = Script({RaiseAnswer(ops::kNadroCreateCliCso, "La tarjeta ya esta asignada")}),
       .service = {{"ActivateCardUser", {200, accepted}}},
       .actions = {"ActivateCardUser"},
       .status = 400,
       .reply = refusal_reply("La tarjeta ya esta asignada"),
       .calls = {{ops::kNadroCreateCliCso, record},
                 {ops::kNadroGuardarLog, call_log_xml("2", "5010000000010", accepted)}},
       .logs = {line + "Error Nadro ActivateCardUser() al llamar a Activex: La tarjeta ya esta "
                       "asignada"}},
  });
}

// ---------------------------------------------------------------- update

TEST_F(CsoClientesRoutes, PatientUpdateTakesThePathCardUnlessTheBodyGivesOne) {
  // Accepted answer echoing Membresia "M"; the reply below carries that value back, not the card
  // sent.
  const std::string accepted = service_envelope(
      "UpdatePatient", "<HuboError>false</HuboError><MensajeError/><Membresia>M</Membresia>");
  // ERP record expected when the body gives only the date of birth: every other field is empty and
  // only Membresia varies by case.
  auto record = [](const std::string& membresia) {
    return "<UpdatePatient xmlns=\"http://tempuri.org/\"><sesion>SES-1</sesion><paciente>"
           "<Membresia>" +
           membresia +
           "</Membresia><ApellidoPaterno></ApellidoPaterno><ApellidoMaterno></ApellidoMaterno>"
           "<Nombre></Nombre><Direccion></Direccion><Colonia></Colonia><CodigoPostal>"
           "</CodigoPostal><Ciudad></Ciudad><Estado></Estado><Rfc></Rfc><Curp></Curp><Sexo>"
           "</Sexo><EstadoCivil></EstadoCivil><FechaNacimiento>1980-01-01</FechaNacimiento>"
           "<Telefono></Telefono><Celular></Celular><Email></Email></paciente></UpdatePatient>";
  };
  // The path's card is kCard; two cases show when the body overrides it.
  const std::string target = std::string(kApi) + "UpdatePatient/" + kCard;
  // Log prefix for this route, including the path's card even when the body's card is used.
  const std::string line = "/api/v4/especiales/cso/UpdatePatient/5010000000001 | ";
  // Same reply for every accepted case, keys in alphabetical order.
  const std::string answer = ok_reply(R"({"HuboError":"false","Membresia":"M","MensajeError":""})");
  // The component's answer when the ERP write succeeds; the row content does not appear in the
  // reply.
  const std::string written = rows_answer(ops::kNadroUpdateCliCso, R"(<c numcli="1"/>)");
  // Membresia absent or null in the body keeps the path's card; a string replaces it, in both the
  // ERP record and the call-log record (code "3"). A missing date is refused before any call. A
  // service refusal logs and writes nothing. An ERP refusal after the service accepted still
  // writes the record and answers 400.
  check_all({
      {.name = "the path's card",
       .method = "POST",
       .target = target,
       .body = R"({"paciente":{"fechanacimiento":"1980-01-01"}})",
       .answers = Script({written}),
       .service = {{"UpdatePatient", {200, accepted}}},
       .actions = {"UpdatePatient"},
       .status = 201,
       .reply = answer,
       .calls = {{ops::kNadroUpdateCliCso, record(kCard)},
                 {ops::kNadroGuardarLog, call_log_xml("3", kCard, accepted)}}},
      {.name = "a null membership keeps the path's card",
       .method = "POST",
       .target = target,
       .body = R"({"paciente":{"membresia":null,"fechanacimiento":"1980-01-01"}})",
       .answers = Script({written}),
       .service = {{"UpdatePatient", {200, accepted}}},
       .actions = {"UpdatePatient"},
       .status = 201,
       .reply = answer,
       .calls = {{ops::kNadroUpdateCliCso, record(kCard)},
                 {ops::kNadroGuardarLog, call_log_xml("3", kCard, accepted)}}},
      {.name = "the body's card replaces it",
       .method = "POST",
       .target = target,
       .body = R"({"paciente":{"membresia":"5010000000002","fechanacimiento":"1980-01-01"}})",
       .answers = Script({written}),
       .service = {{"UpdatePatient", {200, accepted}}},
       .actions = {"UpdatePatient"},
       .status = 201,
       .reply = answer,
       .calls = {{ops::kNadroUpdateCliCso, record("5010000000002")},
                 {ops::kNadroGuardarLog, call_log_xml("3", "5010000000002", accepted)}}},
      {.name = "no date of birth",
       .method = "POST",
       .target = target,
       .body = R"({"paciente":{"nombre":"JOSE"}})",
       .status = 400,
       .reply =
           refusal_reply("Fecha de nacimiento requerida - (fechanacimiento) (AAAA-mm-dd ejemplo: "
                         "2000-11-26)")},
      {.name = "refused by the service",
       .method = "POST",
       .target = target,
       .body = R"({"paciente":{"fechanacimiento":"1980-01-01"}})",
       .service = {{"UpdatePatient",
                    {200, refusal_answer("UpdatePatient", "La tarjeta no está activada")}}},
       .actions = {"UpdatePatient"},
       .status = 400,
       .reply = refusal_reply("La tarjeta no está activada"),
       .logs = {line + "Error Nadro UpdatePatient() al llamar al WebService: La tarjeta no está "
                       "activada"}},
      {.name = "kept by the service, refused by the ERP: still recorded",
       .method = "POST",
       .target = target,
       .body = R"({"paciente":{"fechanacimiento":"1980-01-01"}})",
       .answers = Script({RaiseAnswer(ops::kNadroUpdateCliCso, "Cliente bloqueado")}),
       .service = {{"UpdatePatient", {200, accepted}}},
       .actions = {"UpdatePatient"},
       .status = 400,
       .reply = refusal_reply("Cliente bloqueado"),
       .calls = {{ops::kNadroUpdateCliCso, record(kCard)},
                 {ops::kNadroGuardarLog, call_log_xml("3", kCard, accepted)}},
       .logs = {line + "Error Nadro UpdatePatient() al llamar a Activex: Cliente bloqueado"}},
  });
}

// ------------------------------------------------- patient and customer

TEST_F(CsoClientesRoutes, PatientIsReadWithoutRecordAndCustomerComesFromTheErpFirst) {
  // Patient fields carrying XML entities, to show how the text is decoded for the reply and
  // escaped again for the ERP.
  Patient p;
  // In the service's XML this is the text "JOSE & JUAN".
  p.nombre = "JOSE &amp; JUAN";
  // Decodes to "CALLE <5> #10": &lt; and &gt; are named entities and &#35; is a numeric one.
  p.direccion = "CALLE &lt;5&gt; &#35;10";
  const std::string patient = patient_answer(p);
  // The fields the ERP record should hold after decoding and escaping once more; every other field
  // matches p.
  Patient decoded = p;
  decoded.nombre = "JOSE &amp; JUAN";  // the ERP record escapes the decoded text once
  // "<" and ">" are escaped back, while "#" needs no escaping and stays literal; so the record
  // differs from the raw answer only in this field.
  decoded.direccion = "CALLE &lt;5&gt; #10";
  const std::string patient_json =
      R"({"HuboError":"false","MensajeError":"","apellidomaterno":"MARTINEZ",)"
      R"("apellidopaterno":"HERNANDEZ","celular":"3311111111","ciudad":"GUADALAJARA",)"
      R"("codigopostal":"44100","colonia":"CENTRO","curp":"HEMJ800101HJCRRS01",)"
      R"("direccion":"CALLE \u003c5\u003e #10","email":"jose@example.com","estado":"JALISCO",)"
      R"("estadocivil":"S","fechanacimiento":"1980-01-01","membresia":"5010000000001",)"
      R"("nombre":"JOSE \u0026 JUAN","rfc":"HEMJ800101AB1","sexo":"M","telefono":"3375133424"})";
  // Route that reads the ERP customer first and goes to the service only when it is missing.
  const std::string cliente = std::string(kApi) + "GetClienteFromVelt/" + kCard;
  // GetInfoPatient makes no component call and writes no record or log line, even on refusal.
  // GetClienteFromVelt returns the ERP rows as a JSON array without asking the service. With no
  // customer it reads the patient, creates the customer, and replies with the row of that creation
  // (numcli 26). A refusal or an ERP error answers 400 with its message. Only the failed lookup
  // writes a log line, and that line holds a tab.
  check_all({
      {.name = "the patient, decoded; nothing recorded",
       .target = std::string(kApi) + "GetInfoPatient/" + kCard,
       .service = {{"GetInfoPatient", {200, patient}}},
       .actions = {"GetInfoPatient"},
       .reply = ok_reply(patient_json)},
      {.name = "a refusal writes no line",
       .target = std::string(kApi) + "GetInfoPatient/" + kCard,
       .service = {{"GetInfoPatient", {200, refusal_answer("GetInfoPatient", "No existe")}}},
       .actions = {"GetInfoPatient"},
       .status = 400,
       .reply = refusal_reply("No existe")},
      {.name = "the ERP's customer, without asking the service",
       .target = cliente,
       .answers = Script({kCustomerRows}),
       .reply = ok_reply(R"([{"numcli":"1"}])"),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard}}},
      {.name = "no customer yet: made from the patient, texts escaped once",
       .target = cliente,
       .answers =
           Script({kNoCustomer, rows_answer(ops::kNadroUpdateCliCso, R"(<c numcli="26"/>)")}),
       .service = {{"GetInfoPatient", {200, patient}}},
       .actions = {"GetInfoPatient"},
       .reply = ok_reply(R"([{"numcli":"26"}])"),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard},
                 {ops::kNadroUpdateCliCso, customer_record(decoded)}}},
      {.name = "no customer and a patient the service will not give",
       .target = cliente,
       .answers = Script({kNoCustomer}),
       .service = {{"GetInfoPatient", {200, refusal_answer("GetInfoPatient", "Inactiva")}}},
       .actions = {"GetInfoPatient"},
       .status = 400,
       .reply = refusal_reply("Inactiva"),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard}}},
      {.name = "no customer and an ERP that will not make one",
       .target = cliente,
       .answers = Script({kNoCustomer, RaiseAnswer(ops::kNadroUpdateCliCso, "Sin permiso")}),
       .service = {{"GetInfoPatient", {200, patient}}},
       .actions = {"GetInfoPatient"},
       .status = 400,
       .reply = refusal_reply("Sin permiso"),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard},
                 {ops::kNadroUpdateCliCso, customer_record(decoded)}}},
      {.name = "an ERP that cannot look: its error, and the line with the tab",
       .target = cliente,
       .answers = Script({RaiseAnswer(ops::kNadroGetClienteCsoVelt, "Base bloqueada")}),
       .status = 400,
       .reply = refusal_reply("Base bloqueada"),
       .calls = {{ops::kNadroGetClienteCsoVelt, kCard}},
       .logs = {"/api/v4/especiales/cso/GetClienteFromVelt/5010000000001 | Error Nadro "
                "\tgetClienteFromVelt() al llamar a Activex: Base bloqueada"}},
  });
}

// The patient answer holds membresia alone, so customer creation must fail as an unexpected answer
// rather than write a partial record.
TEST_F(CsoClientesRoutes, APatientAnswerWithoutItsFieldsMakesNoCustomer) {
  // The customer is made only from a whole patient: a missing field is an
  // answer of no known shape.
  const std::string partial = service_envelope(
      "GetInfoPatient", "<HuboError>false</HuboError><MensajeError/><membresia>X</membresia>");
  // Answers 500 with a generic message instead of the service's text. The log names
  // apellidopaterno, the child that follows membresia in a whole answer. No UpdateCliCso call is
  // made.
  check({.name = "missing fields",
         .target = std::string(kApi) + "GetClienteFromVelt/" + kCard,
         .answers = Script({kNoCustomer}),
         .service = {{"GetInfoPatient", {200, partial}}},
         .actions = {"GetInfoPatient"},
         .status = 500,
         .reply = refusal_reply("El servicio de lealtad Nadro respondió en una forma inesperada"),
         .calls = {{ops::kNadroGetClienteCsoVelt, kCard}},
         .logs = {"Soap.CallWsNadro() Error en la respuesta: sin texto en \"apellidopaterno\""}});
}

// ------------------------------------------------------------- statement

TEST_F(CsoClientesRoutes, StatementListsThePurchasesInOrder) {
  // Two purchases differing only in Codigo, so the reply's order can be checked; Farmacia carries
  // an entity to check decoding.
  const std::string detalle = [] {
    std::string d;
    for (const char* codigo : {"7502000000019", "7502000000026"}) {
      d += std::string(
               "<DetalleCompras><Fecha>2024-03-10</Fecha><Farmacia>SAN RAFAEL &amp; CIA"
               "</Farmacia><Codigo>") +
           codigo +
           "</Codigo><Presentacion>120ML</Presentacion><PiezasCompradas>2</PiezasCompradas>"
           "<ObsequiosEntregados>1</ObsequiosEntregados><ObsequiosPendientes>0"
           "</ObsequiosPendientes><DescuentosMonto>0</DescuentosMonto><DescuentosPorcentaje>10"
           "</DescuentosPorcentaje><Programa>DEMO</Programa></DetalleCompras>";
    }
    return d;
  }();
  // Answer with purchases: HayDetalles true and IsError false.
  const std::string with = service_envelope(
      "GetStatementPatientProducts",
      "<HayDetalles>true</HayDetalles><Mensaje/><IsError>false</IsError><Detalles>" + detalle +
          "</Detalles>");
  // No purchases but no error: Mensaje carries text while IsError stays false.
  const std::string without = service_envelope(
      "GetStatementPatientProducts",
      "<HayDetalles>false</HayDetalles><Mensaje>Sin compras</Mensaje><IsError>false</IsError>"
      "<Detalles/>");
  // IsError true: the route must answer with Mensaje as a refusal.
  const std::string refused =
      service_envelope("GetStatementPatientProducts",
                       "<HayDetalles>false</HayDetalles><Mensaje>La tarjeta no existe</Mensaje>"
                       "<IsError>true</IsError><Detalles/>");
  auto row = [](const char* codigo) {
    return std::string(R"({"Fecha":"2024-03-10","Farmacia":"SAN RAFAEL \u0026 CIA","Codigo":")") +
           codigo +
           R"(","Presentacion":"120ML","PiezasCompradas":"2","ObsequiosEntregados":"1",)"
           R"("ObsequiosPendientes":"0","DescuentosMonto":"0","DescuentosPorcentaje":"10",)"
           R"("Programa":"DEMO"})";
  };
  // Statement route for the default card.
  const std::string target = std::string(kApi) + "GetStatementPatientProducts/" + kCard;
  // Purchases come back in answer order, and the call-log record has code "7". An empty statement
  // replies with a null result yet is still recorded. IsError true answers 400 with no record.
  check_all({
      {.name = "two purchases",
       .target = target,
       .service = {{"GetStatementPatientProducts", {200, with}}},
       .actions = {"GetStatementPatientProducts"},
       .reply = ok_reply("[" + row("7502000000019") + "," + row("7502000000026") + "]"),
       .calls = {{ops::kNadroGuardarLog, call_log_xml("7", kCard, with)}}},
      {.name = "none: null, still recorded",
       .target = target,
       .service = {{"GetStatementPatientProducts", {200, without}}},
       .actions = {"GetStatementPatientProducts"},
       .reply = ok_reply("null"),
       .calls = {{ops::kNadroGuardarLog, call_log_xml("7", kCard, without)}}},
      {.name = "the statement's own failure",
       .target = target,
       .service = {{"GetStatementPatientProducts", {200, refused}}},
       .actions = {"GetStatementPatientProducts"},
       .status = 400,
       .reply = refusal_reply("La tarjeta no existe")},
  });
}

// ------------------------------------------------------------------ access

TEST_F(CsoClientesRoutes, ASessionWithoutTheModuleReachesNothing) {
  // A session logged in without the loyalty module.
  const std::string plain = log_in();
  // Every route under the prefix, promotion routes included, must refuse this session.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "GetInfoPatient/1"},
                                                        {"GET", "GetClienteFromVelt/1"},
                                                        {"GET", "GetInfoCard/1"},
                                                        {"GET", "GetStatementPatientProducts/1"},
                                                        {"POST", "ActivateCardUser"},
                                                        {"POST", "UpdatePatient/1"},
                                                        {"GET", "GetInfoPromocionProduct/1"},
                                                        {"GET", "promo/1"},
                                                        {"POST", "GetBonusProductList"}}) {
    SCOPED_TRACE(path);
    // So that the empty check below sees only this route's requests.
    service_.clear_requests();
    // POST routes get "{}": the module check must refuse before the body is read.
    const Reply r = method == "GET" ? get(std::string(kApi) + path, plain)
                                    : post(std::string(kApi) + path, "{}", plain);
    // 401 with the same message on every route.
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, refusal_reply("No es posible el acceso a este Módulo."));
    // Neither the component nor the service is reached, so the module check runs before any other
    // step.
    EXPECT_TRUE(recorded_calls().empty());
    EXPECT_TRUE(service_requests().empty());
  }
}

}  // namespace
}  // namespace velt::testing
