/*
 * Decodes and encodes single UTF-8 sequences. Upper-casing and code-point counting step through
 * text with the decoder and keep each malformed byte as a unit of its own. Upper-casing re-encodes
 * what the platform's simple mapping returns for each decoded code point.
 */
#include "pkg/text/unicode.h"

#include <algorithm>

#include "platform/case_mapping.h"

namespace velt::text {
Utf8Sequence decode_utf8(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong two-byte forms. The mask keeps
  // the lead's payload bits, and min is the smallest value each length may carry.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};  // continuation byte, C0, C1 or F5..FF
  }
  // The lead byte needs `need` continuation bytes after it, so "\xE2\x82" (size 2, need 2) is
  // rejected as truncated.
  if (s.size() <= need) return {};
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {};
    // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
  return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t cp) {
  // The byte count follows the value's range: 0xE9 gives C3 A9, from 0xC0|(0xE9>>6) and
  // 0x80|(0xE9&0x3F).
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string upper_simple(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const char c = utf8[i];
    if (static_cast<unsigned char>(c) < 0x80) {  // most text is ASCII
      out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    // A byte that starts no sequence is kept, and the bytes after it get
    // their own chance.
    const Utf8Sequence sequence = decode_utf8(utf8.substr(i));
    if (sequence.length == 0) {
      out += c;
      ++i;
    } else {
      // The mapped code point is re-encoded, so its byte length may differ from that of the input
      // sequence.
      append_utf8(out, platform::upper_simple(sequence.code_point));
      i += sequence.length;
    }
  }
  return out;
}

size_t code_points(std::string_view utf8) {
  size_t count = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    // The floor of one moves past an invalid byte and counts it, so "\xFF" followed by "A" counts
    // 2.
    i += std::max<size_t>(1, decode_utf8(utf8.substr(i)).length);
    ++count;
  }
  return count;
}

}  // namespace velt::text
