#include "app/metrics/app_metrics.h"

#include "pkg/metrics/metrics.h"

namespace velt::appmetrics {

namespace {

// The families, made together at their first use.
struct Families {
  metrics::Registry& r = metrics::registry();
  metrics::CounterFamily& calls = r.counter(
      "velt_component_calls_total",
      "Calls into the ERP's component by class, method and outcome: done, component_error "
      "(it raised an exception), fault (no instance, unknown method, other failure). A call by "
      "name has an empty class.",
      {"class", "method", "outcome"});
  metrics::HistogramFamily& call_durations = r.histogram(
      "velt_component_call_duration_seconds",
      "Time of a call into the ERP's component, by class and method.", {"class", "method"});
  metrics::CounterFamily& exchanges = r.counter(
      "velt_outside_exchanges_total",
      "Exchanges with the loyalty and cloud services by service, operation and outcome: ok (a "
      "2xx answer), error_status (another status), unavailable, bad_answer, too_large, invalid.",
      {"service", "operation", "outcome"});
  metrics::HistogramFamily& exchange_durations = r.histogram(
      "velt_outside_exchange_duration_seconds",
      "Time of an exchange with the loyalty or cloud service, by service and operation.",
      {"service", "operation"});
  metrics::CounterFamily& login_refusals = r.counter(
      "velt_login_refusals_total",
      "Logins refused, by reason: credentials (the component refused them), locked_out (turned "
      "away with 429 while the user or the address was locked out).",
      {"reason"});
  metrics::CounterFamily& lockouts = r.counter(
      "velt_login_lockouts_total",
      "Lock-outs begun after LoginMaxFailures refusals within LoginWindowSeconds, by scope: "
      "user or client address.",
      {"scope"});
};

Families& families() {
  static Families* made = new Families();  // recorded into until the process ends
  return *made;
}

std::string_view outcome_text(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::kDone:
      return "done";
    case CallOutcome::kComponentError:
      return "component_error";
    case CallOutcome::kFault:
      break;
  }
  return "fault";
}

std::string_view outcome_text(const Result<httpclient::Response>& outcome) {
  if (outcome.ok()) {
    const long status = outcome.value().status;
    return status >= 200 && status <= 299 ? "ok" : "error_status";
  }
  switch (outcome.error().kind) {
    case ErrorKind::kUnavailable:
      return "unavailable";
    case ErrorKind::kBadAnswer:
      return "bad_answer";
    case ErrorKind::kTooLarge:
      return "too_large";
    default:
      break;
  }
  return "invalid";
}

std::string_view refusal_text(LoginRefusal why) {
  return why == LoginRefusal::kCredentials ? "credentials" : "locked_out";
}

std::string_view scope_text(LockOutOf whom) {
  return whom == LockOutOf::kUser ? "user" : "client";
}

}  // namespace

void component_call(std::string_view clase, std::string_view method, CallOutcome outcome,
                    std::chrono::nanoseconds took) {
  Families& f = families();
  f.calls.with({clase, method, outcome_text(outcome)}).add();
  f.call_durations.with({clase, method}).observe(took);
}

Result<httpclient::Response> exchange(OutsideService service, std::string_view operation,
                                      const httpclient::Request& request) {
  const auto start = std::chrono::steady_clock::now();
  Result<httpclient::Response> outcome = httpclient::send(request);
  const std::string_view name = service == OutsideService::kLoyalty ? "loyalty" : "cloud";
  Families& f = families();
  f.exchanges.with({name, operation, outcome_text(outcome)}).add();
  f.exchange_durations.with({name, operation}).observe(metrics::since(start));
  return outcome;
}

void prepare() {
  Families& f = families();
  for (const LoginRefusal why : {LoginRefusal::kCredentials, LoginRefusal::kLockedOut}) {
    f.login_refusals.with({refusal_text(why)});
  }
  for (const LockOutOf whom : {LockOutOf::kUser, LockOutOf::kClient}) {
    f.lockouts.with({scope_text(whom)});
  }
}

void login_refused(LoginRefusal why) {
  families().login_refusals.with({refusal_text(why)}).add();
}

void login_locked_out(LockOutOf whom) {
  families().lockouts.with({scope_text(whom)}).add();
}

}  // namespace velt::appmetrics
