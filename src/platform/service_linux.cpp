// The service-manager facility on Linux: a systemd unit driven through systemctl, with syslog
// (the journal) as the service's logger.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "platform/process.h"
#include "platform/service.h"

// Passed to posix_spawnp so that systemctl runs with this process's environment.
extern char** environ;

namespace velt::platform {

namespace {

// A variable that is set but empty counts as unset, so the fallback is used.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// Opens syslog under the service name with the process id on every line. The "%.*s" format prints
// the view by its length, so it needs no terminating NUL, and a '%' inside a message is printed as
// text, not read as a format.
class JournalLogger : public ServiceLogger {
 public:
  explicit JournalLogger(const std::string& ident) : ident_(ident) {
    ::openlog(ident_.c_str(), LOG_PID, LOG_DAEMON);
  }
  void Info(std::string_view m) override { ::syslog(LOG_INFO, "%.*s", int(m.size()), m.data()); }
  void Error(std::string_view m) override { ::syslog(LOG_ERR, "%.*s", int(m.size()), m.data()); }

 private:
  std::string ident_;  // openlog keeps the pointer
};

class ConsoleLogger : public ServiceLogger {
 public:
  void Info(std::string_view m) override { write("I", m); }
  void Error(std::string_view m) override { write("E", m); }

 private:
  // One line per message: the level letter, the local time as YYYY/MM/DD HH:MM:SS, then the text.
  // Flushed after each line so it shows at once.
  static void write(const char* level, std::string_view m) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::fprintf(stderr, "%s %s %.*s\n", level, stamp, int(m.size()), m.data());
    std::fflush(stderr);
  }
};

// Systemd quotes: a path with blanks or specials is written in double quotes.
std::string unit_quote(const std::string& s) {
  // Every string is quoted, whether it needs it or not; '"' and '\' get a backslash and '%' is
  // doubled. Example: /opt/my app/100%/velt becomes "/opt/my app/100%%/velt".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // systemd expands % specifiers
    out += c;
  }
  out += '"';
  return out;
}

// Where units are written: VELT_SYSTEMD_UNIT_DIR, default /etc/systemd/system.
std::string unit_folder() {
  return env_or("VELT_SYSTEMD_UNIT_DIR", "/etc/systemd/system");
}
// The systemctl program: VELT_SYSTEMCTL, default "systemctl".
std::string systemctl() {
  return env_or("VELT_SYSTEMCTL", "systemctl");
}
// Example: name "velt" with no VELT_SYSTEMD_UNIT_DIR gives /etc/systemd/system/velt.service.
std::string unit_path(const ServiceDescription& description) {
  return unit_folder() + "/" + description.name + ".service";
}

// Runs systemctl with the arguments; its output becomes the error text when it fails.
bool run_systemctl(std::initializer_list<std::string> args, std::string& error) {
  // argv points into argv_store's strings, so argv_store must outlive the spawn and must not be
  // changed once the pointers are taken.
  std::vector<std::string> argv_store{systemctl()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Both pipe ends close on exec; the child's stdout and stderr are dup2 copies, which stay open.
  // Output and errors thus arrive mixed in one stream.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (rc != 0) {
    ::close(out[0]);
    error = "exec " + argv_store[0] + ": " + std::strerror(rc);
    return false;
  }
  // Reads until end of file, which comes only because the parent has already closed its write end;
  // otherwise this loop would never end.
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  // Retries the wait when a signal interrupts it, so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // On failure trailing newlines and blanks are cut off. Example: output "x\n" with exit status 1
  // gives "x (exit status 1)"; no output gives just "exit status 1".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "terminated by a signal";
  error = output.empty() ? how : output + " (" + how + ")";
  return false;
}

}  // namespace

Service::Service(ServiceDescription description, ServiceProgram program)
    : description_(std::move(description)), program_(std::move(program)) {}

bool Service::under_service_manager() {
  // systemd sets INVOCATION_ID for every unit it starts.
  const char* id = std::getenv("INVOCATION_ID");
  // Also requires that standard input is not a terminal.
  return id != nullptr && *id != '\0' && !::isatty(STDIN_FILENO);
}

std::unique_ptr<ServiceLogger> Service::Logger(std::string&) const {
  // Never sets the error on Linux; the journal logger cannot fail to open.
  if (under_service_manager()) return std::make_unique<JournalLogger>(description_.name);
  return std::make_unique<ConsoleLogger>();
}

// Under systemd and in a console alike: systemd stops a unit with SIGTERM, which the signal wait
// receives.
bool Service::run(std::string& error) {
  return run_until_stop_signal(error);
}

bool Service::install(std::string& error) {
  const std::string exe = executable_path(error);  // writes the error only on failure
  if (exe.empty()) return false;
  std::string unit =
      "[Unit]\nDescription=" + description_.description +
      "\nAfter=network-online.target\n\n[Service]\nType=simple\nExecStart=" + unit_quote(exe) +
      "\nWorkingDirectory=" + unit_quote(parent_folder(exe)) +
      "\nRestart=on-failure\nRestartSec=5\n";
  // Carries the installer's VELT_REGISTRY into the unit, so the service reads the same registry
  // file.
  if (const char* reg = std::getenv("VELT_REGISTRY"); reg != nullptr && *reg != '\0') {
    unit += "Environment=" + unit_quote(std::string("VELT_REGISTRY=") + reg) + "\n";
  }
  unit += "\n[Install]\nWantedBy=multi-user.target\n";

  const std::string path = unit_path(description_);
  // O_EXCL makes an existing unit an error instead of overwriting it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno == EEXIST ? "the unit already exists: " + path
                            : "open " + path + ": " + std::strerror(errno);
    return false;
  }
  // One write; a short write counts as a failure and the partial unit is removed.
  const bool written = ::write(fd, unit.data(), unit.size()) == static_cast<ssize_t>(unit.size());
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    error = "write " + path + ": failed";
    return false;
  }
  // daemon-reload must come first so systemd knows the new unit before it is enabled. If either
  // step fails, the unit file stays in place.
  return run_systemctl({"daemon-reload"}, error) &&
         run_systemctl({"enable", description_.name + ".service"}, error);
}

bool Service::uninstall(std::string& error) {
  const std::string path = unit_path(description_);
  if (::access(path.c_str(), F_OK) != 0) {
    error = "the unit is not installed: " + path;
    return false;
  }
  std::string ignored;
  // A failed disable does not stop the removal; its error is dropped.
  run_systemctl({"disable", description_.name + ".service"}, ignored);
  if (::unlink(path.c_str()) != 0) {
    error = "remove " + path + ": " + std::strerror(errno);
    return false;
  }
  return run_systemctl({"daemon-reload"}, error);
}

bool Service::Start(std::string& error) {
  return run_systemctl({"start", description_.name + ".service"}, error);
}

bool Service::Stop(std::string& error) {
  return run_systemctl({"stop", description_.name + ".service"}, error);
}

}  // namespace velt::platform
