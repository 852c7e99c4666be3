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

}  // namespace velt::text
