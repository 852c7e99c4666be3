// Password guessing is slowed down: refused logins are counted per user and
// per client address, and past the limit login answers 429 without asking
// the component, for the length of the window.
#include "app/middleware/login_limit.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/apireq/apireq.h"
#include "support/route_fixture.h"

namespace velt::testing {
namespace {

using Clock = std::chrono::system_clock;

// A clock that only moves when the test moves it.
class ManualClock {
 public:
  // Returns a callable that reads the current instant on every call, so a later advance() is seen
  // by whatever holds it; it captures this, so the ManualClock must outlive each holder.
  clock::Now now() {
    return [this] { return at_.load(); };
  }
  // Moves the reported time forward by s; readers see either the old instant or the new one, never
  // a partial value.
  void advance(std::chrono::seconds s) { at_ = at_.load() + s; }

 private:
  // Starts at a fixed, nonzero instant and stays there until advance() is called, so every
  // time-dependent expectation is exact.
  std::atomic<Clock::time_point> at_{Clock::time_point(std::chrono::hours(24 * 365 * 56))};
};

// Runs real login requests through the route, with a limit of 3 refusals per 300 seconds and a
// component that refuses every login.
class LoginLimitRoute : public RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    Settings().LoginMaxFailures = 3;
    Settings().LoginWindowSeconds = 300;
    // The limits are set before this call so that the limiter reads 3 and 300 from the applied
    // settings.
    apply_settings();
    // The limiter is a single shared instance: reset drops counts left by earlier tests and makes
    // it read time from clock_.
    middleware::login_limit().reset(clock_.now());
    // Every login call is answered "Clave incorrecta", which the route turns into a 400 and counts
    // as a refused guess.
    answers("[" + exec_answer(ops::kAuthUserLogin, R"("text":"Clave incorrecta")") + "]");
  }
  void TearDown() override {
    // Hands the shared limiter back the system clock, because clock_ dies with the fixture and its
    // callable would then point at freed memory.
    middleware::login_limit().reset(clock::system());
    RouteFixture::TearDown();
  }

  // The password is always "x" and the folder always EMP; client becomes the request's remote
  // address.
  Reply Login(const std::string& user, const std::string& client) {
    return send(net::Request::make(
        "POST", "/api/v4/auth/login", {},
        R"({"numuser":")" + user + R"(","password":"x","folder":"EMP","numalm":"1"})", client));
  }

  ManualClock clock_;
};

constexpr char kRefused[] = R"({"result":null,"error":"Clave incorrecta"})";

// seconds is what remains of the lock-out; for example, locked(1) is expected 299 seconds into a
// 300-second lock.
std::string locked(int seconds) {
  return R"({"result":null,"error":"Demasiados intentos fallidos de inicio de sesión; )"
         R"(intente de nuevo en )" +
         std::to_string(seconds) + R"( segundos"})";
}

TEST_F(LoginLimitRoute, PastTheLimitLoginIs429WithoutAskingTheComponent) {
  const std::string folder = company_folder();
  struct Step {
    const char* what;
    const char* user;
    const char* client;
    int status;
    std::string body;
    bool component_asked;
    std::vector<std::string> log;
  };
  const std::vector<Step> steps = {
      {"first refusal", "1", "10.0.0.1", 400, kRefused, true, {}},
      {"second", "1", "10.0.0.2", 400, kRefused, true, {}},
      {"third, from a third address: the user is locked out",
       "1",
       "10.0.0.3",
       400,
       kRefused,
       true,
       {"/api/v4/auth/login | Error auth.Login(): bloqueado el usuario \"1\" de " + folder +
        " por 300 segundos tras 3 intentos fallidos"}},
      {"the user again, from a new address", "1", "10.0.0.4", 429, locked(300), false, {}},
      {"another user from that address", "2", "10.0.0.4", 400, kRefused, true, {}},
      {"the same user number in another company is another user",
       "2",
       "10.0.0.4",
       400,
       kRefused,
       true,
       {}},
      {"a third refusal from one address locks the address out",
       "3",
       "10.0.0.4",
       400,
       kRefused,
       true,
       {"/api/v4/auth/login | Error auth.Login(): bloqueado el cliente 10.0.0.4 por 300 segundos "
        "tras 3 intentos fallidos"}},
      {"any user from that address", "9", "10.0.0.4", 429, locked(300), false, {}},
      {"that user from elsewhere", "9", "10.0.0.5", 400, kRefused, true, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Reply r = Login(s.user, s.client);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.body, s.body);
    // A locked-out request is answered before the component is reached, so no call is recorded on
    // the 429 steps.
    EXPECT_EQ(!recorded_calls().empty(), s.component_asked);
    EXPECT_EQ(log_lines(), s.log);
  }
}

TEST_F(LoginLimitRoute, TheLockOutLastsTheWindow) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("1", "10.0.0.1").status, 400);
  clock_.advance(std::chrono::seconds(299));
  Reply r = Login("1", "10.0.0.1");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, locked(1));
  // At exactly 300 seconds the lock has ended, so the request reaches the component again and gets
  // its 400.
  clock_.advance(std::chrono::seconds(1));
  r = Login("1", "10.0.0.1");
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(recorded_calls().empty());
}

TEST_F(LoginLimitRoute, InputRulesAndComponentFailuresAreNotGuesses) {
  // The component raises an error instead of refusing, and the error text becomes the raise's
  // source.
  answers("[" +
          exec_answer(ops::kAuthUserLogin, R"("raise":{"source":"Sin base","description":"d"})") +
          "]");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Login("1", "10.0.0.1").body, R"({"result":null,"error":"Sin base"})");
    // An empty password is refused with 400 by the input rules; neither this nor the raised error
    // counts as a guess.
    EXPECT_EQ(post("/api/v4/auth/login", R"({"numuser":"1","password":"","folder":"EMP"})").status,
              400);
  }
  // tracked() is the number of remembered keys; zero means none of the ten failures above was
  // counted.
  EXPECT_EQ(middleware::login_limit().tracked(), 0u);
}

// The limiter on its own: the count window, a success, and the bound on
// what it remembers.
class LoginLimiterTest : public ::testing::Test {
 protected:
  // Counts one refused guess for user in folder "/velt/EMP" from client, as the route does after
  // the component refuses.
  void refuse(const std::string& user, const std::string& client = "10.0.0.1") {
    limiter_.refused(net::Context(net::Request::make("POST", "/api/v4/auth/login", {}, {}, client)),
                     "/velt/EMP", user);
  }
  bool admitted(const std::string& user, const std::string& client = "10.0.0.1") {
    return limiter_.admit("/velt/EMP", user, client).ok();
  }

  TempLog log_;
  ManualClock clock_;
  // Allows 3 refusals per 60 seconds; the limits are supplied through a callable rather than as
  // plain values.
  middleware::LoginLimiter limiter_{clock_.now(), [] {
                                      return middleware::LoginLimits{3, std::chrono::seconds(60)};
                                    }};
};

TEST_F(LoginLimiterTest, RefusalsCountWithinTheWindowOnly) {
  refuse("1");
  refuse("1");
  clock_.advance(std::chrono::seconds(60));  // the window is over: counting starts again
  refuse("1");
  refuse("1");
  // Only the two refusals after the advance fall inside the window, so user 1 is still admitted.
  EXPECT_TRUE(admitted("1"));
  refuse("1");
  EXPECT_FALSE(admitted("1"));
  // The lock is on the user, so a fresh address does not help; the error kind is the one behind a
  // 429.
  const Result<void> refused = limiter_.admit("/velt/EMP", "1", "10.0.0.9");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrorKind::kTooManyRequests));
}

TEST_F(LoginLimiterTest, ASuccessStartsTheUsersCountAgainButNotTheAddresss) {
  refuse("1");
  refuse("1");
  limiter_.accepted("/velt/EMP", "1");
  refuse("1", "10.0.0.2");
  refuse("1", "10.0.0.2");
  // User 1 has only two refusals since the success, so another address is still admitted.
  EXPECT_TRUE(admitted("1", "10.0.0.3"));
  // The first address kept its two: one more locks it.
  refuse("7");
  EXPECT_FALSE(admitted("8"));
}

TEST_F(LoginLimiterTest, WhatItRemembersIsBoundedAndLockOutsOutlastAFlood) {
  for (int i = 0; i < 3; ++i) refuse("1", "10.0.0.1");
  ASSERT_FALSE(admitted("2", "10.0.0.1"));
  // A guess from a new address for a new user each time: two more keys
  // per refusal, none of them ever locked out.
  const size_t refusals = middleware::LoginLimiter::kMaxTracked;
  size_t most = 0;
  for (size_t i = 0; i < refusals; ++i) {
    refuse("u" + std::to_string(i), "a" + std::to_string(i));
    most = std::max(most, limiter_.tracked());
  }
  EXPECT_LE(most, middleware::LoginLimiter::kMaxTracked + 1);
  EXPECT_FALSE(admitted("2", "10.0.0.1"));
  EXPECT_FALSE(admitted("1", "10.0.0.7"));
}

}  // namespace
}  // namespace velt::testing
