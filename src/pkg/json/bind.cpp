#include "pkg/json/bind.h"

#include "pkg/json/writer.h"

namespace velt::json {

std::optional<std::string> parse_first(std::string_view text, boost::json::value& out) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  if (i == text.size()) return std::string("EOF");
  boost::json::parser p;
  boost::system::error_code ec;
  p.write_some(text.data(), text.size(), ec);
  if (ec) {
    if (ec == boost::json::error::incomplete) return std::string("unexpected EOF");
    return "invalid JSON: " + ec.message();
  }
  out = p.release();
  return std::nullopt;
}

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
      for (const auto& x : v.get_array()) a.push_back(from_boost(x));
      return Value(std::move(a));
    }
    case boost::json::kind::object: {
      Object o;
      for (const auto& kv : v.get_object()) o.set(std::string(kv.key()), from_boost(kv.value()));
      return Value(std::move(o));
    }
  }
  return Value();
}

namespace detail {

std::string_view kind_name(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

std::string mismatch(const boost::json::value& v, std::string_view where, std::string_view type) {
  return "json: cannot unmarshal " + std::string(kind_name(v)) + " into field " +
         std::string(where) + " of type " + std::string(type);
}

std::string number_text(const boost::json::value& v) {
  if (!v.is_double()) return boost::json::serialize(v);
  std::string out;
  write_number(out, v.get_double());
  return out;
}

}  // namespace detail
}  // namespace velt::json
