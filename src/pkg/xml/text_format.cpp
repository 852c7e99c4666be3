/*
 * Writes text and numbers into XML output. append_escaped copies a string while replacing markup
 * characters and whitespace controls with references, and replacing other controls, ill-formed
 * UTF-8 and non-XML characters with U+FFFD. append_number writes floats in their shortest
 * round-trip digits, in plain notation for moderate exponents. is_xml_char is shared by the
 * escaper and the rows subset reader.
 */
#include "pkg/xml/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "pkg/text/unicode.h"

namespace velt::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Tab, LF and CR become character references because a reader that normalizes attribute values
// would turn them into spaces if they were written literally. An empty result means the byte is
// copied as it is.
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
      // The remaining C0 controls are not XML characters, so they become the replacement
      // character.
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
  // Exponents from -4 to 5 use plain notation: 123456 ("1.23456e+05") prints as 123456, while 1e6
  // stays "1e+06".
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
  // For example, 1234.5 gives "1.2345e+03": exponent 3, digits "12345", and 4 integer digits, so
  // the output is "1234.5". For 100 ("1e+02") the output is "1" followed by two zeros.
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
    // For example, 0.00012 ("1.2e-04") becomes "0." followed by three zeros and "12".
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
      // The pending plain bytes are flushed before the reference is added.
      out.append(text.data() + run, i - run);
      out += ref;
      run = ++i;
      continue;
    }
    // A well-formed sequence of a non-XML character is replaced as a whole; a byte that starts no
    // valid sequence (len 0) is replaced alone.
    const auto [c, len] = text::decode_utf8(text.substr(i));
    if (len != 0 && is_xml_char(c)) {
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

bool is_xml_char(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_number(std::string& out, float f) {
  append_float(out, f);
}
void append_number(std::string& out, double d) {
  append_float(out, d);
}

}  // namespace velt::xml
