#include "pkg/httpclient/httpclient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http_transport.h"

namespace velt::httpclient {

namespace {

namespace transport = platform::http;

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

Error fail(ErrorKind kind, std::string message) {
  return make_error(kind, std::move(message));
}

// A line break inside a name or value would let a value smuggle in headers
// of its own, so such a request is refused.
Result<void> check_headers(const Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      return fail(ErrorKind::kInvalid, "invalid header \"" + name + "\"");
    }
  }
  return {};
}

ErrorKind kind_of(transport::Stage stage) {
  switch (stage) {
    case transport::Stage::kBuild:
      return ErrorKind::kInvalid;
    case transport::Stage::kRead:
      return ErrorKind::kBadAnswer;
    case transport::Stage::kSend:
      break;
  }
  return ErrorKind::kUnavailable;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sends one request of an exchange and reads its answer; no redirect is
// followed here. `sent_to` receives the address the request really went to,
// `next` the address a redirect answer points to (already made absolute;
// empty when there is none).
Result<Response> perform(const transport::Request& hop, const AnswerBudget* budget,
                         std::string& sent_to, std::string& next) {
  transport::Answer answer = transport::perform(hop);
  if (answer.failed) {
    if (answer.body_too_large) {
      return fail(ErrorKind::kTooLarge, too_large_message(hop.max_body_bytes));
    }
    if (answer.refused) return budget_refusal(budget != nullptr ? budget->limit() : 0);
    return fail(kind_of(answer.stage), std::move(answer.message));
  }
  sent_to = std::move(answer.sent_to);
  next = std::move(answer.location);
  return Response{{}, answer.status, std::move(answer.body)};
}

}  // namespace

std::string too_large_message(std::uint64_t max_body_bytes) {
  return "respuesta de más de " + std::to_string(max_body_bytes) + " bytes";
}

Result<Response> send(const Request& request) {
  if (request.method != "GET" && request.method != "POST") {
    return fail(ErrorKind::kInvalid, "unsupported method \"" + request.method + "\"");
  }
  if (Result<void> headers = check_headers(request); !headers) return headers.error();
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const bool limited = request.timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + (limited ? request.timeout : milliseconds(0));

  AnswerBudget::Hold hold;
  if (request.budget != nullptr) {
    Result<AnswerBudget::Hold> opened = request.budget->open();
    if (!opened) return opened.error();
    hold = std::move(opened.value());
  }
  std::function<bool(std::uint64_t)> admit;
  if (request.budget != nullptr) {
    admit = [&hold](std::uint64_t bytes) { return hold.take(bytes); };
  }
  transport::Request hop{request.method,         request.url,     request.headers,
                         request.body,           request.timeout, request.connect_timeout,
                         request.max_body_bytes, std::move(admit)};
  for (int redirects = 0;; ++redirects) {
    if (limited && redirects > 0) {
      // Each further request gets what is left of the exchange's time.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return fail(ErrorKind::kUnavailable, "Timeout was reached");
      hop.timeout = left;
      if (hop.connect_timeout.count() == 0 || hop.connect_timeout > left)
        hop.connect_timeout = left;
    }
    std::string sent_to, next;
    Result<Response> out = perform(hop, request.budget, sent_to, next);
    if (!out.ok()) return out;
    if (request.redirects == Redirects::kNone || !is_redirect(out.value().status) || next.empty()) {
      out.value().hold = std::move(hold);
      return out;
    }
    // A redirect's own body is not kept.
    hold.give_back();
    const std::optional<transport::Origin> from = transport::origin_of(sent_to);
    const std::optional<transport::Origin> to = transport::origin_of(next);
    if (!from || !to || !(*from == *to)) {
      return fail(ErrorKind::kUnavailable, "redirect to another origin refused: " + next);
    }
    if (redirects >= request.max_redirects) {
      return fail(ErrorKind::kUnavailable, "stopped after " +
                                               std::to_string(request.max_redirects) +
                                               " redirects, the last to " + next);
    }
    const long status = out.value().status;
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";  // the body is not sent again
      hop.body.clear();
    }
    hop.url = std::move(next);
  }
}

}  // namespace velt::httpclient
