// The walk-in customer route: its checks in their order, the default kind,
// the record sent to the component and the log line of a failure.
#include <gtest/gtest.h>

#include "support/route_cases.h"

namespace velt::testing {
namespace {

// Every case in this file posts to this one path.
constexpr char kTarget[] = "/api/v4/ventas/clienteseventuales";

// The values the route must place in the record; every other element is sent empty.
struct Fields {
  std::string tipo, nombre, apellidos, rfc, idregimen;
  bool sat = false;
};

// Element order is fixed; values go in unescaped, so callers pass "A&amp;B", and the flag becomes
// the literal true or false.
std::string eventual_xml(const Fields& f) {
  return "<ClienteEventual><NumCliEv></NumCliEv><TipoPE>" + f.tipo + "</TipoPE><Nombre>" +
         f.nombre + "</Nombre><Apellidos>" + f.apellidos +
         "</Apellidos><Telefono></Telefono><Telefono2></Telefono2><Email></Email>"
         "<Contacto></Contacto><Rfc>" +
         f.rfc + "</Rfc><IdRegimen>" + f.idregimen + "</IdRegimen><SATApeNom>" +
         (f.sat ? "true" : "false") +
         "</SATApeNom><Calle></Calle><NumExt></NumExt><Colonia></Colonia><Ciudad></Ciudad>"
         "<Estado></Estado><Cp></Cp></ClienteEventual>";
}

std::string refused(const std::string& message) {
  return R"({"result":null,"error":")" + message + R"("})";
}

// A refused POST expects 400 and scripts no answer, so any component call would fail the case.
RouteTableCase refuses(std::string name, std::string body, const std::string& message) {
  return {.name = std::move(name),
          .method = "POST",
          .target = kTarget,
          .body = std::move(body),
          .status = 400,
          .reply = refused(message)};
}

// Scripts one row and expects 201, that row as JSON, and exactly the record built from the given
// fields.
RouteTableCase creates(std::string name, std::string body, const Fields& sent) {
  return {
      .name = std::move(name),
      .method = "POST",
      .target = kTarget,
      .body = std::move(body),
      .answers = "[" + rows_answer(ops::kEventualesCreate, R"(<e numcliev="3" tipope="P"/>)") + "]",
      .status = 201,
      .reply = R"({"result":[{"numcliev":"3","tipope":"P"}],"error":null})",
      .call = Exec3Call{ops::kEventualesCreate, eventual_xml(sent)}};
}

class EventualesRoute : public RouteTableFixture {};

// The case order shows the precedence: the name first, then the surname rule for kind "P" (also
// used when the kind is missing) or "E", and only then the RFC needing a regime; only exact "P"
// and "E" carry a surname rule.
TEST_F(EventualesRoute, ChecksInOrderThenCreates) {
  const std::string nombre = "Nombre de Cliente requerido - (nombre)";
  const std::string persona = "Si es una persona son requeridos los apellidos - (apellidos)";
  const std::string empresa = "Si es una Empresa no son requeridos los apellidos - (apellidos)";
  const std::string regimen =
      "Regimen fiscal de Cliente requerido cuando se envía RFC - (idregimen)";
  // The token comes from a fresh login, since this fixture keeps none.
  check_all(
      {
          refuses("an empty name comes before every other rule",
                  R"({"tipoPE":"E","apellidos":"X","rfc":"R"})", nombre),
          refuses("no kind is a person, who needs surnames", R"({"nombre":"ANA"})", persona),
          refuses("a person without surnames", R"({"nombre":"ANA","tipoPE":"P","apellidos":""})",
                  persona),
          refuses("a company with surnames", R"({"nombre":"ACME","tipoPE":"E","apellidos":"X"})",
                  empresa),
          refuses("the surname rules come before the tax regime", R"({"nombre":"ANA","rfc":"R"})",
                  persona),
          refuses("an RFC without a tax regime",
                  R"({"nombre":"ANA","apellidos":"LOPEZ","rfc":"LOPA800101"})", regimen),
          creates("a person with surnames; the default kind is sent",
                  R"({"nombre":"ANA","apellidos":"LOPEZ"})", {"P", "ANA", "LOPEZ", "", ""}),
          creates("a company without surnames", R"({"nombre":"ACME","tipoPE":"E"})",
                  {"E", "ACME", "", "", ""}),
          creates("a lower-case kind has no surname rule and is sent as it is",
                  R"({"nombre":"ANA","tipoPE":"p"})", {"p", "ANA", "", "", ""}),
          creates("a longer kind has no surname rule", R"({"nombre":"ANA","tipoPE":"PE"})",
                  {"PE", "ANA", "", "", ""}),
          creates("a tax regime without an RFC",
                  R"({"nombre":"ACME","tipoPE":"E","idregimen":"601","SATApeNom":true})",
                  {"E", "ACME", "", "", "601", true}),
          creates("an RFC with its tax regime",
                  R"({"nombre":"A&B","tipoPE":"E","rfc":"R","idregimen":"601"})",
                  {"E", "A&amp;B", "", "R", "601"}),
          refuses(
              "a flag that is not a boolean does not bind", R"({"nombre":"ACME","SATApeNom":"si"})",
              "json: cannot unmarshal string into field ClienteEventual.SATApeNom of type bool"),
          refuses("an empty body", "", "EOF"),
      },
      log_in());
}

// The single POST path is rejected without a token.
TEST_F(EventualesRoute, NeedsAToken) {
  check_need_token({{"POST", kTarget}});
}

}  // namespace
}  // namespace velt::testing
