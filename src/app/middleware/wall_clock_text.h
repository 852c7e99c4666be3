// The local wall-clock time as the access and fault reports print it,
// "2026/12/16 - 08:40:00".
#pragma once

#include <string_view>

namespace velt::middleware {

// Valid until the calling thread's next call; formatted once per second
// per thread, because the access line is written for every request.
std::string_view local_time_text();

}  // namespace velt::middleware
