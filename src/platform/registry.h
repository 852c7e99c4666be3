// The settings registry. On Windows the settings live in the machine's registry (HKLM, read
// through the 32-bit view, as the 32-bit ERP sees it). Elsewhere they live in a text file in the
// format regedit exports, so that one file moves between machines unchanged:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\VELT\Server]
//   "ApiPort"="8080"
//   @="the key's default value"
//
// Only string values matter; every other line (comments, other value types) is
// kept as it is and ignored. Key paths and value names compare without regard
// to ASCII case, as in the Windows registry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velt::platform {

class Registry {
 public:
  // Where the settings are: the file named by VELT_REGISTRY, default /etc/velt/registry.reg;
  // on Windows the machine's registry ("HKEY_LOCAL_MACHINE"), and `path` below is not used.
  static std::string default_path();
  // Reads the file as regedit writes it: UTF-16LE with a byte-order mark
  // ("Unicode"), or UTF-8 with or without one. A missing file is an empty
  // registry; a file that exists but cannot be read or decoded, or holds a
  // line that is none of those the format has (see registry_text::check_lines),
  // is false with the reason (and the line's number). On Windows `out` becomes a view of the
  // machine's registry whose every get() asks the system (a missing or unreadable key is a missing
  // value).
  static bool read(const std::string& path, Registry& out, std::string& error);
  // The same, where any failure is an empty registry.
  static Registry load(const std::string& path);
  // Parses UTF-8 text (a leading byte-order mark is skipped), on every platform.
  static Registry parse(std::string_view text);

  // key: full path such as "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server" (or with the
  // abbreviated root "HKLM\\..."); name: value name, "" or "@" for the key's default value.
  std::optional<std::string> get(std::string_view key, std::string_view name) const;

  // Writes one string value into the file: creates the key if needed and keeps every other
  // line. Concurrent writers (threads or processes) are serialised by an exclusive lock on
  // "<path>.lock"; the new content goes to a temporary file in the same folder, is flushed to
  // disk and renamed over the old file, so a reader never sees a half-written file.
  // Texts holding a line break or NUL cannot be written to a line-based file and are refused
  // (on every platform, so that a setting means the same everywhere).
  // The file keeps its encoding; one that cannot be decoded is left alone and refused.
  // A path that is a symbolic link is followed: the file it leads to is replaced and the
  // link stays.
  // On Windows the value goes into the machine's registry as REG_SZ, creating the key.
  static bool set(const std::string& path, std::string_view key, std::string_view name,
                  std::string_view value, std::string& error);

 private:
  // Folded key path → folded value name ("" for the default value) → text.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> keys_;
  // Reads go to the machine's registry instead (Windows: set by read and load).
  bool system_ = false;
};

}  // namespace velt::platform
