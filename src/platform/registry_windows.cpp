// The settings registry on Windows: the machine's own registry, read and written through the
// 32-bit view, which is where the ERP's 32-bit component and its tools keep their settings (also
// when this build is 64-bit). The path arguments of the interface name a file elsewhere and are
// not used here.
#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/registry.h"
#include "platform/registry_text.h"
#include "platform/win_text.h"

namespace velt::platform {
namespace {

constexpr REGSAM kView = KEY_WOW64_32KEY;

// Closes the key at the end of its scope.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The root's handle and the path below it, from a canonical key path; false for a root that is
// not one of the predefined keys.
bool split_key(const std::string& full, HKEY& root, std::wstring& subkey) {
  const std::pair<std::string_view, HKEY> kRoots[] = {
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {"HKEY_USERS", HKEY_USERS},
      {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
  };
  const auto sep = full.find('\\');
  const std::string_view root_name = std::string_view(full).substr(0, sep);
  for (const auto& [name, key] : kRoots) {
    if (ascii::equal_fold(root_name, name)) {
      root = key;
      subkey = sep == std::string::npos ? std::wstring() : win::widen(full.substr(sep + 1));
      return true;
    }
  }
  return false;
}

// "" and "@" name the key's default value, which the system calls "".
std::wstring value_name(std::string_view name) {
  return name == "@" ? std::wstring() : win::widen(name);
}

bool is_text(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

namespace registry_text {

std::optional<std::string> read_system_value(std::string_view key, std::string_view name) {
  HKEY root = nullptr;
  std::wstring subkey;
  if (!split_key(canonical_key(key), root, subkey)) return std::nullopt;
  KeyHandle handle;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | kView, handle.out()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring wanted = value_name(name);
  // Another writer may make the value longer between asking its size and reading it: then
  // the size is asked again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(handle.get(), wanted.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        !is_text(type)) {
      return std::nullopt;
    }
    // One unit more than asked for: a value stored without its terminating NUL still ends.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegQueryValueExW(handle.get(), wanted.c_str(), nullptr, &type,
                                              reinterpret_cast<BYTE*>(text.data()), &got);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || !is_text(type)) return std::nullopt;
    text.resize(got / sizeof(wchar_t));
    // The text ends at its first NUL, as every reader of the registry takes it. A value of
    // type REG_EXPAND_SZ is given as stored, its %VARIABLES% unexpanded: settings are used
    // exactly as read.
    if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return win::narrow(text);
  }
  return std::nullopt;
}

}  // namespace registry_text

std::string Registry::default_path() {
  return "HKEY_LOCAL_MACHINE";
}

bool Registry::read(const std::string&, Registry& out, std::string& error) {
  error.clear();
  out = load(std::string());
  return true;
}

Registry Registry::load(const std::string&) {
  Registry registry;
  registry.system_ = true;
  return registry;
}

bool Registry::set(const std::string&, std::string_view key, std::string_view name,
                   std::string_view value, std::string& error) {
  error.clear();
  const std::string full = registry_text::canonical_key(key);
  if (full.empty()) {
    error = "empty registry key";
    return false;
  }
  if (!registry_text::writable_text(key) || !registry_text::writable_text(name) ||
      !registry_text::writable_text(value)) {
    error = "registry texts cannot hold line breaks or NUL";
    return false;
  }
  if (!registry_text::utf8_text(key) || !registry_text::utf8_text(name) ||
      !registry_text::utf8_text(value)) {
    error = "registry texts must be UTF-8";
    return false;
  }
  HKEY root = nullptr;
  std::wstring subkey;
  if (!split_key(full, root, subkey)) {
    error = "not a registry root: " + full;
    return false;
  }
  KeyHandle handle;
  LSTATUS status = ::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | kView, nullptr, handle.out(), nullptr);
  if (status != ERROR_SUCCESS) {
    error = "cannot open " + full + ": " + win::error_text(static_cast<unsigned long>(status));
    return false;
  }
  const std::wstring text = win::widen(value);
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with its NUL
  status = ::RegSetValueExW(handle.get(), value_name(name).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  if (status != ERROR_SUCCESS) {
    error = "cannot write " + full + "\\" + std::string(name) + ": " +
            win::error_text(static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

}  // namespace velt::platform
