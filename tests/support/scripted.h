// The scripted component for in-process tests of the bridge: a registry that
// registers it under the component's program identifier, a script file the
// test rewrites, and the journal of instance events it keeps.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace velt::testing {

class ScriptedComponent {
 public:
  ScriptedComponent();
  ~ScriptedComponent();

  // The "answers" array, as JSON text; `extra` adds members to the script.
  void SetAnswers(const std::string& answers_json, const std::string& extra = "");
  // The journal's lines, parsed as they were written.
  std::vector<std::string> Journal() const;
  // Registry text registering the scripted library as "zazude2.backend".
  static std::string RegistryText(const std::string& library);
  platform::Registry registry() const;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace velt::testing
