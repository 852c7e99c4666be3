#include "app/apireq/log_target.h"

#include <string>

#include "net/url_decode.h"
#include "platform/ascii.h"

namespace velt::http {

namespace {

bool blank_or_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// Whether a query key names the token however it is spelled: decoded, and
// without the blanks and control characters around it that some readers
// drop ("token%20", "%09Token").
bool is_token_key(std::string_view raw) {
  const std::string decoded = net::query_unescape_lenient(raw);
  std::string_view key = decoded;
  while (!key.empty() && blank_or_control(key.front())) key.remove_prefix(1);
  while (!key.empty() && blank_or_control(key.back())) key.remove_suffix(1);
  return ascii::equal_fold(key, "token");
}

}  // namespace

std::string target_for_log(std::string_view target) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, mark + 1));
  std::string_view rest = target.substr(mark + 1);
  // '&' separates pairs; ';' is taken as a separator too, so that no
  // spelling of the query hides a token from the mask.
  for (;;) {
    const size_t end = rest.find_first_of("&;");
    const std::string_view pair = rest.substr(0, end);
    if (is_token_key(pair.substr(0, pair.find('=')))) {
      out += "token=***";
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) break;
    out += rest[end];
    rest.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace velt::http
