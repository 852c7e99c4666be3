// Small helpers shared by the two services: random identifiers, the local
// date, and numbers read from and written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace demo_peers {

// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(size_t bytes);
// A random identifier in the form 8-4-4-4-12 hexadecimal digits.
std::string random_guid();

// Local date "YYYY-MM-DD" and date and time "YYYY-MM-DD HH:MM:SS".
std::string local_date();
std::string local_date_time();

// Whole numbers and decimals as a service writes them: surrounding spaces are
// ignored, anything else makes the text no number.
std::optional<int64_t> parse_whole(std::string_view text);
std::optional<double> parse_decimal(std::string_view text);
// The shortest text that reads back as the same value ("10", "199.5").
std::string format_decimal(double value);

}  // namespace demo_peers
