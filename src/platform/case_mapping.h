// Unicode case mapping of single code points, from the system's tables.
#pragma once

namespace velt::platform {

// The simple (one to one) upper-case mapping of a code point: 'é' gives 'É',
// 'ß' stays 'ß'. A code point without one, or a value that is no code point,
// comes back unchanged.
char32_t upper_simple(char32_t code_point);

}  // namespace velt::platform
