#include "app/apireq/log_target.h"

#include "net/url_decode.h"
#include "platform/ascii.h"

namespace velt::http {

namespace {
bool is_token_key(std::string_view name) {
  if (ascii::equal_fold(name, "token")) return true;
  if (name.find_first_of("%+") == std::string_view::npos) return false;
  const auto decoded = net::query_unescape(name);
  return decoded && ascii::equal_fold(*decoded, "token");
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
