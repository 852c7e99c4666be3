// The route table. A route is a method and a path (with ":name" parameters)
// and its endpoint; global middleware runs in front of every request,
// matched or not. A request is matched once, when its header has been read:
// the match says which route serves it, where the route runs and its path
// parameters, and the router serves it from that match without looking the
// route up again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "net/context.h"

namespace velt::net {

class Router;

// Where a route's handler runs. One that never waits (it reads or changes
// only what the server holds in memory) answers on its connection's network
// thread: handing it to another thread would cost more than its work. One
// that may wait on the component runs on the worker pool; one that waits on
// an outside service runs on a pool of its own, so that a slow service never
// holds the threads the component's routes need. A route that must never
// wait behind any other (the application's logins) has a pool reserved for
// it: a bulkhead, whatever fills the other pools.
enum class Runs { kOnNetworkThread, kOnWorkers, kOnOutsideWorkers, kOnReservedWorkers };

// What the application says about a route (its description, say), kept with
// it so that the route table can be described. The server never reads it.
struct RouteNote {
  virtual ~RouteNote() = default;
};

// A route's handler, where it runs and what the application notes about it.
struct Endpoint {
  template <class F>
  requires std::is_invocable_v<F&, Context&> Endpoint(F h, Runs where = Runs::kOnWorkers,
                                                      std::shared_ptr<const RouteNote> n = {})
      : handler(std::move(h)), runs(where), note(std::move(n)) {}
  Handler handler;
  Runs runs;
  std::shared_ptr<const RouteNote> note;
};

// A route as the table holds it.
struct RouteInfo {
  std::string method;
  std::string path;  // parameters as ":name"
  Runs runs = Runs::kOnWorkers;
  // The checks that stand in front of the route's handler, as bits whose
  // meaning is the application's; the router only keeps them for whoever
  // lists the table.
  unsigned guards = 0;
  std::shared_ptr<const RouteNote> note;
};

namespace detail {
struct RouteEntry;  // the table's own record of a route
}

// What a request was matched to.
struct Match {
  const RouteInfo* route = nullptr;           // null: no route has the method and path
  const detail::RouteEntry* entry = nullptr;  // the same route, for the router
  // With no route: the path with or without its trailing slash has one, and
  // the client is sent there.
  bool other_form = false;
  Params params;
  // No route handler runs for an unmatched request: it is answered on the
  // network thread.
  Runs runs() const { return route != nullptr ? route->runs : Runs::kOnNetworkThread; }
};

// Joins a base path and a relative one the way route groups compose: the
// result is cleaned ("//", ".", ".." removed) and keeps the relative path's
// trailing slash, so "/api/v4/" + "" stays "/api/v4/" and
// "/api/v4/movimientos" + "/" becomes "/api/v4/movimientos/".
std::string join_paths(std::string_view base, std::string_view relative);

// Routes under a base path.
class Group {
 public:
  Group group(std::string_view relative_path) const;
  void handle(std::string_view method, std::string_view relative_path, Endpoint endpoint,
              unsigned guards = 0);
  void get(std::string_view p, Endpoint e) { handle("GET", p, std::move(e)); }
  void post(std::string_view p, Endpoint e) { handle("POST", p, std::move(e)); }
  void put(std::string_view p, Endpoint e) { handle("PUT", p, std::move(e)); }
  const std::string& base_path() const { return base_; }

 private:
  friend class Router;
  Group(Router* router, std::string base) : router_(router), base_(std::move(base)) {}
  Router* router_;
  std::string base_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Global middleware runs for every request, matched or not.
  void use(Handler middleware);
  Group group(std::string_view relative_path);

  // Finds the route of a method and an undecoded path.
  Match match(std::string_view method, std::string_view path) const;
  // The same for a parsed message, by its method and its target's path.
  Match match(const Message& message) const { return match(method_of(message), path_of(message)); }

  // Runs the request through the global chain and its matched route; answers
  // 404 "404 page not found" or the trailing-slash redirect when no route
  // matches. Exceptions from handlers propagate to the caller's chain (the
  // global exception catcher is ordinary middleware).
  void serve(Context& ctx, Match match) const;
  // The same, matching the request first (requests made in the process).
  void serve(Context& ctx) const;

  void add_route(std::string_view method, std::string_view full_path, Endpoint endpoint,
                 unsigned guards = 0);

  // Every route in the order added.
  std::vector<RouteInfo> routes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velt::net
