// Components as shared libraries: the program identifier leads through the settings registry
// to a library that exports the component table.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <optional>

#include "platform/component_loader.h"
#include "platform/hresult_text.h"

namespace velt::platform {
namespace {

constexpr std::string_view kClassesKey = "HKEY_LOCAL_MACHINE\\Software\\Classes\\";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the only spelling COM takes for a class identifier.
bool is_braced_clsid(std::string_view s) {
  constexpr std::string_view kShape = "{........-....-....-....-............}";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == '.' ? !is_hex(s[i]) : s[i] != kShape[i]) return false;
  }
  return true;
}

std::optional<std::string> clsid_of(const Registry& registry, std::string_view progid) {
  if (!progid.empty() && progid.front() == '{') {
    if (!is_braced_clsid(progid)) return std::nullopt;
    return std::string(progid);
  }
  if (progid.empty()) return std::nullopt;
  auto clsid = registry.get(std::string(kClassesKey) + std::string(progid) + "\\CLSID", "");
  if (!clsid || !is_braced_clsid(*clsid)) return std::nullopt;
  return clsid;
}

// Loads the library once per path and keeps it loaded: instances handed out by a component
// must stay valid however long their holders keep them. A library that fails is not
// remembered, so that installing it later works without a restart.
const velt_component* load_library(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, const velt_component*> loaded;
  const std::lock_guard lock(mu);
  if (const auto it = loaded.find(path); it != loaded.end()) return it->second;

  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  const auto entry =
      reinterpret_cast<velt_component_entry_fn>(::dlsym(handle, VELT_COMPONENT_ENTRY));
  const velt_component* api = entry ? entry() : nullptr;
  if (!api || api->abi_version != VELT_COMPONENT_ABI_VERSION) {
    ::dlclose(handle);
    return nullptr;
  }
  loaded.emplace(path, api);
  return api;
}

}  // namespace

velt_hresult resolve_component(const Registry& registry, std::string_view progid,
                               ComponentClass& out) {
  auto clsid = clsid_of(registry, progid);
  if (!clsid) return VELT_CO_E_CLASSSTRING;
  const auto library =
      registry.get(std::string(kClassesKey) + "CLSID\\" + *clsid + "\\InprocServer32", "");
  if (!library || library->empty()) return VELT_REGDB_E_CLASSNOTREG;
  const velt_component* api = load_library(*library);
  if (!api) return VELT_REGDB_E_CLASSNOTREG;
  out.api = api;
  out.clsid = std::move(*clsid);
  return VELT_S_OK;
}

std::string hresult_message(velt_hresult hr) {
  return english_hresult_message(hr);
}

}  // namespace velt::platform
