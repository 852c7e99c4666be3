#include <windows.h>

#include "platform/case_mapping.h"

namespace velt::platform {

namespace {

// The UTF-16 form of a code point; 0 units for surrogates and values past
// U+10FFFF.
int to_utf16(char32_t cp, wchar_t (&units)[2]) {
  if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    units[0] = static_cast<wchar_t>(cp);
    return 1;
  }
  if (cp > 0x10FFFF) return 0;
  const char32_t v = cp - 0x10000;
  units[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
  return 2;
}

}  // namespace

char32_t upper_simple(char32_t code_point) {
  if (code_point < 0x80) {
    return code_point >= 'a' && code_point <= 'z' ? code_point - 'a' + 'A' : code_point;
  }
  wchar_t in[2];
  const int in_units = to_utf16(code_point, in);
  if (in_units == 0) return code_point;
  // Linguistic casing follows the Unicode tables (the file system's rules
  // leave some letters alone); the invariant locale keeps it free of any
  // language's special cases, such as the Turkish dotted capital I.
  wchar_t out[4];
  const int out_units =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, in, in_units,
                    out, 4, nullptr, nullptr, 0);
  // Only a mapping to exactly one code point is a simple mapping.
  if (out_units == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (out_units == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 &&
      out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(out[1]) - 0xDC00);
  }
  return code_point;
}

}  // namespace velt::platform
