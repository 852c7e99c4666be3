// Binds a parsed JSON document to a declared record. Unknown members are
// ignored, missing ones leave the field as it was, null leaves it as it was;
// a value of the wrong type or out of range for its field is an error whose
// message names the record, the key and the expected type.
#pragma once

#include <boost/json.hpp>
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
#include "pkg/text/ascii.h"

namespace velt::json {

// Parses only the first JSON value of `text` (anything after it is ignored)
// and binds it to `target`. Returns the error message, or nullopt on success.
template <rec::Record T>
std::optional<std::string> bind_text(std::string_view text, T& target);

// Converts a parsed document into a Value (objects keep byte-ordered keys).
Value from_boost(const boost::json::value& v);
// Parses the first JSON value of `text`; the error message on failure.
std::optional<std::string> parse_first(std::string_view text, boost::json::value& out);

namespace detail {

std::string_view kind_name(const boost::json::value& v);
std::string mismatch(const boost::json::value& v, std::string_view where, std::string_view type);
// A number as the client wrote it, near enough: 2.5 rather than 2.5E0.
std::string number_text(const boost::json::value& v);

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
std::optional<std::string> bind_value(const boost::json::value& j, T& out, std::string_view where);

template <class T>
std::optional<std::string> bind_integer(const boost::json::value& j, T& out,
                                        std::string_view where) {
  // Only integral numbers fit an integer field; 2.5 or 40000 for an int16
  // are refused rather than truncated.
  if (j.is_int64()) {
    const int64_t i = j.get_int64();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return std::nullopt;
      }
    } else {
      if (i >= 0 && static_cast<uint64_t>(i) <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return std::nullopt;
      }
    }
  } else if (j.is_uint64()) {
    const uint64_t u = j.get_uint64();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(u);
      return std::nullopt;
    }
  } else if (!j.is_double()) {
    return mismatch(j, where, type_name<T>());
  }
  return "json: cannot unmarshal number " + number_text(j) + " into field " + std::string(where) +
         " of type " + std::string(type_name<T>());
}

template <class T>
std::optional<std::string> bind_value(const boost::json::value& j, T& out, std::string_view where) {
  if (j.is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, Value>) {
    out = from_boost(j);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return mismatch(j, where, "string");
    out.assign(j.get_string().data(), j.get_string().size());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_bool()) return mismatch(j, where, "bool");
    out = j.get_bool();
  } else if constexpr (std::is_integral_v<T>) {
    return bind_integer(j, out, where);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return mismatch(j, where, type_name<T>());
    const double d = j.to_number<double>();
    if constexpr (std::is_same_v<T, float>) {
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        return "json: cannot unmarshal number " + number_text(j) + " into field " +
               std::string(where) + " of type float32";
      }
    }
    out = static_cast<T>(d);
  } else if constexpr (rec::is_optional<T>::value) {
    typename T::value_type inner{};
    if (auto err = bind_value(j, inner, where)) return err;
    out = std::move(inner);
  } else if constexpr (rec::is_vector<T>::value) {
    if (!j.is_array()) return mismatch(j, where, "array");
    const auto& arr = j.get_array();
    T items;
    items.resize(arr.size());
    for (size_t i = 0; i < arr.size(); ++i) {
      if (auto err = bind_value(arr[i], items[i], where)) return err;
    }
    out = std::move(items);
  } else if constexpr (rec::Record<T>) {
    if (!j.is_object()) return mismatch(j, where, T::velt_record().type_name);
    const auto& obj = j.get_object();
    std::optional<std::string> err;
    rec::for_each_field<T>([&](const auto& f) {
      if (err || f.json_skip()) return;
      const boost::json::value* member = obj.if_contains(f.json);
      if (member == nullptr) {
        // Keys match exactly first, then without regard to ASCII case, so
        // that "numUser" binds like "numuser".
        for (const auto& kv : obj) {
          if (ascii::equal_fold(kv.key(), f.json)) {
            member = &kv.value();
            break;
          }
        }
      }
      if (member == nullptr) return;
      std::string at = std::string(T::velt_record().type_name) + "." + std::string(f.json);
      err = bind_value(*member, out.*(f.member), at);
    });
    return err;
  } else {
    static_assert(sizeof(T) == 0, "type cannot be bound from JSON");
  }
  return std::nullopt;
}

}  // namespace detail

template <rec::Record T>
std::optional<std::string> bind_text(std::string_view text, T& target) {
  boost::json::value doc;
  if (auto err = parse_first(text, doc)) return err;
  return detail::bind_value(doc, target, T::velt_record().type_name);
}

}  // namespace velt::json
