// Settings read once from the registry at start and read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "net/trusted_proxies.h"
#include "pkg/result/result.h"
#include "platform/registry.h"

namespace velt::settings {

inline constexpr char kServerKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\Server";
inline constexpr char kDefaultAdminHost[] = "127.0.0.1";
inline constexpr char kDefaultAdminPort[] = "8090";
// The default bound of one answer from an outside service.
inline constexpr std::int64_t kDefaultMaxAnswerBytes = 4 * 1024 * 1024;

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
  // The longest answer body read from the loyalty service and from the cloud
  // service; a longer one fails its exchange and is not read further.
  std::int64_t NadroMaxAnswerBytes = kDefaultMaxAnswerBytes;
  std::int64_t VeltNubeMaxAnswerBytes = kDefaultMaxAnswerBytes;
  // The bytes of loyalty and cloud answers held at once while they are
  // received and read; past it a new exchange is refused at once and one
  // whose answer would go past it ends (429 to the client). Reading an
  // answer costs a bounded multiple of its size, so this bounds what the
  // outside services' answers cost the machine.
  std::int64_t MaxOutsideAnswerBytesTotal = 16 * 1024 * 1024;
  // Sessions kept per user (a user number in a company folder) and in all;
  // past either the oldest session gives way to the new login.
  long MaxSessionsPerUser = 20;
  long MaxSessions = 10000;
  // Size past which the log file is renamed to "<name>.1" and begun anew.
  std::int64_t LogMaxBytes = 10 * 1024 * 1024;
  // Request bodies held by all connections together, and by the connections
  // of one client address, counted as their bytes arrive; past either 503.
  std::int64_t MaxBodyBytesTotal = 64 * 1024 * 1024;
  std::int64_t MaxBodyBytesPerClient = 16 * 1024 * 1024;
  // Open connections from one client address; past it a new one is closed.
  long MaxConnectionsPerClient = 256;
  // Open connections in all; past it new clients wait in the kernel's
  // backlog until one closes.
  long MaxConnections = 10000;
  // Threads that run the handlers calling the component, those waiting on an
  // outside service (loyalty, cloud), and those kept for logins alone;
  // requests waiting for a pool past MaxQueuedRequests, or past
  // MaxQueuedRequestsPerClient of one client address, are answered 503 at
  // once.
  long WorkerThreads = 8;
  long OutsideWorkerThreads = 8;
  long LoginWorkerThreads = 4;
  long MaxQueuedRequests = 1024;
  long MaxQueuedRequestsPerClient = 64;
  // Requests to an outside service (loyalty, cloud) one session may have at
  // once; one more is answered 429.
  long MaxOutsideRequestsPerSession = 2;
  // On a stop, how long requests in flight may take to be answered before
  // the process ends anyway.
  long ShutdownGraceSeconds = 10;
  // Refused logins per user and per client address within the window; past
  // them login is refused with 429 for the length of the window.
  long LoginMaxFailures = 10;
  long LoginWindowSeconds = 300;
  // The admin listener (metrics and health checks), apart from the API so
  // that it is never exposed with it by accident: loopback unless the
  // settings name another address; an empty port turns it off.
  std::string AdminHost = kDefaultAdminHost;
  std::string AdminPort = kDefaultAdminPort;
  // The proxies in front of the server (a TLS front) whose X-Forwarded-For
  // names the client a request is for; empty: every client is the address
  // it connects from.
  net::TrustedProxies TrustedProxies;
};

// The settings in force (empty until GetVarFromRegistry ran).
const Settings& get();
// The registry the settings came from; the component bridge finds the
// component through it.
const platform::Registry& Registry();

// Reads the settings from the registry file, writing the log lines of each
// read, and applies the log file's size limit and the outside answers'
// budget. Runs once at start, after the
// log file is open. A missing file means every value is missing; a file that
// exists but cannot be read or decoded, or a value that must not be
// replaced by its default (the trusted proxies), writes one error line to
// the log file and to standard error and gives false: the server must not
// start on defaults it was not meant to have.
bool GetVarFromRegistry();
// The same from a given registry (tests); fails on a value that must stop
// the start, naming it.
Result<Settings> load(const platform::Registry& registry);
// Replaces the settings in force (tests), and applies them as
// GetVarFromRegistry does.
void set(Settings s);

// The built-in root folder when the registry names none.
std::string default_root_folder();

}  // namespace velt::settings
