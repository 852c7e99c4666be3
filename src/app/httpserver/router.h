// The route table. A group has a base path and middleware; adding a route
// fixes its chain as the group's middleware at that moment plus the handler,
// so middleware added later applies only to routes added later.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/httpserver/context.h"
#include "app/httpserver/route_doc.h"

namespace velt::http {

class Router;

// Where a route's handler runs. One that never waits (it reads or changes
// only what the server holds in memory) answers on its connection's network
// thread: handing it to another thread would cost more than its work. One
// that may wait on the component runs on the worker pool; one that waits on
// an outside service runs on a pool of its own, so that a slow service never
// holds the threads the component's routes need.
enum class Runs { kOnNetworkThread, kOnWorkers, kOnOutsideWorkers };

// A route's handler, where it runs and what it says about itself; a bare
// handler may wait.
struct Endpoint {
  template <class F>
  requires std::is_invocable_v<F&, Context&> Endpoint(F h, Runs where = Runs::kOnWorkers,
                                                      RouteDoc d = {})
      : handler(std::move(h)), runs(where), doc(std::move(d)) {}
  Handler handler;
  Runs runs;
  RouteDoc doc;
};

// A route as the table holds it, for describing the API.
struct RouteInfo {
  std::string method;
  std::string path;  // parameters as ":name"
  const RouteDoc* doc;
  unsigned guards;  // Guard bits of the middleware in its chain
};

class Group {
 public:
  void use(Handler middleware, Guard guard = kGuardNone);
  // A sub-group copies this group's middleware as it is now.
  Group group(std::string_view relative_path);
  void handle(std::string_view method, std::string_view relative_path, Endpoint endpoint);
  void get(std::string_view p, Endpoint e) { handle("GET", p, std::move(e)); }
  void post(std::string_view p, Endpoint e) { handle("POST", p, std::move(e)); }
  void put(std::string_view p, Endpoint e) { handle("PUT", p, std::move(e)); }
  const std::string& base_path() const { return base_; }

 private:
  friend class Router;
  Group(Router* router, std::string base, std::vector<Handler> middleware, unsigned guards)
      : router_(router),
        base_(std::move(base)),
        middleware_(std::move(middleware)),
        guards_(guards) {}
  Router* router_;
  std::string base_;
  std::vector<Handler> middleware_;
  unsigned guards_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Global middleware runs for every request, matched or not.
  void use(Handler middleware);
  // A group on the router itself: no middleware of its own yet.
  Group group(std::string_view relative_path);

  // Runs the request through the global chain and the matched route; answers
  // 404 "404 page not found" or the trailing-slash redirect when no route
  // matches. Exceptions from handlers propagate to the caller's chain (the
  // global exception catcher is ordinary middleware).
  void serve(Context& ctx) const;

  // Where the request is served: its route's place, or the network thread
  // when no route handler runs (OPTIONS, no route, redirects).
  Runs placement(std::string_view method, std::string_view path) const;

  void add_route(std::string_view method, std::string_view full_path, std::vector<Handler> chain,
                 Runs runs = Runs::kOnWorkers, RouteDoc doc = {}, unsigned guards = kGuardNone);

  // Every route in the order added.
  std::vector<RouteInfo> routes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velt::http
