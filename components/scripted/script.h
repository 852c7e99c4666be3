// The script that decides the scripted component's answers: the JSON file named by
// VELT_COMPONENT_SCRIPT, read anew at every call so that a test may change it while the
// component is in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velt_component.h"

namespace velt::scripted {

struct EmptyAnswer {};
struct NullAnswer {};
// Fails the call with DISP_E_EXCEPTION; a missing text is a NULL pointer in the exception.
struct RaiseAnswer {
  std::optional<std::string> source;
  std::optional<std::string> description;
};
using Answer = std::variant<EmptyAnswer, NullAnswer, std::string, bool, int32_t, double, float,
                            velt_date, RaiseAnswer>;

struct Entry {
  // exec3 entries match on class and method, and on param where given; the others on name.
  std::optional<std::string> class_name;
  std::optional<std::string> method;
  std::optional<std::string> param;
  std::optional<std::string> name;
  Answer answer;
  uint32_t delay_ms = 0;
};

struct Script {
  std::string journal_path;  // resolved against the script's folder; empty: no journal
  bool fail_create = false;
  std::vector<Entry> answers;
};

// The current script; a missing or malformed script is an empty one (a malformed one is
// reported on standard error, to spare the test author a silent empty answer).
Script load_script();

const Entry* match_exec3(const Script& script, std::string_view class_name, std::string_view method,
                         std::string_view param);
const Entry* match_name(const Script& script, std::string_view name);

}  // namespace velt::scripted
