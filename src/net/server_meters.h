// What a server records about its work into a metrics registry: each
// answered request by its route's pattern (never the raw path), method and
// status, with its time from the end of its reading to its answer; the
// requests each pool refused; the connections refused past a client's
// share. Read at scrape time: each pool's running and queued requests and
// the open connections. Private to the server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "net/router.h"
#include "pkg/metrics/metrics.h"

namespace velt::net::detail {

class WorkerPool;

// The figures the collector reads from the server when scraped.
struct ServerFigures {
  std::function<size_t()> open_connections;
  WorkerPool* workers = nullptr;
  WorkerPool* outside_workers = nullptr;
  WorkerPool* reserved_workers = nullptr;  // the logins' pool
};

class ServerMeters {
 public:
  ServerMeters(metrics::Registry& registry, ServerFigures figures);

  // The method's label: the method's own name for the methods HTTP defines,
  // "other" for anything else a client sends (the set of labels stays small).
  static std::string_view method_label(std::string_view method);

  metrics::Counter& requests(std::string_view route, std::string_view method, int status);
  metrics::Histogram& durations(std::string_view route, std::string_view method);
  void refused_by(const WorkerPool& pool);
  void connection_refused() { connections_refused_.add(); }

 private:
  metrics::CounterFamily& requests_;
  metrics::HistogramFamily& durations_;
  metrics::CounterFamily& pool_refused_;
  // By pool, in the order of pools().
  std::array<metrics::Counter*, 3> pool_refusals_{};
  metrics::Counter& connections_refused_;
  ServerFigures figures_;
  std::array<WorkerPool*, 3> pools() const {
    return {figures_.workers, figures_.outside_workers, figures_.reserved_workers};
  }
  // Last: it reads the figures, and goes first when the server does.
  metrics::Registry::Collector collector_;
};

// The route label of a request that matched no route.
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

// One connection's request in progress, for its meters. Used on the
// connection's own thread only. A connection keeps asking for the same
// route, so the last route's counter and histogram are kept at hand.
class RequestMeter {
 public:
  explicit RequestMeter(ServerMeters* meters) : meters_(meters) {}
  // The request was read and matched: its time runs from here.
  void begin(const Match& match, std::string_view method);
  // The method of a request refused before it was matched.
  void refused(std::string_view method);
  // Its answer is being sent.
  void answered(int status);

 private:
  ServerMeters* meters_;
  const RouteInfo* route_ = nullptr;
  std::string_view method_ = "other";
  std::chrono::steady_clock::time_point started_{};
  bool timed_ = false;
  // The last counter and histogram used, and what they were for.
  const RouteInfo* last_route_ = nullptr;
  std::string_view last_method_;
  int last_status_ = 0;
  metrics::Counter* last_counter_ = nullptr;
  metrics::Histogram* last_histogram_ = nullptr;
};

}  // namespace velt::net::detail
