/*
 * Unit tests for the session list and its day rule. A session's expiry is the local date of its
 * login, as text from fecha_de, and SesionVigente accepts a time only on that same date, so the
 * same day of another year does not match. The list finds sessions by exact token. verificar
 * reports a missing, valid or expired session and drops an expired one at its first check.
 * GuardarSesion writes a copy back only while its token is still stored, and removals keep the
 * token index matching the stored entries.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <random>

#include "app/sesion/sesion.h"
#include "support/local_time.h"

namespace velt::sesion {
namespace {

using Clock = std::chrono::system_clock;

// Fills only the token, the user and the expiry date; no component instance is attached, and none
// of these tests needs one.
Sesion make(std::string token, std::string user, Clock::time_point at) {
  Sesion s;
  s.Token = std::move(token);
  s.NumUser = std::move(user);
  s.FechaExpira = fecha_de(at);
  return s;
}

TEST(Sesion, DayIsTheWholeLocalDate) {
  EXPECT_EQ(fecha_de(velt::testing::local_time(2026, 12, 14, 10, 0)), "2026-12-14");
  EXPECT_EQ(fecha_de(velt::testing::local_time(2026, 3, 5, 0, 0)), "2026-03-05");
  const Sesion s = make("t", "1", velt::testing::local_time(2026, 12, 14, 23, 59));
  struct Case {
    const char* when;
    Clock::time_point at;
    bool valid;
  };
  // The session logged in at 23:59 on the 14th. Midnight of that same day is valid and one minute
  // past the next midnight is not. The same date one year later or earlier is not valid either,
  // because the year is part of the stored date.
  for (const Case& c : {
           Case{"same day, earlier hour", velt::testing::local_time(2026, 12, 14, 0, 0), true},
           Case{"next day", velt::testing::local_time(2026, 12, 15, 0, 1), false},
           // A session left unused after login must not come back to life
           // on the same day of a later year.
           Case{"same day a year later", velt::testing::local_time(2027, 12, 14, 12, 0), false},
           Case{"same day a year earlier", velt::testing::local_time(2025, 12, 14, 12, 0), false},
       }) {
    EXPECT_EQ(SesionVigente(s, c.at), c.valid) << c.when;
  }
}

TEST(Sesion, TwoLoginsOfOneUserAreIndependent) {
  Sesiones list;
  const auto now = velt::testing::local_time(2026, 12, 14, 9, 0);
  list.AgregarSesion(make("tokA", "7", now));
  list.AgregarSesion(make("tokB", "7", now));
  EXPECT_EQ(list.quitar_por_token("tokA"), 1u);
  Snapshot found;
  EXPECT_EQ(list.verificar("tokA", now, &found), Verificacion::kNoEncontrada);
  EXPECT_EQ(list.verificar("tokB", now, &found), Verificacion::kVigente);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->NumUser, "7");
}

TEST(Sesion, TokensCompareExactly) {
  Sesiones list;
  list.AgregarSesion(make("AbC", "1", Clock::now()));
  EXPECT_FALSE(list.BuscarSesion("abc"));
  EXPECT_FALSE(list.BuscarSesion("AbC "));
  EXPECT_TRUE(list.BuscarSesion("AbC"));
}

TEST(Sesion, ExpiredSessionIsRemovedAtItsFirstUseAfterMidnight) {
  Sesiones list;
  list.AgregarSesion(make("t", "1", velt::testing::local_time(2026, 12, 14, 23, 59)));
  Snapshot found;
  // The first check after midnight reports the session as expired and also removes it, so the
  // second check finds no such token.
  EXPECT_EQ(list.verificar("t", velt::testing::local_time(2026, 12, 15, 0, 1), &found),
            Verificacion::kExpirada);
  EXPECT_EQ(list.verificar("t", velt::testing::local_time(2026, 12, 15, 0, 2), &found),
            Verificacion::kNoEncontrada);
  EXPECT_EQ(list.size(), 0u);
}

TEST(Sesion, WriteBackReplacesTheStoredRecordOnlyWhileItExists) {
  Sesiones list;
  const auto now = Clock::now();
  list.AgregarSesion(make("t", "1", now));
  auto copy = *list.BuscarSesion("t");
  copy.CSO.IdSesion = "S-1";
  list.GuardarSesion(copy);
  EXPECT_EQ(list.BuscarSesion("t")->CSO.IdSesion, "S-1");

  list.quitar_por_token("t");
  copy.CSO.IdSesion = "S-2";
  list.GuardarSesion(copy);  // logged out meanwhile: nothing comes back
  EXPECT_FALSE(list.BuscarSesion("t"));
  EXPECT_EQ(list.size(), 0u);
}

// Swap-removal moves entries around; the index must follow them. A model map
// checked after random operations catches a stale position.
TEST(Sesion, IndexStaysConsistentUnderRandomAddsAndRemovals) {
  Sesiones list;
  std::map<std::string, std::string> model;  // token → user
  // A fixed seed repeats the same operations on every run. Tokens are drawn from only 200 values,
  // so adds and removals often hit the same token and swap-removal moves entries again and again.
  std::mt19937 rng(12345);
  const auto now = Clock::now();
  for (int i = 0; i < 3000; ++i) {
    const std::string token = "t" + std::to_string(rng() % 200);
    if (rng() % 3 == 0) {
      list.quitar_por_token(token);
      model.erase(token);
    } else if (!model.count(token)) {
      list.AgregarSesion(make(token, std::to_string(i), now));
      model[token] = std::to_string(i);
    }
  }
  ASSERT_EQ(list.size(), model.size());
  for (const auto& [token, user] : model) {
    auto found = list.BuscarSesion(token);
    ASSERT_TRUE(found) << token;
    EXPECT_EQ(found->NumUser, user);
  }
}

}  // namespace
}  // namespace velt::sesion
