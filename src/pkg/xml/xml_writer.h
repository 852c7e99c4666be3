// Writes a declared record as XML: the parameter text that the component
// takes (compact) and the SOAP envelopes of the loyalty service (indented).
//
// Element names come from the declaration: the root is the record's declared
// element name or its type name; fields are children named by their XML name
// in declared order, attribute fields go into the start tag, skipped fields
// are left out. A nested record or a list item whose record declares an
// element name of its own is written under that name. Absent values
// (nullopt, null pointers) and empty lists write nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"
#include "pkg/xml/text_format.h"
#include "pkg/xml/xml_out.h"

namespace velt::xml {

// Returns the record as XML, or an error naming the record when a field
// holds something that has no XML form (a velt::Value holding an object or an
// array).
template <rec::Record T>
Result<std::string> to_xml(const T& record, Layout layout = Layout::kCompact);

namespace detail {

// Spells a scalar value as element content or attribute value. A Value that
// holds an object or an array has no such form: false.
bool append_value(std::string& out, const Value& v);

template <class T>
constexpr bool is_scalar_v =
    std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, Value>;

template <class T>
bool append_scalar(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_escaped(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    append_number(out, v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return append_value(out, Value(static_cast<int64_t>(v)));
  } else if constexpr (std::is_integral_v<T>) {
    return append_value(out, Value(static_cast<uint64_t>(v)));
  } else {
    return append_value(out, v);
  }
  return true;
}

// Optional values and pointers: present or absent.
template <class T>
struct maybe : std::false_type {};
template <class T>
struct maybe<std::optional<T>> : std::true_type {
  using type = T;
};
template <class T>
struct maybe<T*> : std::true_type {
  using type = T;
};

template <class T>
struct unwrapped {
  using type = T;
};
template <class T>
requires maybe<T>::value struct unwrapped<T> {
  using type = typename unwrapped<typename maybe<T>::type>::type;
};

// The element name of a value held by a field (or a list item) named
// `field_name`: a record's own declared element name wins.
template <class T>
constexpr std::string_view element_name(std::string_view field_name) {
  using U = typename unwrapped<T>::type;
  if constexpr (rec::Record<U>) {
    constexpr std::string_view declared = rec::declared_element<U>();
    if (!declared.empty()) return declared;
  }
  return field_name;
}

template <class T>
bool write_element(XmlOut& x, std::string_view name, const T& v);

template <class T>
bool write_attribute(XmlOut& x, std::string_view name, const T& v) {
  if constexpr (maybe<T>::value) {
    return v ? write_attribute(x, name, *v) : true;
  } else if constexpr (is_scalar_v<T>) {
    if constexpr (std::is_same_v<T, Value>) {
      if (v.is_null()) return true;
    }
    x.attribute_begin(name);
    const bool ok = append_scalar(x.raw(), v);
    x.attribute_end();
    return ok;
  } else {
    return false;  // a list or a record declared as an attribute has no attribute form
  }
}

template <rec::Record T>
bool write_record(XmlOut& x, std::string_view name, const T& record) {
  bool ok = true;
  x.open_start(name);
  rec::for_each_field<T>([&](const auto& f) {
    if (ok && f.attr() && !f.xml_skip()) ok = write_attribute(x, f.xml, record.*(f.member));
  });
  x.close_start();
  rec::for_each_field<T>([&](const auto& f) {
    if (ok && !f.attr() && !f.xml_skip()) {
      using Field = std::remove_cvref_t<decltype(record.*(f.member))>;
      ok = write_element(x, element_name<Field>(f.xml), record.*(f.member));
    }
  });
  x.end(name);
  return ok;
}

template <class T>
bool write_element(XmlOut& x, std::string_view name, const T& v) {
  if constexpr (maybe<T>::value) {
    return v ? write_element(x, name, *v) : true;
  } else if constexpr (rec::is_vector<T>::value) {
    using Item = typename T::value_type;
    for (const auto& item : v) {
      if (!write_element(x, element_name<Item>(name), static_cast<const Item&>(item))) {
        return false;
      }
    }
    return true;
  } else if constexpr (rec::Record<T>) {
    return write_record(x, name, v);
  } else {
    static_assert(is_scalar_v<T>, "field type has no XML form");
    x.open_start(name);
    x.close_start();
    const bool ok = append_scalar(x.raw(), v);
    x.end(name);
    return ok;
  }
}

}  // namespace detail

template <rec::Record T>
Result<std::string> to_xml(const T& record, Layout layout) {
  std::string out;
  XmlOut x(out, layout);
  if (!detail::write_record(x, rec::root_name<T>(), record)) {
    return make_error("xml: unsupported value in " + std::string(rec::root_name<T>()));
  }
  return out;
}

}  // namespace velt::xml
