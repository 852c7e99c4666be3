#include "app/routekit/exchange.h"

#include <stdexcept>

#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"

namespace velt::kit {

namespace {

Result<Value> Invoke(apireq::Req& req, const ComponentCall& call, const std::string& param,
                     const veltx::AnswerReader& read) {
  if (!call.by_name.empty()) return veltx::call_by_name(call.by_name, read);
  switch (call.instance.kind) {
    case InstanceSource::Kind::kFresh:
      return veltx::call_text(call.operation, param, read);
    case InstanceSource::Kind::kHeld: {
      const veltx::Instance instance = call.instance.held();
      if (!instance) throw std::logic_error("a route's held instance is missing");
      return veltx::call_with_obj_text(instance, call.operation, param, read);
    }
    case InstanceSource::Kind::kSession:
      break;
  }
  return veltx::call_with_req_text(req, call.operation, param, read);
}

}  // namespace

Result<Value> exchange(apireq::Req& req, const ComponentCall& call, const std::string& param) {
  // Only a failed call writes the route's log line, not a decoder's refusal.
  struct Decoding {
    apireq::Req& req;
    const ComponentCall& call;
    bool reached = false;
  } decoding{req, call};
  // One pointer captured: the reader is held without an allocation.
  const veltx::AnswerReader read = [d = &decoding](const veltx::Answer& answer) -> Result<Value> {
    d->reached = true;
    return d->call.decode ? d->call.decode(d->req, answer) : Result<Value>(answer.value());
  };
  Result<Value> answer = Invoke(req, call, param, read);
  if (!answer && !decoding.reached && !call.log_prefix.empty()) {
    req.log(call.log_prefix, answer.error().message);
  }
  return answer;
}

namespace {
[[noreturn]] void no_text(std::string_view what) {
  throw std::runtime_error(std::string(what) + ": the component answered no text");
}
}  // namespace

std::string_view require_text(const veltx::Answer& answer, std::string_view what) {
  const std::optional<std::string_view> text = answer.text();
  if (!text) no_text(what);
  return *text;
}

const std::string& require_text(const Value& answer, std::string_view what) {
  const std::string* text = answer.as_string();
  if (text == nullptr) no_text(what);
  return *text;
}

Decoder rows() {
  return [](apireq::Req&, const veltx::Answer& answer) -> Result<Value> {
    return veltx::XmlToMapRows(require_text(answer, "rows"));
  };
}

Decoder rows_json() {
  return [](apireq::Req&, const veltx::Answer& answer) -> Result<Value> {
    return veltx::rows_as_json(require_text(answer, "rows"));
  };
}

Decoder text() {
  return [](apireq::Req&, const veltx::Answer& answer) -> Result<Value> {
    return Value(require_text(answer, "text"));
  };
}

Decoder unread() {
  return [](apireq::Req&, const veltx::Answer& answer) -> Result<Value> { return answer.value(); };
}

Decoder first_row() {
  return [](apireq::Req&, const veltx::Answer& answer) -> Result<Value> {
    Value rows = veltx::XmlToMapRows(require_text(answer, "first row"));
    Array* list = std::get_if<Array>(&rows.v);
    if (list == nullptr || list->empty()) {
      throw std::runtime_error("the component answered no rows");
    }
    return std::move(list->front());
  };
}

Decoder rows_then(std::function<Value(Value rows)> step) {
  return [step = std::move(step)](apireq::Req&, const veltx::Answer& answer) -> Result<Value> {
    return step(veltx::XmlToMapRows(require_text(answer, "rows")));
  };
}

}  // namespace velt::kit
