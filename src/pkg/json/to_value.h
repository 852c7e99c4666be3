// Turns declared records (and the field types they may hold) into Values, in
// declared order, so that one writer serves records, rows and maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"

namespace velt::json {

template <class T>
Value to_value(const T& v);

namespace detail {
// Recurses on the static type, mapping each supported field type to one Value alternative; a type
// with no mapping stops compilation at the static_assert.
template <class T>
Value field_value(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // Signed integers of any width widen to int64 and unsigned ones to uint64, so a small integer
    // field is written as a number.
    return Value(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Value(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return Value(v);
  } else if constexpr (rec::is_optional<T>::value) {
    // An empty optional becomes null, the same value that bind_value treats as leaving a field
    // unchanged.
    return v ? field_value(*v) : Value();
  } else if constexpr (rec::is_vector<T>::value) {
    Array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(field_value(item));
    return Value(std::move(a));
  } else if constexpr (rec::Record<T>) {
    Object o;
    rec::for_each_field<T>([&](const auto& f) {
      // Uses append rather than set, so members keep the record's declared order; fields marked
      // json_skip are left out.
      if (!f.json_skip()) o.append(std::string(f.json), field_value(v.*(f.member)));
    });
    return Value(std::move(o));
  } else {
    static_assert(sizeof(T) == 0, "type cannot be written as JSON");
  }
}
}  // namespace detail

template <class T>
Value to_value(const T& v) {
  return detail::field_value(v);
}

}  // namespace velt::json
