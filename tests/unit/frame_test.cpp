// The request frame: statuses chosen by Call, the envelope, and the session
// copy handed over by the token check.
#include <gtest/gtest.h>

#include "app/apireq/apireq.h"
#include "net/context.h"

namespace velt::apireq {
namespace {

net::Response Answer(std::string method, Result<Value> outcome, int status = 0) {
  net::Context ctx(net::Request::make(method, "/x"));
  Req req = Req::NewReq(ctx);
  if (status != 0) req.set_status(status);
  req.Call([&](Req&) { return outcome; });
  return ctx.response();
}

TEST(Frame, CallChoosesTheStatusFromTheMethodAndTheOutcome) {
  struct Case {
    std::string method;
    Result<Value> outcome;
    int chosen;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", Value("a"), 0, 200, R"({"result":"a","error":null})"},
      {"PUT", Value(), 0, 200, R"({"result":null,"error":null})"},
      {"POST", Value(Array{}), 0, 201, R"({"result":[],"error":null})"},
      {"POST", make_error("mal <dato>"), 0, 400,
       R"({"result":null,"error":"mal \u003cdato\u003e"})"},
      {"GET", ErrNotFound, 0, 404, R"({"result":null,"error":"not found"})"},
      // An error that merely reads like ErrNotFound is an ordinary 400.
      {"GET", make_error("not found"), 0, 400, R"({"result":null,"error":"not found"})"},
      {"GET", make_error(ErrorKind::kTooManyRequests, "espere"), 0, 429,
       R"({"result":null,"error":"espere"})"},
      // An outside service that could not be used is not the client's fault.
      {"GET", make_error(ErrorKind::kUnavailable, "sin respuesta"), 0, 500,
       R"({"result":null,"error":"sin respuesta"})"},
      {"POST", Value(1), 200, 200, R"({"result":1,"error":null})"},
      {"POST", make_error("x"), 200, 400, R"({"result":null,"error":"x"})"},
  };
  for (const Case& c : cases) {
    const net::Response r = Answer(c.method, c.outcome, c.chosen);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
}  // namespace velt::apireq
