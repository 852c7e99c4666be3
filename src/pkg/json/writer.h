// The JSON writer of every answer. Its rules are exact because clients and
// tests compare bytes: members in stored order (records declared order, maps
// byte order), no white space, no trailing newline, <, >, &, U+2028 and
// U+2029 escaped, single precision in its shortest round-trip digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/json/value.h"

namespace velt::json {

void write(std::string& out, const Value& v);
std::string write(const Value& v);
// Reserves room in `out` for about what write() gives for the value, so a
// large answer is written into one allocation instead of a dozen doublings
// that keep touching fresh pages.
void reserve_for(std::string& out, const Value& v);

void write_string(std::string& out, std::string_view s);
// Shortest digits that read back to the same number at that precision; plain
// notation unless the magnitude is below 1e-6 or at least 1e21. NaN and
// infinities have no JSON form and are written as null.
void write_number(std::string& out, float f);
void write_number(std::string& out, double d);
// What write_number writes for the single-precision number read from a
// plain decimal `text`, when that is `text` itself or `text` without the
// zeros that end its fraction (and the point they leave): a point, an
// optional minus, no leading zero and at most six significant digits (any
// two such decimals are further apart than two floats, so their digits are
// the float's shortest). None when the number needs the formatter: never a
// text that write_number would write otherwise, but also many it would
// write the same (longer ones are left to it).
std::optional<std::string_view> float_text_as_written(std::string_view text);
// RFC 3339 with nanoseconds when there are any, "Z" for UTC.
std::string format_rfc3339(const DateTime& d);

}  // namespace velt::json
