/*
 * Maps through ICU's u_toupper, which returns its input when there is no simple upper-case
 * mapping.
 */
#include <unicode/uchar.h>

#include "platform/case_mapping.h"

namespace velt::platform {

char32_t upper_simple(char32_t code_point) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(code_point)));
}

}  // namespace velt::platform
