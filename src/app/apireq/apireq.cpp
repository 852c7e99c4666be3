#include "app/apireq/apireq.h"

#include "app/apireq/log_target.h"
#include "pkg/logger/logger.h"

namespace velt::apireq {

namespace {
const char kNotFoundTag = 0;
const char kTooManyTag = 0;
}  // namespace

const Error ErrNotFound{"not found", &kNotFoundTag};
const Error ErrTooManyRequests{"too many requests", &kTooManyTag};

void LogRequestLine(const net::Context& ctx, std::string_view prefix, std::string_view message) {
  std::string line = http::TargetForLog(ctx.target());
  line += " | ";
  line += prefix;
  line += message;
  log::line(line);
}

void Req::Answer(const Value& result) {
  const int status = statuscode_ != 0 ? statuscode_ : ctx_->method() == "POST" ? 201 : 200;
  ctx_->respond(status, apiresp::Ok(result), apiresp::kJsonContentType);
}

void Req::Answer(const Error& error) {
  // A chosen status is for successes only: every failure an operation
  // reports is the client's 400, or 404 for ErrNotFound, or 429 for
  // ErrTooManyRequests.
  const int status = error.is(ErrNotFound) ? 404 : error.is(ErrTooManyRequests) ? 429 : 400;
  ctx_->respond(status, apiresp::Error(error.message), apiresp::kJsonContentType);
}

void Req::Fail(int status, const std::string& message) {
  ctx_->respond(status, apiresp::Error(message), apiresp::kJsonContentType);
  ctx_->abort();
}

}  // namespace velt::apireq
