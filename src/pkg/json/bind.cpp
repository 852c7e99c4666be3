/*
 * Parses JSON text with Boost.JSON, turns the parsed tree into the program's own Value and
 * supplies the helpers that the binding templates use to word their errors. parse_first skips
 * leading white space, parses one value and hands it to from_boost, which recurses through arrays
 * and objects. Objects are rebuilt with Object::set, so their keys end up in byte order.
 */
#include "pkg/json/bind.h"

#include <boost/json.hpp>

#include "pkg/json/writer.h"

namespace velt::json {

namespace {

// Boost's int64, uint64 and double kinds map to the matching Value alternatives, so bind_integer
// can still tell an integral number from a fractional one.
Value from_boost(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return Value();
    case boost::json::kind::bool_:
      return Value(v.get_bool());
    case boost::json::kind::int64:
      return Value(v.get_int64());
    case boost::json::kind::uint64:
      return Value(v.get_uint64());
    case boost::json::kind::double_:
      return Value(v.get_double());
    case boost::json::kind::string:
      return Value(std::string(v.get_string()));
    case boost::json::kind::array: {
      Array a;
      a.reserve(v.get_array().size());
      for (const auto& x : v.get_array()) a.push_back(from_boost(x));
      return Value(std::move(a));
    }
    case boost::json::kind::object: {
      Object o;
      o.reserve(v.get_object().size());
      // Because set replaces a repeated key, the later of two equal keys keeps its value.
      for (const auto& kv : v.get_object()) o.set(std::string(kv.key()), from_boost(kv.value()));
      return Value(std::move(o));
    }
  }
  return Value();
}

}  // namespace

Result<Value> parse_first(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  // Empty or all-white-space text is reported as EOF before Boost sees it.
  if (i == text.size()) return make_error("EOF");
  boost::json::parser p;
  boost::system::error_code ec;
  // write_some stops at the end of the first complete value, so text after it is ignored rather
  // than an error; a value cut short reports incomplete and becomes unexpected EOF.
  p.write_some(text.data(), text.size(), ec);
  if (ec) {
    if (ec == boost::json::error::incomplete) return make_error("unexpected EOF");
    return make_error("invalid JSON: " + ec.message());
  }
  return from_boost(p.release());
}

namespace detail {

std::string_view kind_name(const Value& v) {
  // The indexes follow Value::Storage. 2 to 5 are the integer and floating alternatives, and
  // DateTime (7) and WrittenJson (10) fall to "value".
  switch (v.v.index()) {
    case 0:
      return "null";
    case 1:
      return "bool";
    case 2:
    case 3:
    case 4:
    case 5:
      return "number";
    case 6:
      return "string";
    case 8:
      return "array";
    case 9:
      return "object";
    default:
      return "value";
  }
}

// For example: json: cannot unmarshal string into field Rec.count of type int32.
Error mismatch(const Value& v, std::string_view where, std::string_view type) {
  return make_error("json: cannot unmarshal " + std::string(kind_name(v)) + " into field " +
                    std::string(where) + " of type " + std::string(type));
}

std::string number_text(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v.v)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&v.v)) return std::to_string(*u);
  std::string out;
  if (const auto* d = std::get_if<double>(&v.v)) write_number(out, *d);
  return out;
}

}  // namespace detail
}  // namespace velt::json
