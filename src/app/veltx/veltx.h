// The only code that talks to the backend component: creates instances,
// runs one method and hands the answer back as a plain Value (or lends it to
// a reader before the component frees it), and turns a component failure
// into the text the client sees.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/veltx/instance.h"
#include "pkg/json/value.h"
#include "pkg/result/result.h"
#include "pkg/xml/xml_writer.h"
#include "platform/registry.h"
#include "platform/velt_operations.h"

namespace velt::apireq {
class Req;
}

namespace velt::veltx {

constexpr std::string_view kProgId = "zazude2.backend";

// Start-up step: remembers the settings registry through which the component
// is found. Runs once, before any instance is created.
void init(const platform::Registry& registry);

// A new instance of the component, or the platform's error text.
Result<Instance> NewVeltX();

// The parameter text of a call: a text passes unchanged, a record becomes its
// XML form. A record that has no XML form is the client's error: the
// component is never called with a text standing in for it.
template <class T>
Result<std::string> StructToXml(const T& param) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(param));
  } else {
    return xml::to_xml(param);
  }
}

// The component's answer while the component still holds it: its text is
// lent, not copied, and only for as long as the reading it is given to.
class Answer {
 public:
  explicit Answer(const velt_variant& answer) : answer_(answer) {}
  // The answer's text; none when the answer is of another kind.
  std::optional<std::string_view> text() const;
  // The answer as a value of its own (a text is copied into it).
  Value value() const;

 private:
  const velt_variant& answer_;
};

// Reads a successful call's answer before the component frees it; what it
// returns is the call's result. Without one, the answer is copied out as a
// Value.
using AnswerReader = std::function<Result<Value>(const Answer&)>;

// Runs exec3 on a fresh instance created for this call and released after it.
Result<Value> call_text(const ops::Operation& op, const std::string& param,
                        const AnswerReader& read = {});
// Invokes `method` by name, without arguments, on a fresh instance: the
// component's own methods beside exec3 (its folder, its failure test).
Result<Value> call_by_name(std::string_view method, const AnswerReader& read = {});
// Runs exec3 on an instance the caller holds.
Result<Value> call_with_obj_text(const Instance& instance, const ops::Operation& op,
                                 const std::string& param, const AnswerReader& read = {});
// Runs exec3 on the instance of the frame's session.
Result<Value> call_with_req_text(const apireq::Req& req, const ops::Operation& op,
                                 const std::string& param, const AnswerReader& read = {});

template <class T>
Result<Value> Call(const ops::Operation& op, const T& param) {
  Result<std::string> xml = StructToXml(param);
  if (!xml) return xml.error();
  return call_text(op, xml.value());
}
template <class T>
Result<Value> CallWithObj(const Instance& instance, const ops::Operation& op, const T& param) {
  Result<std::string> xml = StructToXml(param);
  if (!xml) return xml.error();
  return call_with_obj_text(instance, op, xml.value());
}
template <class T>
Result<Value> CallWithReq(const apireq::Req& req, const ops::Operation& op, const T& param) {
  Result<std::string> xml = StructToXml(param);
  if (!xml) return xml.error();
  return call_with_req_text(req, op, xml.value());
}

// Binds an instance to a company folder and user. Fails only when the call
// itself failed (then one log line); the component's answer is not read.
Result<void> SetActivexParams(const Instance& instance, const std::string& folder,
                              const std::string& numuser);

}  // namespace velt::veltx
