// One client connection of the server: reads requests one after another
// (keep-alive, pipelining), answers them on the thread holding its lane's
// loop (a component call too, while the worker pool has a free place; see
// lane.h) or hands them to a worker pool, enforcing the size and time limits
// on the way. While a request waits in a pool's queue the connection watches
// its client: one that has gone takes its request out of the queue. Every
// entry into it asserts that its thread holds the loop. Private to the
// server.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "net/deadline_sweeper.h"
#include "net/lane.h"
#include "net/request_parser.h"
#include "net/router.h"
#include "net/server.h"
#include "net/server_meters.h"
#include "net/shared_limits.h"
#include "net/worker_pool.h"

namespace velt::net::detail {

// What every connection of one server shares; outlives all connections.
struct ServerParts {
  std::shared_ptr<const Router> router;
  ServerOptions options;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<WorkerPool> outside_workers;
  std::unique_ptr<WorkerPool> reserved_workers;
  std::array<WorkerPool*, 3> pools() const {
    return {workers.get(), outside_workers.get(), reserved_workers.get()};
  }
  std::unique_ptr<BodyBudget> bodies;
  std::unique_ptr<ClientCounts> clients;
  std::unique_ptr<ConnectionSlots> slots;
  std::unique_ptr<ServerMeters> meters;  // null: nothing recorded
  // Counters every connection updates; safe from any thread.
  mutable InFlight in_flight;
  mutable ThrottledLine queue_full_line;
};

class Connection : public TimeLimited,
                   private BodyCharge,
                   public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const ServerParts& parts);
  ~Connection() override;
  // Starts reading on the lane's loop; the lane's sweeper enforces the
  // connection's time limits.
  void start(Lane& lane);
  void deadline_passed() override;
  void server_stopping() override;

 private:
  void wait_for_request(std::chrono::milliseconds wait);
  // Waits until the client's next bytes are there, then reads them.
  void await_request_bytes();
  void read_request_bytes();
  // The one wait for the socket to be readable, shared by the watch of a
  // waiting request's client and the wait for the next request: a wait
  // still pending when the answer goes out serves for the next request, so
  // that the socket is not armed anew for every request.
  void await_readable();
  void on_readable(boost::beast::error_code ec);
  void read_header();
  void on_header(boost::beast::error_code ec);
  void read_body();
  void on_body(boost::beast::error_code ec);
  void dispatch();
  // A blocking request: answered on this thread now, after the loop's
  // turn, or by the pool (see lane.h).
  void start_call(Request request, Match match);
  // Answers a blocking request on this thread, in the place `call` holds.
  void serve_here(Lane::BlockingCall& call, Request request, Match match);
  // Hands the request to a pool; answers 503 at once when its queue (or the
  // client's share of it) is full.
  void hand_to(WorkerPool& pool, Request request, Match match);
  // While the request waits: notices a client that closes its connection
  // (and keeps what it sends ahead for later).
  void watch_client();
  void on_client_readable(boost::beast::error_code ec);
  void stop_watching();
  // The client has gone: a request still queued is withdrawn and dropped.
  void client_gone();
  // Ends a request that was never served: its client has gone.
  void drop_request();
  void finish_request();
  void send(Response response);
  // Writes what send prepared: at once as far as the socket takes it, the
  // rest as the client reads.
  void write_answer();
  void on_sent(boost::beast::error_code ec);
  // Answers a request that cannot be served (bad syntax, over a limit) and
  // closes the connection.
  void refuse(int status);
  void refuse(int status, std::string body, std::string content_type);
  // 503: the bodies held by all connections would pass their limit.
  void refuse_busy();
  // Counts body bytes of this request, as they arrive, against the server's
  // budget and the client's share of it.
  bool charge(size_t bytes) override;
  // The request's body bytes go back to the budget, and the share they were
  // charged to is let go.
  void give_back_body();
  // Once the request's header is in: who the request is for.
  void name_request_client();
  // The address the current request is counted under: the peer's, or for a
  // trusted proxy the client its header names.
  const std::string& request_client() const {
    return peer_is_proxy_ ? forwarded_client_ : peer_ip_;
  }
  bool handle_read_error(boost::beast::error_code ec);
  void linger_then_close();
  void drain();
  void close();

  boost::asio::ip::tcp::socket socket_;
  const ServerParts& parts_;
  Lane* lane_ = nullptr;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  // The answer being written: its header block (the buffer is kept from
  // one answer to the next) and its body.
  std::string head_;
  std::string body_;
  boost::asio::ip::address peer_;
  std::string peer_ip_;
  // The peer is a trusted proxy: its connection is no client's, and each
  // request names its own client.
  bool peer_is_proxy_ = false;
  std::string forwarded_client_;   // the current request's, behind a proxy
  ClientShare* client_ = nullptr;  // the peer address's share, while counted
  // The share the current request's body is charged to, from its first
  // byte until the request ends.
  ClientShare* charged_to_ = nullptr;
  RequestMeter meter_;
  int version_ = 11;
  bool keep_alive_ = false;
  bool head_request_ = false;
  bool linger_ = false;       // refused: drain what the client still sends, then close
  bool in_request_ = false;   // from dispatch until its answer is sent
  size_t body_taken_ = 0;     // of the server's body budget, for this request
  bool over_budget_ = false;  // body bytes arrived past the budget
  // The queue the request waits in, until its answer is sent.
  WorkerPool* waiting_in_ = nullptr;
  WorkerPool::Ticket ticket_;
  bool wait_pending_ = false;      // a wait for readability is under way
  bool watching_ = false;          // its wake-up is for the watch of the client
  bool awaiting_request_ = false;  // its wake-up is for the next request
  // Set on the connection's thread, read by the pool thread the request
  // waits for.
  std::atomic<bool> client_gone_{false};
  size_t drained_ = 0;
  std::unique_ptr<char[]> drain_buffer_;
};

}  // namespace velt::net::detail
