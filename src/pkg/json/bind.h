// Binds a JSON body to a declared record. Unknown members are ignored,
// missing ones leave the field as it was, null leaves it as it was; a value
// of the wrong type or out of range for its field is an error whose message
// names the record, the key and the expected type.
//
// The body is parsed into a Value first, so that handlers that bind records
// do not compile the JSON parser: only bind.cpp includes it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::json {

// Parses only the first JSON value of `text` (anything after it is ignored)
// and binds it to `target`. The error carries the decoder's message.
template <rec::Record T>
Result<void> bind_text(std::string_view text, T& target);

// Parses the first JSON value of `text` into a Value (objects keep
// byte-ordered keys); the error carries the decoder's message.
Result<Value> parse_first(std::string_view text);

namespace detail {

std::string_view kind_name(const Value& v);
Error mismatch(const Value& v, std::string_view where, std::string_view type);
// A number as the client wrote it, near enough: 2.5 rather than 2.5E0.
std::string number_text(const Value& v);

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "int16";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, uint8_t>)
    return "uint8";
  else if constexpr (std::is_same_v<T, uint16_t>)
    return "uint16";
  else if constexpr (std::is_same_v<T, uint32_t>)
    return "uint32";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (rec::is_vector<T>::value)
    return "array";
  else
    return "object";
}

template <class T>
Result<void> bind_value(const Value& j, T& out, std::string_view where);

template <class T>
Result<void> bind_integer(const Value& j, T& out, std::string_view where) {
  // Only integral numbers fit an integer field; 2.5 or 40000 for an int16
  // are refused rather than truncated.
  if (const auto* i = std::get_if<int64_t>(&j.v)) {
    if constexpr (std::is_signed_v<T>) {
      if (*i >= std::numeric_limits<T>::min() && *i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(*i);
        return {};
      }
    } else {
      if (*i >= 0 && static_cast<uint64_t>(*i) <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(*i);
        return {};
      }
    }
  } else if (const auto* u = std::get_if<uint64_t>(&j.v)) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(*u);
      return {};
    }
  } else if (!std::holds_alternative<double>(j.v)) {
    return mismatch(j, where, type_name<T>());
  }
  return make_error("json: cannot unmarshal number " + number_text(j) + " into field " +
                    std::string(where) + " of type " + std::string(type_name<T>()));
}

inline std::optional<double> number_of(const Value& j) {
  if (const auto* d = std::get_if<double>(&j.v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&j.v)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&j.v)) return static_cast<double>(*u);
  return std::nullopt;
}

template <class T>
Result<void> bind_value(const Value& j, T& out, std::string_view where) {
  if (j.is_null()) return {};
  if constexpr (std::is_same_v<T, Value>) {
    out = j;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::string* s = j.as_string();
    if (s == nullptr) return mismatch(j, where, "string");
    out = *s;
  } else if constexpr (std::is_same_v<T, bool>) {
    const bool* b = std::get_if<bool>(&j.v);
    if (b == nullptr) return mismatch(j, where, "bool");
    out = *b;
  } else if constexpr (std::is_integral_v<T>) {
    return bind_integer(j, out, where);
  } else if constexpr (std::is_floating_point_v<T>) {
    const std::optional<double> d = number_of(j);
    if (!d) return mismatch(j, where, type_name<T>());
    if constexpr (std::is_same_v<T, float>) {
      // What rounds to the largest float fits: the writer gives a float's
      // shortest text, and that of the largest one (3.4028235e38) lies a
      // little above it. Half a unit in the last place further up rounds to
      // infinity.
      constexpr double kFloatOverflow =
          static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
      if (std::isfinite(*d) && std::fabs(*d) >= kFloatOverflow) {
        return make_error("json: cannot unmarshal number " + number_text(j) + " into field " +
                          std::string(where) + " of type float32");
      }
    }
    out = static_cast<T>(*d);
  } else if constexpr (rec::is_optional<T>::value) {
    typename T::value_type inner{};
    if (Result<void> bound = bind_value(j, inner, where); !bound) return bound;
    out = std::move(inner);
  } else if constexpr (rec::is_vector<T>::value) {
    const Array* arr = j.as_array();
    if (arr == nullptr) return mismatch(j, where, "array");
    T items;
    items.resize(arr->size());
    for (size_t i = 0; i < arr->size(); ++i) {
      if (Result<void> bound = bind_value((*arr)[i], items[i], where); !bound) return bound;
    }
    out = std::move(items);
  } else if constexpr (rec::Record<T>) {
    const Object* obj = j.as_object();
    if (obj == nullptr) return mismatch(j, where, rec::type_name<T>());
    Result<void> bound;
    rec::for_each_field<T>([&](const auto& f) {
      if (!bound || f.json_skip()) return;
      // Keys match exactly first, then without regard to ASCII case, so
      // that "numUser" binds like "numuser".
      const Value* member = obj->find_fold(f.json);
      if (member == nullptr) return;
      std::string at = std::string(rec::type_name<T>()) + "." + std::string(f.json);
      bound = bind_value(*member, out.*(f.member), at);
    });
    return bound;
  } else {
    static_assert(sizeof(T) == 0, "type cannot be bound from JSON");
  }
  return {};
}

}  // namespace detail

template <rec::Record T>
Result<void> bind_text(std::string_view text, T& target) {
  Result<Value> doc = parse_first(text);
  if (!doc) return doc.error();
  return detail::bind_value(doc.value(), target, rec::type_name<T>());
}

}  // namespace velt::json
