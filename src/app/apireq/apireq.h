// One request, one frame: handlers make a frame, fill or bind the operation
// record and pass the operation to Call, which answers with the envelope.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/apireq/acting_user.h"
#include "app/sesion/sesion.h"
#include "net/context.h"
#include "pkg/apiresp/apiresp.h"
#include "pkg/json/bind.h"
#include "pkg/json/to_value.h"
#include "pkg/result/result.h"

namespace velt::apireq {

// What the route answers when an operation reports not found (404).
extern const Error ErrNotFound;
// The status an operation's error is answered with: 400 for kInvalid, 404
// for kNotFound, 429 for kTooManyRequests, 500 when an outside service or
// this machine failed.
int status_of(const Error& error);

// Writes the log line of a request operation: the URI as received (a token
// in its query masked), " | ", the operation's prefix and the message.
void log_request_line(const net::Context& ctx, std::string_view prefix, std::string_view message);

class Req {
 public:
  // A frame for a request, with the caller's session when its route is
  // behind the token check. NewReqTx marks a handler that makes a change;
  // the frame is the same.
  static Req NewReq(net::Context& ctx, sesion::Snapshot session = nullptr) {
    return Req(ctx, std::move(session), false);
  }
  static Req NewReqTx(net::Context& ctx, sesion::Snapshot session = nullptr) {
    return Req(ctx, std::move(session), true);
  }

  net::Context& ctx() const { return *ctx_; }
  // The caller's session as its token check found it; null on routes
  // without the token check.
  const sesion::Sesion* sesion() const { return sesion_.get(); }
  bool istx() const { return istx_; }
  void log(std::string_view prefix, std::string_view message) const {
    log_request_line(*ctx_, prefix, message);
  }

  // Decodes the body into the record; a body that does not fit it is the
  // client's error, and so is one that names another user than the
  // session's as the user it acts for (acting_user.h). A body that names
  // none acts for the session's user.
  template <rec::Record T>
  Result<void> Bind(T& target) const {
    if (Result<void> bound = json::bind_text(ctx_->body(), target); !bound) return bound;
    return act_as_session_user(target, sesion(), MissingUser::kFill);
  }

  // The status of a success when it is not the method's usual one.
  void set_status(int status) { statuscode_ = status; }

  // Runs the operation and answers: 200 (201 for POST) with the result, or
  // the error's message with status_of(error).
  template <class Op>
  void Call(Op&& op) {
    auto outcome = std::forward<Op>(op)(*this);
    if (!outcome.ok()) {
      Answer(outcome.error());
      return;
    }
    using T = std::decay_t<decltype(outcome.value())>;
    if constexpr (std::is_same_v<T, Value>) {
      Answer(outcome.value());
    } else {
      Answer(json::to_value(outcome.value()));
    }
  }

  // The envelope answers of Call, for handlers that compute their outcome
  // themselves.
  void Answer(const Value& result);
  void Answer(const Error& error);

 private:
  Req(net::Context& ctx, sesion::Snapshot session, bool istx)
      : ctx_(&ctx), sesion_(std::move(session)), istx_(istx) {}

  net::Context* ctx_;
  sesion::Snapshot sesion_;
  bool istx_;
  int statuscode_ = 0;
};

}  // namespace velt::apireq
