// The English texts Windows gives for the status codes a component call can end with, for
// systems whose message facility lacks them (or that have none).
#pragma once

#include <string>

#include "platform/velt_component.h"

namespace velt::platform {

// The text without its trailing line break ("Class not registered", "Unknown name."), or
// "Unknown error 0x8XXXXXXX" for a code the table does not hold.
std::string english_hresult_message(velt_hresult hr);

}  // namespace velt::platform
