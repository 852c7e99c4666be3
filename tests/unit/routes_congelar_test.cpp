// The year freeze routes through the in-process route table and the
// scripted component: both paths make the same call with the year as it
// comes, and the answer is passed on whatever its kind.
#include <gtest/gtest.h>

#include "support/route_cases.h"

namespace velt::testing {
namespace {

class CongelarRoutes : public RouteTableFixture {};

TEST_F(CongelarRoutes, EveryRouteNeedsAToken) {
  check_need_token(
      {{"GET", "/api/v4/congelarDocumMovim/2023"}, {"GET", "/api/v4/congelarMinv/2023"}});
}

TEST_F(CongelarRoutes, BothPathsSendTheYearAndPassTheAnswerOnUnread) {
  const std::string token = log_in();
  const struct {
    std::string answer;  // the scripted answer's kind and value
    std::string result;  // the envelope's "result"
  } answers[] = {
      {R"("text":"OK")", R"("OK")"},
      {R"("text":"<r><a x=\"1\"/></r>")", R"("\u003cr\u003e\u003ca x=\"1\"/\u003e\u003c/r\u003e")"},
      {R"("empty":true)", "null"},
      {R"("int":7)", "7"},
      {R"("bool":false)", "false"},
      {R"("double":2.5)", "2.5"},
  };
  for (const std::string path : {"congelarDocumMovim", "congelarMinv"}) {
    for (const auto& a : answers) {
      check({.name = path + " " + a.answer,
             .target = "/api/v4/" + path + "/2023",
             .answers = "[" + exec_answer(ops::kCongelarDocumMovim, a.answer) + "]",
             .reply = R"({"result":)" + a.result + R"(,"error":null})",
             .call = Exec3Call{ops::kCongelarDocumMovim, "2023"}},
            token);
    }
  }
  check({.name = "a year of letters is sent unchecked",
         .target = "/api/v4/congelarMinv/dos%20mil",
         .answers = "[" + exec_answer(ops::kCongelarDocumMovim, R"("text":"OK")") + "]",
         .reply = R"({"result":"OK","error":null})",
         .call = Exec3Call{ops::kCongelarDocumMovim, "dos mil"}},
        token);
}

}  // namespace
}  // namespace velt::testing
