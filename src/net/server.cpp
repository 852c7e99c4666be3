#include "net/server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "net/deadline_sweeper.h"
#include "net/lane.h"
#include "net/server_meters.h"
#include "net/stand_in_watch.h"
#include "platform/listen_socket.h"

namespace velt::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

bool parse_port(const std::string& text, unsigned short& port) {
  if (text.empty()) {
    port = 0;
    return true;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, port);
  return ec == std::errc() && ptr == end;
}

std::string describe(const tcp::endpoint& endpoint) {
  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

}  // namespace

struct Server::Impl {
  detail::ServerParts parts;
  std::vector<std::unique_ptr<detail::Lane>> lanes;  // one per network thread
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Calls stand-ins for network threads inside a long call; while serving.
  std::unique_ptr<detail::StandInWatch> watch;
  unsigned short port = 0;
  std::mutex stop_mu;
  std::condition_variable stopped_cv;
  bool stopped = false;
  bool abandoned = false;  // requests were still running when it stopped

  // The requested port is first bound by a plain socket: listeners that
  // share a port admit any other socket of the same user that also asks to
  // share it, so a second server on a taken port would otherwise start
  // silently instead of failing.
  static Result<void> port_is_free(const tcp::endpoint& endpoint) {
    asio::io_context probe_context;
    tcp::acceptor probe(probe_context);
    boost::system::error_code ec;
    probe.open(endpoint.protocol(), ec);
    if (!ec) platform::prepare_listener(probe, false, ec);
    if (!ec) probe.bind(endpoint, ec);
    if (ec) return cannot_listen(endpoint, ec);
    return {};
  }

  static Error cannot_listen(const tcp::endpoint& endpoint, const boost::system::error_code& ec) {
    return make_error(ErrorKind::kSystem,
                      "cannot listen on " + describe(endpoint) + ": " + ec.message());
  }

  Result<void> open_acceptor(asio::io_context& context, tcp::endpoint endpoint, bool share) {
    auto acceptor = std::make_unique<tcp::acceptor>(context);
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (!ec) platform::prepare_listener(*acceptor, share, ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return cannot_listen(endpoint, ec);
    port = acceptor->local_endpoint().port();
    acceptors.push_back(std::move(acceptor));
    return {};
  }

  Result<void> listen_on(const tcp::endpoint& endpoint) {
    acceptors.clear();
    const bool share = platform::can_share_port() && lanes.size() > 1;
    if (endpoint.port() != 0 && share) {
      if (Result<void> free = port_is_free(endpoint); !free) return free;
    }
    // Without port sharing one listener serves every network thread.
    const size_t listeners = share ? lanes.size() : 1;
    tcp::endpoint next = endpoint;
    for (size_t i = 0; i < listeners; ++i) {
      if (Result<void> opened = open_acceptor(lanes[i]->context(), next, share); !opened) {
        return opened;
      }
      next.port(port);  // the others join the port the first one got
    }
    return {};
  }

  // The network thread the next connection of a listener goes to: its own
  // when every thread listens, else each thread in turn. Used only on the
  // single listener's thread.
  size_t next_peer = 0;

  void accept(tcp::acceptor& acceptor, detail::Lane& lane) {
    if (parts.in_flight.stopping() || !acceptor.is_open()) return;
    const bool spread = acceptors.size() < lanes.size();
    detail::Lane& peer = spread ? *lanes[next_peer++ % lanes.size()] : lane;
    acceptor.async_accept(peer.context(), [this, &acceptor, &lane, &peer](
                                              boost::system::error_code ec, tcp::socket socket) {
      lane.assert_held();
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        // At the connection limit the listener waits for a connection to
        // close; meanwhile new clients wait in the kernel's backlog. The
        // connection gives its place back when it ends.
        const bool go_on = parts.slots->enter_or_wait([this, &acceptor, &lane] {
          asio::post(lane.context(), [this, &acceptor, &lane] {
            lane.assert_held();
            accept(acceptor, lane);
          });
        });
        auto connection = std::make_shared<detail::Connection>(std::move(socket), parts);
        if (&peer == &lane) {
          connection->start(lane);
        } else {
          // A connection lives on its own thread's lane.
          asio::post(peer.context(), [connection, &peer] { connection->start(peer); });
        }
        if (go_on) accept(acceptor, lane);
        return;
      }
      // Out of descriptors or memory: wait a little instead of spinning.
      auto timer = std::make_shared<asio::steady_timer>(lane.context(), kAcceptRetryDelay);
      timer->async_wait([this, timer, &acceptor, &lane](boost::system::error_code) {
        lane.assert_held();
        accept(acceptor, lane);
      });
    });
  }
};

Server::Server(std::shared_ptr<const Router> router, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->parts.router = std::move(router);
  impl_->parts.options = std::move(options);
  impl_->parts.bodies = std::make_unique<detail::BodyBudget>(
      impl_->parts.options.max_body_bytes_total, impl_->parts.options.max_body_bytes_per_client);
  impl_->parts.clients = std::make_unique<detail::ClientCounts>(
      std::max<size_t>(1, impl_->parts.options.max_connections_per_client));
  impl_->parts.slots =
      std::make_unique<detail::ConnectionSlots>(impl_->parts.options.max_connections);
  unsigned threads = impl_->parts.options.network_threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const auto& opts = impl_->parts.options;
  const auto pool = [&opts](unsigned pool_threads) {
    return std::make_unique<detail::WorkerPool>(
        pool_threads, opts.max_queued_requests,
        std::max<size_t>(1, opts.max_queued_requests_per_client));
  };
  impl_->parts.workers = pool(opts.worker_threads);
  impl_->parts.outside_workers = pool(opts.outside_worker_threads);
  impl_->parts.reserved_workers = pool(opts.reserved_worker_threads);
  if (opts.metrics != nullptr) {
    impl_->parts.meters = std::make_unique<detail::ServerMeters>(
        *opts.metrics,
        detail::ServerFigures{[slots = impl_->parts.slots.get()] { return slots->open(); },
                              impl_->parts.workers.get(), impl_->parts.outside_workers.get(),
                              impl_->parts.reserved_workers.get()});
  }
  const auto interval = detail::sweep_interval(opts.read_timeout, opts.idle_timeout);
  for (unsigned i = 0; i < threads; ++i) {
    impl_->lanes.push_back(std::make_unique<detail::Lane>(*impl_->parts.workers, interval));
  }
}

Server::~Server() {
  stop();
  if (impl_->abandoned) {
    // Threads still inside a call hold the server's parts; the process is
    // ending, so they are left as they are.
    for (detail::WorkerPool* pool : impl_->parts.pools()) pool->abandon();
    (void)impl_.release();
    return;
  }
  // Handlers still running on the pools post their answers to the network
  // contexts, so the pools are drained before the lanes go away; tasks
  // that never started hold connections whose sockets need their context.
  // Stand-ins (pool threads) tell the watch of their calls until they end;
  // the stopped lanes call no stand-in meanwhile. A scrape reads the pools
  // until the meters go.
  impl_->parts.meters.reset();
  impl_->parts.workers.reset();
  impl_->parts.outside_workers.reset();
  impl_->parts.reserved_workers.reset();
  impl_->watch.reset();
  impl_->parts.slots->close();  // connections that end now resume no listener
  impl_->acceptors.clear();
  impl_->lanes.clear();
}

Result<void> Server::listen() {
  const auto& options = impl_->parts.options;
  unsigned short port = 0;
  if (!parse_port(options.port, port)) {
    return make_error(ErrorKind::kSystem, "invalid port \"" + options.port + "\"");
  }
  boost::system::error_code ec;
  if (!options.host.empty()) {
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) {
      return make_error(ErrorKind::kSystem,
                        "invalid host address \"" + options.host + "\": " + ec.message());
    }
    return impl_->listen_on(tcp::endpoint(address, port));
  }
  // All interfaces: IPv6 and IPv4 on one socket, or IPv4 alone where the
  // machine has no IPv6.
  const bool ipv6 = [] {
    asio::io_context probe_context;
    tcp::socket probe(probe_context);
    boost::system::error_code probe_error;
    probe.open(tcp::v6(), probe_error);
    return !probe_error;
  }();
  return impl_->listen_on(tcp::endpoint(ipv6 ? tcp::v6() : tcp::v4(), port));
}

size_t Server::queued_requests() const {
  size_t queued = 0;
  for (detail::WorkerPool* pool : impl_->parts.pools()) queued += pool->queued();
  return queued;
}

size_t Server::body_bytes_held() const {
  return impl_->parts.bodies->held();
}

size_t Server::listeners_waiting() const {
  return impl_->parts.slots->waiting();
}

unsigned short Server::port() const {
  return impl_->port;
}

void Server::run() {
  for (size_t i = 0; i < impl_->acceptors.size(); ++i) {
    impl_->accept(*impl_->acceptors[i], *impl_->lanes[i]);
  }
  std::vector<detail::Lane*> lanes;
  for (auto& lane : impl_->lanes) {
    lane->sweeper().start();
    lanes.push_back(lane.get());
  }
#ifndef VELT_LANE_PROMOTES_AT_CALL  // the benchmark variant needs no watch
  impl_->watch = std::make_unique<detail::StandInWatch>(lanes);
#endif
  std::vector<std::thread> threads;
  for (detail::Lane* lane : lanes) {
    lane->watched_by(impl_->watch.get());
    threads.emplace_back([lane] { lane->run_as_owner(); });
  }
  bool abandoned = false;
  {
    std::unique_lock lock(impl_->stop_mu);
    impl_->stopped_cv.wait(lock, [this] { return impl_->stopped; });
    abandoned = impl_->abandoned;
  }
  // A network thread may be inside a call that never comes back: then it is
  // left to the process's exit, as the worker threads are.
  for (auto& thread : threads) {
    if (abandoned) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void Server::stop() {
  for (auto& lane : impl_->lanes) lane->stop();
  std::lock_guard lock(impl_->stop_mu);
  impl_->stopped = true;
  impl_->stopped_cv.notify_all();
}

size_t Server::shutdown(std::chrono::milliseconds grace) {
  impl_->parts.in_flight.set_stopping();
  for (size_t i = 0; i < impl_->lanes.size(); ++i) {
    asio::post(impl_->lanes[i]->context(), [impl = impl_.get(), i] {
      impl->lanes[i]->assert_held();
      if (i < impl->acceptors.size()) {
        boost::system::error_code ignored;
        impl->acceptors[i]->close(ignored);
      }
      impl->lanes[i]->sweeper().stop_all();
    });
  }
  const size_t running =
      impl_->parts.in_flight.wait_idle(grace) ? 0 : impl_->parts.in_flight.count();
  impl_->abandoned = running > 0;
  stop();
  return running;
}

}  // namespace velt::net
