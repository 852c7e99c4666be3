// Percent-decoding of URL parts, shared by query lookup and route matching.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::net {

// Decodes %XX escapes; nullopt on a malformed escape. In a query '+' also
// stands for a blank, in a path it is itself.
std::optional<std::string> path_unescape(std::string_view text);
std::optional<std::string> query_unescape(std::string_view text);
// A query part as a reader that is not strict takes it: every escape that
// can be decoded is, one that cannot stays as written.
std::string query_unescape_lenient(std::string_view text);

}  // namespace velt::net
