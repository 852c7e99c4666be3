// Looking for what a server wrote (its log file, its access lines) from a
// test.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace velt::testing {

// How many times `what` stands in `text`, overlaps included.
inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits (generously: the server writes on a thread of its own) until the
// text `read` gives holds `what`.
template <class Read>
bool eventually_holds(Read read, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read().find(what) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velt::testing
