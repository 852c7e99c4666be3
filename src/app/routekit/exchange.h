// The part of a component route that does not depend on its record: which
// instance is called, the call, the log line of a failure and the decoding
// of the answer. Kept out of the templates so that each route adds only its
// binding code.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/apireq/apireq.h"
#include "app/veltx/instance.h"
#include "app/veltx/veltx.h"
#include "pkg/json/value.h"
#include "pkg/result/result.h"
#include "platform/velt_operations.h"

namespace velt::kit {

// Turns the component's answer into the route's result, while the component
// still holds it (a text is read where it lies). A decoder throws on an
// answer of a shape it does not know (answered 500).
using Decoder = std::function<Result<Value>(apireq::Req& req, const veltx::Answer& answer)>;

// The instance a route calls: the caller's session's (the default), a fresh
// one made for the call and released after it, or one the feature holds.
struct InstanceSource {
  enum class Kind { kSession, kFresh, kHeld };
  Kind kind = Kind::kSession;
  std::function<veltx::Instance()> held;
};

struct ComponentCall {
  ops::Operation operation;  // exec3's class and method
  InstanceSource instance;
  std::string log_prefix;  // empty: a failure writes no line
  Decoder decode;
  // Non-empty: instead of exec3, this method of the component is invoked by
  // name, without arguments, on a fresh instance.
  std::string by_name{};
};

// Calls the component with the parameter text; on failure writes the
// route's log line and returns the bridge's error unchanged; on success
// returns what the decoder makes of the answer.
Result<Value> exchange(apireq::Req& req, const ComponentCall& call, const std::string& param);
// The same with a record (or a text) as the parameter, written as the
// component reads it first.
template <class T>
Result<Value> exchange(apireq::Req& req, const ComponentCall& call, const T& param) {
  Result<std::string> text = veltx::StructToXml(param);
  if (!text) return text.error();
  return exchange(req, call, text.value());
}

// The decoders a route names.
Decoder rows();  // the answer text's rows (null without rows)
// The same rows written as JSON while they are read, for an answer that goes
// to the client as it is: no value tree is built, and nothing can look
// inside them.
Decoder rows_json();
Decoder text();       // the answer text itself, as a string
Decoder unread();     // the answer value as it came, of any kind
Decoder first_row();  // the first row of the answer text; no row is a fault
// Rows, then a step over them (for instance making a member numeric).
Decoder rows_then(std::function<Value(Value rows)> step);

// The component's answer as text; any other kind is a fault.
std::string_view require_text(const veltx::Answer& answer, std::string_view what);
const std::string& require_text(const Value& answer, std::string_view what);

}  // namespace velt::kit
