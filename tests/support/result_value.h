// A Result seen as "the value, or nothing" for comparisons in tests, where
// what the error says is checked separately when it matters.
#pragma once

#include <optional>

#include "pkg/result/result.h"

namespace velt::testing {

template <class T>
std::optional<T> value_of(const Result<T>& result) {
  if (!result) return std::nullopt;
  return result.value();
}

}  // namespace velt::testing
