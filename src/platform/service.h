// The service-manager facility: on Windows the service control manager, with
// the event log as the service's logger; on Linux a systemd unit driven
// through systemctl, with syslog (the journal) as the service's logger.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velt::platform {

struct ServiceDescription {
  std::string name;          // service name (Linux: unit name without ".service")
  std::string display_name;  // what messages call it
  std::string description;
};

// The program the facility runs: each callback returns an error text, empty
// on success.
struct ServiceProgram {
  std::function<std::string()> start;
  std::function<std::string()> stop;
};

class ServiceLogger {
 public:
  virtual ~ServiceLogger() = default;
  virtual void Info(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
};

class Service {
 public:
  Service(ServiceDescription description, ServiceProgram program);

  // True when the service manager started this process as a service.
  static bool under_service_manager();

  // The system's log under the service manager (the journal, the event log),
  // standard error in a console.
  std::unique_ptr<ServiceLogger> Logger(std::string& error) const;
  // Under the service manager: calls start when the service starts and stop
  // when the manager asks it to stop, then returns. In a console: calls start,
  // waits for a stop request (Ctrl+C, or SIGTERM / closing the console), calls
  // stop.
  bool run(std::string& error);

  // Registers the service (it must not exist yet), started with the system,
  // that runs this executable with no arguments.
  bool install(std::string& error);
  bool uninstall(std::string& error);
  bool Start(std::string& error);
  // Asks the running service to stop and waits until it has.
  bool Stop(std::string& error);

 private:
  // Calls start, waits for the stop signal of a console (SIGTERM or Ctrl+C),
  // calls stop.
  bool run_until_stop_signal(std::string& error);

  ServiceDescription description_;
  ServiceProgram program_;
};

}  // namespace velt::platform
