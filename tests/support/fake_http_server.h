// An HTTP server inside the test process, on 127.0.0.1 and a port of the
// system's choice, standing in for the loyalty and cloud services: it keeps
// every request it receives and answers as the test says.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_client.h"

namespace velt::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

struct FakeReply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
};

// A reply with further headers (a redirect's Location).
struct FakeReplyWithHeaders {
  FakeReply reply;
  Headers headers;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  FakeHttpServer();  // listening when constructed; answers 200 with no body
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  unsigned short port() const;
  std::string host() const;      // "127.0.0.1:<port>"
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  void set_handler(Handler handler);
  void set_handler_with_headers(
      std::function<FakeReplyWithHeaders(const RecordedRequest&)> handler);
  void reply_always(FakeReply reply);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velt::testing
