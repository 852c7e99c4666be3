// The scripted component for in-process tests of the bridge: a registry that
// registers it under the component's program identifier, a script file the
// test rewrites, and the journal of instance events it keeps.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/velt_operations.h"

namespace velt::testing {

class ScriptedComponent {
 public:
  ScriptedComponent();
  ~ScriptedComponent();

  // The "answers" array, as JSON text; `extra` adds members to the script.
  void set_answers(const std::string& answers_json, const std::string& extra = "");
  // The journal's lines, parsed as they were written.
  std::vector<std::string> journal() const;
  // Registry text registering the scripted library as "zazude2.backend".
  static std::string registry_text(const std::string& library);
  platform::Registry registry() const;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// The JSON text of one exec3 entry of the script: the operation's class and
// method, then the answer's own members (`"text":"OK"`, `"raise":{...}`).
std::string exec_answer(const ops::Operation& op, const std::string& kind_and_value);

// One exec3 call a test expects: the operation and its parameter text.
struct Exec3Call {
  ops::Operation op;
  std::string param;

  // As the journal records it: class, method, parameter.
  std::vector<std::string> args() const {
    return {std::string(op.clase), std::string(op.method), param};
  }
};
// The journal's form of each call, in order.
std::vector<std::vector<std::string>> args_of(const std::vector<Exec3Call>& calls);
// The call's arguments as a journal line writes them: "args":[...].
std::string journal_args(const Exec3Call& call);

}  // namespace velt::testing
