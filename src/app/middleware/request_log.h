// The access log of the global chain: one line per request on standard
// output, written after the request finished, e.g.
//   [VELT] 2026/12/16 - 08:40:00 | 200 |   1.234ms | 127.0.0.1 | GET "/api/v4/?q=A"
// A token in the query shows as "token=***". Lines go through a bounded
// buffer drained by a thread of its own: a reader of standard output that
// stops reading costs lines (counted in a line of their own once output moves
// again), never a request.
#pragma once

#include <chrono>
#include <string>

#include "net/context.h"
#include "pkg/logger/buffered_lines.h"

namespace velt::middleware {

net::Handler request_log();

// The line for one finished request (without the trailing newline added by
// the writer); exposed for tests. `target` is the path and query to show.
std::string access_line(std::string_view time_text, int status, double milliseconds,
                        std::string_view client, std::string_view method, std::string_view target);

// The buffer in front of standard output that access lines go through.
log::BufferedLines& access_log_buffer();
// Writes what the access log holds, waiting at most `wait` for standard
// output; run before the process ends.
bool flush_access_log(std::chrono::milliseconds wait);
// For an end that cannot wait for standard output any longer: the access
// lines not yet written are given up, with a line on the log file that
// counts them. Standard output must not be touched afterwards: the thread
// that writes it may be stuck inside it, holding its lock.
void give_up_access_log();
// Access lines dropped so far because standard output was not read.
std::uint64_t access_lines_dropped();

}  // namespace velt::middleware
