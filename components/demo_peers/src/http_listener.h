// A small HTTP/1.1 server on 127.0.0.1 for the demo peers. Requests are
// handed to a plain function as whole messages; everything runs on the
// thread that runs the io_context, so handlers need no locks.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace demo_peers {

struct PeerRequest {
  std::string method;
  std::string target;  // as received: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, names compared without regard to case;
  // empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct PeerResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

using PeerHandler = std::function<PeerResponse(const PeerRequest&)>;

class HttpListener {
 public:
  // Listens on 127.0.0.1:port (0: a port of the system's choice). `name`
  // prefixes the access lines written to standard output.
  HttpListener(boost::asio::io_context& context, unsigned short port, std::string name,
               PeerHandler handler);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  unsigned short port() const;
  void start();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace demo_peers
