#include "net/response_head.h"

#include <charconv>
#include <ostream>  // Beast's status header uses streams without including them

#include <boost/beast/http/status.hpp>

#include "platform/ascii.h"

namespace velt::net::detail {

namespace {

bool is_framing_field(std::string_view name) {
  return ascii::equal_fold(name, "Content-Length") ||
         ascii::equal_fold(name, "Transfer-Encoding") || ascii::equal_fold(name, "Connection");
}

void append_single_line(std::string& out, std::string_view value) {
  for (;;) {
    const size_t at = value.find_first_of("\r\n");
    if (at == std::string_view::npos) break;
    out.append(value.substr(0, at));
    out += ' ';
    value.remove_prefix(at + 1);
  }
  out.append(value);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += ": ";
  append_single_line(out, value);
  out += "\r\n";
}

}  // namespace

const std::string* connection_field(const HeaderFields& fields) {
  const std::string* found = nullptr;
  for (const auto& [name, value] : fields) {
    if (ascii::equal_fold(name, "Connection")) found = &value;
  }
  return found;
}

void write_head(std::string& out, const Head& head, const HeaderFields& fields) {
  out.clear();
  out += head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, head.status);
  out.append(digits, written.ptr);
  out += ' ';
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(head.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : fields) {
    if (!is_framing_field(name)) append_field(out, name, value);
  }
  if (!head.connection.empty()) append_field(out, "Connection", head.connection);
  if (head.content_length) {
    written = std::to_chars(digits, digits + sizeof digits, *head.content_length);
    append_field(out, "Content-Length", std::string_view(digits, written.ptr - digits));
  }
  out += "\r\n";
}

}  // namespace velt::net::detail
