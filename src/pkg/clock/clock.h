// Where the current time comes from. Tests replace it to cross midnight
// without waiting.
#pragma once

#include <chrono>
#include <functional>

namespace velt::clock {

using Now = std::function<std::chrono::system_clock::time_point()>;

inline Now system() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace velt::clock
