/*
 * Checks the guard chain in front of the API routes: token verification, the loyalty-module check
 * and a per-session cap on outside-service requests. Each test adds sessions to the shared session
 * list, sends requests through a real router in the calling thread, and checks the status, the
 * JSON body and the log. The token check reads the fixture's `now_` on every request, so a test
 * can move the clock between calls. A handler hook lets a test make nested requests while an outer
 * request still holds its turn.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/middleware/access.h"
#include "app/middleware/outside_turns.h"
#include "app/routekit/api_routes.h"
#include "app/sesion/sesion.h"
#include "net/router.h"
#include "support/local_time.h"
#include "support/temp_log.h"

namespace velt {
namespace {

using Clock = std::chrono::system_clock;

// Fixes the year, so the tests vary only the month, day, hour and minute of a local-time moment.
Clock::time_point local(int month, int day, int hour, int minute) {
  return testing::local_time(2026, month, day, hour, minute);
}

// A protected route, a loyalty route and a route that waits on an outside
// service behind the checks, with a clock the test moves.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One minute before local midnight. Sessions added by `add_session` expire at the end of this
    // day, so moving `now_` past midnight expires them.
    now_ = local(12, 14, 23, 59);
    // The checks run in the order given. The token check gets a lambda rather than a value, so
    // later changes to `now_` are seen. The outside-turns cap allows 2 requests at once per
    // session.
    const http::Api api(router_,
                        http::GuardChecks{middleware::VerifyJWTMiddleware([this] { return now_; }),
                                          middleware::NadroMiddleWare(),
                                          middleware::outside_turns([] { return size_t{2}; })});
    api.group("", http::Access::kToken)
        .get("seguro", http::Endpoint([](net::Context& c, sesion::Snapshot s) {
               auto req = apireq::Req::NewReq(c, std::move(s));
               // The frame answers with the session's user number, which `add_session` sets to
               // "7", giving `{"result":"7","error":null}`.
               req.Call([](apireq::Req& r) { return Result<Value>(Value(r.sesion()->NumUser)); });
             }));
    api.group("", http::Access::kLoyalty)
        .get("cso",
             http::Endpoint([](net::Context& c, sesion::Snapshot) { c.respond(200, "cso"); }));
    // While it runs it does what the test says: the test makes further
    // requests there, with this one's turn held.
    api.group("", http::Access::kToken)
        .get("afuera", http::Endpoint(
                           [this](net::Context& c, sesion::Snapshot) {
                             // An empty hook is skipped. When set, it runs while this request's
                             // outside turn is still held.
                             if (inside_) inside_();
                             c.respond(200, "afuera");
                           },
                           net::Runs::kOnOutsideWorkers));
  }
  void TearDown() override {
    // The session list is shared across tests, so both tokens are removed to keep one test's
    // sessions out of the next.
    for (const char* t : {"tok-plain", "tok-cso"}) sesion::Lista().quitar_por_token(t);
  }

  void add_session(const std::string& token, const std::string& nadro_usr) {
    sesion::Sesion s;
    s.Token = token;
    s.NumUser = "7";
    // Expiry is the calendar day of `now_`, not a moment, which is why 00:01 the next day already
    // counts as expired.
    s.FechaExpira = sesion::fecha_de(now_);
    s.CSO.NadroUsr = nadro_usr;
    sesion::Lista().AgregarSesion(std::move(s));
  }

  using Headers = std::vector<std::pair<std::string, std::string>>;
  net::Response get(const std::string& target, const Headers& headers = {}) {
    net::Context ctx(net::Request::make("GET", target, headers));
    // Served synchronously in this thread, so a nested `get` from `inside_` completes before the
    // outer one returns.
    router_.serve(ctx);
    return ctx.response();
  }

  static Headers with_header(std::string name, std::string value) {
    return {{std::move(name), std::move(value)}};
  }

  // Captures the log text that the refusal test searches for its lines.
  testing::TempLog log_;
  net::Router router_;
  Clock::time_point now_;
  std::function<void()> inside_;
};

TEST_F(AccessTest, RefusalsAnswer401WithTheirMessageAndOneLogLine) {
  add_session("tok-plain", "");
  struct Case {
    const char* target;
    Headers request;
    const char* body;
    const char* log_line;
  };
  const std::vector<Case> cases = {
      {"/api/v4/seguro?q=%41%25",
       {},
       R"({"result":null,"error":"Es necesario enviar parametro \"token\" en header"})",
       "/api/v4/seguro?q=%41%25 | MiddleWare: Es necesario enviar parametro \"token\" en header"},
      {"/api/v4/seguro", with_header("token", ""),
       R"({"result":null,"error":"Es necesario enviar parametro \"token\" en header"})",
       "/api/v4/seguro | MiddleWare: Es necesario enviar parametro"},
      {"/api/v4/seguro", with_header("token", "TOK-PLAIN"),
       R"({"result":null,"error":"Sesion no encontrada"})",
       "/api/v4/seguro | MiddleWare: Sesion no encontrada"},
      {"/api/v4/cso", with_header("token", "tok-plain"),
       R"({"result":null,"error":"No es posible el acceso a este Módulo."})",
       "/api/v4/cso | MiddleWare: No es posible el acceso a este Módulo."},
  };
  for (const auto& c : cases) {
    const auto res = get(c.target, c.request);
    EXPECT_EQ(res.status, 401) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    // A substring search of the whole log, so the second case checks only a prefix of its line.
    EXPECT_NE(log_.text().find(c.log_line), std::string::npos) << log_.text();
  }
}

TEST_F(AccessTest, HeaderNameMatchesWithoutCaseAndTheSessionReachesTheFrame) {
  add_session("tok-plain", "");
  for (const char* name : {"token", "Token", "TOKEN"}) {
    const auto res = get("/api/v4/seguro", with_header(name, "tok-plain"));
    EXPECT_EQ(res.status, 200) << name;
    EXPECT_EQ(res.body, R"({"result":"7","error":null})");
  }
}

TEST_F(AccessTest, ASessionIsRefusedAndRemovedAtItsFirstUseAfterMidnight) {
  add_session("tok-plain", "");
  // 00:01 on the next day: the first use is refused as expired, and the second use finds no
  // session at all, which shows that the refusal removed it.
  now_ = local(12, 15, 0, 1);
  auto res = get("/api/v4/seguro", with_header("token", "tok-plain"));
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"result":null,"error":"Error: Token Expirado por fecha"})");
  res = get("/api/v4/seguro", with_header("token", "tok-plain"));
  EXPECT_EQ(res.body, R"({"result":null,"error":"Sesion no encontrada"})");
}

TEST_F(AccessTest, LoyaltyRoutesAdmitOnlySessionsWithTheModule) {
  add_session("tok-cso", "usuario-nadro");
  add_session("tok-plain", "");
  EXPECT_EQ(get("/api/v4/cso", with_header("token", "tok-cso")).status, 200);
  EXPECT_EQ(get("/api/v4/cso", with_header("token", "tok-plain")).status, 401);
  EXPECT_EQ(get("/api/v4/seguro", with_header("token", "tok-plain")).status, 200);
}

// Before: one session could keep every thread that waits on an outside
// service (eight slow cloud queries) while everyone else waited.
TEST_F(AccessTest, ASessionHasAtMostItsShareOfOutsideRequestsAtOnce) {
  add_session("tok-plain", "");
  add_session("tok-cso", "usuario-nadro");
  std::vector<int> statuses;  // seen while the session held its turns
  net::Response refused;
  int entered = 0;
  inside_ = [&] {
    ++entered;
    if (entered == 1) {
      statuses.push_back(get("/api/v4/afuera", with_header("token", "tok-plain")).status);
    } else if (entered == 2) {  // both of tok-plain's turns are held
      refused = get("/api/v4/afuera", with_header("token", "tok-plain"));
      statuses.push_back(refused.status);
      statuses.push_back(get("/api/v4/afuera", with_header("token", "tok-cso")).status);
      statuses.push_back(get("/api/v4/seguro", with_header("token", "tok-plain")).status);
    }
  };
  EXPECT_EQ(get("/api/v4/afuera", with_header("token", "tok-plain")).status, 200);
  EXPECT_EQ(statuses, (std::vector<int>{429, 200, 200, 200}))
      << "the third at once, another session's, the session's other routes, the second";
  EXPECT_EQ(refused.body,
            R"({"result":null,"error":"Demasiadas peticiones en curso a servicios externos para )"
            R"(esta sesión; intente de nuevo en unos segundos"})");
  bool retry_after = false;
  for (const auto& [name, value] : refused.headers)
    retry_after |= name == "Retry-After" && value == "1";
  EXPECT_TRUE(retry_after);
  EXPECT_EQ(entered, 3) << "the refused request never reached its handler";
  // Its turns were given back as its requests ended.
  EXPECT_EQ(get("/api/v4/afuera", with_header("token", "tok-plain")).status, 200);
}

}  // namespace
}  // namespace velt
