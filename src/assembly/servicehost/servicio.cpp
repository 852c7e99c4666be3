#include "assembly/servicehost/servicio.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/httpserver/server.h"
#include "app/middleware/request_log.h"
#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
#include "assembly/routes.h"
#include "pkg/logger/logger.h"
#include "platform/append_file.h"
#include "platform/service.h"

namespace velt::servicio {

namespace {

const platform::ServiceDescription kDescription{"RivoDudidaR2", "Velt Server v2",
                                                "Servidor VELT Movil."};
// Filled once before any command word is looked at; read-only afterwards.
std::unique_ptr<platform::ServiceLogger> logs;

// Restarts after a fault wait this long, so a fault that repeats on every
// attempt does not spin.
constexpr auto kRestartPause = std::chrono::seconds(2);
// How long the end of the process waits for standard output to take the
// access lines still buffered; a reader that stopped reading is not waited
// for longer.
constexpr auto kAccessLogExitWait = std::chrono::seconds(2);

size_t AsSize(std::int64_t v) {
  return v <= 0 ? 0 : static_cast<std::uint64_t>(v) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(v);
}

void stopWork() {
  log::line("|" + std::string(70, '*') + "|");
  logs->Info("Detenido!");
}

void Fatal(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
}

}  // namespace

void ExisteVeltLog() {
  std::string error;
  if (!platform::ensure_file_exists("veltx.log", error)) {
    log::line("Error al cargar/leer veltx.log: " + error);
  }
}

bool StartService() {
  const settings::Settings& limits = settings::Get();
  sesion::Lista().SetLimites({AsSize(limits.MaxSessionsPerUser), AsSize(limits.MaxSessions)});
  // Sessions nobody presents again end at midnight all the same, and give
  // their component instances back.
  sesion::IniciarBarrido();
  for (;;) {
    logs->Info("En marcha");
    log::line(std::string(72, '-'));
    log::line("VELT Server Servicio Web");
    log::line("VELT Server Iniciado");
    try {
      const settings::Settings& s = settings::Get();
      http::ServerOptions options;
      options.host = s.ApiHost;
      options.port = s.ApiPort;
      options.max_body_bytes_total = AsSize(s.MaxBodyBytesTotal);
      options.max_connections_per_client = AsSize(s.MaxConnectionsPerClient);
      http::Server server(http::InitRoutes(), options);
      std::string error;
      if (!server.listen(error)) {
        log::line("Error al iniciar el servidor HTTP: " + error);
        return false;
      }
      server.run();
      return true;
    } catch (const std::exception& e) {
      logs->Error(std::string("reiniciando el servidor tras un fallo: ") + e.what());
    } catch (...) {
      logs->Error("reiniciando el servidor tras un fallo");
    }
    std::this_thread::sleep_for(kRestartPause);
  }
}

int InitServicio(int argc, char** argv) {
  // However this ends, access lines still buffered reach standard output.
  struct FlushAtEnd {
    ~FlushAtEnd() { middleware::FlushAccessLog(kAccessLogExitWait); }
  } flush_at_end;
  platform::ServiceProgram program{[] {
                                     std::thread([] { StartService(); }).detach();
                                     return std::string();
                                   },
                                   [] { return std::string(); }};
  platform::Service service(kDescription, program);
  std::string error;
  logs = service.Logger(error);
  if (!logs) {
    Fatal(error);
    return 1;
  }
  if (argc < 2) {
    if (!service.Run(error)) logs->Error(error);
    return 0;
  }
  const std::string word = argv[1];
  const std::string& name = kDescription.display_name;
  if (word == "run") {
    return StartService() ? 0 : 1;
  } else if (word == "stop") {
    stopWork();
    log::line(service.Stop(error) ? "Servicio \"" + name + "\" detenido.\n"
                                  : "Error al denetener: " + error + "\n");
  } else if (word == "start") {
    log::line(service.Start(error) ? "Servicio \"" + name + "\" Iniciado.\n"
                                   : "Error al iniciar: " + error + "\n");
  } else if (word == "remove") {
    log::line(service.Uninstall(error) ? "Servicio \"" + name + "\" Removido.\n"
                                       : "Error al Desinstalar: " + error + "\n");
  } else if (word == "install") {
    log::line(service.Install(error) ? "Servcio \"" + name + "\" Instalado.\n"
                                     : "Error al instalar: " + error + "\n");
  }
  return 0;
}

}  // namespace velt::servicio
