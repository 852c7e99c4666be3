#include "pkg/xml/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace velt::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool allowed_in_xml(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence starting at s[i] (a byte >= 0x80). Returns its
// length, or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
size_t decode_utf8(std::string_view s, size_t i, char32_t& c) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, c = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

std::string_view reference_for(unsigned char b) {
  switch (b) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    default:
      return b < 0x20 ? kReplacement : std::string_view();
  }
}

template <class F>
void append_float(std::string& out, F f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The scientific form carries the shortest round-trip digits and the
  // exponent; plain notation is rebuilt from them.
  char sci[64];
  const auto res = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  const size_t e = text.find('e');
  int exponent = 0;
  const char* exp_begin = sci + e + 1;
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, res.ptr, exponent);
  if (exponent < -4 || exponent >= 6) {
    out += text;
    return;
  }
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  digits += mantissa.front();
  if (mantissa.size() > 2) digits += mantissa.substr(2);  // after "d."
  const size_t n = digits.size();
  if (exponent >= 0) {
    const size_t int_digits = static_cast<size_t>(exponent) + 1;
    if (n <= int_digits) {
      out += digits;
      out.append(int_digits - n, '0');
    } else {
      out.append(digits, 0, int_digits);
      out += '.';
      out.append(digits, int_digits);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the pending bytes that are copied as they are
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const std::string_view ref = reference_for(b);
      if (ref.empty()) {
        ++i;
        continue;
      }
      out.append(text.data() + run, i - run);
      out += ref;
      run = ++i;
      continue;
    }
    char32_t c = 0;
    const size_t len = decode_utf8(text, i, c);
    if (len != 0 && allowed_in_xml(c)) {
      i += len;
      continue;
    }
    out.append(text.data() + run, i - run);
    out += kReplacement;
    i += len != 0 ? len : 1;  // an invalid byte is replaced on its own
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_number(std::string& out, float f) {
  append_float(out, f);
}
void append_number(std::string& out, double d) {
  append_float(out, d);
}

}  // namespace velt::xml
