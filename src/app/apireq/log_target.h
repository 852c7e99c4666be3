// The request target as the logs show it: a session token sent in the query
// ("?token=...") is a secret, so its value never reaches a log.
#pragma once

#include <string>
#include <string_view>

namespace velt::http {

// The target with the value of every query key "token" (compared after
// percent-decoding, without regard to ASCII case) written as "token=***";
// everything else as received.
std::string target_for_log(std::string_view target);

}  // namespace velt::http
