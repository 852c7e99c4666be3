// Records are declared once: each record type lists its fields with their
// JSON key, XML name and flags, and the JSON binder, the JSON writer and the
// XML writers all walk that one declaration.
//
//   struct AuthRequest {
//     std::string Numuser, Password;
//   };
//   VELT_RECORD(AuthRequest,
//               VELT_F(Numuser, "numuser"),
//               VELT_F(Password, "password"));
//
// The declaration follows the struct, in the same namespace, and names the
// type once. VELT_F's XML name is the member's own name; VELT_FX gives one of
// its own; VELT_RECORD_AS declares the element name the record is written as.
//
// A declaration that cannot be right does not compile, and the error names
// the record and the field at the declaration: a field of another record
// (a base class member), two fields with one JSON key or one XML name, a
// field type that no writer supports, or an acting user (kActingUser) that is
// not a text or is named by two fields.
//
// Field types understood by the walkers: std::string, bool, the integer
// types, float and double (a float keeps single precision wherever it is
// written), velt::Value, std::vector<T>, std::optional<T> (nullopt is an
// absent value: JSON null, no XML element), nested records and pointers to
// them (a null pointer is absent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velt {
struct Value;
}

namespace velt::rec {

enum FieldFlags : unsigned {
  kNone = 0,
  kXmlAttr = 1u << 0,   // written as an attribute of the record's element
  kXmlSkip = 1u << 1,   // never written as XML
  kJsonSkip = 1u << 2,  // neither bound from nor written to JSON
  // The user the request acts as (a text field): the layer that knows who is
  // calling checks a value the client gave against the caller and fills a
  // missing one. The walkers here treat it as any other field.
  kActingUser = 1u << 3,
};

// A member's name as part of its field's type, so that a compile error about
// a field shows which member it is.
template <size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};
template <Name N>
struct MemberName {};

template <class C, class T, class Tag = void>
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
  constexpr bool acting_user() const { return (flags & kActingUser) != 0; }
};

template <class C, class... Fs>
struct Desc {
  std::string_view type_name;  // the record type's own name
  std::string_view element;    // declared element name; empty when none
  std::tuple<Fs...> fields;

  // The name of the element a record is written as when it stands alone.
  constexpr std::string_view root_name() const { return element.empty() ? type_name : element; }
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Found by argument-dependent look-up: VELT_RECORD defines velt_record for
// its type in the type's own namespace.
template <class T>
concept Record = requires(const T* p) {
  velt_record(p);
};

template <Record T>
constexpr auto describe() {
  return velt_record(static_cast<const T*>(nullptr));
}

template <class T>
constexpr bool supported_field_type() {
  if constexpr (is_optional<T>::value || is_vector<T>::value) {
    return supported_field_type<typename T::value_type>();
  } else if constexpr (std::is_pointer_v<T>) {
    return supported_field_type<std::remove_cv_t<std::remove_pointer_t<T>>>();
  } else {
    return std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int8_t> ||
           std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> ||
           std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
           std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, float> ||
           std::is_same_v<T, double> || std::is_same_v<T, Value> || Record<T>;
  }
}

// The faults a declaration can have. Each is a template on the offending
// field, so that the compiler's message shows the record and the member.
template <class F>
struct field_of_another_record {
  static_assert(sizeof(F) == 0, "a record declares a field of another type");
};
template <class F>
struct field_type_not_supported {
  static_assert(sizeof(F) == 0, "a record field has a type no writer supports");
};
template <class F>
void json_key_used_by_two_fields();
template <class F>
void xml_name_used_by_two_fields();
template <class F>
void acting_user_named_by_two_fields();
template <class F>
void acting_user_not_a_text();

template <class C, class F>
constexpr bool check_field() {
  if constexpr (!std::is_same_v<typename F::Class, C>) {
    return sizeof(field_of_another_record<F>) == 0;
  } else if constexpr (!supported_field_type<typename F::Type>()) {
    return sizeof(field_type_not_supported<F>) == 0;
  }
  return true;
}

template <class... Fs, size_t... I>
constexpr bool unique_names(const std::tuple<Fs...>& fields, std::index_sequence<I...>) {
  // Each field's key is compared with the keys of the fields before it.
  auto check = [&]<size_t K>(std::integral_constant<size_t, K>) {
    using F = std::tuple_element_t<K, std::tuple<Fs...>>;
    const F& f = std::get<K>(fields);
    bool json_twice = false;
    bool xml_twice = false;
    bool acting_twice = false;
    ((I < K && (json_twice = json_twice || (!f.json_skip() && !std::get<I>(fields).json_skip() &&
                                            std::get<I>(fields).json == f.json))),
     ...);
    ((I < K && (xml_twice = xml_twice || (!f.xml_skip() && !std::get<I>(fields).xml_skip() &&
                                          std::get<I>(fields).xml == f.xml))),
     ...);
    ((I < K &&
      (acting_twice = acting_twice || (f.acting_user() && std::get<I>(fields).acting_user()))),
     ...);
    if (json_twice) json_key_used_by_two_fields<F>();
    if (xml_twice) xml_name_used_by_two_fields<F>();
    if (acting_twice) acting_user_named_by_two_fields<F>();
    if (f.acting_user() && !std::is_same_v<typename F::Type, std::string>) {
      acting_user_not_a_text<F>();
    }
  };
  (check(std::integral_constant<size_t, I>{}), ...);
  return true;
}

template <class C, class... Fs>
constexpr Desc<C, Fs...> declare(std::string_view type_name, std::string_view element,
                                 Fs... fields) {
  static_assert((check_field<C, Fs>() && ...));
  return Desc<C, Fs...>{type_name, element, std::tuple<Fs...>{fields...}};
}

template <class C, class... Fs>
constexpr bool valid(const Desc<C, Fs...>& desc) {
  return unique_names(desc.fields, std::index_sequence_for<Fs...>{});
}

template <Name N, class C, class T>
constexpr Field<C, T, MemberName<N>> field(T C::*member, std::string_view json,
                                           std::string_view xml, unsigned flags = kNone) {
  return Field<C, T, MemberName<N>>{json, xml, member, flags};
}

// Calls f(field) for each declared field of record type T, in order.
template <Record T, class F>
constexpr void for_each_field(F&& f) {
  constexpr auto desc = describe<T>();
  std::apply([&](const auto&... fd) { (f(fd), ...); }, desc.fields);
}

template <Record T>
constexpr std::string_view root_name() {
  return describe<T>().root_name();
}

template <Record T>
constexpr std::string_view type_name() {
  return describe<T>().type_name;
}

template <Record T>
constexpr std::string_view declared_element() {
  return describe<T>().element;
}

}  // namespace velt::rec

// Declares a record for the type just defined, in the same namespace.
#define VELT_RECORD(Type, ...) VELT_RECORD_AS(Type, "", __VA_ARGS__)
// The same with the element name the record is written as.
#define VELT_RECORD_AS(Type, element, ...)                               \
  [[maybe_unused]] constexpr auto velt_record(const Type*) {             \
    using velt_self = Type;                                              \
    return ::velt::rec::declare<velt_self>(#Type, element, __VA_ARGS__); \
  }                                                                      \
  static_assert(::velt::rec::valid(velt_record(static_cast<const Type*>(nullptr))))
// The same for a class template: `template <class Op>` before it, and the
// full type (EnvelopeReq<Op>) as Type; `name` is the type's own name.
#define VELT_RECORD_TEMPLATE(Type, name, element, ...)                  \
  [[maybe_unused]] constexpr auto velt_record(const Type*) {            \
    using velt_self = Type;                                             \
    return ::velt::rec::declare<velt_self>(name, element, __VA_ARGS__); \
  }

// A field whose XML name is the member's own name.
#define VELT_F(member, json, ...) \
  ::velt::rec::field<#member>(&velt_self::member, json, #member __VA_OPT__(, ) __VA_ARGS__)
// A field with an XML name of its own.
#define VELT_FX(member, json, xml, ...) \
  ::velt::rec::field<#member>(&velt_self::member, json, xml __VA_OPT__(, ) __VA_ARGS__)
