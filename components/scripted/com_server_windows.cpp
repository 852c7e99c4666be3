// The scripted component as an in-process COM server: one class, registered by
// DllRegisterServer under the program identifier "zazude2.backend", whose IDispatch answers as
// the script says (calls.h does the work; this file speaks COM). Its threading model is "Both":
// instances take calls from any number of threads at once.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "calls.h"
#include "utf16_windows.h"

namespace velt::scripted {
namespace {

// The scripted component's own class, so that registering it never takes over the class of
// another component that uses the same program identifier.
constexpr CLSID kClassId = {
    0x320cde05, 0x36ff, 0x47ef, {0x93, 0x30, 0x0d, 0x29, 0xcd, 0xc2, 0x32, 0x52}};
constexpr const wchar_t* kClassIdText = L"{320CDE05-36FF-47EF-9330-0D29CDC23252}";
constexpr const wchar_t* kProgId = L"zazude2.backend";
constexpr const wchar_t* kTitle = L"Velt scripted component";

HMODULE this_module = nullptr;
// Live instances, factory references and server locks: the library may unload at zero.
std::atomic<long> module_users{0};

// A component exception's field: no text is a null BSTR, which COM allows there.
BSTR optional_bstr(const std::optional<std::string>& text, bool& out_of_memory) {
  if (!text) return nullptr;
  const std::wstring wide = to_utf16(*text);
  BSTR out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!out) out_of_memory = true;
  return out;
}

// OLE Automation's DATE: days since 1899-12-30 with the time of day as the fraction, which
// keeps its sign away from the whole days (-1.25 is 1899-12-29 06:00). It holds no offset, so
// the answer is the wall-clock time the script wrote.
double ole_date(const velt_date& date) {
  constexpr int64_t kDay = 86400;
  constexpr int64_t kUnixEpochInOleDays = 25569;
  const int64_t local = date.unix_seconds + int64_t{date.utc_offset_minutes} * 60;
  int64_t days = local / kDay;
  if (local % kDay < 0) --days;
  const double fraction =
      (static_cast<double>(local - days * kDay) + date.nanoseconds / 1e9) / kDay;
  const auto ole_days = static_cast<double>(days + kUnixEpochInOleDays);
  return ole_days >= 0 ? ole_days + fraction : ole_days - fraction;
}

// Puts the scripted answer into the caller's VARIANT (which may be absent: the caller does not
// want the answer) or its EXCEPINFO.
HRESULT give_answer(const Answer& scripted, VARIANT* result, EXCEPINFO* excep) {
  VARIANT out;
  VariantInit(&out);
  if (const auto* raise = std::get_if<RaiseAnswer>(&scripted)) {
    if (!excep) return DISP_E_EXCEPTION;
    bool out_of_memory = false;
    BSTR source = optional_bstr(raise->source, out_of_memory);
    BSTR description = optional_bstr(raise->description, out_of_memory);
    if (out_of_memory) {
      SysFreeString(source);
      SysFreeString(description);
      return E_OUTOFMEMORY;
    }
    *excep = EXCEPINFO{};
    excep->bstrSource = source;
    excep->bstrDescription = description;
    excep->scode = E_FAIL;  // wCode or scode must say something; the texts say what matters
    return DISP_E_EXCEPTION;
  }
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NullAnswer>) {
          V_VT(&out) = VT_NULL;
        } else if constexpr (std::is_same_v<T, std::string>) {
          const std::wstring wide = to_utf16(a);
          V_BSTR(&out) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
          if (V_BSTR(&out)) V_VT(&out) = VT_BSTR;
        } else if constexpr (std::is_same_v<T, bool>) {
          V_VT(&out) = VT_BOOL;
          V_BOOL(&out) = a ? VARIANT_TRUE : VARIANT_FALSE;
        } else if constexpr (std::is_same_v<T, int32_t>) {
          V_VT(&out) = VT_I4;
          V_I4(&out) = a;
        } else if constexpr (std::is_same_v<T, double>) {
          V_VT(&out) = VT_R8;
          V_R8(&out) = a;
        } else if constexpr (std::is_same_v<T, float>) {
          V_VT(&out) = VT_R4;
          V_R4(&out) = a;
        } else if constexpr (std::is_same_v<T, velt_date>) {
          V_VT(&out) = VT_DATE;
          V_DATE(&out) = ole_date(a);
        }  // EmptyAnswer stays VT_EMPTY; RaiseAnswer was answered above
      },
      scripted);
  if (std::holds_alternative<std::string>(scripted) && V_VT(&out) != VT_BSTR) {
    return E_OUTOFMEMORY;
  }
  if (result) {
    *result = out;
  } else {
    VariantClear(&out);
  }
  return S_OK;
}

class Instance final : public IDispatch {
 public:
  explicit Instance(uint64_t number) : number_(number) { ++module_users; }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      try {
        release_instance(number_);
      } catch (...) {  // the journal is an aid; the release itself cannot fail
      }
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // late binding only
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    try {
      const Method* method = names[0] ? method_by_name(to_utf8(names[0])) : nullptr;
      if (!method) return DISP_E_UNKNOWNNAME;
      ids[0] = method->dispid;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The methods' parameters have no names to look up.
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* bad_arg) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const Method* method = method_by_dispid(id);
    // Every member is a method; a caller that cannot tell a method from a property asks for
    // both, as Visual Basic does.
    if (!method || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (!params) return E_POINTER;
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != method->argc) return DISP_E_BADPARAMCOUNT;
    try {
      std::vector<std::string> texts(params->cArgs);
      for (UINT i = 0; i < params->cArgs; ++i) {
        // The arguments come last to first.
        const UINT at = params->cArgs - 1 - i;
        VARIANT text;
        VariantInit(&text);
        if (FAILED(VariantChangeType(&text, &params->rgvarg[at], 0, VT_BSTR))) {
          if (bad_arg) *bad_arg = at;
          return DISP_E_TYPEMISMATCH;
        }
        texts[i] = to_utf8(std::wstring_view(V_BSTR(&text), SysStringLen(V_BSTR(&text))));
        VariantClear(&text);
      }
      const std::vector<std::string_view> args(texts.begin(), texts.end());
      return give_answer(call(number_, *method, args), result, excep);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  ~Instance() { --module_users; }

  std::atomic<ULONG> refs_{1};
  const uint64_t number_;  // for the journal
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // One factory lives as long as the library; its references only keep the library loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++module_users); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--module_users); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      const std::optional<uint64_t> number = create_instance();
      if (!number) return REGDB_E_CLASSNOTREG;
      auto* instance = new Instance(*number);
      const HRESULT hr = instance->QueryInterface(iid, out);
      instance->Release();  // the caller's reference, if any, is the one left
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++module_users;
    } else {
      --module_users;
    }
    return S_OK;
  }
};

Factory factory;

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(this_module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

// Writes one text value under HKEY_LOCAL_MACHINE, creating the key; `name` null is the
// default value.
LSTATUS set_text(const std::wstring& key_path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

// The default value of a key under HKEY_LOCAL_MACHINE; empty when it cannot be read.
std::wstring default_text(const std::wstring& key_path) {
  wchar_t value[128] = {};
  DWORD size = sizeof value - sizeof(wchar_t);  // room for a terminator it may lack
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key_path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

LSTATUS delete_tree(const std::wstring& key_path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

const std::wstring kProgIdKey = std::wstring(L"Software\\Classes\\") + kProgId;
const std::wstring kClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + kClassIdText;

HRESULT get_class_object(REFCLSID class_id, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(class_id, kClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, out);
}

// Registers the class in the registry view of this library's own bitness, which is where COM
// looks for the servers of a process of that bitness.
HRESULT register_server() {
  const std::wstring path = module_path();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } values[] = {
      {kProgIdKey, nullptr, kTitle},
      {kProgIdKey + L"\\CLSID", nullptr, kClassIdText},
      {kClassKey, nullptr, kTitle},
      {kClassKey + L"\\ProgID", nullptr, kProgId},
      {kClassKey + L"\\InprocServer32", nullptr, path},
      {kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Both"},
  };
  for (const auto& v : values) {
    const LSTATUS status = set_text(v.key, v.name, v.value);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

// Removes the class, and the program identifier while it still names this class (another
// component may have taken it since).
HRESULT unregister_server() {
  LSTATUS status = ERROR_SUCCESS;
  if (_wcsicmp(default_text(kProgIdKey + L"\\CLSID").c_str(), kClassIdText) == 0) {
    status = delete_tree(kProgIdKey);
  }
  const LSTATUS class_status = delete_tree(kClassKey);
  if (status == ERROR_SUCCESS) status = class_status;
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace
}  // namespace velt::scripted

// The library's entry points, by the names COM and regsvr32 look for.

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) velt::scripted::this_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* out) {
  return velt::scripted::get_class_object(class_id, iid, out);
}

STDAPI DllCanUnloadNow() {
  return velt::scripted::module_users == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
  return velt::scripted::register_server();
}

STDAPI DllUnregisterServer() {
  return velt::scripted::unregister_server();
}

// COM and regsvr32 find these by name and call them with the convention Windows declares;
// a definition of another convention would still compile beside the headers' declarations,
// so the types are checked here. (The interfaces' methods need no such check: an override of
// another convention than IUnknown's, IDispatch's or IClassFactory's does not compile.)
using RegisterServerFunction = HRESULT(STDAPICALLTYPE*)();
static_assert(std::is_same_v<decltype(&DllGetClassObject), LPFNGETCLASSOBJECT>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), LPFNCANUNLOADNOW>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), RegisterServerFunction>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), RegisterServerFunction>);
static_assert(std::is_same_v<decltype(&DllMain), BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>);
