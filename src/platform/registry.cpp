#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace velt::platform {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// ---- Key paths and names -------------------------------------------------------------------

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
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
  const std::string_view root = key.substr(0, sep);
  for (const auto& [abbreviation, full] : kRoots) {
    if (ascii::equal_fold(root, abbreviation)) {
      return std::string(full) + std::string(key.substr(root.size()));
    }
  }
  return std::string(key);
}

std::string key_id(std::string_view key) {
  return ascii::to_lower(canonical_key(key));
}

std::string name_id(std::string_view name) {
  return name == "@" ? std::string() : ascii::to_lower(name);
}

// ---- One line of the file --------------------------------------------------------------------

struct Line {
  enum class Kind { kOther, kSection, kDeletedSection, kStringValue, kOtherValue };
  Kind kind = Kind::kOther;
  std::string key;    // kSection
  std::string name;   // values; "" for the default value
  std::string value;  // kStringValue
};

// Reads a quoted text starting at s[pos] == '"'; inside, \\ is a backslash and \" a quote (any
// other backslash stays as written). Returns the position after the closing quote.
std::optional<size_t> read_quoted(std::string_view s, size_t pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
    out.push_back(s[i]);
  }
  return std::nullopt;
}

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
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    const std::string_view inner = s.substr(1, s.size() - 2);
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
  if (pos >= s.size() || s[pos] != '=') return Line{};
  ++pos;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  line.name = name_id(line.name);
  const auto end = read_quoted(s, pos, line.value);
  line.kind = end && *end == s.size() ? Line::Kind::kStringValue : Line::Kind::kOtherValue;
  if (line.kind == Line::Kind::kOtherValue) line.value.clear();
  return line;
}

// The file as lines without their ends, remembering how it spelled them so that an edit
// changes nothing but the one value.
struct LineFile {
  std::string bom;
  std::string eol = "\n";
  bool final_eol = true;
  std::vector<std::string> lines;

  static LineFile split(std::string_view text) {
    LineFile file;
    if (text.starts_with(kUtf8Bom)) {
      file.bom = kUtf8Bom;
      text.remove_prefix(kUtf8Bom.size());
    }
    const auto first_nl = text.find('\n');
    if (first_nl != std::string_view::npos && first_nl > 0 && text[first_nl - 1] == '\r') {
      file.eol = "\r\n";
    }
    file.final_eol = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      file.lines.emplace_back(line);
      start = nl + 1;
    }
    return file;
  }

  std::string join() const {
    std::string out = bom;
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i + 1 < lines.size() || final_eol) out += eol;
    }
    return out;
  }
};

// Puts `"name"="value"` into the text: over the key's last line for that name (the one that
// wins when the file is read), else after the last non-blank line of the key's last section,
// else in a new section at the end.
std::string with_value(std::string_view text, std::string_view key, std::string_view name,
                       std::string_view value) {
  LineFile file = LineFile::split(text);
  if (file.lines.empty()) file.lines = {std::string(kHeader), ""};

  const std::string wanted_key = key_id(key);
  const std::string wanted_name = name_id(name);
  const std::string new_line =
      (wanted_name.empty() ? std::string("@") : quote(name)) + "=" + quote(value);

  std::optional<size_t> same_value;
  std::optional<size_t> section_end;
  bool in_section = false;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const Line line = classify(file.lines[i]);
    if (line.kind == Line::Kind::kSection || line.kind == Line::Kind::kDeletedSection) {
      in_section = line.kind == Line::Kind::kSection && line.key == wanted_key;
      if (in_section) section_end = i;
      continue;
    }
    if (!in_section) continue;
    if (!trim(file.lines[i]).empty()) section_end = i;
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
    if (!file.lines.back().empty()) file.lines.emplace_back();
    file.lines.push_back("[" + canonical_key(key) + "]");
    file.lines.push_back(new_line);
    file.final_eol = true;
  }
  return file.join();
}

bool writable_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// ---- The file on disk ---------------------------------------------------------------------

std::string errno_text(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Whole content of the file; a missing file is empty. False (with the reason) for any other
// failure, so that an unreadable file is never replaced by a nearly empty one.
bool read_existing(const std::string& path, std::string& text, mode_t& mode, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = errno_text("cannot open", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) mode = st.st_mode & 07777;
  std::array<char, 8192> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text("cannot read", path);
      ::close(fd);
      return false;
    }
    text.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// Replaces the file's content so that a reader sees either the old or the new file whole,
// even after a crash: temporary file beside it, flushed, renamed over it, folder flushed.
bool replace_file(const std::string& path, std::string_view content, mode_t mode,
                  std::string& error) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = errno_text("cannot create a temporary file beside", path);
    return false;
  }
  const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  if (!written) error = errno_text("cannot write", temp);
  if (::close(fd) != 0 && written) error = errno_text("cannot write", temp);
  if (!error.empty() || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (error.empty()) error = errno_text("cannot replace", path);
    ::unlink(temp.c_str());
    return false;
  }
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Holds an exclusive lock on "<path>.lock" for its lifetime. The lock lives in a file of its
// own because the registry file itself is replaced by every write.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::string Registry::default_path() {
  const char* env = std::getenv("VELT_REGISTRY");
  return env && *env ? env : "/etc/velt/registry.reg";
}

Registry Registry::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

Registry Registry::parse(std::string_view text) {
  Registry registry;
  const LineFile file = LineFile::split(text);
  decltype(keys_)::iterator section = registry.keys_.end();
  for (const std::string& raw : file.lines) {
    Line line = classify(raw);
    switch (line.kind) {
      case Line::Kind::kSection:
        section = registry.keys_.try_emplace(std::move(line.key)).first;
        break;
      case Line::Kind::kDeletedSection:
        section = registry.keys_.end();
        break;
      case Line::Kind::kStringValue:
        if (section != registry.keys_.end()) {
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
  const auto section = keys_.find(key_id(key));
  if (section == keys_.end()) return std::nullopt;
  const auto value = section->second.find(name_id(name));
  if (value == section->second.end()) return std::nullopt;
  return value->second;
}

bool Registry::set(const std::string& path, std::string_view key, std::string_view name,
                   std::string_view value, std::string& error) {
  error.clear();
  if (canonical_key(key).empty()) {
    error = "empty registry key";
    return false;
  }
  if (!writable_text(key) || !writable_text(name) || !writable_text(value)) {
    error = "registry texts cannot hold line breaks or NUL";
    return false;
  }
  const WriterLock lock(path);
  if (!lock.held()) {
    error = errno_text("cannot lock", path + ".lock");
    return false;
  }
  std::string text;
  mode_t mode = 0644;
  if (!read_existing(path, text, mode, error)) return false;
  return replace_file(path, with_value(text, key, name, value), mode, error);
}

}  // namespace velt::platform
