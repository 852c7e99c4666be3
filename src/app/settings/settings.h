// Settings read once from the registry at start and read-only afterwards.
#pragma once

#include <string>

#include "platform/registry.h"

namespace velt::settings {

inline constexpr char kServerKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server";

struct Settings {
  std::string ApiPort;
  // The address to listen on; empty means every interface. It lets a
  // deployment (and the tests) keep the server on loopback.
  std::string ApiHost;
  std::string RootFolder;
  std::string V1foldercia;
  // The loyalty service: its XML namespace (ends with a slash) and the hosts
  // of its plain-HTTP test endpoint and HTTPS production endpoint (each may
  // carry ":port"; empty means the endpoint cannot be reached).
  std::string NadroNamespace;
  std::string NadroHostPruebas;
  std::string NadroHostProduccion;
  // Upper bound of one loyalty-service exchange.
  long NadroTimeoutSeconds = 30;
  // Upper bound of one exchange with the ERP's cloud service (a token test,
  // a login or a query, redirects included).
  long VeltNubeTimeoutSeconds = 30;
};

// The settings in force (empty until GetVarFromRegistry ran).
const Settings& Get();
// The registry the settings came from; the component bridge finds the
// component through it.
const platform::Registry& Registry();

// Reads the settings from the registry file, writing the log lines of each
// read. Runs once at start, after the log file is open.
void GetVarFromRegistry();
// The same from a given registry (tests).
Settings Load(const platform::Registry& registry);
// Replaces the settings in force (tests).
void Set(Settings s);

// The built-in root folder when the registry names none.
std::string DefaultRootFolder();

}  // namespace velt::settings
