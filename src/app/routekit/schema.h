// JSON Schema of a record as its JSON binder reads it: the declared JSON
// keys with the types of their fields. A record is named by its type and
// referred to, so a record that holds itself is described once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/routekit/route_doc.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"

namespace velt::kit {

using Schemas = std::vector<std::pair<std::string, Value>>;

inline Value type_schema(std::string_view type) {
  Object o;
  o.append("type", Value(type));
  return Value(std::move(o));
}

// An absent value is written as null.
inline Value or_null(Value schema) {
  Object* o = std::get_if<Object>(&schema.v);
  if (o == nullptr || o->empty()) return schema;  // any value already admits null
  Object either;
  either.append("anyOf", Value(Array{std::move(schema), type_schema("null")}));
  return Value(std::move(either));
}

template <class T>
Value schema_of(Schemas& named);

template <rec::Record T>
Value record_ref(Schemas& named) {
  const std::string name(rec::describe<T>().type_name);
  bool known = false;
  for (const auto& [n, s] : named) known = known || n == name;
  if (!known) {
    named.emplace_back(name, Value());  // placed first: a field may refer back to it
    const size_t at = named.size() - 1;
    Object properties;
    rec::for_each_field<T>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if (f.json_skip()) return;
      properties.append(std::string(f.json), schema_of<typename F::Type>(named));
    });
    Object schema;
    schema.append("type", Value("object"));
    schema.append("properties", Value(std::move(properties)));
    named[at].second = Value(std::move(schema));
  }
  Object ref;
  ref.append("$ref", Value("#/components/schemas/" + name));
  return Value(std::move(ref));
}

template <class T>
Value schema_of(Schemas& named) {
  if constexpr (rec::is_optional<T>::value) {
    return or_null(schema_of<typename T::value_type>(named));
  } else if constexpr (std::is_pointer_v<T>) {
    return or_null(schema_of<std::remove_cv_t<std::remove_pointer_t<T>>>(named));
  } else if constexpr (rec::is_vector<T>::value) {
    Object o;
    o.append("type", Value("array"));
    o.append("items", schema_of<typename T::value_type>(named));
    return Value(std::move(o));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return type_schema("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return type_schema("boolean");
  } else if constexpr (std::is_integral_v<T>) {
    return type_schema("integer");
  } else if constexpr (std::is_floating_point_v<T>) {
    return type_schema("number");
  } else if constexpr (rec::Record<T>) {
    return record_ref<T>(named);
  } else {
    return Value(Object());  // a dynamic value: anything
  }
}

// The description of a route that reads record `In` from its body; a body
// that does not bind is refused with 400.
template <rec::Record In>
http::RouteDoc body_doc(std::string_view summary) {
  http::RouteDoc doc;
  doc.summary = summary;
  doc.body = record_ref<In>(doc.schemas);
  doc.failures = {400};
  return doc;
}

}  // namespace velt::kit
