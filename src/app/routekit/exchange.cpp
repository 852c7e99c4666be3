#include "app/routekit/exchange.h"

#include <stdexcept>

#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"

namespace velt::kit {

namespace {

Result<Value> Invoke(apireq::Req& req, const ComponentCall& call, const std::string& param) {
  if (!call.by_name.empty()) return veltx::call_by_name(call.by_name);
  switch (call.instance.kind) {
    case InstanceSource::Kind::kFresh:
      return veltx::call_text(call.operation, param);
    case InstanceSource::Kind::kHeld: {
      const veltx::Instance instance = call.instance.held();
      if (!instance) throw std::logic_error("a route's held instance is missing");
      return veltx::call_with_obj_text(instance, call.operation, param);
    }
    case InstanceSource::Kind::kSession:
      break;
  }
  return veltx::call_with_req_text(req, call.operation, param);
}

}  // namespace

Result<Value> exchange(apireq::Req& req, const ComponentCall& call, const std::string& param) {
  Result<Value> answer = Invoke(req, call, param);
  if (!answer) {
    if (!call.log_prefix.empty()) req.log(call.log_prefix, answer.error().message);
    return answer.error();
  }
  return call.decode ? call.decode(req, answer.value()) : std::move(answer.value());
}

const std::string& require_text(const Value& answer, std::string_view what) {
  const std::string* text = answer.as_string();
  if (text == nullptr) {
    throw std::runtime_error(std::string(what) + ": the component answered no text");
  }
  return *text;
}

Decoder rows() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    return veltx::XmlToMapRows(require_text(answer, "rows"));
  };
}

Decoder rows_json() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    return veltx::rows_as_json(require_text(answer, "rows"));
  };
}

Decoder text() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    return Value(require_text(answer, "text"));
  };
}

Decoder unread() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> { return answer; };
}

Decoder first_row() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    Value rows = veltx::XmlToMapRows(require_text(answer, "first row"));
    Array* list = std::get_if<Array>(&rows.v);
    if (list == nullptr || list->empty()) {
      throw std::runtime_error("the component answered no rows");
    }
    return std::move(list->front());
  };
}

Decoder rows_then(std::function<Value(Value rows)> step) {
  return [step = std::move(step)](apireq::Req&, const Value& answer) -> Result<Value> {
    return step(veltx::XmlToMapRows(require_text(answer, "rows")));
  };
}

}  // namespace velt::kit
