// What the scripted component does, whichever binding a host reaches it through (the component
// ABI in component.cpp, COM in com_server_windows.cpp): its methods, the numbers of its
// instances, the journal, and the scripted answer of a call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "script.h"

namespace velt::scripted {

struct Method {
  std::string_view name;
  int32_t dispid;
  uint32_t argc;
};

// Names compare exactly (case-sensitive); nullptr for a name or id the component does not know.
const Method* method_by_name(std::string_view name);
const Method* method_by_dispid(int32_t dispid);

// Numbers a new instance (from 1 in each process) and journals its creation; nullopt when the
// script refuses creation ("fail_create"), which the binding reports as REGDB_E_CLASSNOTREG.
std::optional<uint64_t> create_instance();

// Journals an instance's last release.
void release_instance(uint64_t instance);

// Journals the call, then answers as the first matching entry says after its delay; an empty
// answer when no entry matches. `args` holds exactly method.argc texts.
Answer call(uint64_t instance, const Method& method, std::span<const std::string_view> args);

}  // namespace velt::scripted
