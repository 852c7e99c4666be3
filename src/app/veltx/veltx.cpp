#include "app/veltx/veltx.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/metrics/app_metrics.h"
#include "app/veltx/ole_error.h"
#include "pkg/logger/logger.h"
#include "pkg/metrics/metrics.h"
#include "platform/component_loader.h"

namespace velt::veltx {

namespace {

struct Bridge {
  std::mutex mu;
  std::shared_ptr<const platform::Registry> registry = std::make_shared<platform::Registry>();
};

Bridge& bridge() {
  static auto* b = new Bridge();  // used until the process ends
  return *b;
}

// How a failed invoke becomes an error text. Calls made for a client show
// the exception's source, where the component puts the user's message.
using InvokeFailureText = std::string (*)(velt_hresult hr, const velt_excepinfo& excep);

std::string client_text(velt_hresult, const velt_excepinfo& excep) {
  return exception_text(excep.source);
}

// The answer variant of one invoke, cleared by the component on every way
// out, a reader's exception included.
class HeldAnswer {
 public:
  explicit HeldAnswer(const velt_component* api) : api_(api) {}
  HeldAnswer(const HeldAnswer&) = delete;
  HeldAnswer& operator=(const HeldAnswer&) = delete;
  ~HeldAnswer() {
    if (api_ != nullptr) api_->variant_clear(&variant);
  }
  velt_variant variant{};

 private:
  const velt_component* api_;
};

// Looks the method up and invokes it, leaving the answer in `answer`. A
// failed look-up gives the platform's text. Says how the call ended in
// `outcome`.
Result<void> invoke_once(const Instance& instance, std::string_view method,
                         const std::vector<const char*>& args, InvokeFailureText failure_text,
                         HeldAnswer& answer, appmetrics::CallOutcome& outcome) {
  outcome = appmetrics::CallOutcome::kFault;
  if (!instance) return make_error(platform_error_text(VELT_E_POINTER, nullptr));
  const velt_component* api = instance.api();
  int32_t dispid = 0;
  velt_hresult hr = instance.id_of(method, dispid);
  if (VELT_FAILED(hr)) return make_error(platform_error_text(hr, nullptr));
  velt_excepinfo excep{};
  hr = api->invoke(instance.raw(), dispid, args.data(), static_cast<uint32_t>(args.size()),
                   &answer.variant, &excep);
  Result<void> out;
  if (VELT_FAILED(hr)) out = make_error(failure_text(hr, excep));
  api->excepinfo_clear(&excep);
  if (!VELT_FAILED(hr)) {
    outcome = appmetrics::CallOutcome::kDone;
  } else if (hr == VELT_DISP_E_EXCEPTION) {
    outcome = appmetrics::CallOutcome::kComponentError;
  }
  return out;
}

// What a call is counted under: the operation's class and method for
// exec3, an empty class and the method's own name for a call by name.
struct CallName {
  std::string_view clase;
  std::string_view method;
};

// A call that could not even be made (no instance).
void count_fault(const CallName& call, std::chrono::steady_clock::time_point start) {
  appmetrics::component_call(call.clase, call.method, appmetrics::CallOutcome::kFault,
                             metrics::since(start));
}

// invoke_once, counted and timed under the call's name (the component's
// time only), then the answer read while the component still holds it.
Result<Value> Invoke(const CallName& call, const Instance& instance, std::string_view method,
                     const std::vector<const char*>& args, const AnswerReader& read,
                     InvokeFailureText failure_text = client_text) {
  const auto start = std::chrono::steady_clock::now();
  appmetrics::CallOutcome outcome = appmetrics::CallOutcome::kFault;
  HeldAnswer answer(instance.api());
  Result<void> called = invoke_once(instance, method, args, failure_text, answer, outcome);
  appmetrics::component_call(call.clase, call.method, outcome, metrics::since(start));
  if (!called) return called.error();
  const Answer lent(answer.variant);
  return read ? read(lent) : Result<Value>(lent.value());
}

Result<Value> exec3(const Instance& instance, const ops::Operation& op, const std::string& param,
                    const AnswerReader& read) {
  const std::string c(op.clase), m(op.method);
  return Invoke({op.clase, op.method}, instance, "exec3", {c.c_str(), m.c_str(), param.c_str()},
                read);
}

}  // namespace

std::optional<std::string_view> Answer::text() const {
  if (answer_.kind != VELT_VT_BSTR) return std::nullopt;
  return answer_.value.text != nullptr ? std::string_view(answer_.value.text) : std::string_view();
}

Value Answer::value() const {
  const velt_variant& v = answer_;
  switch (v.kind) {
    case VELT_VT_BSTR:
      return Value(std::string(*text()));
    case VELT_VT_BOOL:
      return Value(v.value.b != 0);
    case VELT_VT_I1:
    case VELT_VT_I2:
    case VELT_VT_I4:
    case VELT_VT_I8:
    case VELT_VT_INT:
      return Value(v.value.i);
    case VELT_VT_UI1:
    case VELT_VT_UI2:
    case VELT_VT_UI4:
    case VELT_VT_UI8:
    case VELT_VT_UINT:
    case VELT_VT_INT_PTR:
    case VELT_VT_UINT_PTR:
      return Value(v.value.u);
    case VELT_VT_R4:
      return Value(v.value.r4);
    case VELT_VT_R8:
      return Value(v.value.r8);
    case VELT_VT_DATE:
      return Value(DateTime{v.value.date.unix_seconds, v.value.date.nanoseconds,
                            v.value.date.utc_offset_minutes});
    default:
      return Value();  // empty, null, interfaces and anything else: no value
  }
}

void init(const platform::Registry& registry) {
  auto copy = std::make_shared<const platform::Registry>(registry);
  std::lock_guard<std::mutex> lock(bridge().mu);
  bridge().registry = std::move(copy);
}

Result<Instance> NewVeltX() {
  std::shared_ptr<const platform::Registry> registry;
  {
    std::lock_guard<std::mutex> lock(bridge().mu);
    registry = bridge().registry;
  }
  platform::ComponentClass cls;
  velt_hresult hr = platform::resolve_component(*registry, kProgId, cls);
  if (VELT_FAILED(hr)) return make_error(platform_error_text(hr, nullptr));
  velt_instance* raw = nullptr;
  hr = cls.api->create_instance(cls.clsid.c_str(), &raw);
  if (VELT_FAILED(hr) || raw == nullptr) {
    return make_error(platform_error_text(VELT_FAILED(hr) ? hr : VELT_E_POINTER, nullptr));
  }
  return Instance(cls.api, raw);
}

// A fresh instance is released when `instance` goes out of scope, after the
// answer was read and cleared.
Result<Value> call_text(const ops::Operation& op, const std::string& param,
                        const AnswerReader& read) {
  const auto start = std::chrono::steady_clock::now();
  auto instance = NewVeltX();
  if (!instance) {
    count_fault({op.clase, op.method}, start);
    return instance.error();
  }
  return exec3(instance.value(), op, param, read);
}

Result<Value> call_by_name(std::string_view method, const AnswerReader& read) {
  const auto start = std::chrono::steady_clock::now();
  auto instance = NewVeltX();
  if (!instance) {
    count_fault({"", method}, start);
    return instance.error();
  }
  return Invoke({"", method}, instance.value(), method, {}, read);
}

Result<Value> call_with_obj_text(const Instance& instance, const ops::Operation& op,
                                 const std::string& param, const AnswerReader& read) {
  return exec3(instance, op, param, read);
}

Result<Value> call_with_req_text(const apireq::Req& req, const ops::Operation& op,
                                 const std::string& param, const AnswerReader& read) {
  // The request's copy of its session holds its own reference to the
  // instance, so a logout running meanwhile cannot free it under this call.
  const sesion::Sesion* s = req.sesion();
  if (s == nullptr) throw std::logic_error("CallWithReq on a request without a session");
  return call_with_obj_text(s->VeltX, op, param, read);
}

Result<void> SetActivexParams(const Instance& instance, const std::string& folder,
                              const std::string& numuser) {
  // The platform's text here, with the exception's description when there
  // is one, not the source a client would see.
  auto platform_text = [](velt_hresult hr, const velt_excepinfo& excep) {
    const std::string description = excep.description != nullptr ? excep.description : "<nil>";
    return platform_error_text(hr, &description);
  };
  auto answer = Invoke(
      {"", "setActivexParams"}, instance, "setActivexParams", {folder.c_str(), numuser.c_str()},
      [](const Answer&) -> Result<Value> { return Value(); }, platform_text);
  if (!answer) {
    log::line("Error Veltx.SetActivexParams: " + answer.error().message);
    return answer.error();
  }
  return {};
}

}  // namespace velt::veltx
