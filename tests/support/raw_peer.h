// A bare TCP peer on 127.0.0.1 and a port of the system's choice, for what
// the HTTP fake cannot show: it answers every connection with the bytes it
// was given, as they are (an answer without a length, a chunked one, any
// size), or with nothing at all, and notes what each client opened with and
// how much of the answer the clients took.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velt::testing {

class RawPeer {
 public:
  // `reply` is written once the request's head has arrived, and the
  // connection is then closed; empty: the connection is closed as soon as
  // the client's first bytes arrive (a TLS client's handshake fails there).
  explicit RawPeer(std::string reply = {});
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::string host() const;      // "127.0.0.1:<port>"
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Connections whose first bytes were a TLS handshake record.
  size_t tls_hellos() const;
  // Connections whose first bytes were an HTTP request line.
  size_t http_requests() const;
  // Bytes of the reply that the peer's system accepted, over all
  // connections: less than the reply's size once a client stopped reading.
  // Final once wait_for_replies returned true.
  std::uint64_t reply_bytes_sent() const;
  // Waits until every reply begun has been written whole or has failed;
  // false if that takes longer than the bound (a stuck test, not a measure).
  bool wait_for_replies(std::chrono::seconds bound = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velt::testing
