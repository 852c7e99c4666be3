#include "pkg/xml/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace velt::xml {

namespace {

bool starts_with_hex_prefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// Splits off one leading sign: from_chars takes a minus but never a plus, and
// a second sign must not get through.
bool take_sign(std::string_view& s, bool& negative) {
  negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  return !s.empty() && s[0] != '+' && s[0] != '-';
}

template <class F>
std::optional<F> read_float(std::string_view text) {
  bool negative = false;
  std::string_view s = text;
  if (!take_sign(s, negative)) return std::nullopt;
  std::chars_format format = std::chars_format::general;
  if (starts_with_hex_prefix(s)) {
    s.remove_prefix(2);
    // A hexadecimal number always carries its binary exponent.
    if (s.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    format = std::chars_format::hex;
  }
  F value{};
  const char* end = s.data() + s.size();
  const auto res = std::from_chars(s.data(), end, value, format);
  if (res.ptr != end) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is refused; too small rounds to zero. Ask a wider type which.
    long double wide = 0;
    const auto wide_res = std::from_chars(s.data(), end, wide, format);
    if (wide_res.ec != std::errc() || std::fabs(wide) >= 1) return std::nullopt;
    value = 0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<float> read_float32(std::string_view text) {
  return read_float<float>(text);
}
std::optional<double> read_float64(std::string_view text) {
  return read_float<double>(text);
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace velt::xml
