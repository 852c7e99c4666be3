// The API's routes as the features declare them. A feature makes each of its
// groups with the access its routes need, stated where the group is made:
//
//   http::Group g = api.group("ventas/clientes", http::Access::kToken);
//   g.get(":id", kit::Route<std::string>().path("id").Call(...));
//
// The checks run in front of the route's handler, and the token check hands
// the handler the caller's session: a handler behind it always gets one, a
// handler of an open group never does. Nothing added later to a group
// changes what its routes need.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/routekit/route_doc.h"
#include "app/sesion/sesion.h"
#include "net/context.h"
#include "net/router.h"

namespace velt::http {

// Who may call a group's routes.
enum class Access {
  kOpen,     // anyone
  kToken,    // a valid, unexpired session token
  kLoyalty,  // a valid token of a company with the loyalty module
};

// The checks of the route table, as bits on each route (for describing it).
enum Guard : unsigned {
  kGuardNone = 0,
  kGuardToken = 1u << 0,
  kGuardLoyalty = 1u << 1,
};

// A handler of the API: the request, and the caller's session when its
// route is behind the token check (null otherwise).
using ApiHandler = std::function<void(net::Context&, sesion::Snapshot)>;

struct Endpoint {
  template <class F>
  requires std::is_invocable_v<F&, net::Context&, sesion::Snapshot> Endpoint(
      F h, net::Runs where = net::Runs::kOnWorkers, RouteDoc d = {})
      : handler(std::move(h)), runs(where), doc(std::move(d)) {}
  ApiHandler handler;
  net::Runs runs;
  RouteDoc doc;
};

// What stands behind the guards; given by the assembly.
struct GuardChecks {
  // The caller's session; null when the request was refused (and answered).
  std::function<sesion::Snapshot(net::Context&)> token;
  // Whether the session's company may use the loyalty routes; false when
  // the request was refused (and answered).
  std::function<bool(net::Context&, const sesion::Sesion&)> loyalty;
  // For a session's request that waits on an outside service: a turn of the
  // session, held while the handler runs; null when the session may have no
  // more at once (the request was refused and answered). Optional.
  std::function<std::shared_ptr<void>(net::Context&, const sesion::Sesion&)> outside_turn = {};
};

class Group {
 public:
  // A sub-group with the same access.
  Group group(std::string_view relative_path) const;
  void handle(std::string_view method, std::string_view relative_path, Endpoint endpoint) const;
  void get(std::string_view p, Endpoint e) const { handle("GET", p, std::move(e)); }
  void post(std::string_view p, Endpoint e) const { handle("POST", p, std::move(e)); }
  void put(std::string_view p, Endpoint e) const { handle("PUT", p, std::move(e)); }

 private:
  friend class Api;
  Group(net::Router* router, std::shared_ptr<const GuardChecks> checks, std::string base,
        Access access)
      : router_(router), checks_(std::move(checks)), base_(std::move(base)), access_(access) {}
  net::Router* router_;
  std::shared_ptr<const GuardChecks> checks_;
  std::string base_;
  Access access_;
};

// The API on a router.
class Api {
 public:
  // Where the API's routes live.
  static constexpr std::string_view kBase = "/api/v4/";

  Api(net::Router& router, GuardChecks checks);
  // A group under the API's base path.
  Group group(std::string_view path, Access access) const;
  // A group at a base path of its own (the price checker's).
  Group group_at(std::string_view base, Access access) const;

 private:
  net::Router* router_;
  std::shared_ptr<const GuardChecks> checks_;
};

}  // namespace velt::http
