#include "values.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "refusal.h"

namespace demo_erp {

namespace {

std::string format_scaled(int64_t value, int64_t scale, int min_decimals) {
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t whole = magnitude / static_cast<uint64_t>(scale);
  std::string fraction = std::to_string(magnitude % static_cast<uint64_t>(scale) + scale).substr(1);
  while (static_cast<int>(fraction.size()) > min_decimals && fraction.back() == '0') {
    fraction.pop_back();
  }
  std::string text = negative ? "-" : "";
  text += std::to_string(whole);
  text += '.';
  text += fraction;
  return text;
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string format_time(const char* format) {
  std::tm local = local_now();
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

std::optional<int64_t> parse_digits(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_money(int64_t cents) {
  return format_scaled(cents, 100, 2);
}

std::string format_quantity(int64_t thousandths) {
  return format_scaled(thousandths, 1000, 1);
}

std::optional<int64_t> parse_scaled(std::string_view text, int64_t scale) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Beyond this the integer units would not be exact any more.
  if (!std::isfinite(value) || std::fabs(value) * static_cast<double>(scale) > 1e15) {
    return std::nullopt;
  }
  return std::llround(value * static_cast<double>(scale));
}

Paging parse_paging(std::string_view limit, std::string_view offset, int64_t default_limit) {
  Paging paging{default_limit, 0};
  if (!limit.empty()) {
    auto parsed = parse_digits(limit);
    if (!parsed) throw Refusal("Limit debe ser un numero entero", "Limit: " + std::string(limit));
    paging.limit = *parsed;
  }
  if (!offset.empty()) {
    auto parsed = parse_digits(offset);
    if (!parsed) {
      throw Refusal("Offset debe ser un numero entero", "Offset: " + std::string(offset));
    }
    paging.offset = *parsed;
  }
  return paging;
}

std::string today() {
  return format_time("%Y-%m-%d");
}

std::string Now() {
  return format_time("%Y-%m-%d %H:%M:%S");
}

int current_year() {
  return local_now().tm_year + 1900;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace demo_erp
