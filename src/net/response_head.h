// The status line and header block of an answer, written as text into a
// buffer the connection keeps: an answer after the first allocates nothing
// for its header, and no field is stored on its own on the way. Private to
// the server.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::net::detail {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// What the connection decided about an answer's framing.
struct Head {
  int version = 11;  // 10 or 11
  int status = 200;  // 100-999
  // The Connection field's value; empty: no Connection field.
  std::string_view connection;
  // Content-Length; none for a status that has no body.
  std::optional<size_t> content_length;
};

// The handler's own Connection field (the last, if it gave several); null
// when it gave none.
const std::string* connection_field(const HeaderFields& fields);

// Clears `out` (keeping its capacity) and writes the status line, the
// handler's fields in their order (but Connection, Content-Length and
// Transfer-Encoding: the framing is the connection's), then Connection and
// Content-Length as `head` says, and the blank line. CR and LF in a value
// become blanks, so that no value can break the framing.
void write_head(std::string& out, const Head& head, const HeaderFields& fields);

}  // namespace velt::net::detail
