/*
 * Spells a scalar held in a Value as XML text for the record writer: booleans as true or false,
 * integers in decimal, floating values and strings through the shared text format, and times as
 * RFC 3339. A null writes nothing.
 */
#include "pkg/xml/xml_writer.h"

#include <charconv>
#include <variant>

#include "pkg/json/writer.h"

namespace velt::xml::detail {

namespace {

template <class I>
void append_integer(std::string& out, I i) {
  // 24 bytes cover the longest 64-bit integer, which is 20 characters (18446744073709551615), so
  // the result of to_chars is not checked.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

}  // namespace

bool append_value(std::string& out, const Value& v) {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
          return true;
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          append_integer(out, x);
          return true;
        } else if constexpr (std::is_floating_point_v<T>) {
          append_number(out, x);
          return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_escaped(out, x);
          return true;
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out += json::format_rfc3339(x);
          return true;
        } else {
          return false;  // objects and arrays have no XML text form
        }
      },
      v.v);
}

}  // namespace velt::xml::detail
