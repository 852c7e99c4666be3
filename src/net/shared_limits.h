// Limits that hold across all connections of one server: the bytes of request
// bodies held at once, in all and by each client address, and the open
// connections of each client address. Used from every network thread.
// Private to the server.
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

// What one client address holds: its open connections and the requests
// forwarded for it by a trusted proxy (both under the table's lock), and the
// bytes of its request bodies.
struct ClientShare {
  size_t connections = 0;
  size_t forwarded_requests = 0;
  std::atomic<size_t> body_bytes{0};
};

// The bytes of request bodies held at once: in all, and by one client
// address, so that one client cannot take what every other needs.
class BodyBudget {
 public:
  BodyBudget(size_t limit, size_t per_client_limit)
      : limit_(limit), per_client_limit_(per_client_limit) {}
  // Takes `bytes` for the client when they fit under both limits with what
  // is held already; false (and nothing taken) otherwise.
  bool take(ClientShare& client, size_t bytes);
  void give_back(ClientShare& client, size_t bytes);
  // Whether a body of `bytes` could ever be held, beside nothing else.
  bool could_hold(size_t bytes) const { return bytes <= limit_ && bytes <= per_client_limit_; }
  size_t held() const { return held_.load(); }

 private:
  const size_t limit_;
  const size_t per_client_limit_;
  std::atomic<size_t> held_{0};
};

class ClientCounts {
 public:
  explicit ClientCounts(size_t limit) : limit_(limit) {}
  // Counts a new connection of the address and gives the address's share,
  // valid until the connection leaves; null when the address already has as
  // many connections as the limit allows (nothing counted).
  ClientShare* enter(const std::string& address);
  void leave(const std::string& address);
  // The share of a client whose request came through a trusted proxy, held
  // while the request's body is: such a client has no connection of its
  // own to count, but its bodies count against the same share as those it
  // sends directly. Never refused.
  ClientShare& hold(const std::string& address);
  void release(const std::string& address);

 private:
  const size_t limit_;
  std::mutex mu_;
  // Only addresses with connections or forwarded requests; a node stays
  // where it is while it lives.
  std::unordered_map<std::string, ClientShare> open_;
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
