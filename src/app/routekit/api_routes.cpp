#include "app/routekit/api_routes.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pkg/apiresp/apiresp.h"
#include "pkg/json/value.h"
#include "pkg/json/writer.h"

namespace velt::http {

namespace {

// C0 controls (NUL included), DEL, and the C1 controls as UTF-8 writes them.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The parameter of the request, path or query, that holds a control
// character; nullopt when none does. Such a character would be cut at, or
// read differently by, whatever the value goes to next (the component takes
// texts up to their first NUL), so no route gets one.
std::optional<std::string> parameter_with_control_character(const net::Context& c) {
  for (const auto& [name, value] : c.params()) {
    if (has_control_character(value)) return std::string(name);
  }
  std::optional<std::string> found;
  c.for_each_query([&](std::string_view key, std::string_view value) {
    if (!found && (has_control_character(key) || has_control_character(value))) {
      found = has_control_character(key) ? std::string() : std::string(key);
    }
  });
  return found;
}

std::string control_character_message(const std::string& name) {
  std::string message = "Caracteres de control no permitidos en un parámetro";
  if (!name.empty()) message += " - (" + name + ")";
  return message;
}

// Refuses, with 400 in the route's own form of answer, a request whose
// parameters hold a control character; true when it did.
bool refused_for_control_characters(net::Context& c, Answer answer) {
  const std::optional<std::string> name = parameter_with_control_character(c);
  if (!name) return false;
  const std::string message = control_character_message(*name);
  if (answer == Answer::kBareJson) {
    Object failure;
    failure.set("msg", Value(message));
    c.respond(400, json::write(Value(std::move(failure))), apiresp::kJsonContentType);
  } else {
    c.respond(400, apiresp::Error(message), apiresp::kJsonContentType);
  }
  return true;
}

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
  // Every route may refuse a parameter that holds a control character.
  if (std::find(endpoint.doc.failures.begin(), endpoint.doc.failures.end(), 400) ==
      endpoint.doc.failures.end()) {
    endpoint.doc.failures.push_back(400);
  }
  const Answer answer = endpoint.doc.answer;
  net::Handler guarded;
  if (access_ == Access::kOpen) {
    guarded = [answer, handler = std::move(endpoint.handler)](net::Context& c) {
      if (refused_for_control_characters(c, answer)) return;
      handler(c, nullptr);
    };
  } else {
    const bool outside = endpoint.runs == net::Runs::kOnOutsideWorkers && checks_->outside_turn;
    guarded = [checks = checks_, loyalty = access_ == Access::kLoyalty, outside, answer,
               handler = std::move(endpoint.handler)](net::Context& c) {
      if (refused_for_control_characters(c, answer)) return;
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
