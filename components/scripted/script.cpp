/*
 * Reads and checks the JSON script and finds the entry that answers a call. load_script gets the
 * path from the environment, reads and parses the file, then script_of, entry_of and answer_of
 * turn the JSON into a Script, throwing Malformed at the first value of the wrong type. That
 * failure, like a missing or unreadable file, yields an empty Script. The matchers scan answers in
 * file order, return the first fitting entry and point into the Script they were given, so that
 * Script must outlive the pointer.
 */
#include "script.h"

#include <boost/json.hpp>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include "os.h"
#include "rfc3339.h"

namespace velt::scripted {
namespace {

namespace json = boost::json;

// A script that cannot be read as the contract describes.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An absent key is nullopt; a present non-string, JSON null included, throws.
std::optional<std::string> optional_text(const json::object& entry, std::string_view key) {
  const json::value* v = entry.if_contains(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw Malformed("\"" + std::string(key) + "\" must be a text");
  return std::string(v->get_string());
}

// A text that may be JSON null (or absent): the exception texts of "raise".
std::optional<std::string> nullable_text(const json::object& entry, std::string_view key) {
  const json::value* v = entry.if_contains(key);
  // JSON null counts as absent here; every other value goes through optional_text's type check.
  if (!v || v->is_null()) return std::nullopt;
  return optional_text(entry, key);
}

double number(const json::value& v, std::string_view key) {
  if (!v.is_number()) throw Malformed("\"" + std::string(key) + "\" must be a number");
  // Integer JSON values are converted to double as well.
  return v.to_number<double>();
}

template <typename Int>
Int integer(const json::value& v, std::string_view key) {
  Int out{};
  // Only JSON integers that fit Int pass: 3000000000 fails for int32_t, and 1.0, parsed as a
  // double, throws too.
  if (v.is_int64() && std::in_range<Int>(v.get_int64())) {
    out = static_cast<Int>(v.get_int64());
  } else if (v.is_uint64() && std::in_range<Int>(v.get_uint64())) {
    out = static_cast<Int>(v.get_uint64());
  } else {
    throw Malformed("\"" + std::string(key) + "\" must be an integer in range");
  }
  return out;
}

// The answer kind is the first of these keys that the entry holds; none means an empty answer.
Answer answer_of(const json::object& entry) {
  // Order in the code, not in the JSON, decides: an entry with both "raise" and "text" raises.
  if (const json::value* v = entry.if_contains("raise")) {
    if (!v->is_object()) throw Malformed("\"raise\" must be an object");
    return RaiseAnswer{nullable_text(v->get_object(), "source"),
                       nullable_text(v->get_object(), "description")};
  }
  // A "text" that is not a string throws instead of falling through to the later keys.
  if (auto text = optional_text(entry, "text")) return *text;
  if (const json::value* v = entry.if_contains("bool")) {
    if (!v->is_bool()) throw Malformed("\"bool\" must be true or false");
    return v->get_bool();
  }
  if (const json::value* v = entry.if_contains("int")) return integer<int32_t>(*v, "int");
  if (const json::value* v = entry.if_contains("double")) return number(*v, "double");
  if (const json::value* v = entry.if_contains("float")) {
    return static_cast<float>(number(*v, "float"));
  }
  if (auto text = optional_text(entry, "date")) {
    const auto date = parse_rfc3339(*text);
    if (!date) throw Malformed("\"date\" must be an RFC 3339 date and time: " + *text);
    return *date;
  }
  // Only the key's presence counts; its value, even false, is ignored.
  if (entry.contains("null")) return NullAnswer{};
  return EmptyAnswer{};
}

Entry entry_of(const json::value& v) {
  if (!v.is_object()) throw Malformed("every answer must be an object");
  const json::object& o = v.get_object();
  Entry entry;
  entry.class_name = optional_text(o, "class");
  entry.method = optional_text(o, "method");
  entry.param = optional_text(o, "param");
  entry.name = optional_text(o, "name");
  entry.answer = answer_of(o);
  // Must fit uint32_t: a negative or fractional delay throws.
  if (const json::value* delay = o.if_contains("delay_ms")) {
    entry.delay_ms = integer<uint32_t>(*delay, "delay_ms");
  }
  return entry;
}

Script script_of(const json::value& root, const std::string& path) {
  if (!root.is_object()) throw Malformed("the script must be a JSON object");
  const json::object& o = root.get_object();
  Script script;
  // An empty journal text is treated like none: no journal. A relative one is resolved against the
  // script's folder.
  if (auto journal = optional_text(o, "journal"); journal && !journal->empty()) {
    script.journal_path = path_beside(path, *journal);
  }
  if (const json::value* fail = o.if_contains("fail_create")) {
    if (!fail->is_bool()) throw Malformed("\"fail_create\" must be true or false");
    script.fail_create = fail->get_bool();
  }
  if (const json::value* answers = o.if_contains("answers")) {
    if (!answers->is_array()) throw Malformed("\"answers\" must be an array");
    // Entries keep their file order, which decides which match comes first.
    for (const json::value& entry : answers->get_array()) {
      script.answers.push_back(entry_of(entry));
    }
  }
  return script;
}

}  // namespace

Script load_script() {
  const std::string path = script_path();
  // An unset variable or an unreadable file gives an empty Script without any message.
  if (path.empty()) return {};
  const std::optional<std::string> text = read_file(path);
  if (!text) return {};
  try {
    boost::system::error_code ec;
    const json::value root = json::parse(*text, ec);
    // A parse error goes through the same Malformed path as a type error, so it is reported the
    // same way.
    if (ec) throw Malformed("not JSON: " + ec.message());
    return script_of(root, path);
  } catch (const Malformed& e) {
    std::fprintf(stderr, "scripted component: %s: %s; answering as an empty script\n", path.c_str(),
                 e.what());
    return {};
  }
}

const Entry* match_exec3(const Script& script, std::string_view class_name, std::string_view method,
                         std::string_view param) {
  for (const Entry& entry : script.answers) {
    // A nullopt never equals a text, so an entry without class or method never matches; an entry
    // without param matches any param.
    if (entry.class_name == class_name && entry.method == method &&
        (!entry.param || *entry.param == param)) {
      return &entry;
    }
  }
  return nullptr;
}

const Entry* match_name(const Script& script, std::string_view name) {
  for (const Entry& entry : script.answers) {
    // Entries without a name never match; class and method are not looked at here.
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace velt::scripted
