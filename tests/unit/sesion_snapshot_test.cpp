// Sessions are handed out as shared, immutable snapshots; a change makes a
// new one. Copying a session crosses the component interface (its instance
// gains a reference), so neither that nor a release may happen while the
// list's lock is held: a component that calls back into the server, or is
// merely slow, would otherwise stall every token check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/sesion/sesion.h"
#include "support/local_time.h"

namespace velt::sesion {
namespace {

using Clock = std::chrono::system_clock;

// A component that, on every reference change, asks the list for its size
// from another thread. If the list's lock is held at that moment the probe
// cannot answer within its deadline, and the call is counted as made under
// the lock. Probes still waiting are collected at the end of the test.
struct Probe {
  Sesiones* list = nullptr;
  std::atomic<int> under_lock{0};
  std::atomic<int> calls{0};
  std::mutex mu;
  std::vector<std::future<void>> pending;

  void check() {
    ++calls;
    auto answered = std::async(std::launch::async, [this] { (void)list->size(); });
    if (answered.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++under_lock;
    std::lock_guard<std::mutex> lock(mu);
    pending.push_back(std::move(answered));
  }
};
Probe* probe = nullptr;

struct ProbedInstance {
  std::atomic<uint32_t> refs{1};
};

const velt_component kProbed = [] {
  velt_component c{};
  c.abi_version = VELT_COMPONENT_ABI_VERSION;
  c.add_ref = [](velt_instance* i) {
    if (probe != nullptr) probe->check();
    return ++reinterpret_cast<ProbedInstance*>(i)->refs;
  };
  c.release = [](velt_instance* i) {
    if (probe != nullptr) probe->check();
    auto* counted = reinterpret_cast<ProbedInstance*>(i);
    const uint32_t left = --counted->refs;
    if (left == 0) delete counted;
    return left;
  };
  return c;
}();

Sesion Login(const std::string& token, const std::string& user, Clock::time_point at) {
  Sesion s;
  s.Token = token;
  s.NumUser = user;
  s.FechaExpira = fecha_de(at);
  s.VeltX = veltx::Instance(&kProbed, reinterpret_cast<velt_instance*>(new ProbedInstance));
  return s;
}

class SesionSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_.list = &list_;
    probe = &probe_;
  }
  void TearDown() override {
    for (auto& f : probe_.pending) f.wait();
    probe = nullptr;
  }
  Sesiones list_;
  Probe probe_;
  const Clock::time_point now_ = velt::testing::local_time(2026, 12, 14, 9, 0);
};

TEST_F(SesionSnapshot, ChecksShareOneSnapshotAndAChangeMakesANewOne) {
  list_.AgregarSesion(Login("t", "1", now_));
  Snapshot first;
  Snapshot second;
  ASSERT_EQ(list_.verificar("t", now_, &first), Verificacion::kVigente);
  ASSERT_EQ(list_.verificar("t", now_, &second), Verificacion::kVigente);
  EXPECT_EQ(first.get(), second.get()) << "each check copied the session";
  const int calls_before = probe_.calls;
  list_.GuardarSesion("t", [](Sesion& s) { s.CSO.IdSesion = "S-1"; });
  EXPECT_EQ(first->CSO.IdSesion, "") << "a request's snapshot changed under it";
  const Snapshot after = list_.BuscarSesion("t");
  EXPECT_NE(after.get(), first.get());
  EXPECT_EQ(after->CSO.IdSesion, "S-1");
  EXPECT_GT(probe_.calls, calls_before);  // the new snapshot holds the instance too
}

TEST_F(SesionSnapshot, NoInstanceReferenceChangesWhileTheListIsLocked) {
  list_.AgregarSesion(Login("a", "1", now_));
  list_.AgregarSesion(Login("b", "2", now_));
  list_.AgregarSesion(Login("old", "3", velt::testing::local_time(2026, 12, 13, 9, 0)));
  Snapshot found;
  list_.verificar("a", now_, &found);
  list_.GuardarSesion("a", [](Sesion& s) { s.VELTNubeToken = "n"; });
  Sesion copy = *list_.BuscarSesion("b");
  copy.CSO.IdSesion = "S";
  list_.GuardarSesion(copy);
  list_.quitar_por_token("a");
  list_.quitar_expiradas(now_);
  list_.set_limites({1, 1});
  list_.AgregarSesion(Login("c", "4", now_));  // ends "b" to make room
  found.reset();
  EXPECT_GT(probe_.calls, 0);
  EXPECT_EQ(probe_.under_lock, 0);
}

// Two requests of one session change different fields at once (the cloud
// token and the loyalty session id): neither change may be lost.
TEST_F(SesionSnapshot, ConcurrentChangesOfDifferentFieldsAreAllKept) {
  probe = nullptr;  // the probe's deadline would only slow this test down
  list_.AgregarSesion(Login("t", "1", now_));
  constexpr int kRounds = 300;
  std::thread cloud([&] {
    for (int i = 1; i <= kRounds; ++i) {
      list_.GuardarSesion("t", [&](Sesion& x) { x.VELTNubeToken = std::to_string(i); });
    }
  });
  std::thread loyalty([&] {
    for (int i = 1; i <= kRounds; ++i) {
      list_.GuardarSesion("t", [&](Sesion& x) { x.CSO.IdSesion = std::to_string(i); });
    }
  });
  cloud.join();
  loyalty.join();
  const Snapshot last = list_.BuscarSesion("t");
  EXPECT_EQ(last->VELTNubeToken, std::to_string(kRounds));
  EXPECT_EQ(last->CSO.IdSesion, std::to_string(kRounds));
}

}  // namespace
}  // namespace velt::sesion
