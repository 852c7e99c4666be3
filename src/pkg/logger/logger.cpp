#include "pkg/logger/logger.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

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

Logger::Logger(const std::string& path) {
  std::string error;
  if (!file_.open(path, error)) {
    std::printf("error al cargar logs: %s\n", error.c_str());
    std::fflush(stdout);
  }
}

Logger::~Logger() = default;

void Logger::write(std::string_view message) {
  if (!file_.is_open()) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  const int n =
      std::snprintf(stamp, sizeof stamp, "%s%04d/%02d/%02d %02d:%02d:%02d ", kPrefix,
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line;
  line.reserve(static_cast<size_t>(n) + message.size() + 1);
  line.append(stamp, static_cast<size_t>(n));
  line.append(message);
  if (message.empty() || message.back() != '\n') line += '\n';
  // The lock keeps a line whole even when the kernel writes it in parts.
  std::lock_guard<std::mutex> lock(mu_);
  file_.append(line);
}

Logger& app() {
  return *current().load(std::memory_order_acquire);
}

void init(const std::string& path) {
  Logger* logger = all_loggers().emplace_back(new Logger(path)).get();
  current().store(logger, std::memory_order_release);
}

void init_beside_executable() {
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
