// The admin listener: a listener apart from the API's (loopback unless the
// settings say otherwise) that serves what operations need to watch the
// server, and nothing of the API:
//   GET /metrics  the Prometheus text exposition of the process's metrics;
//   GET /healthz  200 while the process serves;
//   GET /readyz   200 when the API listener is open, the component can be
//                 created and the log file can be written; otherwise 503
//                 with one line per reason.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/settings/settings.h"
#include "net/router.h"
#include "net/server.h"
#include "pkg/result/result.h"

namespace velt::admin {

// The admin routes. `api_open` tells whether the API listener takes
// connections now.
std::shared_ptr<net::Router> routes(std::function<bool()> api_open);

// Adds to the process's metrics, once, the figures read at scrape time: the
// process's processor time, memory, descriptors and start, the live
// sessions, the access lines dropped and the build's version; and makes the
// API's families so that they show before their first event.
void register_process_metrics();

class Listener {
 public:
  // Opens the listener the settings ask for and serves it on a thread of its
  // own; null when AdminPort is empty (no listener). Fails when the address
  // cannot be used, or is the API's port.
  static Result<std::unique_ptr<Listener>> open(const settings::Settings& settings,
                                                std::function<bool()> api_open);
  // Stops serving and waits for its thread.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  unsigned short port() const { return server_.port(); }

 private:
  explicit Listener(net::ServerOptions options, std::function<bool()> api_open);
  net::Server server_;
  std::thread thread_;
};

}  // namespace velt::admin
