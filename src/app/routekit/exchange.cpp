#include "app/routekit/exchange.h"

#include <stdexcept>

#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"

namespace velt::kit {

namespace {

Result<Value> Invoke(apireq::Req& req, const ComponentCall& call, const std::string& param) {
  if (!call.by_name.empty()) return veltx::CallByName(call.by_name);
  switch (call.instance.kind) {
    case InstanceSource::Kind::kFresh:
      return veltx::CallText(call.operation, param);
    case InstanceSource::Kind::kHeld: {
      const veltx::Instance instance = call.instance.held();
      if (!instance) throw std::logic_error("a route's held instance is missing");
      return veltx::CallWithObjText(instance, call.operation, param);
    }
    case InstanceSource::Kind::kSession:
      break;
  }
  return veltx::CallWithReqText(req, call.operation, param);
}

}  // namespace

Result<Value> Exchange(apireq::Req& req, const ComponentCall& call, const std::string& param) {
  Result<Value> answer = Invoke(req, call, param);
  if (!answer) {
    if (!call.log_prefix.empty()) req.Log(call.log_prefix, answer.error().message);
    return answer.error();
  }
  return call.decode ? call.decode(req, answer.value()) : std::move(answer.value());
}

const std::string& RequireText(const Value& answer, std::string_view what) {
  const std::string* text = answer.as_string();
  if (text == nullptr) {
    throw std::runtime_error(std::string(what) + ": the component answered no text");
  }
  return *text;
}

Decoder Rows() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    return veltx::XmlToMapRows(RequireText(answer, "rows"));
  };
}

Decoder Text() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    return Value(RequireText(answer, "text"));
  };
}

Decoder Unread() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> { return answer; };
}

Decoder FirstRow() {
  return [](apireq::Req&, const Value& answer) -> Result<Value> {
    Value rows = veltx::XmlToMapRows(RequireText(answer, "first row"));
    Array* list = std::get_if<Array>(&rows.v);
    if (list == nullptr || list->empty()) {
      throw std::runtime_error("the component answered no rows");
    }
    return std::move(list->front());
  };
}

Decoder RowsThen(std::function<Value(Value rows)> step) {
  return [step = std::move(step)](apireq::Req&, const Value& answer) -> Result<Value> {
    return step(veltx::XmlToMapRows(RequireText(answer, "rows")));
  };
}

}  // namespace velt::kit
