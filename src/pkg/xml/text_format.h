// How values are spelled inside XML: escaped character data and numbers.
// The component and the loyalty service compare these texts byte for byte,
// so the spelling is fixed here once for every writer.
#pragma once

#include <string>
#include <string_view>

namespace velt::xml {

// Appends `text` as character data (also used for attribute values):
// & < > " ' tab LF CR as references, characters XML does not allow and
// invalid UTF-8 bytes as U+FFFD.
void append_escaped(std::string& out, std::string_view text);

// Shortest digits that read back at the given precision; exponent form
// (1e-05, 1.234567e+06) when the first digit's decimal exponent is below -4
// or at least 6, plain digits otherwise. NaN and infinities as NaN, +Inf, -Inf.
void append_number(std::string& out, float f);
void append_number(std::string& out, double d);

// A code point that XML 1.0 allows as a character.
bool is_xml_char(char32_t code_point);

}  // namespace velt::xml
