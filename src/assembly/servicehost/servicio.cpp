#include "assembly/servicehost/servicio.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/httpserver/refusals.h"
#include "app/middleware/request_log.h"
#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
#include "assembly/admin/admin.h"
#include "assembly/routes.h"
#include "net/server.h"
#include "pkg/logger/logger.h"
#include "pkg/metrics/metrics.h"
#include "pkg/result/result.h"
#include "platform/append_file.h"
#include "platform/calendar.h"
#include "platform/service.h"
#include "platform/stop_signal.h"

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

// The server being run, for the stop that comes from another thread.
struct Serving {
  std::mutex mu;
  net::Server* server = nullptr;  // while it runs
  bool stop_asked = false;
  // The API listener takes connections (for the readiness check).
  std::atomic<bool> api_open{false};
};
Serving& serving() {
  static Serving s;
  return s;
}

// The orderly end: no new connection, the requests in flight answered
// within the grace time, then run() returns.
void request_stop() {
  std::lock_guard lock(serving().mu);  // the server stays while it stops
  serving().stop_asked = true;
  serving().api_open.store(false);
  net::Server* server = serving().server;
  if (server == nullptr) return;
  const long grace = settings::get().ShutdownGraceSeconds;
  const size_t running = server->shutdown(std::chrono::seconds(grace));
  if (running > 0) {
    log::line("Detenido con " + std::to_string(running) +
              " peticiones aun en curso (llamadas al componente o a servicios externos) tras " +
              std::to_string(grace) + " s de espera");
  }
}

size_t as_size(std::int64_t v) {
  return v <= 0 ? 0 : static_cast<std::uint64_t>(v) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(v);
}

void stopWork() {
  log::line("|" + std::string(70, '*') + "|");
  logs->Info("Detenido!");
}

// Where a start script (or a test) learns the port the server got, which
// the settings may leave to the system ("ApiPort"="0"): the file that
// VELT_PORT_FILE names receives it in decimal, ended by a line break, once
// the listener is open (VELT_ADMIN_PORT_FILE likewise the admin listener's).
// It is written beside and renamed over, so that whoever waits for the file
// never reads half of it; without the variable nothing is written.
Result<void> report_port(const char* variable, unsigned short port) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return {};
  const std::string target = path;
  const std::string temporary = target + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << port << '\n';
    out.close();
    if (!out) return make_error("cannot write " + temporary);
  }
  std::string error;
  if (!platform::rename_file(temporary, target, error)) return make_error(error);
  return {};
}

void fatal(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  platform::local_calendar(now, tm);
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
  const settings::Settings& limits = settings::get();
  sesion::Lista().set_limites({as_size(limits.MaxSessionsPerUser), as_size(limits.MaxSessions)});
  // Sessions nobody presents again end at midnight all the same, and give
  // their component instances back.
  sesion::iniciar_barrido();
  for (;;) {
    logs->Info("En marcha");
    log::line(std::string(72, '-'));
    log::line("VELT Server Servicio Web");
    log::line("VELT Server Iniciado");
    try {
      const settings::Settings& s = settings::get();
      net::ServerOptions options;
      options.host = s.ApiHost;
      options.port = s.ApiPort;
      options.max_body_bytes_total = as_size(s.MaxBodyBytesTotal);
      options.max_connections_per_client = as_size(s.MaxConnectionsPerClient);
      options.max_connections = as_size(s.MaxConnections);
      options.worker_threads = static_cast<unsigned>(std::min<long>(s.WorkerThreads, 4096));
      options.outside_worker_threads =
          static_cast<unsigned>(std::min<long>(s.OutsideWorkerThreads, 4096));
      options.max_queued_requests = as_size(s.MaxQueuedRequests);
      options.refusals = http::api_refusals();
      options.metrics = &metrics::registry();
      net::Server server(http::InitRoutes(), options);
      if (const Result<void> listening = server.listen(); !listening) {
        log::line("Error al iniciar el servidor HTTP: " + listening.error().message);
        return false;
      }
      // Whoever waits for the port would otherwise wait in vain.
      if (const Result<void> reported = report_port("VELT_PORT_FILE", server.port());
          !reported.ok()) {
        log::line("Error al informar el puerto del servidor HTTP: " + reported.error().message);
        return false;
      }
      serving().api_open.store(true);
      // The admin listener serves while the API's does; a failure to open
      // it leaves the API serving, and says why in the log file.
      auto admin = admin::Listener::open(s, [] { return serving().api_open.load(); });
      if (!admin) {
        log::line("Error al iniciar el listener de administracion: " + admin.error().message);
      } else if (admin.value()) {
        const Result<void> reported = report_port("VELT_ADMIN_PORT_FILE", admin.value()->port());
        if (!reported.ok()) {
          log::line("Error al informar el puerto del listener de administracion: " +
                    reported.error().message);
          return false;
        }
      }
      {
        std::lock_guard lock(serving().mu);
        if (serving().stop_asked) return true;
        serving().server = &server;
      }
      server.run();
      serving().api_open.store(false);
      std::lock_guard lock(serving().mu);  // a stop in progress ends first
      serving().server = nullptr;
      return true;
    } catch (const std::exception& e) {
      logs->Error(std::string("reiniciando el servidor tras un fallo: ") + e.what());
    } catch (...) {
      logs->Error("reiniciando el servidor tras un fallo");
    }
    serving().api_open.store(false);
    {
      std::lock_guard lock(serving().mu);
      serving().server = nullptr;
      if (serving().stop_asked) return true;
    }
    std::this_thread::sleep_for(kRestartPause);
  }
}

int InitServicio(int argc, char** argv) {
  // However this ends, access lines still buffered reach standard output.
  struct FlushAtEnd {
    ~FlushAtEnd() { middleware::flush_access_log(kAccessLogExitWait); }
  } flush_at_end;
  // Under the service manager the server runs on a thread of its own while
  // the facility waits for the stop.
  static std::thread service_thread;
  platform::ServiceProgram program{[] {
                                     service_thread = std::thread([] { StartService(); });
                                     return std::string();
                                   },
                                   [] {
                                     request_stop();
                                     if (service_thread.joinable()) service_thread.join();
                                     return std::string();
                                   }};
  platform::Service service(kDescription, program);
  std::string error;
  logs = service.Logger(error);
  if (!logs) {
    fatal(error);
    return 1;
  }
  if (argc < 2) {
    if (!service.run(error)) logs->Error(error);
    return 0;
  }
  const std::string word = argv[1];
  const std::string& name = kDescription.display_name;
  if (word == "run") {
    // SIGTERM and Ctrl+C end the console run the orderly way too.
    std::thread([] {
      platform::wait_for_stop_signal();
      request_stop();
    }).detach();
    return StartService() ? 0 : 1;
  } else if (word == "stop") {
    stopWork();
    log::line(service.Stop(error) ? "Servicio \"" + name + "\" detenido.\n"
                                  : "Error al denetener: " + error + "\n");
  } else if (word == "start") {
    log::line(service.Start(error) ? "Servicio \"" + name + "\" Iniciado.\n"
                                   : "Error al iniciar: " + error + "\n");
  } else if (word == "remove") {
    log::line(service.uninstall(error) ? "Servicio \"" + name + "\" Removido.\n"
                                       : "Error al Desinstalar: " + error + "\n");
  } else if (word == "install") {
    log::line(service.install(error) ? "Servcio \"" + name + "\" Instalado.\n"
                                     : "Error al instalar: " + error + "\n");
  }
  return 0;
}

}  // namespace velt::servicio
