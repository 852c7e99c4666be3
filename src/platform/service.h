// The service-manager facility: on Linux a systemd unit driven through
// systemctl, with syslog (the journal) as the service's logger.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velt::platform {

struct ServiceDescription {
  std::string name;          // unit name without ".service"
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

  // True when systemd started this process as a service.
  static bool UnderServiceManager();

  // The journal under the service manager, standard error in a console.
  std::unique_ptr<ServiceLogger> Logger(std::string& error) const;
  // Calls start, waits for SIGTERM or SIGINT (Ctrl+C), calls stop.
  bool Run(std::string& error);

  // Writes the unit (it must not exist yet) that runs this executable with no
  // arguments, then reloads and enables it.
  bool Install(std::string& error);
  bool Uninstall(std::string& error);
  bool Start(std::string& error);
  bool Stop(std::string& error);

  // Where units are written: VELT_SYSTEMD_UNIT_DIR, default /etc/systemd/system.
  static std::string UnitFolder();
  // The systemctl program: VELT_SYSTEMCTL, default "systemctl".
  static std::string Systemctl();

 private:
  bool RunSystemctl(std::initializer_list<std::string> args, std::string& error) const;
  std::string UnitPath() const;

  ServiceDescription description_;
  ServiceProgram program_;
};

}  // namespace velt::platform
