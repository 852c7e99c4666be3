// Where a component reads the time from. The programs read the steady
// clock; tests hand in a clock they move, to see a deadline pass without
// waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

namespace component_support {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline SteadyNow steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// Another clock moved forward by hand: the time it reads plus every advance
// so far. Advances may come from another thread than the readers'.
class ShiftedClock {
 public:
  explicit ShiftedClock(SteadyNow base = steady_clock()) : base_(std::move(base)) {}
  ShiftedClock(const ShiftedClock&) = delete;
  ShiftedClock& operator=(const ShiftedClock&) = delete;

  std::chrono::steady_clock::time_point Now() const {
    return base_() + std::chrono::steady_clock::duration(shift_.load());
  }
  void advance(std::chrono::steady_clock::duration by) { shift_ += by.count(); }
  // A reader of this clock; it must not outlive the clock.
  SteadyNow reader() const {
    return [this] { return Now(); };
  }

 private:
  SteadyNow base_;
  std::atomic<std::chrono::steady_clock::rep> shift_{0};
};

}  // namespace component_support
