/*
 * Turns decoded element or attribute text into the scalar types the binder fills. Each function
 * returns false only when the text cannot be read as its type, and then leaves `out` unchanged.
 */
#include "pkg/xml/xml_reader.h"

namespace velt::xml::detail {

bool read_scalar(std::string_view text, std::string& out) {
  out.assign(text);
  return true;
}

bool read_scalar(std::string_view text, bool& out) {
  // An empty text reads as false; any other text has the blanks around it trimmed before it is
  // matched.
  if (text.empty()) {
    out = false;
    return true;
  }
  const std::string_view t = trim_blanks(text);
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
    out = true;
    return true;
  }
  if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") {
    out = false;
    return true;
  }
  return false;
}

namespace {

template <class F, class Read>
bool read_floating(std::string_view text, F& out, Read read) {
  // An empty text is 0 without calling the parser, the same as in the integer reader.
  if (text.empty()) {
    out = 0;
    return true;
  }
  const std::optional<F> v = read(trim_blanks(text));
  if (v) out = *v;
  return v.has_value();
}

}  // namespace

bool read_scalar(std::string_view text, float& out) {
  return read_floating(text, out, read_float32);
}

bool read_scalar(std::string_view text, double& out) {
  return read_floating(text, out, read_float64);
}

bool read_scalar(std::string_view text, Value& out) {
  out = Value(text);
  return true;
}

}  // namespace velt::xml::detail
