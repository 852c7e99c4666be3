// One HTTP or HTTPS request on its own connection, through the system's
// client library. Redirects are not followed here: a redirect answer is
// returned with the address it points to, and the caller decides.
// Certificates are always verified for HTTPS; nothing here can turn that off.
// A body whose length is announced within max_body_bytes is kept in one
// block of that length.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velt::platform::http {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  // Sent in this order; names and values are already checked to hold no line
  // break and names no colon. An empty value is sent as an empty header.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST only
  // Upper bounds of the whole request and of establishing the connection;
  // zero means no limit of our own.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // The longest answer body accepted; zero means no limit. A longer body ends
  // the request as soon as it is known to be longer, unread.
  std::uint64_t max_body_bytes = 0;
  // Asked, when set, before each piece of the body is kept, with its size;
  // false ends the request there and the rest is never read
  // (Answer::refused).
  std::function<bool(std::uint64_t bytes)> admit;
};

// Where a request broke off: it could not be prepared, it could not be sent
// or got no answer (no connection, TLS failure, time limit), or the answer's
// body could not be read to the end.
enum class Stage { kBuild, kSend, kRead };

struct Answer {
  // Set when the request failed; then only `stage`, `message`,
  // `body_too_large` and `refused` mean anything.
  bool failed = false;
  Stage stage = Stage::kSend;
  std::string message;          // the system library's text of the failure
  bool body_too_large = false;  // the body was longer than max_body_bytes
  bool refused = false;         // Request::admit refused a piece of the body

  long status = 0;
  std::string body;
  std::string sent_to;   // the address the request went to
  std::string location;  // where a redirect answer points, made absolute; empty when none

  static Answer failure(Stage stage, std::string message) {
    Answer out;
    out.failed = true;
    out.stage = stage;
    out.message = std::move(message);
    return out;
  }
};

Answer perform(const Request& request);

// Scheme and host (both in lower case) and port of an address, the port
// filled in from the scheme when the address names none; nullopt when the
// address cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const std::string& url);

// For client libraries that do not read addresses themselves: origin_of done
// by an address parser of our own choosing, and the address a redirect's
// Location points to, resolved against the request's address (RFC 3986).
// A Location that cannot be read comes back as it is, so that no origin can
// be read from it either.
std::optional<Origin> parse_origin(const std::string& url);
std::string resolve_location(const std::string& base, const std::string& location);

}  // namespace velt::platform::http
