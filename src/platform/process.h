// Facts about the running process that differ between platforms.
#pragma once

#include <string>

namespace velt::platform {

// Absolute path of the running executable; empty with an error text on failure.
std::string executable_path(std::string& error);
// The folder part of a path (everything before the last separator; on Windows
// either slash separates, and a drive's root keeps its separator: "C:\").
std::string parent_folder(const std::string& path);
// The platform's path separator, the role the backslash plays on Windows.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

}  // namespace velt::platform
