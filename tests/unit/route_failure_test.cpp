// The failure path the route kit gives every route that calls the
// component, tested once over the real route table: for each route that
// names an operation, the component raises an exception for that operation,
// and the route answers 400 with the ERP's text in the envelope and writes
// one log line under the name by which the server's log knows the
// operation. A new route that calls the component is covered here as soon as
// the table below says how its log names the operation (the test fails until
// it does).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/routekit/route_doc.h"
#include "platform/velt_operations.h"
#include "support/route_cases.h"

namespace velt::testing {
namespace {

// What a route that calls an operation needs to reach the component, and
// how its log line names the operation (these prefixes are what the logs
// have always said, so log readers depend on them).
struct Reaching {
  std::string log_prefix;
  std::string query{};      // keys that pass the route's validation
  std::string body = "{}";  // a body that passes it
};

const std::map<ops::Operation, Reaching>& routes_reach() {
  static const std::map<ops::Operation, Reaching> reach = {
      {ops::kAuthGetEmpresas, {"Error auth.getEmpresas(): "}},
      {ops::kArtsList, {"Error Articulos.List(): "}},
      {ops::kArtsGet, {"Error Articulos.Read(): "}},
      {ops::kArtsGetExistenciaArtAlmacenes, {"Error Articulos.GetExistenciasAlm(): "}},
      {ops::kHistPrecList, {"Error HistorialPrecios.List(): "}},
      {ops::kMovimientosListConcinv, {"Error Movimientos.ListTipos(): "}},
      {ops::kMovimientosListMinvXart, {"Error Movimientos.List(): "}},
      {ops::kMovimientosCreateEntrada,
       {"Error Movimientos.CreateEntrada(): ", "",
        R"({"numalm":"1","numuser":"1","tipodoc":"EC"})"}},
      {ops::kMovimientosCreateSalida,
       {"Error Movimientos.CreateSalida(): ", "",
        R"({"numalm":"1","numuser":"1","tipodoc":"SA"})"}},
      {ops::kTomainvV1ListDocs, {"Error TomaInv_v1.ListDocs(): "}},
      {ops::kTomainvV1Get, {"Error TomaInv_v1.Get(): "}},
      {ops::kTomainvV1Create,
       {"Error TomaInv_v1.Create(): ", "", R"({"numdoc":"D","items":[{"numart":"A","cant":1}]})"}},
      {ops::kTomainvV1Update, {"Error TomaInv_v1.Update(): "}},
      {ops::kTomaInvV2Get, {"Error TomaInv_v2.Get(): "}},
      {ops::kTomaInvV2Create,
       {"Error TomaInv_v2.Create(): ", "", R"({"numart":"A1","cantidad":1,"numuser":"1"})"}},
      // No separator between the name and the text: as it always was.
      {ops::kCongelarDocumMovim, {"Error Congelar.DocumMovim"}},
      {ops::kClientesList, {"Error Clientes.List(): "}},
      {ops::kClientesListAll, {"Error Clientes.ListTodos(): "}},
      {ops::kClientesGet, {"Error Clientes.Read(): "}},
      {ops::kClientesCreate, {"Error Clientes.Create(): ", "", R"({"nombre":"ANA"})"}},
      {ops::kEventualesCreate,
       {"Error clientesEventuales.Create(): ", "", R"({"nombre":"ACME","tipoPE":"E"})"}},
      {ops::kCalcularpreciosCalcular, {"Error CalcularPrecios.Calcular(): ", "numart=FE1"}},
      {ops::kProveedoresList, {"Error proveedores.List(): "}},
      {ops::kNadroArtTienePromo, {"Error CSO Articulos.ArtTienePromo(): "}},
  };
  return reach;
}

std::string name_of(const ops::Operation& op) {
  return std::string(op.clase) + "." + std::string(op.method);
}

bool in_catalog(const ops::Operation& op) {
  for (const ops::Operation& known : ops::kAllOperations) {
    if (known == op) return true;
  }
  return false;
}

class RouteFailure : public RouteTableFixture {};

TEST_F(RouteFailure, EveryComponentRouteAnswersTheErpsTextAndLogsItUnderItsOperation) {
  // The loyalty module too, for the loyalty routes.
  const std::string token = log_in("farmacia");
  std::set<ops::Operation> reached;
  for (const net::RouteInfo& r : route_table().routes()) {
    const auto* doc = dynamic_cast<const http::RouteDoc*>(r.note.get());
    if (doc == nullptr || !doc->operation) continue;
    const ops::Operation op = *doc->operation;
    SCOPED_TRACE(r.method + " " + r.path + " -> " + name_of(op));
    EXPECT_TRUE(in_catalog(op)) << "a route calls an operation the catalog does not name";
    const auto reach = routes_reach().find(op);
    if (reach == routes_reach().end()) {
      ADD_FAILURE() << "say how this route's log names its operation";
      continue;
    }
    reached.insert(op);

    // The exception's source is what the client reads: cut at its first
    // comma and trimmed. A percent sign and a letter outside ASCII pass
    // unchanged into the envelope and the log; so does the escaped target.
    const std::string text = name_of(op) + " rechazó: 100% ocupado";
    const std::string target = filled_path(r.path) + "?" +
                               (reach->second.query.empty() ? "" : reach->second.query + "&") +
                               "x=%25";
    answers("[" + RaiseAnswer(op, "  " + text + ", detalle ") + "]");
    const Reply reply =
        send(net::Request::make(r.method, target, {{"token", token}}, reach->second.body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"result":null,"error":")" + text + R"("})");
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{target + " | " + reach->second.log_prefix + text});
    // The parameter is each route's own (its feature's tests say which):
    // here only the operation it went to, once.
    const std::vector<ComponentCallSeen> calls = recorded_calls();
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) continue;
    EXPECT_EQ(calls[0].name, "exec3");
    const std::vector<std::string>& args = calls[0].args;
    EXPECT_EQ(args.size(), 3u);
    EXPECT_TRUE(args.size() >= 2 && args[0] == op.clase && args[1] == op.method)
        << "called " << (args.empty() ? "" : args[0]) << "." << (args.size() < 2 ? "" : args[1]);
  }
  for (const auto& [op, unused] : routes_reach()) {
    EXPECT_EQ(reached.count(op), 1u) << name_of(op) << ": no route calls it any more";
  }
}

}  // namespace
}  // namespace velt::testing
