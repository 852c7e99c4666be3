// What the server answers, in the API's words, when it is too busy to take a
// request: the envelope with a message the client can show, and a line in
// the log file while a full queue keeps refusing.
#pragma once

#include "net/server.h"

namespace velt::http {

net::Refusals api_refusals();

}  // namespace velt::http
