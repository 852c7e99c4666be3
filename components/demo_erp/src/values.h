// Conversions between the texts of the parameter records and the integer
// units the database keeps (cents, thousandths), and the texts of answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace demo_erp {

// "12.50": always two decimals, so the server reads a price as a number.
std::string format_money(int64_t cents);
// "12.0", "1.5", "0.125": always a decimal point, so a quantity is a number.
std::string format_quantity(int64_t thousandths);

// A decimal number as the server writes it (plain or exponent form) scaled to
// an integer count of 1/scale units; nullopt when it is not a finite number.
std::optional<int64_t> parse_scaled(std::string_view text, int64_t scale);
inline std::optional<int64_t> parse_money(std::string_view text) {
  return parse_scaled(text, 100);
}
inline std::optional<int64_t> parse_quantity(std::string_view text) {
  return parse_scaled(text, 1000);
}

struct Paging {
  int64_t limit;
  int64_t offset;
};

// Limit and Offset of a search; empty texts take the defaults, anything but
// decimal digits is refused.
Paging parse_paging(std::string_view limit, std::string_view offset, int64_t default_limit);

std::string today();  // YYYY-MM-DD, local time
std::string Now();    // YYYY-MM-DD HH:MM:SS, local time
int current_year();

// Upper-cases ASCII letters; the server already upper-cases search texts, this
// covers callers that do not.
std::string ascii_upper(std::string_view text);

}  // namespace demo_erp
