/*
 * Builds and runs the admin listener: a small server for a few clients, whose router answers with
 * a scrape of the process's metrics registry, a liveness reply and a readiness reply.
 * Listener::open checks the ports, registers the scrape-time collector once, binds the server and
 * only then starts the serving thread; the destructor stops the server before joining that thread.
 * At every scrape the collector writes the server's figures and then the process's figures,
 * leaving out any process figure that holds no value. Liveness and metrics answer on the network
 * thread; readiness runs on a worker because it may wait on the component.
 */
#include "assembly/admin/admin.h"

#include <atomic>

#include "app/health/readiness.h"
#include "app/metrics/app_metrics.h"
#include "app/middleware/request_log.h"
#include "app/sesion/sesion.h"
#include "pkg/metrics/metrics.h"
#include "platform/process_figures.h"
#include "velt_version.h"

namespace velt::admin {

namespace {

constexpr char kText[] = "text/plain; charset=utf-8";

// A handful of scrapers and probes at most: one network thread, one thread
// for the readiness check, small queues.
net::ServerOptions admin_options(const settings::Settings& s) {
  net::ServerOptions options;
  options.host = s.AdminHost;
  options.port = s.AdminPort;
  options.network_threads = 1;
  options.worker_threads = 1;
  options.outside_worker_threads = 1;
  options.max_queued_requests = 16;
  options.max_connections = 64;
  options.max_connections_per_client = 32;
  options.max_body_bytes = 1024;
  options.max_body_bytes_total = 64 * 1024;
  return options;
}

void write_process_figures(metrics::Exposition& out) {
  const platform::ProcessFigures figures = platform::read_process_figures();
  // Writes a family and its single unlabelled sample only when the figure holds a value, so a
  // figure the platform did not give is absent from the scrape rather than shown as zero.
  auto one = [&out](const char* name, const char* help, const char* type, auto value) {
    if (!value) return;
    out.family(name, help, type);
    out.sample(name, {}, static_cast<double>(*value));
  };
  one("process_cpu_seconds_total", "Processor time of the process, user and system, in seconds.",
      "counter", figures.cpu_seconds);
  one("process_resident_memory_bytes",
      "Resident memory of the process (the working set on Windows), in bytes.", "gauge",
      figures.resident_bytes);
  one("process_open_fds", "Open file descriptors of the process (handles on Windows).", "gauge",
      figures.open_descriptors);
  one("process_max_fds", "The most file descriptors the process may open.", "gauge",
      figures.max_descriptors);
  one("process_start_time_seconds", "Start of the process, in seconds since 1970-01-01 UTC.",
      "gauge", figures.start_time_seconds);
}

void write_server_figures(metrics::Exposition& out) {
  out.family("velt_sessions_live", "Sessions held now.", "gauge");
  // Counted at scrape time, so each scrape shows the sessions held at that moment.
  out.sample("velt_sessions_live", {}, static_cast<double>(sesion::Lista().size()));
  out.family("velt_access_lines_dropped_total",
             "Access lines dropped because standard output was not read.", "counter");
  out.sample("velt_access_lines_dropped_total", std::span<const metrics::Label>(),
             middleware::access_lines_dropped());
  out.family("velt_build_info", "The running build; the value is always 1.", "gauge");
  // The version travels as a label; the sample itself is always 1.0.
  out.sample("velt_build_info", {{"version", kVeltVersion}}, 1.0);
}

void answer_metrics(net::Context& ctx) {
  ctx.respond(200, metrics::registry().scrape(), metrics::kContentType);
}

void answer_health(net::Context& ctx) {
  ctx.respond(200, "ok\n", kText);
}

}  // namespace

void register_process_metrics() {
  static std::atomic<bool> done{false};
  // exchange returns the previous value: only the first caller sees false and goes on, and every
  // later or concurrent caller returns at once, so a second Listener::open never adds a second
  // collector.
  if (done.exchange(true)) return;
  appmetrics::prepare();
  // For the life of the process.
  static auto* collector = new metrics::Registry::Collector(
      metrics::registry().add_collector([](metrics::Exposition& out) {
        write_server_figures(out);
        write_process_figures(out);
      }));
  (void)collector;
}

std::shared_ptr<net::Router> routes(std::function<bool()> api_open) {
  // Created once per router and shared by pointer with the readyz handler, so every readiness
  // request consults the same check object.
  auto component = std::make_shared<health::KeptCheck>(health::kComponentCheckInterval,
                                                       health::component_can_be_created);
  auto router = std::make_shared<net::Router>();
  auto root = router->group("/");
  root.get("metrics", net::Endpoint(answer_metrics, net::Runs::kOnNetworkThread));
  root.get("healthz", net::Endpoint(answer_health, net::Runs::kOnNetworkThread));
  // Creating an instance may wait on the component: not on the network
  // thread.
  root.get("readyz",
           net::Endpoint(
               [api_open = std::move(api_open), component](net::Context& ctx) {
                 // Three checks in this order (API open, component creatable, log file writable);
                 // each failing one yields a line, e.g. two failures give a 503 whose body has two
                 // lines.
                 const auto failures = health::readiness_failures(
                     {api_open, [&] { return component->get(); }, health::log_file_writable});
                 if (failures.empty()) return ctx.respond(200, "ready\n", kText);
                 std::string body;
                 for (const std::string& failure : failures) body += failure + "\n";
                 ctx.respond(503, std::move(body), kText);
               },
               net::Runs::kOnWorkers));
  return router;
}

Result<std::unique_ptr<Listener>> Listener::open(const settings::Settings& settings,
                                                 std::function<bool()> api_open) {
  // An empty AdminPort is success with a null pointer: no admin listener, not an error.
  if (settings.AdminPort.empty()) return std::unique_ptr<Listener>();
  // "0" is exempt because it lets the system pick a free port, so both listeners may ask for it
  // and still get different ports.
  if (settings.AdminPort != "0" && settings.AdminPort == settings.ApiPort) {
    return make_error(ErrorKind::kSystem,
                      "AdminPort " + settings.AdminPort + " is the API's port: it must differ");
  }
  register_process_metrics();
  std::unique_ptr<Listener> listener(new Listener(admin_options(settings), std::move(api_open)));
  // Binding happens before the thread exists, so a failure to listen returns with no thread to
  // join.
  if (Result<void> listening = listener->server_.listen(); !listening) return listening.error();
  // The pointer stays valid while the thread runs: the Listener lives on the heap and its server_
  // does not move when the unique_ptr is returned.
  listener->thread_ = std::thread([server = &listener->server_] { server->run(); });
  return listener;
}

Listener::Listener(net::ServerOptions options, std::function<bool()> api_open)
    : server_(routes(std::move(api_open)), std::move(options)) {}

Listener::~Listener() {
  // Stopping first lets run() return; joining without it would wait on a thread that is still
  // serving.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velt::admin
