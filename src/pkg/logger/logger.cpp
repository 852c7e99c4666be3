#include "pkg/logger/logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/calendar.h"
#include "platform/process.h"

namespace velt::log {

namespace {
constexpr char kPrefix[] = "[VelServerV2]";
constexpr char kFileName[] = "RivoDudidaR2.log";

// Loggers are never freed: threads may write until the very end of the process.
std::vector<std::unique_ptr<Logger>>& all_loggers() {
  static auto* loggers = new std::vector<std::unique_ptr<Logger>>();
  return *loggers;
}
std::atomic<Logger*>& current() {
  static std::atomic<Logger*> logger{all_loggers().emplace_back(new Logger()).get()};
  return logger;
}
}  // namespace

Logger::Logger() = default;

Logger::Logger(const std::string& path) : path_(path) {
  std::string error;
  if (!file_.open(path, error)) {
    std::printf("error al cargar logs: %s\n", error.c_str());
    std::fflush(stdout);
  }
}

Logger::~Logger() = default;

std::string escape_controls(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    const auto next = [&](size_t k) {
      return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0;
    };
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080..U+009F
      out += "\\u00";
      out += kHex[next(1) >> 4];
      out += kHex[next(1) & 0xf];
      i += 1;
    } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

void Logger::rotate() {
  std::string error;
  // Another process writing the same file (a control command beside the
  // service) may have rotated it already: then the name leads to a new
  // file, which is simply opened.
  if (file_.is_at(path_)) platform::rename_file(path_, path_ + ".1", error);
  file_.open(path_, error);
}

namespace {
// The line's time stamp, made once per second and thread: turning the clock
// into local time takes a process-wide lock.
std::string_view time_stamp() {
  thread_local std::time_t made_for = -1;
  thread_local char stamp[64];
  thread_local size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != made_for) {
    std::tm tm{};
    platform::local_calendar(now, tm);
    const int n = std::snprintf(stamp, sizeof stamp, "%s%04d/%02d/%02d %02d:%02d:%02d ", kPrefix,
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
    length = n > 0 ? static_cast<size_t>(n) : 0;
    made_for = now;
  }
  return std::string_view(stamp, length);
}

// Asking the system for the file's size costs a call per line; it is asked
// again after this many bytes (other processes may write the file too) or
// when the estimate says the limit is near.
constexpr std::uint64_t kSizeCheckBytes = 64 * 1024;
}  // namespace

void Logger::write(std::string_view message) {
  if (!file_.is_open()) return;
  const std::string_view stamp = time_stamp();
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line;
  line.reserve(stamp.size() + message.size() + 1);
  line.append(stamp);
  line.append(escape_controls(message));
  line += '\n';
  // The lock keeps a line whole even when the kernel writes it in parts.
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t limit = max_bytes_.load();
  if (limit > 0 && !path_.empty()) {
    if (!size_known_ || unchecked_bytes_ >= kSizeCheckBytes ||
        size_estimate_ + line.size() > limit) {
      size_estimate_ = file_.size();
      unchecked_bytes_ = 0;
      size_known_ = true;
    }
    if (size_estimate_ > 0 && size_estimate_ + line.size() > limit) {
      rotate();
      size_estimate_ = file_.size();
    }
  }
  last_write_ok_.store(file_.append(line));
  size_estimate_ += line.size();
  unchecked_bytes_ += line.size();
}

Logger& app() {
  return *current().load(std::memory_order_acquire);
}

void init(const std::string& path) {
  Logger* logger = all_loggers().emplace_back(new Logger(path)).get();
  current().store(logger, std::memory_order_release);
}

void init_beside_executable() {
  // A systemd unit with LogsDirectory= names the folder made for its logs:
  // a service user cannot write beside an executable in /usr/bin.
  if (const char* dirs = std::getenv("LOGS_DIRECTORY"); dirs != nullptr && *dirs != '\0') {
    const std::string_view all(dirs);
    const std::string first(all.substr(0, all.find(':')));  // one folder per entry
    init(first + platform::kPathSeparator + kFileName);
    return;
  }
  std::string error;
  const std::string exe = platform::executable_path(error);
  if (!error.empty()) {
    std::printf("Error al leer el folder del ejecutable: %s\n", error.c_str());
    std::fflush(stdout);
  }
  const std::string folder = platform::parent_folder(exe);
  init(folder.empty() ? std::string(kFileName) : folder + platform::kPathSeparator + kFileName);
}

}  // namespace velt::log
