// The user a request acts for is the session's: the check itself, and the
// two ways a value reaches a record through the route kit (the body, bound
// by the frame, and a query or path value the route declares).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/apireq/acting_user.h"
#include "app/routekit/api_routes.h"
#include "app/routekit/route.h"
#include "net/router.h"
#include "net/serve_request.h"
#include "support/temp_log.h"

namespace velt::apireq {
namespace {

struct Captura {
  std::string Numart;
  std::string Capturo;
};
VELT_RECORD(Captura, VELT_F(Numart, "numart"), VELT_F(Capturo, "capturo", rec::kActingUser));

struct SinUsuario {
  std::string Numuser;  // a user number that is not the acting user
};
VELT_RECORD(SinUsuario, VELT_F(Numuser, "numuser"));

sesion::Snapshot session_of(const std::string& numuser) {
  auto s = std::make_shared<sesion::Sesion>();
  s->NumUser = numuser;
  return s;
}

TEST(ActingUser, OnlyTheSessionsUserPassesAndAMissingOneIsFilledWhereAsked) {
  const std::string refused = "El usuario no corresponde al de la sesión - (capturo)";
  struct Case {
    std::string given;
    MissingUser missing;
    std::optional<std::string> kept;  // nullopt: refused
  };
  const Case cases[] = {
      {"7", MissingUser::kKeep, "7"},
      {"7", MissingUser::kFill, "7"},
      {"", MissingUser::kFill, "7"},
      {"", MissingUser::kKeep, ""},
      {"8", MissingUser::kFill, std::nullopt},
      // The same number written otherwise is another user to the ERP's
      // records; only the text the session logged in with is the caller.
      {"07", MissingUser::kKeep, std::nullopt},
      {" 7", MissingUser::kKeep, std::nullopt},
      {"7 ", MissingUser::kKeep, std::nullopt},
  };
  const sesion::Snapshot s = session_of("7");
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.given + "'");
    Captura record{"A1", c.given};
    const Result<void> outcome = act_as_session_user(record, s.get(), c.missing);
    if (c.kept) {
      EXPECT_TRUE(outcome.ok());
      EXPECT_EQ(record.Capturo, *c.kept);
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().message, refused);
      EXPECT_EQ(outcome.error().kind, ErrorKind::kInvalid);
    }
    EXPECT_EQ(record.Numart, "A1");
  }
}

TEST(ActingUser, ARecordWithoutAnActingUserIsLeftAloneEvenWithoutASession) {
  SinUsuario record{"supervisor"};
  EXPECT_TRUE(act_as_session_user(record, nullptr, MissingUser::kFill).ok());
  EXPECT_TRUE(act_as_session_user(record, session_of("1").get(), MissingUser::kFill).ok());
  EXPECT_EQ(record.Numuser, "supervisor");
}

TEST(ActingUser, ARecordThatNamesItsUserOnARouteWithoutASessionIsAFault) {
  Captura record{"A1", ""};
  EXPECT_THROW((void)act_as_session_user(record, nullptr, MissingUser::kFill), std::logic_error);
}

// Through the route kit, behind a token check whose session is user 7.
class ActingUserRoutes : public ::testing::Test {
 protected:
  ActingUserRoutes() {
    const http::Api api(
        router_, http::GuardChecks{[](net::Context&) { return session_of("7"); },
                                   [](net::Context&, const sesion::Sesion&) { return true; }});
    const http::Group g = api.group_at("api/", http::Access::kToken);
    auto echo = [](Captura& c, Req&) -> Result<Value> { return Value(c.Capturo); };
    g.post("cuerpo", kit::Route<Captura>().body().run(echo));
    g.get("consulta", kit::Route<Captura>().query("capturo", &Captura::Capturo).run(echo));
    g.get("ruta/:capturo", kit::Route<Captura>().path("capturo", &Captura::Capturo).run(echo));
    g.post("cuerpo-y-consulta",
           kit::Route<Captura>().body().query("capturo", &Captura::Capturo).run(echo));
  }
  net::Response send(const std::string& method, const std::string& target,
                     const std::string& body = "") {
    return net::detail::serve_request(router_, net::Request::make(method, target, {}, body));
  }

  testing::TempLog log_;
  net::Router router_;
};

TEST_F(ActingUserRoutes, EveryWayInIsHeldToTheSessionsUser) {
  const std::string refused =
      R"j({"result":null,"error":"El usuario no corresponde al de la sesión - (capturo)"})j";
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"POST", "/api/cuerpo", R"({"capturo":"7"})", 201, R"({"result":"7","error":null})"},
      {"POST", "/api/cuerpo", R"({"numart":"A1"})", 201, R"({"result":"7","error":null})"},
      {"POST", "/api/cuerpo", R"({"capturo":"8"})", 400, refused},
      // The binder matches keys without regard to case; so does the check.
      {"POST", "/api/cuerpo", R"({"Capturo":"8"})", 400, refused},
      {"GET", "/api/consulta?capturo=7", "", 200, R"({"result":"7","error":null})"},
      {"GET", "/api/consulta?capturo=8", "", 400, refused},
      {"GET", "/api/consulta", "", 200, R"({"result":"","error":null})"},
      {"GET", "/api/ruta/8", "", 400, refused},
      // The body left the user out and was given the session's; a query
      // value that comes after it is checked all the same.
      {"POST", "/api/cuerpo-y-consulta?capturo=8", "{}", 400, refused},
      {"POST", "/api/cuerpo-y-consulta?capturo=7", R"({"capturo":"7"})", 201,
       R"({"result":"7","error":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    const net::Response r = send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
  }
}

}  // namespace
}  // namespace velt::apireq
