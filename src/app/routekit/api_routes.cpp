#include "app/routekit/api_routes.h"

#include <stdexcept>

namespace velt::http {

namespace {
unsigned guards_of(Access access) {
  switch (access) {
    case Access::kOpen:
      return kGuardNone;
    case Access::kToken:
      return kGuardToken;
    case Access::kLoyalty:
      return kGuardToken | kGuardLoyalty;
  }
  return kGuardNone;
}
}  // namespace

Group Group::group(std::string_view relative_path) const {
  return Group(router_, checks_, net::join_paths(base_, relative_path), access_);
}

void Group::handle(std::string_view method, std::string_view relative_path,
                   Endpoint endpoint) const {
  if (!endpoint.handler) {
    throw std::invalid_argument("route without a handler: " + std::string(method) + " " +
                                net::join_paths(base_, relative_path));
  }
  net::Handler guarded;
  if (access_ == Access::kOpen) {
    guarded = [handler = std::move(endpoint.handler)](net::Context& c) { handler(c, nullptr); };
  } else {
    const bool outside = endpoint.runs == net::Runs::kOnOutsideWorkers && checks_->outside_turn;
    guarded = [checks = checks_, loyalty = access_ == Access::kLoyalty, outside,
               handler = std::move(endpoint.handler)](net::Context& c) {
      sesion::Snapshot session = checks->token(c);
      if (!session) return;
      if (loyalty && !checks->loyalty(c, *session)) return;
      std::shared_ptr<void> turn;
      if (outside) {
        turn = checks->outside_turn(c, *session);
        if (!turn) return;
      }
      handler(c, std::move(session));
    };
  }
  router_->add_route(method, net::join_paths(base_, relative_path),
                     net::Endpoint(std::move(guarded), endpoint.runs,
                                   std::make_shared<const RouteDoc>(std::move(endpoint.doc))),
                     guards_of(access_));
}

Api::Api(net::Router& router, GuardChecks checks)
    : router_(&router), checks_(std::make_shared<const GuardChecks>(std::move(checks))) {
  if (!checks_->token || !checks_->loyalty) {
    throw std::invalid_argument("the API's routes need both access checks");
  }
}

Group Api::group(std::string_view path, Access access) const {
  return Group(router_, checks_, net::join_paths(kBase, path), access);
}

Group Api::group_at(std::string_view base, Access access) const {
  return Group(router_, checks_, net::join_paths("/", base), access);
}

}  // namespace velt::http
