// The session list stays bounded: per user and in total the oldest sessions
// give way, and sessions whose day is over are swept with their instances.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/sesion/sesion.h"
#include "support/local_time.h"

namespace velt::sesion {
namespace {

using Clock = std::chrono::system_clock;

// A component whose instances only count their references, so that a test
// sees exactly which sessions gave their instance back.
struct CountingInstance {
  uint32_t refs = 1;
};
std::atomic<int> live_instances{0};

const velt_component kCounting = [] {
  velt_component c{};
  c.abi_version = VELT_COMPONENT_ABI_VERSION;
  c.add_ref = [](velt_instance* i) { return ++reinterpret_cast<CountingInstance*>(i)->refs; };
  c.release = [](velt_instance* i) {
    auto* counted = reinterpret_cast<CountingInstance*>(i);
    const uint32_t left = --counted->refs;
    if (left == 0) {
      delete counted;
      --live_instances;
    }
    return left;
  };
  return c;
}();

veltx::Instance new_instance() {
  ++live_instances;
  return veltx::Instance(&kCounting, reinterpret_cast<velt_instance*>(new CountingInstance));
}

Sesion Login(const std::string& token, const std::string& user, Clock::time_point at,
             const std::string& folder = "/velt/EMP") {
  Sesion s;
  s.Token = token;
  s.NumUser = user;
  s.Folder = folder;
  s.FechaExpira = fecha_de(at);
  s.VeltX = new_instance();
  return s;
}

class SesionLimits : public ::testing::Test {
 protected:
  void SetUp() override { live_instances = 0; }
  const Clock::time_point now_ = velt::testing::local_time(2026, 12, 14, 9, 0);
};

TEST_F(SesionLimits, PastTheUsersLimitTheUsersOldestSessionEnds) {
  Sesiones list(Limites{3, 100});
  for (const char* token : {"a1", "a2", "a3"}) list.AgregarSesion(Login(token, "1", now_));
  list.AgregarSesion(Login("b1", "2", now_));
  // The same user number in another company is another user.
  list.AgregarSesion(Login("c1", "1", now_, "/velt/OTRA"));

  EXPECT_EQ(list.AgregarSesion(Login("a4", "1", now_)), 1u);
  EXPECT_FALSE(list.BuscarSesion("a1"));
  for (const char* token : {"a2", "a3", "a4", "b1", "c1"}) EXPECT_TRUE(list.BuscarSesion(token));
  EXPECT_EQ(list.AgregarSesion(Login("a5", "1", now_)), 1u);
  EXPECT_FALSE(list.BuscarSesion("a2"));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(live_instances, 5);  // the ended sessions gave their instances back
}

TEST_F(SesionLimits, PastTheTotalLimitTheOldestSessionOfAllEnds) {
  Sesiones list(Limites{10, 3});
  for (const char* token : {"u1", "u2", "u3"}) list.AgregarSesion(Login(token, token, now_));
  list.quitar_por_token("u2");  // the order survives removals in between
  list.AgregarSesion(Login("u4", "u4", now_));
  EXPECT_EQ(list.AgregarSesion(Login("u5", "u5", now_)), 1u);
  EXPECT_FALSE(list.BuscarSesion("u1"));
  EXPECT_EQ(list.AgregarSesion(Login("u6", "u6", now_)), 1u);
  EXPECT_FALSE(list.BuscarSesion("u3"));
  for (const char* token : {"u4", "u5", "u6"}) EXPECT_TRUE(list.BuscarSesion(token));
  EXPECT_EQ(live_instances, 3);
}

TEST_F(SesionLimits, SixThousandLoginsDoNotGrowTheListPastTheLimits) {
  struct Case {
    const char* what;
    int users;
    size_t expected_size;
  };
  for (const Case& c : {Case{"one user", 1, 20}, Case{"many users", 600, 1000}}) {
    live_instances = 0;
    Sesiones list(Limites{20, 1000});
    for (int i = 0; i < 6000; ++i) {
      list.AgregarSesion(Login("t" + std::to_string(i), std::to_string(i % c.users), now_));
      ASSERT_LE(list.size(), c.expected_size) << c.what;
    }
    EXPECT_EQ(list.size(), c.expected_size) << c.what;
    EXPECT_EQ(live_instances, static_cast<int>(c.expected_size)) << c.what;
    // The newest logins are the ones kept.
    EXPECT_TRUE(list.BuscarSesion("t5999")) << c.what;
  }
}

TEST_F(SesionLimits, SweepRemovesSessionsOfEarlierDaysAndReleasesTheirInstances) {
  Sesiones list;
  list.AgregarSesion(Login("ayer", "1", velt::testing::local_time(2026, 12, 13, 23, 59)));
  list.AgregarSesion(Login("hoy", "1", now_));
  list.AgregarSesion(Login("hace-un-anio", "2", velt::testing::local_time(2025, 12, 14, 9, 0)));
  list.AgregarSesion(Login("hoy-2", "3", now_));
  {
    // A request still running keeps its copy's instance after the sweep.
    const auto running = list.BuscarSesion("ayer");
    EXPECT_EQ(list.quitar_expiradas(now_), 2u);
    EXPECT_EQ(live_instances, 3);
  }
  EXPECT_EQ(live_instances, 2);
  EXPECT_FALSE(list.BuscarSesion("ayer"));
  EXPECT_FALSE(list.BuscarSesion("hace-un-anio"));
  EXPECT_TRUE(list.BuscarSesion("hoy"));
  EXPECT_TRUE(list.BuscarSesion("hoy-2"));
  EXPECT_EQ(list.quitar_expiradas(now_), 0u);
}

TEST_F(SesionLimits, TheBackgroundSweepFollowsItsClock) {
  Sesiones list;
  std::atomic<Clock::time_point> clock{now_};
  // A long interval: only the turns the test asks for run.
  Barrido sweep(
      list, [&] { return clock.load(); }, std::chrono::hours(1));
  list.AgregarSesion(Login("t", "1", now_));
  sweep.barrer_ahora();
  EXPECT_EQ(list.size(), 1u);
  clock = velt::testing::local_time(2026, 12, 15, 0, 0);
  sweep.barrer_ahora();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(live_instances, 0);
}

}  // namespace
}  // namespace velt::sesion
