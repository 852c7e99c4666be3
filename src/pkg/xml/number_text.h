// Reading numbers out of XML texts (attribute values of result rows, element
// texts of typed answers). Accepted: an optional sign, decimal digits with or
// without a point and an optional exponent, the hexadecimal form with a
// power-of-two exponent (0x1.8p3), inf, infinity and nan. The whole text must
// be the number: no blanks around it.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace velt::xml {

// Rounded once, directly to the target precision. A number beyond the range
// of that precision is not read; one too small for it reads as zero.
std::optional<float> read_float32(std::string_view text);
std::optional<double> read_float64(std::string_view text);

// Decimal integers with an optional sign, in range for the target type.
template <class I>
std::optional<I> read_integer(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return std::nullopt;
  }
  I value{};
  const char* end = s.data() + s.size();
  const auto res = std::from_chars(s.data(), end, value, 10);
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return value;
}

// Blanks (space, tab, LF, CR, VT, FF) removed from both ends.
std::string_view trim_blanks(std::string_view text);

}  // namespace velt::xml
