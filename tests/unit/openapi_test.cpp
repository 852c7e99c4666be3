// The API's description: generated from the route table, it must list every
// route once, mark the routes the token and loyalty checks guard, describe
// bodies from their records, and match the committed docs/openapi.json.
#include "assembly/openapi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/routekit/route.h"
#include "assembly/routes.h"
#include "pkg/json/bind.h"
#include "pkg/json/writer.h"

namespace velt::openapi_test {

// Used both as an array item and as a single field of Pedido, so its schema must be written once
// and referred to.
struct Linea {
  std::string Numart;
  int Cant = 0;
};
// VELT_RECORD binds members to JSON keys; the description uses these keys, not the member names.
VELT_RECORD(Linea, VELT_F(Numart, "numart"), VELT_F(Cant, "cant"));

// Covers each mapped kind: string, int64 as integer, double as number, bool, optional as
// string-or-null, vector as array, and nested record as a reference.
struct Pedido {
  std::string Numart;
  int64_t Cant = 0;
  double Precio = 0;
  bool Urgente = false;
  std::optional<std::string> Nota;
  std::vector<Linea> Lineas;
  Linea Principal;
  std::string Interno;
};
// Interno is marked kJsonSkip, so it must not appear among Pedido's properties.
VELT_RECORD(Pedido, VELT_F(Numart, "numart"), VELT_F(Cant, "cant"), VELT_F(Precio, "precio"),
            VELT_F(Urgente, "urgente"), VELT_F(Nota, "nota"), VELT_F(Lineas, "lineas"),
            VELT_F(Principal, "principal"), VELT_F(Interno, "interno", rec::kJsonSkip));

// Two packages' records of one name, with different fields.
namespace uno {
// Shares the name Item with dos::Item but has different fields, so the two schemas must stay
// apart.
struct Item {
  std::string Clave;
};
VELT_RECORD(Item, VELT_F(Clave, "clave"));
}  // namespace uno
namespace dos {
struct Item {
  int Cantidad = 0;
};
VELT_RECORD(Item, VELT_F(Cantidad, "cantidad"));
}  // namespace dos

}  // namespace velt::openapi_test

namespace velt::http {
namespace {

using openapi_test::Linea;
using openapi_test::Pedido;

// A description that fails to parse fails the test and yields a null Value, so later lookups find
// nothing instead of crashing.
Value describe(const net::Router& router) {
  Result<Value> parsed = json::parse_first(describe_api(router));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? parsed.value() : Value();
}

// The member at a path of keys, or null when one is missing.
Value at(const Value& v, std::initializer_list<std::string_view> keys) {
  const Value* at = &v;
  for (std::string_view key : keys) {
    const Object* o = at->as_object();
    // A key applied to a non-object also ends the walk with null.
    at = o != nullptr ? o->find(key) : nullptr;
    if (at == nullptr) return Value();
  }
  return *at;
}

// Anything but a string reads as "", so a missing member compares as empty text.
std::string Text(const Value& v) {
  return v.as_string() != nullptr ? *v.as_string() : "";
}

// Member names of an object, or an empty set for anything else; as a set, order plays no part in
// comparisons.
std::set<std::string> keys(const Value& v) {
  std::set<std::string> keys;
  if (const Object* o = v.as_object()) {
    for (const auto& [key, member] : o->members()) keys.insert(key);
  }
  return keys;
}

using net::Router;
using net::Runs;

void answer200(net::Context& c, sesion::Snapshot) {
  c.respond(200, "{}");
}

// Compares the committed file byte for byte with a fresh description of the real routes, so key
// order and formatting count too.
TEST(OpenApi, MatchesTheCommittedDescription) {
  const std::filesystem::path committed = VELT_OPENAPI_JSON;
  std::ifstream in(committed, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << committed;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(text.str() == describe_api(*InitRoutes()))
      << "docs/openapi.json differs from the routes: rewrite it with\n"
         "  <build-dir>/velt-openapi > docs/openapi.json\n"
         "and check it with docs/check.sh";
}

// Each route of the real table is described once, and nothing else is.
TEST(OpenApi, DescribesEveryRouteAndNothingElse) {
  const std::shared_ptr<Router> router = InitRoutes();
  std::multiset<std::string> routes;
  for (const net::RouteInfo& r : router->routes()) {
    std::string path;
    bool in_param = false;
    // Turns router parameters into OpenAPI form, for example "/x/:id/y" into "/x/{id}/y"; a
    // parameter at the end is closed after the loop.
    for (char c : r.path) {
      if (c == ':') {
        path += '{';
        in_param = true;
      } else if (c == '/' && in_param) {
        path += "}/";
        in_param = false;
      } else {
        path += c;
      }
    }
    if (in_param) path += '}';
    // A multiset, so a route described twice shows up as an extra count in the comparison below.
    routes.insert(r.method + " " + path);
  }
  std::multiset<std::string> described;
  const Value api = describe(*router);
  const Value paths = at(api, {"paths"});
  for (const auto& [path, item] : paths.as_object()->members()) {
    for (const std::string& method : keys(item)) {
      std::string upper = method;
      // Shifts each character from lowercase to uppercase, which is correct only for lowercase
      // letters, the form the method keys take.
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      described.insert(upper + " " + path);
      EXPECT_FALSE(Text(at(item, {method, "summary"})).empty()) << method << " " << path;
    }
  }
  EXPECT_EQ(described, routes);
  // The real table's route count is pinned, so adding or removing a route must update this number.
  EXPECT_EQ(routes.size(), 48u);
}

// Checks that let everything through: the description reads only the
// access each group states.
Api unchecked(Router& router) {
  // The first check makes an empty session and the second accepts every request; the description
  // never calls either.
  return Api(router, GuardChecks{[](net::Context&) { return std::make_shared<sesion::Sesion>(); },
                                 [](net::Context&, const sesion::Sesion&) { return true; }});
}

// Each group's access marks its routes and its sub-groups' routes.
TEST(OpenApi, MarksTheRoutesTheChecksGuard) {
  Router router;
  const Api api = unchecked(router);
  api.group_at("api/", Access::kOpen).get("abierta", answer200);
  // A token group marks its own routes, and the sub-group below inherits the mark; a loyalty group
  // implies the token as well.
  const Group token = api.group_at("api/", Access::kToken);
  token.get("token", answer200);
  token.group("sub").get("solo-token", answer200);
  api.group_at("api/", Access::kLoyalty).get("lealtad", answer200);
  // A route added straight on the router, outside any Api group, carries no access marks.
  router.group("libre/").get("x", net::Endpoint([](net::Context& c) { c.respond(200, "{}"); }));

  struct Case {
    std::string path;
    bool token;
    bool loyalty;
  };
  const std::vector<Case> cases = {
      {"/api/abierta", false, false},       {"/api/token", true, false},
      {"/api/sub/solo-token", true, false}, {"/api/lealtad", true, true},
      {"/libre/x", false, false},
  };
  const Value api_doc = describe(router);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Value op = at(api_doc, {"paths", c.path, "get"});
    ASSERT_FALSE(op.is_null());
    const Value security = at(op, {"security"});
    EXPECT_EQ(!security.is_null(), c.token);
    if (c.token && security.as_array() != nullptr) {
      ASSERT_EQ(security.as_array()->size(), 1u);
      EXPECT_EQ(keys(security.as_array()->front()), std::set<std::string>{"token"});
    }
    EXPECT_EQ(at(op, {"x-velt-loyalty-module"}) == Value(true), c.loyalty);
    // Only guarded routes list a 401 answer.
    EXPECT_EQ(keys(at(op, {"responses"})).count("401"), c.token ? 1u : 0u);
  }
  // The token scheme is sent in a header named token.
  EXPECT_EQ(Text(at(api_doc, {"components", "securitySchemes", "token", "in"})), "header");
  EXPECT_EQ(Text(at(api_doc, {"components", "securitySchemes", "token", "name"})), "token");
}

// What the kit knows of a route becomes its parameters, body and statuses.
TEST(OpenApi, DescribesAKitRouteFromItsDeclaration) {
  Router router;
  const Group g = unchecked(router).group_at("api/", Access::kOpen);
  g.post("pedidos/:numart", kit::Route<Pedido>()
                                .body()
                                .path("numart", &Pedido::Numart)
                                .query("q", &Pedido::Numart, "todo")
                                .query("sin", &Pedido::Numart)
                                .run([](Pedido&, apireq::Req&) -> Result<Value> { return Value(); })
                                .doc("Crea un pedido", {404}));
  // status(200) replaces the POST default of 201, and without body() there is no requestBody.
  g.post("hecho", kit::Route<std::string>()
                      .status(200)
                      .run([](std::string&, apireq::Req&) -> Result<Value> { return Value(); })
                      .doc("Hecho"));
  const Value api = describe(router);

  const Value op = at(api, {"paths", "/api/pedidos/{numart}", "post"});
  EXPECT_EQ(Text(at(op, {"summary"})), "Crea un pedido");
  struct Param {
    std::string name, in;
    bool required;
    std::optional<std::string> fallback;
  };
  // Parameters appear in declaration order: the path one is required, query ones are not, and a
  // default appears only when one was given.
  const std::vector<Param> params = {
      {"numart", "path", true, std::nullopt},
      {"q", "query", false, "todo"},
      {"sin", "query", false, std::nullopt},
  };
  const Value parameters = at(op, {"parameters"});
  const Array* got = parameters.as_array();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->size(), params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(params[i].name);
    EXPECT_EQ(Text(at((*got)[i], {"name"})), params[i].name);
    EXPECT_EQ(Text(at((*got)[i], {"in"})), params[i].in);
    EXPECT_EQ(at((*got)[i], {"required"}), Value(params[i].required));
    const Value fallback = at((*got)[i], {"schema", "default"});
    EXPECT_EQ(fallback.is_null() ? std::nullopt : std::optional(Text(fallback)),
              params[i].fallback);
  }
  // POST success is 201; 400 and 500 come on every route, and 404 comes from doc.
  EXPECT_EQ(keys(at(op, {"responses"})), (std::set<std::string>{"201", "400", "404", "500"}));
  EXPECT_EQ(Text(at(op, {"requestBody", "content", "application/json", "schema", "$ref"})),
            "#/components/schemas/Pedido");
  EXPECT_TRUE(at(api, {"paths", "/api/hecho", "post", "requestBody"}).is_null());
  EXPECT_EQ(keys(at(api, {"paths", "/api/hecho", "post", "responses"})),
            (std::set<std::string>{"200", "400", "500"}));

  // The body's schema (objects read back in byte order): JSON keys with the
  // fields' types; the skipped field is absent and the nested record is
  // described once and referred to.
  struct Field {
    std::string key, schema;
  };
  const std::vector<Field> fields = {
      {"numart", R"({"type":"string"})"},
      {"cant", R"({"type":"integer"})"},
      {"precio", R"({"type":"number"})"},
      {"urgente", R"({"type":"boolean"})"},
      {"nota", R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {"lineas", R"({"items":{"$ref":"#/components/schemas/Linea"},"type":"array"})"},
      {"principal", R"({"$ref":"#/components/schemas/Linea"})"},
  };
  const Value properties = at(api, {"components", "schemas", "Pedido", "properties"});
  // Seven of Pedido's eight fields: Interno is skipped.
  ASSERT_EQ(properties.as_object()->size(), fields.size());
  for (const Field& f : fields) {
    SCOPED_TRACE(f.key);
    // Compared as written text, so key order matters, as in "items" before "type".
    EXPECT_EQ(json::write(at(properties, {f.key})), f.schema);
  }
  EXPECT_EQ(keys(at(api, {"components", "schemas", "Linea", "properties"})),
            (std::set<std::string>{"numart", "cant"}));
}

// Records of one name from two packages keep a schema each; one record used
// by two routes keeps one.
TEST(OpenApi, KeepsRecordsOfOneNameApart) {
  Router router;
  const Api routes = unchecked(router);
  const Group uno = routes.group_at("uno", Access::kOpen);
  const Group dos = routes.group_at("dos", Access::kOpen);
  // body_doc names the record for the route's request body.
  uno.post("a", Endpoint(answer200, Runs::kOnWorkers, kit::body_doc<openapi_test::uno::Item>("a")));
  dos.post("b", Endpoint(answer200, Runs::kOnWorkers, kit::body_doc<openapi_test::dos::Item>("b")));
  dos.post("c", Endpoint(answer200, Runs::kOnWorkers, kit::body_doc<openapi_test::uno::Item>("c")));
  const Value api = describe(router);
  struct Case {
    std::string path, schema, key;
  };
  // The first Item seen keeps the plain name. The other record called Item gets a name built from
  // its group and route, "dos.b.Item" for POST dos/b, while /dos/c reuses uno::Item under "Item".
  for (const Case& c : std::vector<Case>{{"/uno/a", "Item", "clave"},
                                         {"/dos/b", "dos.b.Item", "cantidad"},
                                         {"/dos/c", "Item", "clave"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Text(at(api, {"paths", c.path, "post", "requestBody", "content", "application/json",
                            "schema", "$ref"})),
              "#/components/schemas/" + c.schema);
    EXPECT_EQ(keys(at(api, {"components", "schemas", c.schema, "properties"})),
              std::set<std::string>{c.key});
  }
}

// The answers that are not the envelope: the price checker's bare objects
// and a file.
TEST(OpenApi, DescribesEachKindOfAnswer) {
  struct Case {
    Answer answer;
    std::string method;
    std::set<std::string> statuses;
    std::string media_type;  // of the success
  };
  const std::vector<Case> cases = {
      // Every route refuses a parameter holding a control character: 400.
      {Answer::kEnvelope, "get", {"200", "400", "500"}, "application/json"},
      {Answer::kEnvelope, "post", {"201", "400", "500"}, "application/json"},
      {Answer::kBareJson, "get", {"200", "400", "404", "500"}, "application/json"},
      {Answer::kFile, "get", {"200", "206", "304", "400", "403", "404", "416", "500"}, "*/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(static_cast<int>(c.answer)));
    Router router;
    RouteDoc doc;
    doc.summary = "x";
    doc.answer = c.answer;
    unchecked(router)
        .group_at("r", Access::kOpen)
        .handle(c.method == "get" ? "GET" : "POST", "", Endpoint(answer200, Runs::kOnWorkers, doc));
    const Value responses = at(describe(router), {"paths", "/r", c.method, "responses"});
    EXPECT_EQ(keys(responses), c.statuses);
    // The set is sorted, so its first key is the lowest status, the success: "200" or "201".
    const std::string success = *keys(responses).begin();
    EXPECT_EQ(keys(at(responses, {success, "content"})), std::set<std::string>{c.media_type});
  }
}

}  // namespace
}  // namespace velt::http
