// Finding and loading components: the part of COM that turns a program identifier into code.
// A program identifier leads to a class identifier and that to a library, through the same
// registry keys COM reads:
//
//   [HKEY_LOCAL_MACHINE\Software\Classes\<progid>\CLSID]                @="{...}"
//   [HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{...}\InprocServer32]    @="/path/lib.so"
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/velt_component.h"

namespace velt::platform {

struct ComponentClass {
  const velt_component* api = nullptr;
  std::string clsid;
};

// Resolves the program identifier (or a class identifier in braces, used directly) and loads
// the class's library. A library is loaded once and stays loaded for the life of the process;
// safe to call from several threads. Failures: unknown program identifier →
// VELT_CO_E_CLASSSTRING; no library registered, or one that cannot be loaded, lacks the
// entry point or speaks another ABI version → VELT_REGDB_E_CLASSNOTREG.
velt_hresult resolve_component(const Registry& registry, std::string_view progid,
                               ComponentClass& out);

// The English system text of a status code, as Windows gives it without the trailing line
// break ("Class not registered", "Unknown name."); "Unknown error 0x8XXXXXXX" for codes it
// does not know.
std::string hresult_message(velt_hresult hr);

}  // namespace velt::platform
