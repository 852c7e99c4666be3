// How a component failure becomes the text the client sees.
#pragma once

#include <string>

#include "platform/velt_component.h"

namespace velt::veltx {

// A component exception: its source text (the component puts the message for
// the user there), cut before the first comma and trimmed; "<nil>" when the
// component left it null.
std::string exception_text(const char* source);

// Any other failure: the platform's message for the status code, with
// " (description)" when the failure carries a description.
std::string platform_error_text(velt_hresult hr, const std::string* description);

}  // namespace velt::veltx
