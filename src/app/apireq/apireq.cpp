#include "app/apireq/apireq.h"

#include "app/apireq/log_target.h"
#include "pkg/logger/logger.h"

namespace velt::apireq {

const Error ErrNotFound{ErrorKind::kNotFound, "not found"};

int status_of(const Error& error) {
  switch (error.kind) {
    case ErrorKind::kInvalid:
      return 400;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kTooManyRequests:
      return 429;
    case ErrorKind::kUnavailable:
    case ErrorKind::kBadAnswer:
    case ErrorKind::kTooLarge:
    case ErrorKind::kSystem:
      break;
  }
  return 500;
}

void log_request_line(const net::Context& ctx, std::string_view prefix, std::string_view message) {
  std::string line = http::target_for_log(ctx.target());
  line += " | ";
  line += prefix;
  line += message;
  log::line(line);
}

void Req::Answer(const Value& result) {
  const int status = statuscode_ != 0 ? statuscode_ : ctx_->method() == "POST" ? 201 : 200;
  ctx_->respond(status, apiresp::ok(result), apiresp::kJsonContentType);
}

void Req::Answer(const Error& error) {
  // A chosen status is for successes only: a failure's status follows from
  // its kind.
  ctx_->respond(status_of(error), apiresp::Error(error.message), apiresp::kJsonContentType);
}

}  // namespace velt::apireq
