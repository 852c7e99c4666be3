/*
 * Turns a status code into the fixed English text of the table below through a linear search over
 * it. Any code the table lacks becomes "Unknown error 0x" followed by the code as eight upper-case
 * hex digits. The table is static constexpr, so each call only walks it and builds nothing.
 */
#include "platform/hresult_text.h"

#include <cstdint>
#include <cstdio>

namespace velt::platform {

// Codes are compared exactly, so two codes that share a failure but differ in any bit get
// different texts. The first entry whose code matches decides the text.
std::string english_hresult_message(velt_hresult hr) {
  struct Known {
    velt_hresult code;
    const char* text;
  };
  // The codes a component call can end with: creation, the name look-up and the invoke.
  static constexpr Known kKnown[] = {
      {VELT_S_OK, "The operation completed successfully."},
      {static_cast<velt_hresult>(0x80004001), "Not implemented"},
      {VELT_E_NOINTERFACE, "No such interface supported"},
      {VELT_E_POINTER, "Invalid pointer"},
      {static_cast<velt_hresult>(0x80004004), "Operation aborted"},
      {VELT_E_FAIL, "Unspecified error"},
      {static_cast<velt_hresult>(0x8000FFFF), "Catastrophic failure"},
      {VELT_E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
      {VELT_E_INVALIDARG, "The parameter is incorrect."},
      {static_cast<velt_hresult>(0x80020001), "Unknown interface."},
      {VELT_DISP_E_MEMBERNOTFOUND, "Member not found."},
      {static_cast<velt_hresult>(0x80020004), "Parameter not found."},
      {static_cast<velt_hresult>(0x80020005), "Type mismatch."},
      {VELT_DISP_E_UNKNOWNNAME, "Unknown name."},
      {static_cast<velt_hresult>(0x80020007), "No named arguments."},
      {static_cast<velt_hresult>(0x80020008), "Bad variable type."},
      {VELT_DISP_E_EXCEPTION, "Exception occurred."},
      {static_cast<velt_hresult>(0x8002000A), "Out of present range."},
      {static_cast<velt_hresult>(0x8002000B), "Invalid index."},
      {static_cast<velt_hresult>(0x8002000C), "Unknown language."},
      {static_cast<velt_hresult>(0x8002000D), "Memory is locked."},
      {VELT_DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
      {static_cast<velt_hresult>(0x8002000F), "Parameter not optional."},
      {static_cast<velt_hresult>(0x80020010), "Invalid callee."},
      {static_cast<velt_hresult>(0x80020011), "Does not support a collection."},
      {static_cast<velt_hresult>(0x80020012), "Division by zero."},
      {static_cast<velt_hresult>(0x80040110),
       "Class does not support aggregation (or class object is remote)"},
      {static_cast<velt_hresult>(0x80040111), "ClassFactory cannot supply requested class"},
      {static_cast<velt_hresult>(0x80040112), "Class is not licensed for use"},
      {static_cast<velt_hresult>(0x80040150), "Could not read key from registry"},
      {static_cast<velt_hresult>(0x80040152), "Could not find the key in the registry"},
      {VELT_REGDB_E_CLASSNOTREG, "Class not registered"},
      {static_cast<velt_hresult>(0x80040155), "Interface not registered"},
      {static_cast<velt_hresult>(0x80040156), "Threading model entry is not valid"},
      {static_cast<velt_hresult>(0x800401F0), "CoInitialize has not been called."},
      {VELT_CO_E_CLASSSTRING, "Invalid class string"},
      {static_cast<velt_hresult>(0x800401F5), "Application not found"},
      {static_cast<velt_hresult>(0x800401F8), "DLL for class not found"},
      {static_cast<velt_hresult>(0x800401F9), "Error in the DLL"},
  };
  // The table holds a few dozen entries, so a plain scan is enough. The matching const char* is
  // copied into the returned std::string.
  for (const Known& known : kKnown) {
    if (known.code == hr) return known.text;
  }
  // 32 bytes hold the 16 characters of "Unknown error 0x", eight hex digits and the terminator.
  // The cast to uint32_t makes %X print the code's bit pattern, so code 0x80001234 prints as
  // "Unknown error 0x80001234" even when velt_hresult is a signed type.
  char text[32];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<uint32_t>(hr));
  return text;
}

}  // namespace velt::platform
