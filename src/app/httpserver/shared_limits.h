// Limits that hold across all connections of one server: the bytes of request
// bodies held at once, and the open connections of each client address. Used
// from every network thread. Private to the server.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velt::http::detail {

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

}  // namespace velt::http::detail
