// A small blocking HTTP and HTTPS client for the outside services (the
// loyalty web service, the cloud gateway). One call is one exchange on its
// own connection handles, so calls from many threads never share state.
// Certificates are always verified for HTTPS; nothing here can turn that off.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/httpclient/answer_budget.h"
#include "pkg/result/result.h"

namespace velt::httpclient {

// Which redirects an exchange follows. Credentials travel in the headers and
// the body of a request, so they may only go where the request was meant to
// go.
enum class Redirects {
  kNone,  // a redirect answer is the answer
  // Followed while scheme, host and port stay those of the request; a
  // redirect anywhere else fails the exchange before anything is sent there,
  // and the failure names the refused address. 303, and 301 or 302 after a
  // POST, continue as a GET without the body; 307 and 308 repeat the request.
  kSameOrigin,
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // POST only
  // Upper bound of the whole exchange, and of establishing the connection.
  // Zero means no limit. With redirects, the limit is for the whole chain.
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  Redirects redirects = Redirects::kNone;
  int max_redirects = 10;  // more than this many fails the exchange
  // The longest answer body accepted, in bytes; zero means no limit. A
  // longer body fails the exchange at the read stage as soon as it is known
  // to be longer (its announced length, or the bytes received so far): the
  // rest is never received.
  std::uint64_t max_body_bytes = 0;
  // The budget the answer's bytes are held against while it is received and
  // until the Response is let go; none when null.
  AnswerBudget* budget = nullptr;
};

// The message of a failure for a body longer than `max_body_bytes`.
std::string too_large_message(std::uint64_t max_body_bytes);

struct Response {
  // The body's share of the request's budget, given back with the Response
  // (or earlier, by whoever takes the body out of it); declared first, so
  // that the body is freed by the time it is given back.
  AnswerBudget::Hold hold;
  long status = 0;
  std::string body;
};

// Runs one exchange and reads the whole answer body, whatever its status. A
// failure says by its kind where the exchange broke off: kInvalid when the
// request could not be prepared, kUnavailable when it could not be sent or
// no answer came (no connection, TLS failure, time limit, connection lost
// before an answer), kBadAnswer when the answer's body could not be read to
// the end, kTooLarge when it was longer than max_body_bytes,
// kTooManyRequests when the budget was spent before it began or would have
// been by its answer.
Result<Response> send(const Request& request);

inline Result<Response> post(std::string url,
                             std::vector<std::pair<std::string, std::string>> headers,
                             std::string body, std::chrono::milliseconds timeout) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.timeout = timeout;
  return send(r);
}

inline Result<Response> get(std::string url,
                            std::vector<std::pair<std::string, std::string>> headers,
                            std::chrono::milliseconds timeout) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.timeout = timeout;
  return send(r);
}

}  // namespace velt::httpclient
