// The application log file: "RivoDudidaR2.log" beside the executable. Every
// line is "[VelServerV2]" + local "YYYY/MM/DD HH:MM:SS" + blank + message,
// one whole line per call, appended; concurrent writers never interleave.
// Messages are written verbatim: nothing in them is read as a placeholder.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace velt::log {

class Logger {
 public:
  // Opens (creates, appends, mode 0666) the file; on failure reports
  // "error al cargar logs: ..." on standard output and drops every line.
  explicit Logger(const std::string& path);
  Logger();  // drops every line
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one line; a newline is added unless the message ends with one.
  void write(std::string_view message);
  bool is_open() const { return file_.is_open(); }

 private:
  platform::AppendFile file_;
  std::mutex mu_;
};

// The process-wide logger. Until init() runs, lines are dropped.
Logger& app();
// Opens the log file beside the executable (or at the given path).
void init(const std::string& path);
void init_beside_executable();

// Shorthand for app().write(...).
inline void line(std::string_view message) {
  app().write(message);
}

}  // namespace velt::log
