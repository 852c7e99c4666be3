// Limits that hold across all connections of one server: the bytes of request
// bodies held at once, and the open connections of each client address. Used
// from every network thread. Private to the server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velt::net::detail {

class BodyBudget {
 public:
  explicit BodyBudget(size_t limit) : limit_(limit) {}
  // Takes `bytes` when they fit under the limit with what is held already;
  // false (and nothing taken) otherwise.
  bool take(size_t bytes);
  void give_back(size_t bytes) { held_.fetch_sub(bytes); }
  size_t held() const { return held_.load(); }

 private:
  const size_t limit_;
  std::atomic<size_t> held_{0};
};

class ClientCounts {
 public:
  explicit ClientCounts(size_t limit) : limit_(limit) {}
  // Counts a new connection of the address; false when it already has as
  // many as the limit allows (nothing counted).
  bool enter(const std::string& address);
  void leave(const std::string& address);

 private:
  const size_t limit_;
  std::mutex mu_;
  std::unordered_map<std::string, size_t> open_;  // only addresses with connections
};

// The open connections of the whole server. At the limit the listeners stop
// accepting until one closes, and new clients wait in the kernel's backlog
// instead of being accepted and dropped. Each network thread has a listener
// with an accept already under way, so the limit may be passed by at most
// one connection per network thread but one.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t limit) : limit_(limit) {}
  // Counts a connection just accepted. True when its listener may accept
  // the next one at once; false at the limit: `resume` is kept and called
  // (once) as soon as a connection closes.
  bool enter_or_wait(std::function<void()> resume);
  void give_back();
  // From now on nobody is resumed (the server is going away).
  void close();
  // Listeners that stopped at the limit and wait for a connection to close.
  size_t waiting();
  // Connections counted now.
  size_t open() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  const size_t limit_;
  std::mutex mu_;
  size_t open_ = 0;
  bool closed_ = false;
  std::vector<std::function<void()>> waiting_;
};

// The requests being answered, so that a stopping server can wait for them.
class InFlight {
 public:
  void begin() { count_.fetch_add(1); }
  void end();
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void set_stopping() { stopping_.store(true); }
  // Waits until no request is in flight, at most `wait`; true when none is.
  bool wait_idle(std::chrono::milliseconds wait);
  size_t count() const { return count_.load(); }

 private:
  std::atomic<size_t> count_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable idle_;
};

// A line for the log file at most once per second however often the event
// happens; the line counts the events since the last one.
class ThrottledLine {
 public:
  // Counts one event; gives the number of events to report when a line is
  // due now, 0 otherwise.
  std::uint64_t count_and_due(std::chrono::steady_clock::time_point now);

 private:
  std::atomic<std::uint64_t> unsaid_{0};
  std::atomic<std::int64_t> last_second_{-1};
};

}  // namespace velt::net::detail
