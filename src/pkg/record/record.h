// Records are declared once: each record type lists its fields with their
// JSON key, XML name and flags, and the JSON binder, the JSON writer and the
// XML writers all walk that one declaration.
//
//   struct AuthRequest {
//     std::string Numuser, Password;
//     static constexpr auto velt_record() {
//       return velt::rec::record<AuthRequest>("AuthRequest",
//           VELT_FIELD(AuthRequest, Numuser, "numuser"),
//           VELT_FIELD(AuthRequest, Password, "password"));
//     }
//   };
//
// Field types understood by the walkers: std::string, bool, the integer
// types, float and double (a float keeps single precision wherever it is
// written), velt::Value, std::vector<T>, std::optional<T> (nullopt is an
// absent value: JSON null, no XML element) and nested records.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velt::rec {

enum FieldFlags : unsigned {
  kNone = 0,
  kXmlAttr = 1u << 0,   // written as an attribute of the record's element
  kXmlSkip = 1u << 1,   // never written as XML
  kJsonSkip = 1u << 2,  // neither bound from nor written to JSON
};

template <class C, class T>
struct Field {
  using Class = C;
  using Type = T;
  std::string_view json;  // JSON key
  std::string_view xml;   // XML element or attribute name
  T C::*member;
  unsigned flags = kNone;

  constexpr bool attr() const { return (flags & kXmlAttr) != 0; }
  constexpr bool xml_skip() const { return (flags & kXmlSkip) != 0; }
  constexpr bool json_skip() const { return (flags & kJsonSkip) != 0; }
};

template <class C, class... Fs>
struct Desc {
  std::string_view type_name;  // the record type's own name
  std::string_view element;    // declared element name; empty when none
  std::tuple<Fs...> fields;

  // The name of the element a record is written as when it stands alone.
  constexpr std::string_view root_name() const { return element.empty() ? type_name : element; }

  // Returns a copy that declares its own element name.
  constexpr Desc with_element(std::string_view name) const { return Desc{type_name, name, fields}; }
};

template <class C, class... Fs>
constexpr Desc<C, Fs...> record(std::string_view type_name, Fs... fields) {
  return Desc<C, Fs...>{type_name, {}, std::tuple<Fs...>{fields...}};
}

template <class C, class T>
constexpr Field<C, T> field(T C::*member, std::string_view json, std::string_view xml,
                            unsigned flags = kNone) {
  return Field<C, T>{json, xml, member, flags};
}

template <class T>
concept Record = requires {
  T::velt_record();
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Calls f(field) for each declared field of record type T, in order.
template <Record T, class F>
constexpr void for_each_field(F&& f) {
  constexpr auto desc = T::velt_record();
  std::apply([&](const auto&... fd) { (f(fd), ...); }, desc.fields);
}

template <Record T>
constexpr std::string_view root_name() {
  return T::velt_record().root_name();
}

template <Record T>
constexpr std::string_view declared_element() {
  return T::velt_record().element;
}

}  // namespace velt::rec

// Declares a field whose XML name is the member's own name.
#define VELT_FIELD(Class, member, json, ...) \
  ::velt::rec::field(&Class::member, json, #member __VA_OPT__(, ) __VA_ARGS__)
// Declares a field with an XML name of its own.
#define VELT_FIELD_XML(Class, member, json, xml, ...) \
  ::velt::rec::field(&Class::member, json, xml __VA_OPT__(, ) __VA_ARGS__)
