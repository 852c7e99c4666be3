// Finding and loading components: the part of COM that turns a program identifier into code.
// On Windows COM itself does it, and the table handed out calls the object's IDispatch. Elsewhere
// a program identifier leads to a class identifier and that to a library, through the same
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
// On Windows the system's registry is asked instead of `registry`, and an unregistered class
// shows at instance creation (VELT_REGDB_E_CLASSNOTREG) as COM reports it.
velt_hresult resolve_component(const Registry& registry, std::string_view progid,
                               ComponentClass& out);

// The system text of a status code, as Windows gives it without the trailing line break
// ("Class not registered", "Unknown name."): on Windows the system's own (in its language),
// falling back to the English text where the system has none; elsewhere the English text.
// "Unknown error 0x8XXXXXXX" for codes neither knows.
std::string hresult_message(velt_hresult hr);

}  // namespace velt::platform
