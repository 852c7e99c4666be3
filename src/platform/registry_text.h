// Inside the settings registry: the regedit text format, shared by the file-backed registry and
// by the parser every platform keeps (an in-memory registry from text), plus the one hook by
// which a registry reads the machine's own settings where the system has them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::platform::registry_text {

// regedit exports "Unicode" (UTF-16LE with a byte-order mark) by default; files written by hand
// are usually UTF-8. Both are read; a write keeps the file's own encoding.
enum class Encoding { kUtf8, kUtf16Le };

// The file's bytes as UTF-8 text (a UTF-8 byte-order mark is kept for the line splitter);
// false with the reason for bytes that are neither.
bool decode(std::string_view bytes, std::string& text, Encoding& encoding, std::string& error);
// UTF-8 text back into the file's encoding.
std::string encode(std::string_view text, Encoding encoding);

// The text with `"name"="value"` put in: over the key's last line for that name, else at the
// end of the key's last section, else in a new section at the end. Every other line is kept.
std::string with_value(std::string_view text, std::string_view key, std::string_view name,
                       std::string_view value);

// The key path with its root spelled out ("HKLM" → "HKEY_LOCAL_MACHINE"), without surrounding
// blanks or trailing separators; empty for an empty key.
std::string canonical_key(std::string_view key);

// Whether every line of the text is one the format has: blank, a comment (";"), the header, a
// key ("[...]" or "[-...]"), or a value ("name" or @, "=", then a text in quotes, "-", dword:,
// or hex: and hex(n): bytes, which may go on over lines ending in "\"). False with "line N: "
// and what is wrong, for the first line that is none of them: a line that cannot be read would
// otherwise be dropped and its setting silently take its default.
bool check_lines(std::string_view text, std::string& error);

// Whether a text can be stored as one value: no line break, no NUL.
bool writable_text(std::string_view s);
// Whether a text is well-formed UTF-8.
bool utf8_text(std::string_view s);

// The machine's own value, for a registry that reads the system (see Registry::read); nullopt
// when the key or value is missing, unreadable or not a string. Defined per platform.
std::optional<std::string> read_system_value(std::string_view key, std::string_view name);

}  // namespace velt::platform::registry_text
