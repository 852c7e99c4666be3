// What the API records about the work it hands on: calls into the ERP's
// component, exchanges with the loyalty and cloud services, and refused
// logins, into the process's metrics registry (pkg/metrics). The labels
// take their values from the code (operation names), never from a client.
#pragma once

#include <chrono>
#include <string_view>

#include "pkg/httpclient/httpclient.h"
#include "pkg/result/result.h"

namespace velt::appmetrics {

// How a call into the component ended: it answered; it raised an exception
// (the ERP's own refusal, which the client sees); or it could not be made
// or failed in the bridge (no instance, an unknown method, another failure
// code).
enum class CallOutcome { kDone, kComponentError, kFault };

// A call by name (not through exec3) has no class: give "".
void component_call(std::string_view clase, std::string_view method, CallOutcome outcome,
                    std::chrono::nanoseconds took);

enum class OutsideService { kLoyalty, kCloud };

// Runs one exchange with an outside service, as httpclient::send does, and
// records it by service, operation and outcome: "ok" (a 2xx answer),
// "error_status" (an answer with another status), or where it broke off
// ("unavailable", "bad_answer", "too_large", "invalid").
Result<httpclient::Response> exchange(OutsideService service, std::string_view operation,
                                      const httpclient::Request& request);

enum class LoginRefusal {
  kCredentials,  // the component refused the user's credentials
  kLockedOut,    // refused unasked while the user or the address is locked out
};
void login_refused(LoginRefusal why);

enum class LockOutOf { kUser, kClient };
void login_locked_out(LockOutOf whom);

// Makes every family, and the children whose labels are known in advance,
// so that a scrape shows them (at zero) before their first event.
void prepare();

}  // namespace velt::appmetrics
