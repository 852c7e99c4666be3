// A task run again and again, a fixed interval apart, on a thread of its own.
// Background sweeps use it so that what they do stays a plain function of
// the injected clock; tests call tick_now() instead of waiting for a turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace velt::clock {

class Ticker {
 public:
  // The first turn comes one interval after construction.
  Ticker(std::chrono::milliseconds interval, std::function<void()> task);
  // Stops the thread; a turn already running is finished first.
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Runs a turn at once, out of its order, and returns when it is done.
  void tick_now();
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  void loop();

  const std::chrono::milliseconds interval_;
  const std::function<void()> task_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t asked_ = 0;     // tick_now requests so far
  uint64_t answered_ = 0;  // requests made before the start of a finished turn
  std::thread thread_;
};

}  // namespace velt::clock
