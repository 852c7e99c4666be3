// Reads a node tree into a declared record by the XML names of its fields:
// child elements into element fields, attributes into attribute fields,
// nested records, lists of repeated elements, optional values. Names match
// on their local part. Texts are the decoded character data of the element.
//
// A value that fails to read (a number field holding "abc") stops the
// reading; what was filled before it stays. Elements that the text broke off
// inside are left out, except that a record keeps the fields it completed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/xml/node.h"
#include "pkg/xml/number_text.h"

namespace velt::xml {

// Fills `target` from `node` whatever the node's name. False when a value
// failed to read.
template <rec::Record T>
bool bind(const Node& node, T& target);

// The record read from `root`; an empty record when the root element's local
// name is not the record's root name.
template <rec::Record T>
T read_record(const Node& root) {
  T target{};
  if (root.name.local == local_part(rec::root_name<T>())) bind(root, target);
  return target;
}

// Parses `text` and reads its first element; errors leave what was filled.
template <rec::Record T>
T read_xml(std::string_view text) {
  const Document doc = parse(text);
  return doc.has_root ? read_record<T>(doc.root) : T{};
}

namespace detail {

bool read_scalar(std::string_view text, std::string& out);
bool read_scalar(std::string_view text, bool& out);
bool read_scalar(std::string_view text, float& out);
bool read_scalar(std::string_view text, double& out);
bool read_scalar(std::string_view text, Value& out);

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) bool read_scalar(std::string_view text,
                                                                             I& out) {
  // An empty text is zero; blanks around the digits are allowed.
  if (text.empty()) {
    out = 0;
    return true;
  }
  const std::optional<I> v = read_integer<I>(trim_blanks(text));
  if (v) out = *v;
  return v.has_value();
}

template <class T>
struct optional_of {
  using type = void;
};
template <class T>
struct optional_of<std::optional<T>> {
  using type = T;
};

// What one element of a field holds: the item of a list, the value of an optional.
template <class T>
struct item_of {
  using type = T;
};
template <class T>
struct item_of<std::vector<T>> : item_of<T> {};
template <class T>
struct item_of<std::optional<T>> : item_of<T> {};

template <class T>
bool read_attribute(std::string_view value, T& out) {
  if constexpr (rec::is_optional<T>::value) {
    if (!out) out.emplace();
    return read_attribute(value, *out);
  } else if constexpr (rec::is_vector<T>::value || rec::Record<T>) {
    return true;  // a list or a record has no attribute form: nothing to fill
  } else {
    return read_scalar(value, out);
  }
}

template <class T>
bool read_element(const Node& node, T& out) {
  if constexpr (rec::is_optional<T>::value) {
    using U = typename optional_of<T>::type;
    if (!node.complete && !rec::Record<U>) return true;
    if (!out) out.emplace();
    return read_element(node, *out);
  } else if constexpr (rec::is_vector<T>::value) {
    if (!node.complete) return true;
    typename T::value_type item{};
    if (!read_element(node, item)) return false;
    out.push_back(std::move(item));
    return true;
  } else if constexpr (rec::Record<T>) {
    return bind(node, out);
  } else {
    if (!node.complete) return true;
    return read_scalar(node.text, out);
  }
}

}  // namespace detail

template <rec::Record T>
bool bind(const Node& node, T& target) {
  bool ok = true;
  for (const Attr& attr : node.attrs) {
    bool taken = false;
    rec::for_each_field<T>([&](const auto& f) {
      if (!ok || taken || !f.attr() || f.xml_skip()) return;
      if (local_part(f.xml) != attr.name.local) return;
      taken = true;
      ok = detail::read_attribute(attr.value, target.*(f.member));
    });
    if (!ok) return false;
  }
  for (const Node& child : node.children) {
    bool taken = false;
    rec::for_each_field<T>([&](const auto& f) {
      if (!ok || taken || f.attr() || f.xml_skip()) return;
      using Field = std::remove_cvref_t<decltype(target.*(f.member))>;
      using Item = typename detail::item_of<Field>::type;
      // A list item or nested record that declares its own element name is
      // matched by that name, the way the writer names it.
      std::string_view name = f.xml;
      if constexpr (rec::Record<Item>) {
        if (!rec::declared_element<Item>().empty()) name = rec::declared_element<Item>();
      }
      if (local_part(name) != child.name.local) return;
      taken = true;
      ok = detail::read_element(child, target.*(f.member));
    });
    if (!ok) return false;
  }
  return true;
}

}  // namespace velt::xml
