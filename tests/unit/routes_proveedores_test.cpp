// The supplier search: the shared search record with its defaults, the
// component's rows and the log line of a failure.
#include <gtest/gtest.h>

#include "support/route_cases.h"

namespace velt::testing {
namespace {

// The shared search record the component receives: Q, Limit and Offset, all as text and in this
// order.
std::string search_xml(const std::string& q, const std::string& limit, const std::string& offset) {
  return "<Search><Q>" + q + "</Q><Limit>" + limit + "</Limit><Offset>" + offset +
         "</Offset></Search>";
}

class ProveedoresRoute : public RouteTableFixture {};

TEST_F(ProveedoresRoute, SearchesWithTheSharedSearchRecord) {
  const std::string token = log_in();
  // Every case scripts the same two-row answer, so the cases differ only in the query and the
  // search record expected in the call.
  auto lists = [](std::string name, std::string query, std::string xml) {
    return RouteTableCase{
        .name = std::move(name),
        .target = "/api/v4/compras/proveedores" + query,
        .answers =
            "[" + rows_answer(ops::kProveedoresList, R"(<p numprov="1"/><p numprov="2"/>)") + "]",
        .reply = R"({"result":[{"numprov":"1"},{"numprov":"2"}],"error":null})",
        .call = Exec3Call{ops::kProveedoresList, std::move(xml)},
    };
  };
  // The defaults 20 and 0 apply only to absent keys. A key that is present passes through as
  // typed, even empty or "abc". q is percent-decoded and then upper-cased, accented letters
  // included (ñ to Ñ, é to É). An empty answer gives a null result rather than an empty list.
  check_all(
      {
          lists("no query: the defaults", "", search_xml("", "20", "0")),
          lists("q upper-cased, accents too", "?q=ni%C3%B1o%20%C3%A9xito",
                search_xml("NIÑO ÉXITO", "20", "0")),
          lists("present keys are kept, even empty or not numbers", "?limit=&offset=abc",
                search_xml("", "", "abc")),
          lists("limit and offset given", "?limit=5&offset=10&q=a", search_xml("A", "5", "10")),
          {.name = "no suppliers is null",
           .target = "/api/v4/compras/proveedores?q=zzz",
           .answers = "[" + rows_answer(ops::kProveedoresList, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kProveedoresList, search_xml("ZZZ", "20", "0")}},
      },
      token);
}

TEST_F(ProveedoresRoute, NeedsATokenButNotTheLoyaltyModule) {
  // Without a token the route is refused. The next line shows that a plain logged-in session, with
  // nothing else prepared, gets 200.
  check_need_token({{"GET", "/api/v4/compras/proveedores"}});
  answers("[" + rows_answer(ops::kProveedoresList, "") + "]");
  EXPECT_EQ(get("/api/v4/compras/proveedores", log_in()).status, 200);
}

}  // namespace
}  // namespace velt::testing
