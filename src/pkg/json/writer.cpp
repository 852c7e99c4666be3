/*
 * Writes Values as JSON text by the byte-exact rules that writer.h sets out. write dispatches on
 * the Value's alternative and recurses through arrays and objects. Strings go through
 * write_string, which copies runs of plain bytes and escapes the rest. Floats go through
 * write_float, which takes to_chars' shortest scientific digits and lays them out in plain or
 * exponent form. The string overload of write reserves an estimated size first.
 */
#include "pkg/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <type_traits>

#include "platform/calendar.h"

namespace velt::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Plain notation from the shortest round-trip digits: to_chars' own fixed
// form would print the exact binary value of large numbers (1e20f as
// 100000002004087734272) instead of the digits that identify it.
void append_plain(std::string& out, std::string_view digits, int exponent, bool negative) {
  // point is the number of digits before the decimal point. Digits "15" with exponent 2 give point
  // 3 and "150", exponent 0 gives "1.5", and exponent -3 gives point -2 and "0.0015".
  if (negative) out += '-';
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out.append(digits);
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits.substr(0, static_cast<size_t>(point)));
    out += '.';
    out.append(digits.substr(static_cast<size_t>(point)));
  }
}

template <class F>
void write_float(std::string& out, F f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  // Zero is caught here: 0 is below 1e-6, so it would otherwise take the exponent branch and print
  // 0e+0, and signbit keeps -0 apart.
  if (f == 0) {
    out += std::signbit(f) ? "-0" : "0";
    return;
  }
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back to f at F's
  // precision, such as 1.5e+21 or 1e-07; the mantissa digits without the point, and the exponent,
  // are taken from that text.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  const F a = std::fabs(f);
  if (a < F(1e-6) || a >= F(1e21)) {
    // Exponent form, with at least one exponent digit: 1e-7, 1.5e+21.
    if (negative) out += '-';
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // The exponent is printed without to_chars' leading zero, so 1e-07 becomes 1e-7.
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  append_plain(out, digits, exponent, negative);
}

// Members are written in stored order and never re-sorted, so the order that set or append built
// decides the output.
void write_object(std::string& out, const Object& o) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : o.members()) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    write(out, v);
  }
  out += '}';
}

}  // namespace

namespace {

// Bytes copied as they are; the others are escaped, or (0xE2) may start
// U+2028 or U+2029. One table lookup per byte: the answers are mostly long
// runs of plain text.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  // Bytes below 0x20 stay false, so control characters are escaped; bytes from 0x80 up are plain,
  // so UTF-8 text passes through unchanged apart from the 0xE2 check.
  for (int c = 0x20; c < 0x100; ++c) plain[static_cast<size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  plain[0xE2] = false;
  return plain;
}();

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out += '"';
  // Plain bytes are not copied one at a time: each stretch of them is flushed with a single append
  // when an escape or the end is reached.
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlainBytes[c]) continue;
    const char* esc = nullptr;
    char buf[7];
    // An 0xE2 that does not start E2 80 A8 or E2 80 A9 stays in the pending run and is copied as
    // it is; a match flushes the run and skips the two continuation bytes.
    if (c == 0xE2) {
      // U+2028 and U+2029 are line breaks to JavaScript.
      if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out.append(s.data() + run, i - run);
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        run = i + 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      default:
        buf[0] = '\\';
        buf[1] = 'u';
        buf[2] = '0';
        buf[3] = '0';
        buf[4] = kHex[c >> 4];
        buf[5] = kHex[c & 0xF];
        buf[6] = 0;
        esc = buf;
    }
    out.append(s.data() + run, i - run);
    out += esc;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_number(std::string& out, float f) {
  write_float(out, f);
}
void write_number(std::string& out, double d) {
  write_float(out, d);
}

// -12.50 gives -12.5, 3.000 gives 3 and 0.000001 stays as it is. 0.0000001 (six zeros after the
// point), 1234567.0 (seven significant digits), 012.5, .5 and 5. give none.
std::optional<std::string_view> float_text_as_written(std::string_view text) {
  const size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
  const std::string_view number = text.substr(sign);
  const size_t point = number.find('.');
  if (point == std::string_view::npos || point == 0 || point + 1 == number.size()) {
    return std::nullopt;
  }
  const std::string_view whole = number.substr(0, point);
  std::string_view fraction = number.substr(point + 1);
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (whole.size() > 1 && whole.front() == '0') return std::nullopt;
  fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);  // npos + 1 == 0
  size_t significant = whole.size() + fraction.size();
  // Below 1, the zeros that open the fraction are not significant: 0.00125 counts three
  // significant digits.
  if (whole == "0" && !fraction.empty()) {
    // 0.000001 is the smallest written without an exponent.
    const size_t zeros = fraction.find_first_not_of('0');
    if (zeros > 5) return std::nullopt;
    significant = fraction.size() - zeros;
  }
  if (significant > 6) return std::nullopt;
  return text.substr(0, sign + whole.size() + (fraction.empty() ? 0 : 1 + fraction.size()));
}

std::string format_rfc3339(const DateTime& d) {
  // The offset is added before the calendar split, so the printed fields are the time at that
  // offset: unix 0 with offset +90 is split as 5400 seconds and gets the suffix +01:30.
  const int64_t local = d.unix_seconds + int64_t{d.utc_offset_minutes} * 60;
  std::tm tm{};
  platform::utc_calendar(local, tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string s(buf, static_cast<size_t>(n));
  // Nanoseconds are padded to nine digits and their trailing zeros dropped, so 500000000 gives .5
  // and 1500 gives .0000015.
  if (d.nanoseconds > 0) {
    std::snprintf(buf, sizeof buf, ".%09d", d.nanoseconds);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  if (d.utc_offset_minutes == 0) {
    s += 'Z';
  } else {
    // The offset's magnitude gives the hours and minutes and its sign gives the prefix: -330 gives
    // -05:30.
    const int off = d.utc_offset_minutes < 0 ? -d.utc_offset_minutes : d.utc_offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", d.utc_offset_minutes < 0 ? '-' : '+', off / 60,
                  off % 60);
    s += buf;
  }
  return s;
}

void write(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          char buf[32];
          auto res = std::to_chars(buf, buf + sizeof buf, x);
          out.append(buf, res.ptr);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          write_number(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(out, x);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          write_string(out, format_rfc3339(x));
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            write(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, Object>) {
          write_object(out, x);
        } else if constexpr (std::is_same_v<T, WrittenJson>) {
          // Text that is already written is appended verbatim, with no check and no escaping.
          out += x.text;
        }
      },
      v.v);
}

namespace {
// The sizes are rough. A string counts its bytes plus two quotes but not its escapes, and each
// number, bool or null counts 12. A DateTime counts 37, and each member adds its key plus 4 for
// quotes, colon and comma.
size_t estimated_size(const Value& v) {
  return std::visit(
      [](const auto& x) -> size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x.size() + 2;
        } else if constexpr (std::is_same_v<T, Array>) {
          size_t n = 2 + x.size();
          for (const auto& item : x) n += estimated_size(item);
          return n;
        } else if constexpr (std::is_same_v<T, Object>) {
          size_t n = 2;
          for (const auto& [k, item] : x.members()) n += k.size() + 4 + estimated_size(item);
          return n;
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return 37;
        } else if constexpr (std::is_same_v<T, WrittenJson>) {
          return x.text.size();
        } else {
          return 12;
        }
      },
      v.v);
}

}  // namespace

void reserve_for(std::string& out, const Value& v) {
  const size_t size = estimated_size(v);
  // An eighth more than the estimate leaves room for escapes and longer numbers: an estimate of
  // 800 reserves 900 beyond what out already holds.
  out.reserve(out.size() + size + size / 8);
}

std::string write(const Value& v) {
  std::string out;
  reserve_for(out, v);
  write(out, v);
  return out;
}

}  // namespace velt::json
