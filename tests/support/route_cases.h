// Route tests as tables: each case is one request, the component's scripted
// answers, the exact component call the route must make (or none), and the
// exact status, body and log line it must give.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/route_fixture.h"

namespace velt::testing {

// Every member has a default, so that a case names only what it needs.
struct RouteTableCase {
  std::string name{};
  std::string method = "GET";
  std::string target{};
  std::string body{};          // request body, for POST and PUT
  std::string answers = "[]";  // the script's answers
  int status = 200;
  std::string reply{};              // the exact body answered
  std::optional<Exec3Call> call{};  // the one exec3 call; none: no call at all
  std::string log{};                // the one log line; empty: none
};

class RouteTableFixture : public RouteFixture {
 protected:
  // Sends the case's request with the token and checks everything it states.
  Reply check(const RouteTableCase& c, const std::string& token);
  void check_all(const std::vector<RouteTableCase>& cases, const std::string& token);
  // Each target refused with 401 when no token comes with it, before any
  // component call.
  void check_need_token(const std::vector<std::pair<std::string, std::string>>& method_and_target);
};

// A route's path ("/a/:id/b") with a value in each parameter ("X1" unless
// given, as it stands in the target: escapes stay escapes), so that a
// request reaches the route.
std::string filled_path(const std::string& path, const std::string& value = "X1");

// A scripted exec3 answer whose text is rows: `rows_xml` inside a root.
std::string rows_answer(const ops::Operation& op, const std::string& rows_xml);
// A scripted exec3 answer that fails the call with this exception source.
std::string RaiseAnswer(const ops::Operation& op, const std::string& source);

}  // namespace velt::testing
