// The service-manager facility on Windows: the service control manager (install, remove, start,
// stop, and the service's own main with its status reports), the event log as the service's
// logger, standard error in a console.
#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/process.h"
#include "platform/service.h"
#include "platform/win_text.h"

namespace velt::platform {

namespace {

// ---- Loggers -------------------------------------------------------------------------------

// Event 1 of the message file registered at install: its text is the message itself.
constexpr DWORD kEventId = 1;
// The message file every Windows has whose events 1 to 1000 read "%1": the messages show
// whole in the event viewer without a message file of our own.
constexpr wchar_t kEventMessageFile[] = L"%SystemRoot%\\System32\\EventCreate.exe";
constexpr wchar_t kEventSourcesKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

class EventLogger : public ServiceLogger {
 public:
  explicit EventLogger(HANDLE source) : source_(source) {}
  ~EventLogger() override { ::DeregisterEventSource(source_); }
  void Info(std::string_view m) override { report_status(EVENTLOG_INFORMATION_TYPE, m); }
  void Error(std::string_view m) override { report_status(EVENTLOG_ERROR_TYPE, m); }

 private:
  void report_status(WORD type, std::string_view m) {
    const std::wstring text = win::widen(m);
    LPCWSTR strings[] = {text.c_str()};
    ::ReportEventW(source_, type, 0, kEventId, nullptr, 1, 0, strings, nullptr);
  }
  HANDLE source_;
};

class ConsoleLogger : public ServiceLogger {
 public:
  void Info(std::string_view m) override { write("I", m); }
  void Error(std::string_view m) override { write("E", m); }

 private:
  static void write(const char* level, std::string_view m) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    const std::string line = std::string(level) + " " + stamp + " " + std::string(m) + "\n";
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(err, &mode)) {
      // A console shows UTF-16 whatever its code page.
      const std::wstring wide = win::widen(line);
      ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
  }
};

// ---- Service manager handles ---------------------------------------------------------------

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

bool query_status(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed) != 0;
}

// Waits while the service is in the pending state, for as long as it shows progress (its check
// point grows) within the time it asked for; false with the reason when it stops showing
// progress or the manager cannot be asked.
bool wait_while(SC_HANDLE service, DWORD pending, SERVICE_STATUS_PROCESS& status,
                std::string& error) {
  if (!query_status(service, status)) {
    error = win::last_error_text();
    return false;
  }
  ULONGLONG progress_at = ::GetTickCount64();
  DWORD check_point = status.dwCheckPoint;
  while (status.dwCurrentState == pending) {
    ::Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 250, 5000));
    if (!query_status(service, status)) {
      error = win::last_error_text();
      return false;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (status.dwCheckPoint != check_point) {
      check_point = status.dwCheckPoint;
      progress_at = now;
    } else if (now - progress_at > std::max<ULONGLONG>(status.dwWaitHint, 30'000)) {
      error = "the service shows no progress (state " + std::to_string(status.dwCurrentState) + ")";
      return false;
    }
  }
  return true;
}

// The reason a service ended, from its status.
std::string exit_text(const SERVICE_STATUS_PROCESS& status) {
  if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
    return "the service ended with error " + std::to_string(status.dwServiceSpecificExitCode);
  }
  if (status.dwWin32ExitCode != NO_ERROR) return win::error_text(status.dwWin32ExitCode);
  return "the service stopped";
}

// ---- Detection -----------------------------------------------------------------------------

// The service control manager starts every service process itself: a process whose parent is
// services.exe was started as a service. Unlike trying StartServiceCtrlDispatcher, asking
// changes nothing in the process, and it also answers before the logger is chosen.
bool parent_is_service_manager() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
    }
  }
  bool manager = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = found && ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) {
      manager =
          ::CompareStringOrdinal(entry.szExeFile, -1, L"services.exe", -1, TRUE) == CSTR_EQUAL;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return manager;
}

// ---- The service's own side ----------------------------------------------------------------

// What the service main and its control handler share. One service per process, alive until
// the process ends: the manager's threads may still be on their way out when Run returns.
struct Running {
  std::wstring name;
  ServiceProgram program;
  SERVICE_STATUS_HANDLE handle = nullptr;
  HANDLE stop_asked = nullptr;
  std::mutex mu;  // status reports come from the service main and the control handler
  SERVICE_STATUS status{};
  std::string error;
};

Running& running() {
  static auto* r = new Running();
  return *r;
}

void report(Running& r, DWORD state, DWORD wait_hint = 0, DWORD exit_code = NO_ERROR) {
  std::lock_guard lock(r.mu);
  r.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  // A stop is taken only while running: during the start the program is not ready for it,
  // and a second stop while stopping has nothing to add.
  r.status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    r.status.dwCheckPoint = r.status.dwCurrentState == state ? r.status.dwCheckPoint + 1 : 1;
  } else {
    r.status.dwCheckPoint = 0;
  }
  r.status.dwCurrentState = state;
  r.status.dwWaitHint = wait_hint;
  r.status.dwWin32ExitCode = exit_code;
  r.status.dwServiceSpecificExitCode = exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
  ::SetServiceStatus(r.handle, &r.status);
}

// Runs one of the program's callbacks while telling the manager, every second, that the
// pending state is making progress: a stop waits for the requests in flight, which may take
// longer than the manager waits without news.
std::string with_progress(Running& r, DWORD pending, const std::function<std::string()>& step) {
  constexpr DWORD kHintMs = 5000;
  report(r, pending, kHintMs);
  if (!step) return {};
  std::packaged_task<std::string()> task(step);
  std::future<std::string> done = task.get_future();
  std::thread worker(std::move(task));
  while (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    report(r, pending, kHintMs);
  }
  worker.join();
  return done.get();
}

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto& r = *static_cast<Running*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(r, SERVICE_STOP_PENDING, 5000);
      ::SetEvent(r.stop_asked);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service manager starts services in the system folder; files the server
// keeps beside itself (the call log) belong in the executable's folder, as
// the Linux unit's working directory has it.
void enter_executable_folder() {
  std::string error;
  const std::string folder = parent_folder(executable_path(error));
  if (error.empty() && !folder.empty()) ::SetCurrentDirectoryW(win::widen(folder).c_str());
}

void WINAPI service_main(DWORD, LPWSTR*) {
  enter_executable_folder();
  Running& r = running();
  r.handle = ::RegisterServiceCtrlHandlerExW(r.name.c_str(), control_handler, &r);
  if (r.handle == nullptr) {
    r.error = win::last_error_text();
    return;
  }
  if (std::string e = with_progress(r, SERVICE_START_PENDING, r.program.start); !e.empty()) {
    r.error = e;
    report(r, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  report(r, SERVICE_RUNNING);
  ::WaitForSingleObject(r.stop_asked, INFINITE);
  const std::string e = with_progress(r, SERVICE_STOP_PENDING, r.program.stop);
  if (!e.empty()) {
    r.error = e;
    // Nothing may follow this report: the process can end at any moment after it. The error
    // goes back through the dispatcher to be logged.
    report(r, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  // An orderly stop ends the process with its report. Windows Installer removes or replaces
  // the executable as soon as the service reports itself stopped, and a process still on its
  // way out through the dispatcher keeps the file in use, which postpones the removal to the
  // machine's next start. The libraries still see the process end, as at the end of main.
  std::fflush(nullptr);
  report(r, SERVICE_STOPPED, 0, NO_ERROR);
  ::ExitProcess(0);
}

// What the service manager calls has exactly the type Windows declares for it, calling
// convention included: on 32-bit Windows a function of the compiler's own convention would
// unbalance the stack of the thread that calls it. Both are passed without a cast, and these
// checks hold even if one is added later: a calling convention alone is a difference
// -Wcast-function-type does not see.
static_assert(std::is_same_v<decltype(&service_main), LPSERVICE_MAIN_FUNCTIONW>);
static_assert(std::is_same_v<decltype(&control_handler), LPHANDLER_FUNCTION_EX>);

// ---- Event source --------------------------------------------------------------------------

// Best effort: without it the events are still written, only shown with a note that their
// text is missing.
void register_event_source(const std::wstring& name) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kEventSourcesKey + name).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    return;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(kEventMessageFile), sizeof kEventMessageFile);
  ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                   sizeof types);
  ::RegCloseKey(key);
}

void unregister_event_source(const std::wstring& name) {
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kEventSourcesKey + name).c_str());
}

}  // namespace

Service::Service(ServiceDescription description, ServiceProgram program)
    : description_(std::move(description)), program_(std::move(program)) {}

bool Service::under_service_manager() {
  static const bool under = parent_is_service_manager();
  return under;
}

std::unique_ptr<ServiceLogger> Service::Logger(std::string& error) const {
  if (!under_service_manager()) return std::make_unique<ConsoleLogger>();
  const HANDLE source = ::RegisterEventSourceW(nullptr, win::widen(description_.name).c_str());
  if (source == nullptr) {
    error = "event log: " + win::last_error_text();
    return nullptr;
  }
  return std::make_unique<EventLogger>(source);
}

bool Service::run(std::string& error) {
  if (under_service_manager()) {
    Running& r = running();
    r.name = win::widen(description_.name);
    r.program = program_;
    r.stop_asked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (r.stop_asked == nullptr) {
      error = win::last_error_text();
      return false;
    }
    SERVICE_TABLE_ENTRYW table[] = {{r.name.data(), service_main}, {nullptr, nullptr}};
    // Returns when the service has reported itself stopped.
    if (!::StartServiceCtrlDispatcherW(table)) {
      error = "service manager: " + win::last_error_text();
      return false;
    }
    error = r.error;
    return error.empty();
  }
  return run_until_stop_signal(error);
}

bool Service::install(std::string& error) {
  const std::string exe = executable_path(error);  // writes the error only on failure
  if (exe.empty()) return false;
  const ScHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    error = win::last_error_text();
    return false;
  }
  const std::wstring name = win::widen(description_.name);
  // Quoted, so that a path with blanks is one program; no arguments: service mode.
  const std::wstring command = L"\"" + win::widen(exe) + L"\"";
  const ScHandle service(::CreateServiceW(
      manager.get(), name.c_str(), win::widen(description_.display_name).c_str(),
      SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    error = win::last_error_text();
    return false;
  }
  std::wstring text = win::widen(description_.description);
  SERVICE_DESCRIPTIONW description{text.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    error = win::last_error_text();
    return false;
  }
  // A process that dies is started again after 5 s, as the unit on Linux does. Best effort:
  // the service works without it.
  SC_ACTION restart[3] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = 24 * 60 * 60;
  actions.cActions = 3;
  actions.lpsaActions = restart;
  ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
  register_event_source(name);
  return true;
}

bool Service::uninstall(std::string& error) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    error = win::last_error_text();
    return false;
  }
  const std::wstring name = win::widen(description_.name);
  const ScHandle service(::OpenServiceW(manager.get(), name.c_str(), DELETE));
  if (!service || !::DeleteService(service.get())) {
    error = win::last_error_text();
    return false;
  }
  unregister_event_source(name);
  return true;
}

bool Service::Start(std::string& error) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    error = win::last_error_text();
    return false;
  }
  const ScHandle service(::OpenServiceW(manager.get(), win::widen(description_.name).c_str(),
                                        SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service || !::StartServiceW(service.get(), 0, nullptr)) {
    error = win::last_error_text();
    return false;
  }
  SERVICE_STATUS_PROCESS status{};
  if (!wait_while(service.get(), SERVICE_START_PENDING, status, error)) return false;
  if (status.dwCurrentState != SERVICE_RUNNING) {
    error = exit_text(status);
    return false;
  }
  return true;
}

bool Service::Stop(std::string& error) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    error = win::last_error_text();
    return false;
  }
  const ScHandle service(::OpenServiceW(manager.get(), win::widen(description_.name).c_str(),
                                        SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    error = win::last_error_text();
    return false;
  }
  SERVICE_STATUS stop_status{};
  if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &stop_status)) {
    const DWORD why = ::GetLastError();
    // Already stopping (asked by someone else): wait for it like for our own stop.
    if (why != ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
        stop_status.dwCurrentState != SERVICE_STOP_PENDING) {
      error = win::error_text(why);
      return false;
    }
  }
  SERVICE_STATUS_PROCESS status{};
  if (!wait_while(service.get(), SERVICE_STOP_PENDING, status, error)) return false;
  if (status.dwCurrentState != SERVICE_STOPPED) {
    error = "the service did not stop (state " + std::to_string(status.dwCurrentState) + ")";
    return false;
  }
  return true;
}

}  // namespace velt::platform
