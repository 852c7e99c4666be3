// What the scripted component needs from the operating system, one file per platform
// (os_linux.cpp, os_windows.cpp): where the script is, reading it, and appending to the journal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::scripted {

// The value of VELT_COMPONENT_SCRIPT as UTF-8; empty when it is not set.
std::string script_path();

// A whole file's bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// `path` itself when it is absolute, otherwise `path` in the folder of the file `beside`.
std::string path_beside(const std::string& beside, const std::string& path);

// Appends one whole line (a newline is added) with a single write to a file opened for
// appending: lines from concurrent calls and processes never interleave. Errors are ignored;
// the journal is an aid to tests, not part of an answer.
void append_line(const std::string& path, std::string_view line);

}  // namespace velt::scripted
