// Read, write and idle time limits of the connections of one network thread.
// Each connection keeps its own deadline, and one coarse periodic sweep
// closes those past it: arming a timer per read and per write would cost
// two timer system calls and extra wake-ups on every request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

namespace velt::net::detail {

class Lane;

class TimeLimited {
 public:
  virtual ~TimeLimited() = default;
  // Called on the network thread once the deadline has passed.
  virtual void deadline_passed() = 0;
  // Called on the network thread when the server stops: whatever is not
  // answering a request ends now.
  virtual void server_stopping() = 0;

  void set_deadline(std::chrono::milliseconds from_now) {
    deadline_ = std::chrono::steady_clock::now() + from_now;
  }
  void clear_deadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

// Used only by the thread holding its lane's loop.
class DeadlineSweeper {
 public:
  DeadlineSweeper(boost::asio::io_context& context, std::chrono::milliseconds interval,
                  const Lane& lane);
  void start();
  void watch(std::weak_ptr<TimeLimited> item) { watched_.push_back(std::move(item)); }
  // Tells every watched item that the server stops; sweeps go on, so that
  // the limits still hold for the requests that finish.
  void stop_all();

 private:
  void schedule();
  void sweep();

  boost::asio::steady_timer timer_;
  std::chrono::milliseconds interval_;
  const Lane& lane_;
  std::vector<std::weak_ptr<TimeLimited>> watched_;
};

// The sweep interval for the given limits: a quarter of the shortest, so a
// limit is enforced at most a quarter late, within [5 ms, 500 ms].
std::chrono::milliseconds sweep_interval(std::chrono::milliseconds read_timeout,
                                         std::chrono::milliseconds idle_timeout);

}  // namespace velt::net::detail
