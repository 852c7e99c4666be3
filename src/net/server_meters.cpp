/*
 * Records the server's work into a metrics registry. The constructor registers the request counter
 * and duration histogram families, one refusal counter per pool and the client-limit connection
 * counter. It also adds a collector that reads each pool's running, queued and thread figures and
 * the open connections at scrape time. A RequestMeter lives on one connection: begin() notes the
 * route, method label and start time, and refused() notes only the method, untimed. answered()
 * then counts the request and observes its time, and resets for the next one. Pools are indexed in
 * one order, workers, outside, reserved, shared by pools(), kPoolLabels and pool_refusals_.
 */
#include "net/server_meters.h"

#include <array>
#include <charconv>

#include "net/worker_pool.h"

namespace velt::net::detail {

namespace {

// Indexed like pools(): 0 is the workers' pool, 1 the outside pool, 2 the reserved pool.
constexpr std::string_view kPoolLabels[] = {"component", "outside", "login"};

}  // namespace

ServerMeters::ServerMeters(metrics::Registry& registry, ServerFigures figures)
    : requests_(registry.counter("velt_http_requests_total",
                                 "HTTP requests answered, by the route's pattern, method and "
                                 "status (route \"unmatched\": no route had the path).",
                                 {"route", "method", "status"})),
      durations_(registry.histogram("velt_http_request_duration_seconds",
                                    "Time from a request's last byte read to its answer, by the "
                                    "route's pattern and method; queueing for a pool included.",
                                    {"route", "method"})),
      pool_refused_(registry.counter("velt_pool_refused_total",
                                     "Requests answered 503 at once because the pool's queue, or "
                                     "the client's share of it, was full.",
                                     {"pool"})),
      connections_refused_(
          registry
              .counter("velt_connections_refused_total",
                       "Connections closed at once, by why: \"client_limit\" when the client's "
                       "address already held MaxConnectionsPerClient.",
                       {"reason"})
              .with({"client_limit"})),
      figures_(std::move(figures)) {
  // Each pool's counter is looked up once here, so refused_by only adds, with no label lookup per
  // refusal.
  for (size_t i = 0; i < pool_refusals_.size(); ++i) {
    pool_refusals_[i] = &pool_refused_.with({kPoolLabels[i]});
  }
  collector_ = registry.add_collector([this](metrics::Exposition& out) {
    const std::array<WorkerPool*, 3> pools = this->pools();
    // Writes one gauge family and one sample per present pool, labelled by the name at that pool's
    // index.
    auto per_pool = [&](const char* name, const char* help, size_t (*figure)(WorkerPool&)) {
      out.family(name, help, "gauge");
      for (size_t i = 0; i < pools.size(); ++i) {
        // A pool not given in the figures has no sample.
        if (pools[i] == nullptr) continue;
        out.sample(name, {{"pool", kPoolLabels[i]}}, static_cast<double>(figure(*pools[i])));
      }
    };
    per_pool("velt_pool_running",
             "Requests a pool is running now: its threads' and the network threads' calls.",
             [](WorkerPool& pool) { return pool.running(); });
    per_pool("velt_pool_queued", "Requests waiting for a thread of the pool now.",
             [](WorkerPool& pool) { return pool.queued(); });
    per_pool("velt_pool_threads", "Threads (and places for calls) of the pool.",
             [](WorkerPool& pool) { return pool.threads(); });
    // The open-connections gauge appears only when the figures carry that function.
    if (figures_.open_connections) {
      out.family("velt_connections_open", "Client connections open now.", "gauge");
      out.sample("velt_connections_open", {}, static_cast<double>(figures_.open_connections()));
    }
  });
}

// The match is exact and case-sensitive, so "get" becomes "other". The view returned points into
// the static table, not at the caller's text, so it stays valid after the request is gone.
std::string_view ServerMeters::method_label(std::string_view method) {
  static constexpr std::string_view kKnown[] = {"GET",     "HEAD",  "POST",    "PUT",  "DELETE",
                                                "OPTIONS", "PATCH", "CONNECT", "TRACE"};
  for (const std::string_view known : kKnown) {
    if (known == method) return known;
  }
  return "other";
}

metrics::Counter& ServerMeters::requests(std::string_view route, std::string_view method,
                                         int status) {
  // Eight bytes hold any status such as 503 as "503". If to_chars fails, end is replaced by text
  // and the status label is empty.
  char text[8];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, status);
  return requests_.with({route, method, std::string_view(text, ec == std::errc() ? end : text)});
}

metrics::Histogram& ServerMeters::durations(std::string_view route, std::string_view method) {
  return durations_.with({route, method});
}

// Pools are matched by address; a pool that is none of the three counts nothing.
void ServerMeters::refused_by(const WorkerPool& pool) {
  const std::array<WorkerPool*, 3> pools = this->pools();
  for (size_t i = 0; i < pools.size(); ++i) {
    if (pools[i] == &pool) pool_refusals_[i]->add();
  }
}

void RequestMeter::begin(const Match& match, std::string_view method) {
  if (meters_ == nullptr) return;
  route_ = match.route;
  // A matched route's method is the route's own; the client's only when
  // nothing matched.
  method_ =
      route_ != nullptr ? std::string_view(route_->method) : ServerMeters::method_label(method);
  // Only begun requests are timed; the time excludes reading but includes any wait for a pool.
  started_ = std::chrono::steady_clock::now();
  timed_ = true;
}

void RequestMeter::refused(std::string_view method) {
  // With no route and timed_ false, answered() counts it under "unmatched" and records no
  // duration.
  route_ = nullptr;
  method_ = ServerMeters::method_label(method);
  timed_ = false;
}

void RequestMeter::answered(int status) {
  if (meters_ == nullptr) return;
  const std::string_view route =
      route_ != nullptr ? std::string_view(route_->path) : kUnmatchedRoute;
  // A null route equals a null last route, so repeated unmatched requests also reuse the cache.
  // For example, a 200 then a 404 on the same route and method: same is true, so only a new
  // counter is fetched and the histogram is kept.
  const bool same = last_counter_ != nullptr && route_ == last_route_ && method_ == last_method_;
  if (!same || status != last_status_) {
    last_counter_ = &meters_->requests(route, method_, status);
    last_status_ = status;
  }
  if (!same) {
    last_histogram_ = &meters_->durations(route, method_);
    last_route_ = route_;
    last_method_ = method_;
  }
  last_counter_->add();
  if (timed_) last_histogram_->observe(metrics::since(started_));
  // Resets, so a request refused later without begin() is not counted under this one's route or
  // time.
  route_ = nullptr;
  method_ = "other";
  timed_ = false;
}

}  // namespace velt::net::detail
