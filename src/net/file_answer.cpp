#include "net/file_answer.h"

#include <array>
#include <charconv>
#include <chrono>
#include <vector>

#include "pkg/mime/media_types.h"

namespace velt::net {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// --- dates

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// Reads a date left to right; every step fails without moving on mismatch.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }
  // Exactly `min` to `max` decimal digits.
  bool number(size_t min, size_t max, int& out) {
    size_t n = 0;
    int value = 0;
    while (n < max && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min) return false;
    pos_ += n;
    out = value;
    return true;
  }
  // One of the names, ASCII case ignored; `index` is its position.
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      if (same_letters(text_.substr(pos_, names[i].size()), names[i])) {
        pos_ += names[i].size();
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool clock(int& hour, int& minute, int& second) {
    return number(2, 2, hour) && literal(":") && number(2, 2, minute) && literal(":") &&
           number(2, 2, second);
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<int64_t> to_unix(const DateParts& p) {
  using namespace std::chrono;
  const year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month)},
                            day{static_cast<unsigned>(p.day)}};
  if (!date.ok() || p.hour > 23 || p.minute > 59 || p.second > 59) return std::nullopt;
  const auto days_since_epoch = sys_days{date}.time_since_epoch().count();
  return static_cast<int64_t>(days_since_epoch) * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool parse_imf(std::string_view text, DateParts& p) {
  DateReader r(text);
  int weekday, month;
  if (!(r.name(kShortDays, weekday) && r.literal(", ") && r.number(2, 2, p.day) && r.literal(" ") &&
        r.name(kMonths, month) && r.literal(" ") && r.number(4, 4, p.year) && r.literal(" ") &&
        r.clock(p.hour, p.minute, p.second) && r.literal(" GMT") && r.at_end())) {
    return false;
  }
  p.month = month + 1;
  return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool parse_rfc850(std::string_view text, DateParts& p) {
  DateReader r(text);
  int weekday, month, yy;
  if (!(r.name(kLongDays, weekday) && r.literal(", ") && r.number(2, 2, p.day) && r.literal("-") &&
        r.name(kMonths, month) && r.literal("-") && r.number(2, 2, yy) && r.literal(" ") &&
        r.clock(p.hour, p.minute, p.second) && r.literal(" GMT") && r.at_end())) {
    return false;
  }
  p.month = month + 1;
  p.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool parse_asctime(std::string_view text, DateParts& p) {
  DateReader r(text);
  int weekday, month;
  if (!(r.name(kShortDays, weekday) && r.literal(" ") && r.name(kMonths, month) &&
        r.literal(" "))) {
    return false;
  }
  r.literal(" ");  // a one-digit day is padded with a space
  if (!(r.number(1, 2, p.day) && r.literal(" ") && r.clock(p.hour, p.minute, p.second) &&
        r.literal(" ") && r.number(4, 4, p.year) && r.at_end())) {
    return false;
  }
  p.month = month + 1;
  return true;
}

void put_two(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// --- ranges

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeOutcome { kRanges, kInvalid, kNoOverlap };

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool to_number(std::string_view digits, uint64_t& out) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return error == std::errc{} && end == digits.data() + digits.size();
}

// Reads "bytes=a-b, c-, -n". Ranges that start past the end are left out;
// when that leaves none, nothing could be satisfied.
RangeOutcome parse_ranges(std::string_view header, uint64_t size, std::vector<ByteRange>& ranges) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return RangeOutcome::kInvalid;
  header.remove_prefix(kUnit.size());
  bool no_overlap = false;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view item = trim(header.substr(0, comma));
    if (!item.empty()) {
      const size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::kInvalid;
      const std::string_view first = trim(item.substr(0, dash));
      const std::string_view last = trim(item.substr(dash + 1));
      uint64_t a = 0, b = 0;
      if (first.empty()) {
        // The last n bytes. A suffix of nothing, or of an empty file, selects
        // no byte at all, so it cannot be satisfied.
        if (!to_number(last, b)) return RangeOutcome::kInvalid;
        if (b == 0 || size == 0) {
          no_overlap = true;
        } else {
          if (b > size) b = size;
          ranges.push_back({size - b, b});
        }
      } else {
        if (!to_number(first, a)) return RangeOutcome::kInvalid;
        if (!last.empty() && (!to_number(last, b) || a > b)) return RangeOutcome::kInvalid;
        if (a >= size) {
          no_overlap = true;
        } else {
          const uint64_t end = last.empty() || b >= size ? size - 1 : b;
          ranges.push_back({a, end - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return no_overlap && ranges.empty() ? RangeOutcome::kNoOverlap : RangeOutcome::kRanges;
}

bool safe_method(const Context& ctx) {
  return ctx.method() == "GET" || ctx.method() == "HEAD";
}

// Whether the client's copy, as old as If-Modified-Since, is still current.
bool not_modified(const Context& ctx, int64_t modified) {
  if (!safe_method(ctx)) return false;
  // An entity tag condition takes precedence over the date, and this
  // answer carries no entity tag to compare with.
  if (ctx.header("If-None-Match")) return false;
  const auto since = ctx.header("If-Modified-Since");
  if (!since) return false;
  const auto date = parse_http_date(*since);
  return date && modified <= *date;
}

// If-Range asks for the range only while the file is the one the client
// already holds part of; otherwise it gets the whole file.
bool range_still_applies(const Context& ctx, int64_t modified) {
  if (!safe_method(ctx)) return true;
  const auto validator = ctx.header("If-Range");
  if (!validator) return true;
  const auto date = parse_http_date(*validator);  // an entity tag never matches: we send none
  return date && *date == modified;
}

void fail(Context& ctx, platform::FileStatus status) {
  switch (status) {
    case platform::FileStatus::kMissing:
    case platform::FileStatus::kFolder:
    case platform::FileStatus::kNotFile:
      ctx.respond(404, "404 page not found", kPlainText);
      return;
    case platform::FileStatus::kForbidden:
      ctx.respond(403, "403 Forbidden", kPlainText);
      return;
    default:
      ctx.respond(500, "500 Internal Server Error", kPlainText);
      return;
  }
}

// --- paths

// Lexical clean-up of a '/' separated path: repeated separators collapsed,
// "." dropped, ".." resolved against the element before it. A rooted path
// stays rooted (".." at the root stays there); a relative one keeps the
// ".." it cannot resolve; nothing left is ".".
std::string clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::string& folder, std::string_view name) {
  if (name == ".") return folder;
  if (folder == ".") return std::string(name);
  std::string out = folder;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool within(const std::string& real, const std::string& real_folder) {
  if (real.compare(0, real_folder.size(), real_folder) != 0) return false;
  return real.size() == real_folder.size() || real_folder.back() == '/' ||
         real[real_folder.size()] == '/';
}

}  // namespace

std::string http_date(int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds when{seconds{unix_seconds}};
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss clock{when - day};
  std::string out;
  out.reserve(29);
  out += kShortDays[weekday{day}.c_encoding()];
  out += ", ";
  put_two(out, static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonths[static_cast<unsigned>(date.month()) - 1];
  out += ' ';
  const int y = static_cast<int>(date.year());
  put_two(out, static_cast<unsigned>(y / 100));
  put_two(out, static_cast<unsigned>(y % 100));
  out += ' ';
  put_two(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  put_two(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  put_two(out, static_cast<unsigned>(clock.seconds().count()));
  out += " GMT";
  return out;
}

std::optional<int64_t> parse_http_date(std::string_view text) {
  DateParts parts;
  if (parse_imf(text, parts) || parse_rfc850(text, parts) || parse_asctime(text, parts)) {
    return to_unix(parts);
  }
  return std::nullopt;
}

void send_file(Context& ctx, const std::string& path) {
  send_file(ctx, path, platform::local_files());
}

void send_file(Context& ctx, const std::string& path, const platform::Files& files) {
  platform::FileContent file;
  if (const auto status = files.read(path, kMaxFileAnswerBytes, file);
      status != platform::FileStatus::kOk) {
    fail(ctx, status);
    return;
  }
  const uint64_t size = file.bytes.size();

  if (not_modified(ctx, file.modified_unix)) {
    ctx.set_header("Last-Modified", http_date(file.modified_unix));
    ctx.respond(304, "");
    return;
  }

  std::vector<ByteRange> ranges;
  if (const auto range = ctx.header("Range");
      range && !range->empty() && range_still_applies(ctx, file.modified_unix)) {
    switch (parse_ranges(*range, size, ranges)) {
      case RangeOutcome::kRanges:
        break;
      case RangeOutcome::kNoOverlap:
        // Some clients send a range with every request; an empty file is
        // then simply answered whole.
        if (size == 0) break;
        ctx.set_header("Content-Range", "bytes */" + std::to_string(size));
        ctx.respond(416, "invalid range: failed to overlap", kPlainText);
        return;
      case RangeOutcome::kInvalid:
        ctx.respond(416, "invalid range", kPlainText);
        return;
    }
  }

  ctx.set_header("Last-Modified", http_date(file.modified_unix));
  // No guessing from the content: the extension decides, or nothing does.
  ctx.set_header("Content-Type", mime::type_for_path(path));
  ctx.set_header("Accept-Ranges", "bytes");
  // Several ranges would need a multipart answer; the files answered here
  // are small, so the whole file serves those requests just as well.
  if (ranges.size() == 1) {
    const ByteRange& r = ranges.front();
    ctx.set_header("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                        std::to_string(r.start + r.length - 1) + "/" +
                                        std::to_string(size));
    ctx.respond(206,
                file.bytes.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.length)));
    return;
  }
  ctx.respond(200, std::move(file.bytes));
}

std::optional<std::string> confined_path(const std::string& folder, std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!name.empty() && name.front() == '/') return std::nullopt;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
  const std::string inner = clean(name);
  if (inner == ".." || inner.starts_with("../")) return std::nullopt;
  const std::string base = clean(folder);
  const std::string joined = join(base, inner);
  if (inner == ".") return joined;

  const platform::Files& files = platform::local_files();
  std::string real_folder;
  switch (files.real_path(base, real_folder)) {
    case platform::FileStatus::kOk:
      break;
    case platform::FileStatus::kMissing:
      return joined;  // nothing exists below a missing folder, so no link leads out
    default:
      return std::nullopt;  // cannot be checked
  }
  // The deepest part of the path that exists must resolve inside the folder;
  // what does not exist yet cannot lead anywhere.
  size_t end = inner.size();
  while (true) {
    const std::string probe = join(base, std::string_view(inner).substr(0, end));
    std::string real;
    const auto status = files.real_path(probe, real);
    if (status == platform::FileStatus::kOk) {
      if (within(real, real_folder)) return joined;
      return std::nullopt;
    }
    if (status != platform::FileStatus::kMissing) return std::nullopt;
    if (files.is_link(probe)) return std::nullopt;  // points nowhere: cannot be checked
    const size_t slash = inner.rfind('/', end - 1);
    if (slash == std::string::npos) return joined;
    end = slash;
  }
}

}  // namespace velt::net
