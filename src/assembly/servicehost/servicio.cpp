#include "assembly/servicehost/servicio.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/httpserver/server.h"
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
