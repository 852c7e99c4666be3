#include "app/settings/settings.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "pkg/httpclient/answer_budget.h"
#include "pkg/logger/logger.h"

namespace velt::settings {

namespace {
// A whole positive number of seconds; nullopt for anything else.
std::optional<long> seconds(const std::string& text) {
  long v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || v <= 0) return std::nullopt;
  return v;
}

// A whole positive number read from the registry, with the log line of
// where it came from: "<TAG> CARGADO DESDE REGISTRO", or, for a value that is
// not such a number, "<TAG> INVALIDO EN REGISTRO, DEFAULT <n>". Nothing is
// written when the value is missing.
template <class T>
void positive(const platform::Registry& reg, const char* name, const char* tag, T& target) {
  const auto text = reg.get(kServerKey, name);
  if (!text) return;
  T v = 0;
  auto res = std::from_chars(text->data(), text->data() + text->size(), v);
  if (res.ec == std::errc() && res.ptr == text->data() + text->size() && v > 0) {
    target = v;
    log::line(std::string(tag) + " CARGADO DESDE REGISTRO");
  } else {
    log::line(std::string(tag) + " INVALIDO EN REGISTRO, DEFAULT " + std::to_string(target));
  }
}

Settings& current() {
  static Settings s;
  return s;
}
platform::Registry& registry() {
  static platform::Registry r;
  return r;
}

// The start ends on settings it was not meant to have: one line in the log
// file and on standard error says why.
void refuse_to_start(const std::string& error) {
  const std::string message =
      "Error al leer la configuracion del registro, el servidor no inicia: " + error;
  log::line(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}
}  // namespace

std::string default_root_folder() {
  return "/var/lib/velt";
}

Result<Settings> load(const platform::Registry& reg) {
  Settings s;
  if (auto port = reg.get(kServerKey, "ApiPort"); port && !port->empty()) {
    log::line("VELTPORT CARGADA DESDE REGISTRO");
    s.ApiPort = *port;
  }
  if (auto root = reg.get(kServerKey, "RootFolder"); root && !root->empty()) {
    log::line("VELTROOT CARGADA DESDE REGISTRO");
    s.RootFolder = *root;
  } else {
    s.RootFolder = default_root_folder();
    log::line("VELTROOT CARGADA DEFAULT " + s.RootFolder);
  }
  if (auto cia = reg.get(kServerKey, "V1FolderCia")) {
    if (!cia->empty()) log::line("VELTROOT CARGADA DESDE REGISTRO");
    s.V1foldercia = *cia;
  }
  s.ApiHost = reg.get(kServerKey, "ApiHost").value_or("");
  // An empty address would mean every interface; the admin listener only
  // leaves loopback when an address is written out.
  if (auto host = reg.get(kServerKey, "AdminHost"); host && !host->empty()) {
    log::line("ADMINHOST CARGADO DESDE REGISTRO");
    s.AdminHost = *host;
  }
  if (auto port = reg.get(kServerKey, "AdminPort")) {
    log::line("ADMINPORT CARGADO DESDE REGISTRO");
    s.AdminPort = *port;
  }
  s.NadroNamespace = reg.get(kServerKey, "NadroNamespace").value_or("http://tempuri.org/");
  s.NadroHostPruebas = reg.get(kServerKey, "NadroHostPruebas").value_or("");
  s.NadroHostProduccion = reg.get(kServerKey, "NadroHostProduccion").value_or("");
  if (auto t = reg.get(kServerKey, "NadroTimeoutSeconds")) {
    long v = 0;
    auto res = std::from_chars(t->data(), t->data() + t->size(), v);
    if (res.ec == std::errc() && res.ptr == t->data() + t->size() && v > 0) {
      s.NadroTimeoutSeconds = v;
    }
  }
  if (auto t = reg.get(kServerKey, "VeltNubeTimeoutSeconds")) {
    if (auto v = seconds(*t)) {
      s.VeltNubeTimeoutSeconds = *v;
      log::line("VELTNUBETIMEOUT CARGADO DESDE REGISTRO");
    } else {
      log::line("VELTNUBETIMEOUT INVALIDO EN REGISTRO, DEFAULT " +
                std::to_string(s.VeltNubeTimeoutSeconds));
    }
  }
  positive(reg, "MaxSessionsPerUser", "MAXSESSIONSPERUSER", s.MaxSessionsPerUser);
  positive(reg, "MaxSessions", "MAXSESSIONS", s.MaxSessions);
  positive(reg, "LogMaxBytes", "LOGMAXBYTES", s.LogMaxBytes);
  positive(reg, "MaxBodyBytesTotal", "MAXBODYBYTESTOTAL", s.MaxBodyBytesTotal);
  positive(reg, "MaxBodyBytesPerClient", "MAXBODYBYTESPERCLIENT", s.MaxBodyBytesPerClient);
  positive(reg, "MaxConnectionsPerClient", "MAXCONNECTIONSPERCLIENT", s.MaxConnectionsPerClient);
  positive(reg, "MaxConnections", "MAXCONNECTIONS", s.MaxConnections);
  positive(reg, "WorkerThreads", "WORKERTHREADS", s.WorkerThreads);
  positive(reg, "OutsideWorkerThreads", "OUTSIDEWORKERTHREADS", s.OutsideWorkerThreads);
  positive(reg, "LoginWorkerThreads", "LOGINWORKERTHREADS", s.LoginWorkerThreads);
  positive(reg, "MaxQueuedRequests", "MAXQUEUEDREQUESTS", s.MaxQueuedRequests);
  positive(reg, "MaxQueuedRequestsPerClient", "MAXQUEUEDREQUESTSPERCLIENT",
           s.MaxQueuedRequestsPerClient);
  positive(reg, "MaxOutsideRequestsPerSession", "MAXOUTSIDEREQUESTSPERSESSION",
           s.MaxOutsideRequestsPerSession);
  positive(reg, "ShutdownGraceSeconds", "SHUTDOWNGRACESECONDS", s.ShutdownGraceSeconds);
  positive(reg, "LoginMaxFailures", "LOGINMAXFAILURES", s.LoginMaxFailures);
  positive(reg, "LoginWindowSeconds", "LOGINWINDOWSECONDS", s.LoginWindowSeconds);
  positive(reg, "NadroMaxAnswerBytes", "NADROMAXANSWERBYTES", s.NadroMaxAnswerBytes);
  positive(reg, "VeltNubeMaxAnswerBytes", "VELTNUBEMAXANSWERBYTES", s.VeltNubeMaxAnswerBytes);
  positive(reg, "MaxOutsideAnswerBytesTotal", "MAXOUTSIDEANSWERBYTESTOTAL",
           s.MaxOutsideAnswerBytesTotal);
  // No default stands in for a list that cannot be read: without the
  // proxy the whole store would be one client, and with a wrong entry
  // anyone could name the address its requests count under.
  if (auto proxies = reg.get(kServerKey, "TrustedProxies")) {
    Result<net::TrustedProxies> read = net::TrustedProxies::parse(*proxies);
    if (!read) return make_error(ErrorKind::kSystem, "TrustedProxies: " + read.error().message);
    s.TrustedProxies = std::move(read.value());
    if (!s.TrustedProxies.empty()) log::line("TRUSTEDPROXIES CARGADO DESDE REGISTRO");
  }
  return s;
}

bool GetVarFromRegistry() {
  const std::string path = platform::Registry::default_path();
  std::string error;
  if (!platform::Registry::read(path, registry(), error)) {
    refuse_to_start(error);
    return false;
  }
  Result<Settings> read = load(registry());
  if (!read) {
    refuse_to_start(path + ": " + read.error().message);
    return false;
  }
  set(std::move(read.value()));
  return true;
}

const Settings& get() {
  return current();
}
const platform::Registry& Registry() {
  return registry();
}
void set(Settings s) {
  current() = std::move(s);
  log::app().set_max_bytes(static_cast<std::uint64_t>(current().LogMaxBytes));
  httpclient::outside_answers().set_limit(
      static_cast<std::uint64_t>(current().MaxOutsideAnswerBytesTotal));
}

}  // namespace velt::settings
