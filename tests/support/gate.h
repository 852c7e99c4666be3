// Holds the threads that enter it (a handler, a fake service's answer) until
// the test opens it, so that a test can make a call last exactly as long as
// it needs. A thread waits a minute at most, so that a failing test ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/http_client.h"

namespace velt::testing {

class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
  }
  // Whether `count` threads have entered, within the wait of a test client.
  bool wait_for_entries(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kDefaultWait, [&] { return entered_ >= count; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

}  // namespace velt::testing
