// The scripted component's journal: what it was asked, one JSON object per line, so that a
// test can check the calls the server made.
#pragma once

#include <string>
#include <string_view>

namespace velt::scripted {

// Appends one whole line (a newline is added) with a single write to a file opened for
// appending: lines from concurrent calls and processes never interleave. Errors are ignored;
// the journal is an aid to tests, not part of an answer.
void append_journal_line(const std::string& path, std::string_view line);

}  // namespace velt::scripted
