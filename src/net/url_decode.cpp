#include "net/url_decode.h"

namespace velt::net {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `text`; a malformed escape fails the whole text when `strict`,
// and is kept as written otherwise.
std::optional<std::string> unescape(std::string_view text, bool plus_is_blank, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
      if (low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else if (strict) {
        return std::nullopt;
      } else {
        out.push_back(c);
      }
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> path_unescape(std::string_view text) {
  return unescape(text, false, true);
}
std::optional<std::string> query_unescape(std::string_view text) {
  return unescape(text, true, true);
}
std::string query_unescape_lenient(std::string_view text) {
  return *unescape(text, true, false);
}

}  // namespace velt::net
