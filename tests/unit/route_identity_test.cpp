// Who a request acts for, over the real route table: every route whose body
// or query carries a user number ("numuser", at any depth of its body, in
// any letter case) refuses another user than the session's with 400 before
// any component call, and acts for the session's user when the body leaves
// the user out. A new route with such a key is covered here as soon as the
// table below gives a body that passes its validation, or says why its user
// is not the caller (the test fails until it does one or the other).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "app/routekit/route_doc.h"
#include "platform/velt_operations.h"
#include "support/route_cases.h"

namespace velt::testing {
namespace {

using MethodPath = std::pair<std::string, std::string>;

// A body, without its user, that passes the route's own validation.
const std::map<MethodPath, std::string>& bodies_without_user() {
  static const std::map<MethodPath, std::string> bodies = {
      {{"POST", "/api/v4/movimientos/entrada"},
       R"({"numalm":"1","tipodoc":"EC","items":[{"numart":"A1","cant":1}]})"},
      {{"POST", "/api/v4/movimientos/salida"},
       R"({"numalm":"1","tipodoc":"SA","items":[{"numart":"A1","cant":1}]})"},
      {{"POST", "/api/v4/inventario/tomainvv2"}, R"({"numart":"A1","cantidad":1,"numalm":"1"})"},
      {{"POST", "/api/v4/ventas/notas"},
       R"({"numalm":"1","numcli":"1","numvend":"1","divisa":"P",)"
       R"("items":[{"numart":"A1","cant":1,"precio":9,"preciopub":10,"divisa":"P"}]})"},
  };
  return bodies;
}

// Routes whose user number is not the caller, and whose it is instead.
const std::map<MethodPath, std::string>& users_who_are_not_the_caller() {
  static const std::map<MethodPath, std::string> routes = {
      {{"POST", "/api/v4/auth/login"}, "the user who logs in, proven by the password"},
      {{"POST", "/api/v4/auth/permisos"}, "the supervisor whose credentials authorise a step"},
  };
  return routes;
}

bool is_user_key(const std::string& key) {
  std::string lower;
  for (char c : key) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "numuser";
}

const Value* named_schema(const http::RouteDoc& doc, const std::string& ref) {
  const std::string prefix = "#/components/schemas/";
  if (ref.rfind(prefix, 0) != 0) return nullptr;
  for (const auto& [name, schema] : doc.schemas) {
    if (name == ref.substr(prefix.size())) return &schema;
  }
  return nullptr;
}

// Whether a body of this schema may carry a user number anywhere in it.
bool carries_user(const Value& schema, const http::RouteDoc& doc, std::set<std::string>& seen) {
  const Object* o = schema.as_object();
  if (o == nullptr) return false;
  if (const Value* ref = o->find("$ref"); ref != nullptr && ref->as_string() != nullptr) {
    if (!seen.insert(*ref->as_string()).second) return false;
    const Value* named = named_schema(doc, *ref->as_string());
    return named != nullptr && carries_user(*named, doc, seen);
  }
  if (const Value* properties = o->find("properties")) {
    for (const auto& [key, inner] : properties->as_object()->members()) {
      if (is_user_key(key) || carries_user(inner, doc, seen)) return true;
    }
  }
  for (const char* nested : {"items", "anyOf"}) {
    const Value* inner = o->find(nested);
    if (inner == nullptr) continue;
    if (const Array* list = inner->as_array()) {
      for (const Value& each : *list) {
        if (carries_user(each, doc, seen)) return true;
      }
    } else if (carries_user(*inner, doc, seen)) {
      return true;
    }
  }
  return false;
}

bool names_a_user(const http::RouteDoc& doc) {
  for (const http::QueryDoc& q : doc.query) {
    if (is_user_key(q.key)) return true;
  }
  std::set<std::string> seen;
  return carries_user(doc.body, doc, seen);
}

// A body with a user of its own put in front of the others.
std::string with_user(const std::string& body, const std::string& member) {
  return "{" + member + "," + body.substr(1);
}

class RouteIdentity : public RouteTableFixture {};

TEST_F(RouteIdentity, EveryRouteThatNamesAUserActsOnlyForTheSessionsUser) {
  const std::string token = log_in();  // user "1"
  const std::string refused =
      R"j({"result":null,"error":"El usuario no corresponde al de la sesión - (numuser)"})j";
  // Whatever a route calls answers one row, so that its answer decodes.
  std::string every_answer;
  for (const ops::Operation& op : ops::kAllOperations) {
    every_answer += (every_answer.empty() ? "" : ",") + rows_answer(op, R"(<r numdoc="5"/>)");
  }
  const std::regex session_user("<Num[uU]ser>1</Num[uU]ser>");

  std::set<MethodPath> reached;
  for (const net::RouteInfo& r : route_table().routes()) {
    const auto* doc = dynamic_cast<const http::RouteDoc*>(r.note.get());
    if (doc == nullptr || !names_a_user(*doc)) continue;
    const MethodPath route{r.method, r.path};
    SCOPED_TRACE(r.method + " " + r.path);
    if (users_who_are_not_the_caller().count(route) == 1) {
      reached.insert(route);
      continue;
    }
    const auto body = bodies_without_user().find(route);
    if (body == bodies_without_user().end()) {
      ADD_FAILURE() << "give a body that passes this route's validation, or say whose user it is";
      continue;
    }
    reached.insert(route);
    const std::string target = filled_path(r.path);

    // Another user, however its key is written, goes nowhere.
    for (const std::string member : {R"("numuser":"2")", R"("numUser":"2")", R"("NUMUSER":"10")"}) {
      check({.name = member,
             .method = r.method,
             .target = target,
             .body = with_user(body->second, member),
             .answers = "[" + every_answer + "]",
             .status = 400,
             .reply = refused},
            token);
    }
    // The session's own user, given or left out, reaches the component.
    for (const std::string& sent : {with_user(body->second, R"("numuser":"1")"), body->second}) {
      SCOPED_TRACE(sent);
      answers("[" + every_answer + "]");
      const Reply reply = send(net::Request::make(r.method, target, {{"token", token}}, sent));
      EXPECT_EQ(reply.status, 201) << reply.body;
      const std::vector<ComponentCallSeen> calls = recorded_calls();
      ASSERT_EQ(calls.size(), 1u);
      ASSERT_EQ(calls[0].args.size(), 3u);
      EXPECT_TRUE(std::regex_search(calls[0].args[2], session_user)) << calls[0].args[2];
    }
  }
  for (const auto& [route, unused] : bodies_without_user()) {
    EXPECT_EQ(reached.count(route), 1u)
        << route.first << " " << route.second << ": no route there names a user any more";
  }
  for (const auto& [route, unused] : users_who_are_not_the_caller()) {
    EXPECT_EQ(reached.count(route), 1u)
        << route.first << " " << route.second << ": no route there names a user any more";
  }
}

}  // namespace
}  // namespace velt::testing
