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

inline Value TypeSchema(std::string_view type) {
  Object o;
  o.append("type", Value(type));
  return Value(std::move(o));
}

// An absent value is written as null.
inline Value OrNull(Value schema) {
  Object* o = std::get_if<Object>(&schema.v);
  if (o == nullptr || o->empty()) return schema;  // any value already admits null
  Object either;
  either.append("anyOf", Value(Array{std::move(schema), TypeSchema("null")}));
  return Value(std::move(either));
}

template <class T>
Value SchemaOf(Schemas& named);

template <rec::Record T>
Value RecordRef(Schemas& named) {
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
      properties.append(std::string(f.json), SchemaOf<typename F::Type>(named));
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
Value SchemaOf(Schemas& named) {
  if constexpr (rec::is_optional<T>::value) {
    return OrNull(SchemaOf<typename T::value_type>(named));
  } else if constexpr (std::is_pointer_v<T>) {
    return OrNull(SchemaOf<std::remove_cv_t<std::remove_pointer_t<T>>>(named));
  } else if constexpr (rec::is_vector<T>::value) {
    Object o;
    o.append("type", Value("array"));
    o.append("items", SchemaOf<typename T::value_type>(named));
    return Value(std::move(o));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TypeSchema("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return TypeSchema("boolean");
  } else if constexpr (std::is_integral_v<T>) {
    return TypeSchema("integer");
  } else if constexpr (std::is_floating_point_v<T>) {
    return TypeSchema("number");
  } else if constexpr (rec::Record<T>) {
    return RecordRef<T>(named);
  } else {
    return Value(Object());  // a dynamic value: anything
  }
}

// The description of a route that reads record `In` from its body; a body
// that does not bind is refused with 400.
template <rec::Record In>
http::RouteDoc BodyDoc(std::string_view summary) {
  http::RouteDoc doc;
  doc.summary = summary;
  doc.body = RecordRef<In>(doc.schemas);
  doc.failures = {400};
  return doc;
}

}  // namespace velt::kit
