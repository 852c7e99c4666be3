// A small blocking HTTP/1.1 client for servers on 127.0.0.1, for tests. Every
// wait is bounded (a hung server fails the test instead of hanging it). A
// client may connect from another loopback address (127.0.0.2, ...: all of
// 127.0.0.0/8 is this machine on Linux), to be another client to the server.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kDefaultWait{20000};

// The first value of a header; names match without regard to case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct HttpResponse {
  int status = 0;
  Headers headers;  // in arrival order
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
  size_t header_count(std::string_view name) const;
};

// One connection to 127.0.0.1:port that sends raw bytes and reads answers,
// for malformed and pipelined input.
class RawConnection {
 public:
  // Connects within the wait, from `source` (empty: the system's choice,
  // 127.0.0.1); throws when the connection is refused or the wait runs out.
  explicit RawConnection(unsigned short port, std::chrono::milliseconds wait = kDefaultWait,
                         const std::string& source = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the server has already closed or reset the connection.
  bool send(std::string_view bytes);
  // Reads one whole answer; nullopt when the connection closes first, the
  // answer is malformed or the wait runs out.
  std::optional<HttpResponse> read_response();
  // Reads until the server closes; `closed` tells whether it did (false:
  // the wait ran out first). Returns every byte received.
  std::string read_until_closed(bool* closed = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  // Opens its connection (from `source`, as RawConnection) on first use and
  // keeps it while the server does.
  explicit HttpClient(unsigned short port, std::chrono::milliseconds wait = kDefaultWait,
                      std::string source = {});
  ~HttpClient();

  // Throws std::runtime_error when no answer arrives.
  HttpResponse request(std::string_view method, std::string_view target,
                       const Headers& headers = {}, std::string_view body = {});
  HttpResponse get(std::string_view target, const Headers& headers = {}) {
    return request("GET", target, headers);
  }
  HttpResponse post(std::string_view target, std::string_view body, const Headers& headers = {}) {
    return request("POST", target, headers, body);
  }
  // How many connections this client has opened so far.
  int connections_opened() const { return connections_opened_; }

 private:
  unsigned short port_;
  std::chrono::milliseconds wait_;
  std::string source_;
  std::unique_ptr<RawConnection> connection_;
  int connections_opened_ = 0;
};

// Sends bytes on a new connection and returns everything the server sends
// back until it closes (or the wait runs out).
std::string send_raw(unsigned short port, std::string_view bytes,
                     std::chrono::milliseconds wait = kDefaultWait);

}  // namespace velt::testing
