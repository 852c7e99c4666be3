// The header block an answer goes out with: the status line, the handler's
// fields in order, and the framing, which is the connection's alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/response_head.h"

namespace velt::net::detail {
namespace {

// Head's fields read as {version, status, connection, length}: 11 writes HTTP/1.1 and 10 writes
// HTTP/1.0. An empty connection writes no Connection field, and a nullopt length writes no
// Content-Length.
struct HeadCase {
  const char* name;
  Head head;
  HeaderFields fields;
  const char* text;
};

TEST(ResponseHead, WritesTheStatusTheFieldsAndTheFraming) {
  // Handler fields named Content-Length, Transfer-Encoding or Connection are dropped whatever
  // their case. The connection's own Connection and Content-Length come after the handler's
  // fields. Each CR or LF in a value becomes a space, so \r\n gives two spaces.
  const std::vector<HeadCase> cases = {
      {"json answer",
       {11, 200, "", 7},
       {{"Content-Type", "application/json; charset=utf-8"}, {"X-Uno", "1"}},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nX-Uno: 1\r\n"
       "Content-Length: 7\r\n\r\n"},
      {"no body, no length", {11, 204, "", std::nullopt}, {}, "HTTP/1.1 204 No Content\r\n\r\n"},
      {"HTTP/1.0 kept alive",
       {10, 404, "keep-alive", 0},
       {},
       "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n"},
      {"the framing fields of the handler are dropped",
       {11, 200, "close", 2},
       {{"Content-Length", "99"},
        {"transfer-encoding", "chunked"},
        {"connection", "keep-alive"},
        {"Retry-After", "1"}},
       "HTTP/1.1 200 OK\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n"},
      {"a value cannot break the framing",
       {11, 302, "", 0},
       {{"Location", "/a\r\nSet-Cookie: x=1\n"}},
       "HTTP/1.1 302 Found\r\nLocation: /a  Set-Cookie: x=1 \r\nContent-Length: 0\r\n\r\n"},
      {"a status without a name",
       {11, 299, "", 0},
       {},
       "HTTP/1.1 299 <unknown-status>\r\nContent-Length: 0\r\n\r\n"},
  };
  // The buffer starts with unrelated text and is reused across rows, so an exact match shows
  // write_head replaces the content rather than appending.
  std::string out = "left over from the answer before";
  for (const HeadCase& c : cases) {
    write_head(out, c.head, c.fields);
    EXPECT_EQ(out, c.text) << c.name;
  }
}

TEST(ResponseHead, TheHandlersConnectionFieldIsItsLast) {
  // connection_field gives the value of the last Connection field, matched without regard to case,
  // or nullptr when there is none.
  EXPECT_EQ(connection_field({{"X", "1"}}), nullptr);
  const HeaderFields fields = {{"Connection", "keep-alive"}, {"CONNECTION", "close"}};
  ASSERT_NE(connection_field(fields), nullptr);
  EXPECT_EQ(*connection_field(fields), "close");
}

TEST(ResponseHead, TheBufferIsKeptFromOneAnswerToTheNext) {
  std::string out;
  const HeaderFields fields = {{"Content-Type", "text/plain"}};
  write_head(out, {11, 200, "", 5}, fields);
  const char* buffer = out.data();
  write_head(out, {11, 201, "", 5}, fields);
  // The second head is no longer than the first, so the same data pointer shows the buffer was
  // cleared and reused rather than reallocated.
  EXPECT_EQ(out.data(), buffer);
}

}  // namespace
}  // namespace velt::net::detail
