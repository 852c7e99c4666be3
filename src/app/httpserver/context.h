// One request as the handler chain sees it: the request read from the
// connection, the response being built, the path parameters of the matched
// route and the values middleware hands to later steps.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::http {

class Context;
using Handler = std::function<void(Context&)>;

struct Request {
  std::string method;
  std::string target;                                        // path and query exactly as received
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string client_ip;
  int version = 11;  // 10 or 11
};

struct Response {
  int status = 0;  // 0 while nothing was answered
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class Context {
 public:
  explicit Context(Request req) : req_(std::move(req)) {}

  // --- request
  const std::string& method() const { return req_.method; }
  const std::string& target() const { return req_.target; }  // URI as received
  std::string_view path() const;                             // target up to '?', undecoded
  // The first value of a query key, percent-decoded; nullopt when absent.
  std::optional<std::string> query(std::string_view key) const;
  // The first value of a header; names match without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& body() const { return req_.body; }
  const std::string& client_ip() const { return req_.client_ip; }
  // A path parameter of the matched route (":name"); empty when absent.
  std::string param(std::string_view name) const;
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

  // --- values handed between steps
  void set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  const std::any* get(std::string_view key) const;

  // Used by the router when it dispatches.
  void start_chain(const std::vector<Handler>* chain,
                   std::vector<std::pair<std::string, std::string>> params);

 private:
  Request req_;
  Response res_;
  const std::vector<Handler>* chain_ = nullptr;
  size_t index_ = 0;
  bool aborted_ = false;
  std::vector<std::pair<std::string, std::string>> params_;
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace velt::http
