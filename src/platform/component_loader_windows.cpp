// Components on Windows are COM objects: the program identifier is resolved by COM, and the
// table handed out drives the object's IDispatch (late binding with BSTR arguments), turning
// its VARIANT answers and EXCEPINFO into the table's plain C forms.
#include <windows.h>
// The COM headers need the types of windows.h.
#include <objbase.h>
#include <oleauto.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/component_loader.h"
#include "platform/hresult_text.h"
#include "platform/win_text.h"

namespace velt::platform {
namespace {

// Each thread that calls COM enters the process's multithreaded apartment the first time it
// calls, and never leaves it: an instance made on one thread is called and released on others,
// and the apartment must outlive every thread that ever joined it. A thread that already lives
// in a single-threaded apartment (RPC_E_CHANGED_MODE) keeps it; COM marshals for it.
void enter_apartment() {
  thread_local bool entered = false;
  if (entered) return;
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  entered = true;
}

IDispatch* dispatch_of(velt_instance* instance) {
  return reinterpret_cast<IDispatch*>(instance);
}

// A copy in memory the table's clear functions free; null when memory runs out.
char* copy_text(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A BSTR's whole length counts (it may hold NULs); null is the empty text.
std::string bstr_text(BSTR text) {
  return text != nullptr ? win::narrow(std::wstring_view(text, ::SysStringLen(text)))
                         : std::string();
}

BSTR to_bstr(const char* utf8) {
  const std::wstring wide = win::widen(utf8 != nullptr ? utf8 : "");
  return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// ---- Dates ---------------------------------------------------------------------------------
//
// An automation date is a count of days since 1899-12-30 whose fraction is the time of day,
// also before that day (-1.25 is 1899-12-29 06:00), on the local wall clock: it carries no
// offset. It is read as the machine's local time, so that the answer names the same instant
// with the offset the machine's time zone had then.

constexpr double kFirstDate = -657434.0;       // 0100-01-01, the earliest the type allows
constexpr double kLastDate = 2958466.0;        // 10000-01-01, just past the latest
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 in 100 ns units

// Seconds since 1970 of the wall clock's moment read in UTC → the same wall clock read in the
// local time zone, as UTC seconds; false when the system cannot say (years it does not cover).
bool local_wall_clock_to_utc(std::int64_t wall_seconds, std::int64_t& utc_seconds) {
  std::tm tm{};
  if (!utc_calendar(wall_seconds, tm) || tm.tm_year + 1900 < 1601 || tm.tm_year + 1900 > 30827) {
    return false;
  }
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(tm.tm_year + 1900);
  local.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  local.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  local.wDay = static_cast<WORD>(tm.tm_mday);
  local.wHour = static_cast<WORD>(tm.tm_hour);
  local.wMinute = static_cast<WORD>(tm.tm_min);
  local.wSecond = static_cast<WORD>(tm.tm_sec);
  SYSTEMTIME utc{};
  FILETIME file_time{};
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !::SystemTimeToFileTime(&utc, &file_time)) {
    return false;
  }
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime);
  utc_seconds = (ticks - kFileTimeUnixEpoch) / 10'000'000;
  return true;
}

// False for a value outside the type's range (or not a number).
bool date_from_ole(double value, velt_date& out) {
  if (!std::isfinite(value) || value <= kFirstDate - 1 || value >= kLastDate) return false;
  std::int64_t day = static_cast<std::int64_t>(std::trunc(value));
  std::int64_t milliseconds =
      std::llround(std::fabs(value - std::trunc(value)) * static_cast<double>(kMillisecondsPerDay));
  if (milliseconds >= kMillisecondsPerDay) {  // rounded up to the next midnight
    milliseconds -= kMillisecondsPerDay;
    ++day;
  }
  const std::int64_t wall = (day - kUnixEpochDay) * 86'400 + milliseconds / 1000;
  std::int64_t utc = wall;
  if (!local_wall_clock_to_utc(wall, utc)) utc = wall;  // no zone rules that far out: UTC
  out.unix_seconds = utc;
  out.nanoseconds = static_cast<std::int32_t>(milliseconds % 1000 * 1'000'000);
  out.utc_offset_minutes = static_cast<std::int32_t>((wall - utc) / 60);
  return true;
}

// ---- Answers -------------------------------------------------------------------------------

// Copies the answer into the table's form. Interfaces keep a reference of their own, given
// back by variant_clear.
velt_variant from_variant(const VARIANT& v) {
  velt_variant out{};
  out.kind = VELT_VT_EMPTY;
  switch (V_VT(&v)) {
    case VT_NULL:
      out.kind = VELT_VT_NULL;
      break;
    case VT_BSTR:
      out.kind = VELT_VT_BSTR;
      out.value.text = copy_text(bstr_text(V_BSTR(&v)));
      break;
    case VT_BOOL:
      out.kind = VELT_VT_BOOL;
      out.value.b = V_BOOL(&v) != VARIANT_FALSE ? 1 : 0;
      break;
    case VT_I1:
      out.kind = VELT_VT_I1;
      out.value.i = static_cast<signed char>(V_I1(&v));
      break;
    case VT_I2:
      out.kind = VELT_VT_I2;
      out.value.i = V_I2(&v);
      break;
    case VT_I4:
      out.kind = VELT_VT_I4;
      out.value.i = V_I4(&v);
      break;
    case VT_I8:
      out.kind = VELT_VT_I8;
      out.value.i = V_I8(&v);
      break;
    case VT_INT:
      out.kind = VELT_VT_INT;
      out.value.i = static_cast<std::int32_t>(V_INT(&v));
      break;
    case VT_UI1:
      out.kind = VELT_VT_UI1;
      out.value.u = V_UI1(&v);
      break;
    case VT_UI2:
      out.kind = VELT_VT_UI2;
      out.value.u = V_UI2(&v);
      break;
    case VT_UI4:
      out.kind = VELT_VT_UI4;
      out.value.u = V_UI4(&v);
      break;
    case VT_UI8:
      out.kind = VELT_VT_UI8;
      out.value.u = V_UI8(&v);
      break;
    case VT_UINT:
    case VT_INT_PTR:
    case VT_UINT_PTR:
      // 32 bits, whatever the pointer size: the answer is read as the 32-bit ERP gives it.
      out.kind = V_VT(&v) == VT_UINT      ? VELT_VT_UINT
                 : V_VT(&v) == VT_INT_PTR ? VELT_VT_INT_PTR
                                          : VELT_VT_UINT_PTR;
      out.value.u = static_cast<std::uint32_t>(V_UINT(&v));
      break;
    case VT_R4:
      out.kind = VELT_VT_R4;
      out.value.r4 = V_R4(&v);
      break;
    case VT_R8:
      out.kind = VELT_VT_R8;
      out.value.r8 = V_R8(&v);
      break;
    case VT_DATE:
      if (date_from_ole(V_DATE(&v), out.value.date)) out.kind = VELT_VT_DATE;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (V_UNKNOWN(&v) != nullptr) {
        V_UNKNOWN(&v)->AddRef();
        out.kind = V_VT(&v) == VT_DISPATCH ? VELT_VT_DISPATCH : VELT_VT_UNKNOWN;
        out.value.iface = V_UNKNOWN(&v);
      }
      break;
    default:
      break;  // every other type is no value
  }
  return out;
}

// ---- The table -----------------------------------------------------------------------------

velt_hresult com_create_instance(const char* clsid, velt_instance** out) {
  if (clsid == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  enter_apartment();
  CLSID id{};
  HRESULT hr = ::CLSIDFromString(win::widen(clsid).c_str(), &id);
  if (FAILED(hr)) return hr;
  IDispatch* dispatch = nullptr;
  hr = ::CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) return hr;
  if (dispatch == nullptr) return E_NOINTERFACE;
  *out = reinterpret_cast<velt_instance*>(dispatch);
  return S_OK;
}

uint32_t com_add_ref(velt_instance* instance) {
  enter_apartment();
  return dispatch_of(instance)->AddRef();
}

uint32_t com_release(velt_instance* instance) {
  enter_apartment();
  return dispatch_of(instance)->Release();
}

velt_hresult com_get_id_of_name(velt_instance* instance, const char* name, int32_t* dispid) {
  if (instance == nullptr || name == nullptr || dispid == nullptr) return E_POINTER;
  enter_apartment();
  // A BSTR rather than a plain wide text: some servers read the names as BSTRs.
  BSTR wide = to_bstr(name);
  if (wide == nullptr) return E_OUTOFMEMORY;
  LPOLESTR names[] = {wide};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr =
      dispatch_of(instance)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  ::SysFreeString(wide);
  if (SUCCEEDED(hr)) *dispid = id;
  return hr;
}

velt_hresult com_invoke(velt_instance* instance, int32_t dispid, const char* const* args,
                        uint32_t argc, velt_variant* result, velt_excepinfo* excep) {
  if (instance == nullptr || result == nullptr || excep == nullptr || (argc > 0 && !args)) {
    return E_POINTER;
  }
  *result = velt_variant{};
  *excep = velt_excepinfo{};
  enter_apartment();
  // Positional arguments go to IDispatch last first.
  std::vector<VARIANT> argv(argc);
  HRESULT hr = S_OK;
  for (uint32_t i = 0; i < argc; ++i) {
    VARIANT& arg = argv[argc - 1 - i];
    ::VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = to_bstr(args[i]);
    if (V_BSTR(&arg) == nullptr) hr = E_OUTOFMEMORY;
  }
  VARIANT answer;
  ::VariantInit(&answer);
  EXCEPINFO info{};
  if (SUCCEEDED(hr)) {
    DISPPARAMS params{argc > 0 ? argv.data() : nullptr, nullptr, static_cast<UINT>(argc), 0};
    UINT bad_argument = 0;
    hr = dispatch_of(instance)->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                       &params, &answer, &info, &bad_argument);
  }
  for (VARIANT& arg : argv) ::VariantClear(&arg);
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
    // A null text stays null: the caller tells "no source" from an empty one.
    if (info.bstrSource != nullptr) excep->source = copy_text(bstr_text(info.bstrSource));
    if (info.bstrDescription != nullptr) {
      excep->description = copy_text(bstr_text(info.bstrDescription));
    }
  }
  ::SysFreeString(info.bstrSource);
  ::SysFreeString(info.bstrDescription);
  ::SysFreeString(info.bstrHelpFile);
  if (SUCCEEDED(hr)) *result = from_variant(answer);
  ::VariantClear(&answer);
  return hr;
}

void com_variant_clear(velt_variant* v) {
  if (v == nullptr) return;
  if (v->kind == VELT_VT_BSTR) std::free(v->value.text);
  if ((v->kind == VELT_VT_DISPATCH || v->kind == VELT_VT_UNKNOWN) && v->value.iface != nullptr) {
    enter_apartment();
    static_cast<IUnknown*>(v->value.iface)->Release();
  }
  *v = velt_variant{};
}

void com_excepinfo_clear(velt_excepinfo* e) {
  if (e == nullptr) return;
  std::free(e->source);
  std::free(e->description);
  *e = velt_excepinfo{};
}

const velt_component kComTable = {
    VELT_COMPONENT_ABI_VERSION, com_create_instance, com_add_ref,       com_release,
    com_get_id_of_name,         com_invoke,          com_variant_clear, com_excepinfo_clear,
};

}  // namespace

velt_hresult resolve_component(const Registry&, std::string_view progid, ComponentClass& out) {
  enter_apartment();
  const std::wstring wide = win::widen(progid);
  CLSID clsid{};
  // A class identifier in braces is taken as it is; anything else is a program identifier.
  const HRESULT hr = !progid.empty() && progid.front() == '{'
                         ? ::CLSIDFromString(wide.c_str(), &clsid)
                         : ::CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  wchar_t text[40] = {};
  if (::StringFromGUID2(clsid, text, 40) == 0) return E_FAIL;
  out.api = &kComTable;
  out.clsid = win::narrow(text);
  return S_OK;
}

std::string hresult_message(velt_hresult hr) {
  const auto code = static_cast<unsigned long>(static_cast<std::uint32_t>(hr));
  std::string text = win::system_message(code);
  // A Win32 error wrapped as a status code has its text under the plain error number too.
  if (text.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    text = win::system_message(static_cast<unsigned long>(HRESULT_CODE(hr)));
  }
  return text.empty() ? english_hresult_message(hr) : text;
}

}  // namespace velt::platform
