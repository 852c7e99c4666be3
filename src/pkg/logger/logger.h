// The application log file: "RivoDudidaR2.log" beside the executable. Every
// line is "[VelServerV2]" + local "YYYY/MM/DD HH:MM:SS" + blank + message,
// one whole line per call, appended; concurrent writers never interleave.
// Nothing in a message is read as a placeholder, and nothing in it can end
// the line early: line breaks and other control characters (texts of the
// component or of outside services often carry them) are escaped. Past its
// size limit the file is renamed to "<name>.1" (replacing the older copy)
// and a new one is begun.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace velt::log {

class Logger {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 10 * 1024 * 1024;

  // Opens (creates, appends, mode 0666) the file; on failure reports
  // "error al cargar logs: ..." on standard output and drops every line.
  explicit Logger(const std::string& path);
  Logger();  // drops every line
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one line; the message's own final newline, if any, ends it.
  void write(std::string_view message);
  bool is_open() const { return file_.is_open(); }
  // Open, and the last line (if any) was written whole.
  bool writable() const { return file_.is_open() && last_write_ok_.load(); }
  // The size past which the file is rotated; 0: never.
  void set_max_bytes(std::uint64_t bytes) { max_bytes_.store(bytes); }

 private:
  void rotate();

  std::string path_;
  platform::AppendFile file_;
  std::mutex mu_;
  std::atomic<std::uint64_t> max_bytes_{kDefaultMaxBytes};
  std::atomic<bool> last_write_ok_{true};
  // The file's size as last asked of the system plus what this process
  // wrote since; under mu_.
  std::uint64_t size_estimate_ = 0;
  std::uint64_t unchecked_bytes_ = 0;
  bool size_known_ = false;
};

// A message as one line of the log: CR, LF and the other C0 controls, DEL,
// the C1 controls and the Unicode line and paragraph separators are written
// as escapes (\n, \r, \x1b, \u0085, \u2028...). A tab is kept: it
// cannot split a line, and some messages carry one on purpose.
std::string escape_controls(std::string_view message);

// The process-wide logger. Until init() runs, lines are dropped.
Logger& app();
// Opens the log file beside the executable (or at the given path); under a
// systemd unit that sets LOGS_DIRECTORY, in the first folder it names.
void init(const std::string& path);
void init_beside_executable();

// Shorthand for app().write(...).
inline void line(std::string_view message) {
  app().write(message);
}

}  // namespace velt::log
