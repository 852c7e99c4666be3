// Control characters in what a request names, over the real route table: a
// NUL in a path parameter reached the component, which read the text up to
// it ("congelarDocumMovim/2024%00" froze 2024), so every route refuses a
// parameter holding a control character with 400, in its own form of
// answer, before anything is called or logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/routekit/route_doc.h"
#include "platform/velt_operations.h"
#include "support/route_cases.h"

namespace velt::testing {
namespace {

// The first parameter's name of a route's path; empty without one.
std::string first_parameter(const std::string& path) {
  const size_t colon = path.find("/:");
  if (colon == std::string::npos) return {};
  return path.substr(colon + 2, path.find('/', colon + 2) - colon - 2);
}

std::string refusal(const http::RouteDoc* doc, const std::string& name) {
  const std::string message = "Caracteres de control no permitidos en un parámetro" +
                              (name.empty() ? std::string() : " - (" + name + ")");
  if (doc != nullptr && doc->answer == http::Answer::kBareJson) {
    return R"({"msg":")" + message + R"("})";
  }
  return R"({"result":null,"error":")" + message + R"("})";
}

class RouteParameters : public RouteTableFixture {};

TEST_F(RouteParameters, AControlCharacterInAPathOrQueryParameterIsRefusedBeforeAnyCall) {
  const std::string token = log_in("farmacia");
  struct Character {
    const char* what;
    const char* escaped;
  };
  const Character characters[] = {
      {"NUL", "%00"},    {"line feed", "%0A"}, {"carriage return", "%0D"}, {"tab", "%09"},
      {"escape", "%1B"}, {"DEL", "%7F"},       {"C1 NEL", "%C2%85"},
  };
  // Whatever each route would answer, the component is never asked.
  answers("[]");
  for (const net::RouteInfo& r : route_table().routes()) {
    const auto* doc = dynamic_cast<const http::RouteDoc*>(r.note.get());
    for (const Character& ch : characters) {
      const std::string value = std::string("X1") + ch.escaped + "y";
      struct Where {
        std::string target;
        std::string name;
      };
      std::vector<Where> wheres = {
          {filled_path(r.path) + "?q=" + value, "q"},
          {filled_path(r.path) + "?" + ch.escaped + "k=1", ""},
      };
      const std::string parameter = first_parameter(r.path);
      if (!parameter.empty()) wheres.push_back({filled_path(r.path, value), parameter});
      for (const Where& w : wheres) {
        SCOPED_TRACE(r.method + " " + w.target + " (" + ch.what + ")");
        const Reply reply = send(net::Request::make(r.method, w.target, {{"token", token}}, "{}"));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, refusal(doc, w.name));
        EXPECT_TRUE(recorded_calls().empty());
        EXPECT_TRUE(log_lines().empty());
      }
    }
  }
}

// The requests of the report, and their neighbours that must still pass:
// text outside ASCII and blanks are no control characters.
TEST_F(RouteParameters, TheReportedRequestsAreRefusedAndTheirNeighboursPass) {
  const std::string token = log_in();
  answers("[" + exec_answer(ops::kCongelarDocumMovim, R"("int":1)") + "," +
          rows_answer(ops::kArtsGet, R"(<r numart="FE00001"/>)") + "," +
          rows_answer(ops::kArtsList, R"(<r numart="FE00001"/>)") + "]");
  struct Case {
    const char* target;
    int status;
    bool reaches_component;
  };
  const Case cases[] = {
      {"/api/v4/congelarDocumMovim/2024%00", 400, false},
      {"/api/v4/inventario/articulo-search/FE00001%00xyz", 400, false},
      {"/api/v4/inventario/articulos?q=tuerca%00", 400, false},
      {"/api/v4/inventario/articulo-search/FE%C3%91%20A", 200, true},
      {"/api/v4/inventario/articulos?q=tuerca+%C3%B1", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = get(c.target, token);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(!recorded_calls().empty(), c.reaches_component);
  }
}

}  // namespace
}  // namespace velt::testing
