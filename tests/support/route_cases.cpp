/*
 * Route tests run as tables. check sends one case's request, with the token only when one is
 * given, and compares the exact status and body, the single exec3 call or the absence of any call,
 * and the single log line or none. check_need_token checks that each listed route refuses a
 * request without a token with 401 and makes no component call. The free helpers fill a route
 * pattern's parameters and build scripted exec3 answers.
 */
#include "support/route_cases.h"

#include <boost/json.hpp>

namespace velt::testing {

Reply RouteTableFixture::check(const RouteTableCase& c, const std::string& token) {
  SCOPED_TRACE(c.name);
  answers(c.answers);
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("token", token);
  Reply r = send(net::Request::make(c.method, c.target, headers, c.body));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.reply);

  const std::vector<ComponentCallSeen> calls = recorded_calls();
  if (!c.call) {
    // The streamed message is evaluated only when the expectation fails, so front() is reached
    // only when the list is not empty.
    EXPECT_TRUE(calls.empty()) << calls.front().name;
  } else {
    EXPECT_EQ(calls.size(), 1u);
    // Guards the index: with no call at all, only the size check fails.
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].name, "exec3");
      EXPECT_EQ(calls[0].args, c.call->args());
    }
  }

  const std::vector<std::string> lines = log_lines();
  if (c.log.empty()) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{c.log});
  }
  return r;
}

void RouteTableFixture::check_all(const std::vector<RouteTableCase>& cases,
                                  const std::string& token) {
  for (const RouteTableCase& c : cases) check(c, token);
}

void RouteTableFixture::check_need_token(
    const std::vector<std::pair<std::string, std::string>>& method_and_target) {
  for (const auto& [method, target] : method_and_target) {
    SCOPED_TRACE(method + " " + target);
    // A "{}" body goes with every method, so a route that reads a body still gets valid JSON and a
    // refusal can only come from the missing token.
    const Reply r = send(net::Request::make(method, target, {}, "{}"));
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(recorded_calls().empty());
  }
}

// Each segment that starts with ':' is replaced whole. For "/a/:id/b" the "/:" is found at 2,
// "/a/" and "X1" are copied, the next '/' is at 6, and "/b" is copied whole, giving "/a/X1/b". A
// parameter at the end, as in "/a/:id", ends the loop at npos and gives "/a/X1".
std::string filled_path(const std::string& path, const std::string& value) {
  std::string out;
  size_t at = 0;
  while (at < path.size()) {
    const size_t colon = path.find("/:", at);
    if (colon == std::string::npos) {
      out += path.substr(at);
      break;
    }
    out += path.substr(at, colon + 1 - at);
    out += value;
    at = path.find('/', colon + 1);
    if (at == std::string::npos) break;
  }
  return out;
}

// The rows are wrapped in an <r> root and sent as a JSON string in a "text" member.
std::string rows_answer(const ops::Operation& op, const std::string& rows_xml) {
  return exec_answer(
      op, "\"text\":" + boost::json::serialize(boost::json::value("<r>" + rows_xml + "</r>")));
}

// The description is always "d"; only the source changes between cases.
std::string RaiseAnswer(const ops::Operation& op, const std::string& source) {
  return exec_answer(op,
                     "\"raise\":{\"source\":" + boost::json::serialize(boost::json::value(source)) +
                         ",\"description\":\"d\"}");
}

}  // namespace velt::testing
