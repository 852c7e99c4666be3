// Unicode helpers over UTF-8 text. Text that reaches the server is not always
// well-formed UTF-8, and a byte these helpers do not understand is kept, never
// dropped or replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::text {

// Upper-cases letter by letter with the simple (one to one) case mapping:
// "é" becomes "É", "ß" stays "ß" and "ǆ" becomes "Ǆ"; the length in code
// points never changes. A byte that does not start a well-formed UTF-8
// sequence is copied as it is.
std::string upper_simple(std::string_view utf8);

// Number of code points; a byte that does not start a well-formed sequence
// counts as one.
size_t code_points(std::string_view utf8);

// The well-formed UTF-8 sequence at the start of a text: its code point and
// its length in bytes. The length is 0 when the text starts with none: a
// continuation or invalid lead byte, a truncated or overlong sequence, a
// UTF-16 surrogate or a value past U+10FFFF.
struct Utf8Sequence {
  char32_t code_point = 0;
  size_t length = 0;
};
Utf8Sequence decode_utf8(std::string_view text);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace velt::text
