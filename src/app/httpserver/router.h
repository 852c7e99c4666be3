// The route table. A group has a base path and middleware; adding a route
// fixes its chain as the group's middleware at that moment plus the handler,
// so middleware added later applies only to routes added later.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/httpserver/context.h"

namespace velt::http {

class Router;

class Group {
 public:
  void use(Handler middleware);
  // A sub-group copies this group's middleware as it is now.
  Group group(std::string_view relative_path);
  void handle(std::string_view method, std::string_view relative_path, Handler handler);
  void get(std::string_view p, Handler h) { handle("GET", p, std::move(h)); }
  void post(std::string_view p, Handler h) { handle("POST", p, std::move(h)); }
  void put(std::string_view p, Handler h) { handle("PUT", p, std::move(h)); }
  const std::string& base_path() const { return base_; }

 private:
  friend class Router;
  Group(Router* router, std::string base, std::vector<Handler> middleware)
      : router_(router), base_(std::move(base)), middleware_(std::move(middleware)) {}
  Router* router_;
  std::string base_;
  std::vector<Handler> middleware_;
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

  // True when the request can be answered without running any route handler
  // (the server then answers it on the network thread instead of the worker
  // pool): OPTIONS, no route, redirects.
  bool is_light(std::string_view method, std::string_view path) const;

  void add_route(std::string_view method, std::string_view full_path, std::vector<Handler> chain);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velt::http
