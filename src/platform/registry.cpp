// The regedit text format (parsing, editing, encodings) and the lookups every platform shares.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/registry.h"
#include "platform/registry_text.h"

namespace velt::platform {
namespace registry_text {
namespace {

// The first line regedit writes; with_value starts an empty file with it, and line_fault accepts
// it, like "REGEDIT4", as a line without fault.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// A UTF-8 mark stays in the text and is carried by LineFile; a little-endian UTF-16 mark selects
// UTF-16 decoding; a big-endian one is refused.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// ---- Encodings ---------------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t c) {
  // The byte count follows the range of the code point; for example U+00E9 gives 0xC0|3 = 0xC3,
  // then 0x80|0x29 = 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the UTF-8 sequence at s[i], advancing i; nullopt for a sequence that is
// not well formed (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> next_utf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The lead byte is read unchecked, so i must be below s.size(); every caller loops while it is.
  const unsigned char b0 = byte(i);
  size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // The lead byte's high bits fix the sequence length, its payload bits and the smallest code
  // point that length may carry.
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails.
  if (i + length > s.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    // Each continuation byte must have the form 10xxxxxx and adds six bits.
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Example: C0 80 decodes to 0, below the minimum 0x80, so it is an overlong form; ED A0 80
  // decodes to 0xD800, a surrogate; both are refused.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  // i moves only on success.
  i += length;
  return c;
}

// ---- Key paths and names -------------------------------------------------------------------

std::string_view trim(std::string_view s) {
  // Only blanks and tabs are trimmed; a line of nothing else gives an empty view.
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::string key_id(std::string_view key) {
  // The folded id used as the map key and to match sections: canonical spelling, then ASCII
  // lowercase, so "hklm\Software\" and "HKEY_LOCAL_MACHINE\SOFTWARE" give the same id.
  return ascii::to_lower(canonical_key(key));
}

std::string name_id(std::string_view name) {
  // "@" and "" both name the default value and map to ""; any other name is only lowercased.
  return name == "@" ? std::string() : ascii::to_lower(name);
}

// ---- One line of the file --------------------------------------------------------------------

struct Line {
  // kOtherValue is a name with "=" followed by anything but one quoted text ending the line
  // (dword, hex, a text with more after it); kOther covers blanks, comments, the header and
  // unrecognised lines.
  enum class Kind { kOther, kSection, kDeletedSection, kStringValue, kOtherValue };
  Kind kind = Kind::kOther;
  std::string key;    // kSection
  std::string name;   // values; "" for the default value
  std::string value;  // kStringValue
};

// Reads a quoted text starting at s[pos] == '"'; inside, \\ is a backslash and \" a quote (any
// other backslash stays as written). Returns the position after the closing quote.
std::optional<size_t> read_quoted(std::string_view s, size_t pos, std::string& out) {
  // out is appended to, not cleared, and keeps any partial text when the closing quote is missing.
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
    out.push_back(s[i]);
  }
  return std::nullopt;
}

// The inverse of read_quoted: every backslash and quote gets a backslash in front, so read_quoted
// gives back the same text.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Line classify(std::string_view raw) {
  Line line;
  const std::string_view s = trim(raw);
  // Brackets are judged on the trimmed line; the text between them is not checked further.
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    const std::string_view inner = s.substr(1, s.size() - 2);
    // A deleted key carries no key id; it only ends the current section.
    if (!inner.empty() && inner.front() == '-') {
      line.kind = Line::Kind::kDeletedSection;
    } else {
      line.kind = Line::Kind::kSection;
      line.key = key_id(inner);
    }
    return line;
  }
  size_t pos = 0;
  if (!s.empty() && s.front() == '@') {
    pos = 1;
  } else if (auto end = read_quoted(s, 0, line.name)) {
    pos = *end;
  } else {
    return line;
  }
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // A name not followed by "=" is no value: a fresh Line drops the name read so far.
  if (pos >= s.size() || s[pos] != '=') return Line{};
  ++pos;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  line.name = name_id(line.name);
  const auto end = read_quoted(s, pos, line.value);
  // For example "x"="a" gives kStringValue, while "x"=dword:1 or "x"="a" junk give kOtherValue.
  line.kind = end && *end == s.size() ? Line::Kind::kStringValue : Line::Kind::kOtherValue;
  // read_quoted may have left partial text in value, which an other-type value must not carry.
  if (line.kind == Line::Kind::kOtherValue) line.value.clear();
  return line;
}

// The file as lines without their ends, remembering how it spelled them so that an edit
// changes nothing but the one value.
struct LineFile {
  // The mark is held apart so that the first line compares cleanly against the header and section
  // forms, and join puts it back.
  std::string bom;
  std::string eol = "\n";
  // Whether the last line ended with a newline; join repeats that.
  bool final_eol = true;
  std::vector<std::string> lines;

  static LineFile split(std::string_view text) {
    LineFile file;
    if (text.starts_with(kUtf8Bom)) {
      file.bom = kUtf8Bom;
      text.remove_prefix(kUtf8Bom.size());
    }
    // Line ends are judged by the first line only: if it ends in \r\n, every line is written back
    // with \r\n.
    const auto first_nl = text.find('\n');
    if (first_nl != std::string_view::npos && first_nl > 0 && text[first_nl - 1] == '\r') {
      file.eol = "\r\n";
    }
    // An empty text counts as ending in a newline.
    file.final_eol = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(start, nl - start);
      // A trailing \r is stripped from each line, whatever eol is. Example: "a\r\nb" gives lines
      // "a" and "b", eol "\r\n" and final_eol false, and join gives back "a\r\nb".
      if (line.ends_with('\r')) line.remove_suffix(1);
      file.lines.emplace_back(line);
      // After a final \n, start equals the size, so a trailing newline adds no empty last line.
      start = nl + 1;
    }
    return file;
  }

  std::string join() const {
    std::string out = bom;
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      // Every line but the last gets eol; the last gets it only when final_eol.
      if (i + 1 < lines.size() || final_eol) out += eol;
    }
    return out;
  }
};

}  // namespace

// The file's bytes as UTF-8 text (a UTF-8 byte-order mark is kept for the line splitter).
bool decode(std::string_view bytes, std::string& text, Encoding& encoding, std::string& error) {
  if (bytes.starts_with(kUtf16LeBom)) {
    encoding = Encoding::kUtf16Le;
    bytes.remove_prefix(kUtf16LeBom.size());
    // Each UTF-16 unit takes two bytes, so an odd remainder cannot be decoded.
    if (bytes.size() % 2 != 0) {
      error = "UTF-16 text with an odd number of bytes";
      return false;
    }
    text.clear();
    text.reserve(bytes.size() / 2);
    // Little-endian: the first byte of a unit is its low byte.
    const auto unit = [&](size_t k) {
      return static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                   (static_cast<unsigned char>(bytes[k + 1]) << 8));
    };
    for (size_t k = 0; k < bytes.size(); k += 2) {
      // at is the offset in the whole file, the two mark bytes counted.
      const size_t at = k + kUtf16LeBom.size();
      char32_t c = unit(k);
      // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      if (c >= 0xD800 && c <= 0xDBFF && k + 3 < bytes.size() && unit(k + 2) >= 0xDC00 &&
          unit(k + 2) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (unit(k + 2) - 0xDC00);
        k += 2;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        error = "UTF-16 text with an unpaired surrogate at byte " + std::to_string(at);
        return false;
      }
      // NUL is refused in both encodings, as writable_text refuses it in values to be written.
      if (c == 0) {
        error = "UTF-16 text with a NUL character at byte " + std::to_string(at);
        return false;
      }
      append_utf8(text, c);
    }
    return true;
  }
  if (bytes.starts_with(kUtf16BeBom)) {
    error = "UTF-16 big-endian text is not supported (save it as Unicode or UTF-8)";
    return false;
  }
  encoding = Encoding::kUtf8;
  // Every sequence is checked before text is set; text then holds the bytes as they are, mark
  // included.
  for (size_t i = 0; i < bytes.size();) {
    const size_t at = i;
    const auto c = next_utf8(bytes, i);
    if (!c) {
      error = "not UTF-8 text (byte " + std::to_string(at) + ")";
      return false;
    }
    if (*c == 0) {
      error = "NUL byte at byte " + std::to_string(at) + " (UTF-16 without a byte-order mark?)";
      return false;
    }
  }
  text.assign(bytes);
  return true;
}

std::string encode(std::string_view text, Encoding encoding) {
  // UTF-8 text goes out unchanged; any other encoding is written as UTF-16LE with its mark.
  if (encoding == Encoding::kUtf8) return std::string(text);
  std::string out(kUtf16LeBom);
  out.reserve(2 + text.size() * 2);
  // The low byte is written first.
  const auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (size_t i = 0; i < text.size();) {
    // The text was decoded from the file or checked by the writer: well formed.
    const char32_t c = next_utf8(text, i).value_or(U'\xFFFD');
    // Code points above the 16-bit range become a pair: U+1F600 gives 0xF600, so D800 + 0x3D =
    // D83D and DC00 + 0x200 = DE00.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Spells the root out ("HKLM" → "HKEY_LOCAL_MACHINE") and drops surrounding blanks and
// trailing separators, so that every spelling of a key leads to the same section.
std::string canonical_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRoots{{
      {"HKLM", "HKEY_LOCAL_MACHINE"},
      {"HKCU", "HKEY_CURRENT_USER"},
      {"HKCR", "HKEY_CLASSES_ROOT"},
      {"HKU", "HKEY_USERS"},
      {"HKCC", "HKEY_CURRENT_CONFIG"},
  }};
  key = trim(key);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  const auto sep = key.find('\\');
  // The root is the text before the first backslash, or the whole key when there is none.
  const std::string_view root = key.substr(0, sep);
  for (const auto& [abbreviation, full] : kRoots) {
    // Only the root is replaced and the rest keeps its case: "hklm\Software" becomes
    // "HKEY_LOCAL_MACHINE\Software".
    if (ascii::equal_fold(root, abbreviation)) {
      return std::string(full) + std::string(key.substr(root.size()));
    }
  }
  // A root that is no abbreviation is kept as written.
  return std::string(key);
}

// Puts `"name"="value"` into the text: over the key's last line for that name (the one that
// wins when the file is read), else after the last non-blank line of the key's last section,
// else in a new section at the end.
std::string with_value(std::string_view text, std::string_view key, std::string_view name,
                       std::string_view value) {
  LineFile file = LineFile::split(text);
  // An empty file gets the header and a blank line, so the new section follows them.
  if (file.lines.empty()) file.lines = {std::string(kHeader), ""};

  const std::string wanted_key = key_id(key);
  const std::string wanted_name = name_id(name);
  // The line uses the caller's spelling of the name, not the folded one; the default value is
  // written as @.
  const std::string new_line =
      (wanted_name.empty() ? std::string("@") : quote(name)) + "=" + quote(value);

  std::optional<size_t> same_value;
  std::optional<size_t> section_end;
  bool in_section = false;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const Line line = classify(file.lines[i]);
    if (line.kind == Line::Kind::kSection || line.kind == Line::Kind::kDeletedSection) {
      // Any section header, for another key or a deleted one, ends the current section; a later
      // header for the same key opens it again.
      in_section = line.kind == Line::Kind::kSection && line.key == wanted_key;
      // The header itself marks the end, so in an empty section the value goes right after the
      // header.
      if (in_section) section_end = i;
      continue;
    }
    if (!in_section) continue;
    // Blank lines do not move section_end, so the new value goes before the blank lines that close
    // the section.
    if (!trim(file.lines[i]).empty()) section_end = i;
    // A value of another type also matches, because the last line of a name is the one parse
    // keeps.
    if ((line.kind == Line::Kind::kStringValue || line.kind == Line::Kind::kOtherValue) &&
        line.name == wanted_name) {
      same_value = i;
    }
  }

  if (same_value) {
    file.lines[*same_value] = new_line;
  } else if (section_end) {
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(*section_end + 1), new_line);
  } else {
    // A blank line separates the new section when the file does not already end with one.
    if (!file.lines.back().empty()) file.lines.emplace_back();
    // The new header uses the canonical spelling with the caller's case, not the folded id.
    file.lines.push_back("[" + canonical_key(key) + "]");
    file.lines.push_back(new_line);
    // The appended lines end with a newline even if the old last line had none.
    file.final_eol = true;
  }
  return file.join();
}

namespace {

bool hex_digits(std::string_view s, size_t min, size_t max) {
  // The number of digits must lie in [min, max], and each digit may be in either case.
  if (s.size() < min || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Bytes as regedit writes them: "xx,xx,..." (a final comma before a line
// that goes on), possibly none.
bool hex_bytes(std::string_view s) {
  // Example: "0a,ff," loses its final comma and is read as "0a" and "ff"; an empty string means no
  // bytes.
  if (!s.empty() && s.back() == ',') s.remove_suffix(1);
  if (s.empty()) return true;
  for (;;) {
    const size_t comma = s.find(',');
    // Each piece is trimmed and must be 1 or 2 hex digits, so "0a,,ff" fails on its empty piece.
    if (!hex_digits(trim(s.substr(0, comma)), 1, 2)) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

// What is wrong with the data of a value of another type than text, or
// nothing; `goes_on` is set when it continues on the next line.
std::optional<std::string> other_value_fault(std::string_view data, bool& goes_on) {
  // A trailing backslash means more bytes follow on the next line; it is dropped before the data
  // is checked.
  goes_on = !data.empty() && data.back() == '\\';
  if (goes_on) data.remove_suffix(1);
  if (data == "-") return std::nullopt;  // the value is deleted
  // dword data must fit on one line; continued, it falls through to the hex forms and is refused.
  if (data.starts_with("dword:") && !goes_on) {
    if (hex_digits(data.substr(6), 1, 8)) return std::nullopt;
    return std::string("a dword value that is not 1 to 8 hexadecimal digits");
  }
  size_t bytes_at = std::string_view::npos;
  if (data.starts_with("hex:")) {
    bytes_at = 4;
  } else if (data.starts_with("hex(")) {
    // hex(N): carries a type number of 1 to 8 hex digits, as in hex(7):.
    const size_t close = data.find("):");
    if (close != std::string_view::npos && hex_digits(data.substr(4, close - 4), 1, 8)) {
      bytes_at = close + 2;
    }
  }
  if (bytes_at == std::string_view::npos) {
    return std::string("a value that is neither a text in quotes nor of a type regedit writes");
  }
  // The bytes after the type prefix must be comma-separated pairs.
  if (hex_bytes(data.substr(bytes_at))) return std::nullopt;
  return std::string("a hex value whose bytes cannot be read");
}

// What is wrong with one line that is not the rest of a value, or nothing.
std::optional<std::string> line_fault(std::string_view raw, bool& goes_on) {
  goes_on = false;
  const std::string_view s = trim(raw);
  // Blank lines, ';' comments and either header pass without further checks.
  if (s.empty() || s.front() == ';' || s == kHeader || s == "REGEDIT4") return std::nullopt;
  if (s.front() == '[') {
    // Only the closing bracket is checked, not the key between the brackets.
    if (s.size() >= 2 && s.back() == ']') return std::nullopt;
    return std::string("a key without its closing ]");
  }
  std::string name;
  size_t pos = 0;
  if (s.front() == '@') {
    pos = 1;
  } else if (s.front() == '"') {
    const auto end = read_quoted(s, 0, name);
    if (!end) return std::string("a value name without its closing quote");
    pos = *end;
  } else {
    return std::string("neither a key, a value nor a comment");
  }
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  if (pos >= s.size() || s[pos] != '=') return std::string("a value name without \"=\"");
  const std::string_view data = trim(s.substr(pos + 1));
  // Data that does not start with a quote is checked as a value of another type, which may
  // continue on the next line.
  if (data.empty() || data.front() != '"') return other_value_fault(data, goes_on);
  std::string value;
  const auto end = read_quoted(data, 0, value);
  if (!end) return std::string("a text without its closing quote");
  // Only blanks may follow the closing quote, and trim has removed them.
  if (*end != data.size()) return std::string("something after the closing quote of a text");
  return std::nullopt;
}

}  // namespace

bool check_lines(std::string_view text, std::string& error) {
  // The same splitter as parse, so the reported line numbers match the lines parse reads.
  const LineFile file = LineFile::split(text);
  bool goes_on = false;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    std::optional<std::string> fault;
    // goes_on carries a continuation from one line to the next.
    if (goes_on) {
      // The rest of a value of another type: more bytes, maybe going on.
      std::string_view rest = trim(file.lines[i]);
      goes_on = !rest.empty() && rest.back() == '\\';
      if (goes_on) rest.remove_suffix(1);
      if (!hex_bytes(trim(rest))) fault = "a hex value whose bytes cannot be read";
    } else {
      fault = line_fault(file.lines[i], goes_on);
    }
    if (fault) {
      // Line numbers start at 1 and count the lines after any byte-order mark.
      error = "line " + std::to_string(i + 1) + ": " + *fault;
      return false;
    }
  }
  return true;
}

bool writable_text(std::string_view s) {
  // The explicit length of 3 puts the NUL in the set; a view built from the plain literal would
  // stop at it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool utf8_text(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Stops at the first sequence that is not well formed.
    if (!next_utf8(s, i)) return false;
  }
  return true;
}

}  // namespace registry_text

using registry_text::classify;
using registry_text::key_id;
using registry_text::Line;
using registry_text::LineFile;
using registry_text::name_id;

// No line is checked here: an unrecognised line is skipped as kOther.
Registry Registry::parse(std::string_view text) {
  Registry registry;
  const LineFile file = LineFile::split(text);
  // end() means no current section, so values before the first header, or after a deleted key, are
  // dropped.
  decltype(keys_)::iterator section = registry.keys_.end();
  for (const std::string& raw : file.lines) {
    Line line = classify(raw);
    switch (line.kind) {
      case Line::Kind::kSection:
        // try_emplace merges a repeated header into the key's existing map, keeping the values
        // read before.
        section = registry.keys_.try_emplace(std::move(line.key)).first;
        break;
      case Line::Kind::kDeletedSection:
        // A deleted key only stops the values that follow; the key already read stays in the map.
        section = registry.keys_.end();
        break;
      case Line::Kind::kStringValue:
        if (section != registry.keys_.end()) {
          // insert_or_assign makes a later line of the same name win.
          section->second.insert_or_assign(std::move(line.name), std::move(line.value));
        }
        break;
      case Line::Kind::kOtherValue:
        // A later value of another type replaces an earlier string of the same name.
        if (section != registry.keys_.end()) section->second.erase(line.name);
        break;
      case Line::Kind::kOther:
        break;
    }
  }
  return registry;
}

std::optional<std::string> Registry::get(std::string_view key, std::string_view name) const {
  // With system_ the map is not consulted: the system is asked on every call.
  if (system_) return registry_text::read_system_value(key, name);
  // Both key and name are folded as in parse, so any spelling of the root, the case or the default
  // value finds the same entry.
  const auto section = keys_.find(key_id(key));
  if (section == keys_.end()) return std::nullopt;
  const auto value = section->second.find(name_id(name));
  if (value == section->second.end()) return std::nullopt;
  return value->second;
}

}  // namespace velt::platform
