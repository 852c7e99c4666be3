// The HTTP/1.x server: one io_context per network thread on a shared port
// (SO_REUSEPORT). Handlers that never wait answer on the network thread;
// those that may block on the component take a place of a bounded worker
// pool (made on the network thread itself while the call is short, see
// lane.h), and those that wait on an outside service run on a pool of their
// own, so that a slow call holds only its own request; routes that must never
// wait behind others have a pool reserved for them. A request whose client
// has gone while it waited for a thread is dropped before it starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/router.h"
#include "net/trusted_proxies.h"
#include "pkg/result/result.h"

namespace velt::metrics {
class Registry;
}

namespace velt::net {

// The answers the server gives by itself when it is too busy to take a
// request, in the words of the application it serves.
struct Refusals {
  struct Answer {
    std::string body;
    std::string content_type;
  };
  // The request bodies held by all connections would pass their budget.
  Answer busy{"503 Service Unavailable", "text/plain; charset=utf-8"};
  // A pool's queue is full.
  Answer queue_full{"503 Service Unavailable", "text/plain; charset=utf-8"};
  // Told how many requests a full queue refused since it was last told, at
  // most once a second; may be empty.
  std::function<void(size_t refused)> queue_full_noticed;
};

struct ServerOptions {
  std::string host;              // empty: all interfaces
  std::string port;              // empty or "0": the system picks one
  unsigned network_threads = 0;  // 0: one per core
  // Places (and threads) for handlers that call the component: at most this
  // many calls at once, whether a network thread or a pool thread makes
  // them. Calls that only use the CPU go best with few threads (on 2 cores
  // the demo ERP's company list took 101, 115, 130 and 171 µs of CPU per
  // request with 4, 8, 16 and 64: every extra idle thread is another
  // wake-up); eight still leave room for a handful of calls that block for
  // long (a slow report) without starving the rest.
  unsigned worker_threads = 8;
  // Threads for handlers that wait on an outside service.
  unsigned outside_worker_threads = 8;
  // Threads for the routes that have a pool reserved for them.
  unsigned reserved_worker_threads = 4;
  // Requests waiting for a worker thread, per pool; one more is answered
  // 503 at once.
  size_t max_queued_requests = 1024;
  // Of those, the requests of one client address: a client that sends many
  // slow requests at once cannot fill a pool's queue for everyone else.
  size_t max_queued_requests_per_client = 64;
  // Open connections of the whole server; past it new clients wait in the
  // kernel's backlog until one closes. 0: no limit.
  size_t max_connections = 10000;
  size_t max_request_line = 8 * 1024;       // answered 431 past it (414 would also do)
  size_t max_header_bytes = 16 * 1024;      // answered 431 past it
  size_t max_body_bytes = 8 * 1024 * 1024;  // answered 413 past it
  // Request bodies held by all connections together, and by the
  // connections of one client address: a request whose body would pass
  // either is answered 503. Bytes count as they arrive (an announced length
  // costs nothing until it is sent) until the answer is sent; a body that
  // trickles in is cut by the read timeout.
  size_t max_body_bytes_total = 64 * 1024 * 1024;
  size_t max_body_bytes_per_client = 16 * 1024 * 1024;
  // Open connections of one client address; one more is closed at once.
  // A trusted proxy's connections are not counted: each carries the
  // requests of many clients, one after another, and only max_connections
  // bounds them (the proxy bounds its own clients' connections).
  size_t max_connections_per_client = 256;
  // Peers whose X-Forwarded-For names the client (trusted_proxies.h). The
  // client address a request is known by from its header on (its handlers,
  // its share of a pool's queue and of the request bodies) is the one
  // named there; an untrusted peer is always its own address. Empty: every
  // client is its peer.
  TrustedProxies trusted_proxies;
  std::chrono::milliseconds read_timeout{30000};  // whole request, from its first byte
  std::chrono::milliseconds idle_timeout{60000};  // keep-alive wait for the next request
  Refusals refusals;
  // Where the server records its requests, its pools and its connections
  // (server_meters.h); it must outlive the server. Null: nowhere.
  metrics::Registry* metrics = nullptr;
};

class Server {
 public:
  Server(std::shared_ptr<const Router> router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; fails with a message when the address cannot be used
  // (for instance a port that is taken).
  Result<void> listen();
  // The port actually bound (after listen).
  unsigned short port() const;
  // Serves until stop(); blocks the calling thread.
  void run();
  // Safe from any thread and from a signal-watching thread: run() ends at
  // once, whatever is being answered.
  void stop();
  // The orderly end, from any thread but the network threads: stops
  // accepting, closes the connections that are not in a request, waits up
  // to `grace` for the requests in flight to be answered, then ends run().
  // Gives how many were still running at the end of the grace time (0: all
  // were answered); their threads are then left to the process's exit.
  size_t shutdown(std::chrono::milliseconds grace);
  // Requests waiting for a worker thread now, over all pools.
  size_t queued_requests() const;
  // Bytes of request bodies the connections hold now (read and not yet
  // answered).
  size_t body_bytes_held() const;
  // Listeners that took no more connections at the connection limit and
  // wait for one to close; new clients meanwhile wait in the backlog.
  size_t listeners_waiting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velt::net
