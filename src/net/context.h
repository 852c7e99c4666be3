// One request as the handler chain sees it: the request as it was parsed,
// the response being built and the path parameters of its route. Headers are
// read from the parsed message itself; nothing copies them.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::net {

class Context;
using Handler = std::function<void(Context&)>;
using Message = boost::beast::http::request<boost::beast::http::string_body>;

// A parsed message's method, its target as received, and the target's path
// (up to '?', undecoded): what a request is matched by.
std::string_view method_of(const Message& message);
std::string_view target_of(const Message& message);
std::string_view path_of(const Message& message);

struct Request {
  Message message;  // method, target as received, headers, body, version
  std::string client_ip;

  // A request made in the process rather than read from a client (tests,
  // tools): HTTP/1.1 with the given parts.
  static Request make(std::string_view method, std::string_view target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      std::string body = {}, std::string client_ip = {});
};

struct Response {
  int status = 0;  // 0 while nothing was answered
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The path parameters of a matched route: each name (owned by the route
// table, which outlives every request) with its percent-decoded value.
using Params = std::vector<std::pair<std::string_view, std::string>>;

class Context {
 public:
  explicit Context(Request req) : req_(std::move(req)) {}

  // --- request
  std::string_view method() const;
  std::string_view target() const;  // URI as received
  std::string_view path() const;    // target up to '?', undecoded
  // The first value of a query key, percent-decoded; nullopt when absent.
  std::optional<std::string> query(std::string_view key) const;
  // The first value of a header; names match without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& body() const { return req_.message.body(); }
  const std::string& client_ip() const { return req_.client_ip; }
  int version() const { return static_cast<int>(req_.message.version()); }
  // A path parameter of the matched route (":name"); empty when absent.
  std::string param(std::string_view name) const;
  // Every path parameter of the matched route, in the route's order.
  const Params& params() const { return params_; }
  // Calls `visit` with each query pair's key and value, percent-decoded, in
  // the order sent; pairs that query() drops (a ';' or a bad escape) are
  // skipped.
  void for_each_query(
      const std::function<void(std::string_view key, std::string_view value)>& visit) const;
  const Request& request() const { return req_; }

  // --- response
  // Sets a header, replacing every earlier value of the same name.
  void set_header(std::string_view name, std::string value);
  void respond(int status, std::string body, std::string_view content_type = {});
  void respond_json(int status, std::string body);  // application/json; charset=utf-8
  bool responded() const { return res_.status != 0; }
  const Response& response() const { return res_; }
  Response& response() { return res_; }

  // --- chain
  // Runs the rest of the chain; middleware calls it to wrap later steps.
  void next();
  // Stops the chain: no later step runs.
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

  // Used by the router when it dispatches.
  void start_chain(const std::vector<Handler>* chain, Params params);

 private:
  Request req_;
  Response res_;
  const std::vector<Handler>* chain_ = nullptr;
  size_t index_ = 0;
  bool aborted_ = false;
  Params params_;
};

}  // namespace velt::net
