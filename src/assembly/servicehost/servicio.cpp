#include "assembly/servicehost/servicio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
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
// for longer, nor past the end a stop promises.
constexpr auto kAccessLogExitWait = std::chrono::seconds(2);
// A stop ends the process within the grace time and this much more, however
// the orderly end goes; the end itself is given the last part of it.
constexpr auto kStopMargin = std::chrono::seconds(1);
constexpr auto kExitTime = std::chrono::milliseconds(200);

using Clock = std::chrono::steady_clock;

// The server being run, for the stop that comes from another thread.
struct Serving {
  std::mutex mu;
  net::Server* server = nullptr;  // while it runs
  bool stop_asked = false;
  // When the process must be gone after a stop; unset until one is asked.
  std::optional<Clock::time_point> end_by;
  // The API listener takes connections (for the readiness check).
  std::atomic<bool> api_open{false};
};
Serving& serving() {
  static Serving s;
  return s;
}

// The latest moment the orderly end may still take; unset without a stop.
std::optional<Clock::time_point> orderly_end_by() {
  std::lock_guard lock(serving().mu);
  if (!serving().end_by) return std::nullopt;
  // Ahead of the forced end, so that the orderly one never races it.
  return *serving().end_by - 2 * kExitTime;
}

// A stop ends the process by its time even when the orderly end is held up
// by something outside the server's control (a stuck standard output, a
// file system that does not answer): what the access log still buffers is
// given up with its count on the log file, and the process exits.
void end_process_by(Clock::time_point deadline) {
  std::thread([deadline] {
    std::this_thread::sleep_until(deadline - kExitTime);
    log::line("Detenido sin terminar en orden: el fin tardaba mas de lo permitido");
    middleware::give_up_access_log();
    std::_Exit(0);
  }).detach();
}

// The orderly end: no new connection, the requests in flight answered
// within the grace time, then run() returns.
void request_stop() {
  std::lock_guard lock(serving().mu);  // the server stays while it stops
  const long grace = settings::get().ShutdownGraceSeconds;
  if (!serving().end_by) {
    serving().end_by = Clock::now() + std::chrono::seconds(grace) + kStopMargin;
    end_process_by(*serving().end_by);
  }
  serving().stop_asked = true;
  serving().api_open.store(false);
  net::Server* server = serving().server;
  if (server == nullptr) return;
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

// A pool's thread count, within what one process may start.
unsigned as_threads(long v) {
  return static_cast<unsigned>(std::min<long>(v, 4096));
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
      options.max_body_bytes_per_client = as_size(s.MaxBodyBytesPerClient);
      options.max_connections_per_client = as_size(s.MaxConnectionsPerClient);
      options.max_connections = as_size(s.MaxConnections);
      options.worker_threads = as_threads(s.WorkerThreads);
      options.outside_worker_threads = as_threads(s.OutsideWorkerThreads);
      options.reserved_worker_threads = as_threads(s.LoginWorkerThreads);
      options.max_queued_requests = as_size(s.MaxQueuedRequests);
      options.max_queued_requests_per_client = as_size(s.MaxQueuedRequestsPerClient);
      options.trusted_proxies = s.TrustedProxies;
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
  // However this ends, access lines still buffered reach standard output,
  // or are given up when it does not take them in time.
  struct FlushAtEnd {
    ~FlushAtEnd() {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kAccessLogExitWait);
      if (const std::optional<Clock::time_point> by = orderly_end_by()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*by - Clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
      }
      if (!middleware::flush_access_log(wait)) middleware::give_up_access_log();
    }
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
