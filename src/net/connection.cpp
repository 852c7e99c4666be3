#include "net/connection.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "net/response_head.h"
#include "net/serve_request.h"
#include "net/trusted_proxies.h"
#include "platform/ascii.h"

namespace velt::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After refusing a request the unread rest is drained for a while before
// closing, so that the client reads the answer instead of a reset.
constexpr size_t kMaxDrainBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kMaxDrainTime{2000};
constexpr size_t kReadChunk = 4096;
// What a client may send ahead (pipelined requests) while its request waits
// in a pool's queue and is kept for later; past it the connection stops
// watching for the client's close.
constexpr size_t kMaxSentAhead = 64 * 1024;

bool is_http_parse_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

bool status_allows_body(int status) {
  return !(status < 200 || status == 204 || status == 304);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the message's length can be told the way HTTP/1.1 says: a
// transfer coding list must end in "chunked" (applied once), or the body's
// end is unknown and whatever follows could be read as another request; an
// HTTP/1.1 request names exactly one Host, and no request names two.
bool framing_is_sound(const RequestParser::value_type& request) {
  const size_t hosts = request.count(bhttp::field::host);
  if (hosts > 1 || (request.version() >= 11 && hosts == 0)) return false;
  std::string_view last;
  size_t chunked = 0;
  bool any = false;
  for (auto [it, end] = request.equal_range(bhttp::field::transfer_encoding); it != end; ++it) {
    std::string_view rest = it->value();
    for (;;) {
      const size_t comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      coding = trim_blanks(coding.substr(0, coding.find(';')));
      if (!coding.empty()) {
        any = true;
        last = coding;
        if (ascii::equal_fold(coding, "chunked")) ++chunked;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (request.count(bhttp::field::transfer_encoding) == 0) return true;
  return any && chunked == 1 && ascii::equal_fold(last, "chunked");
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, const ServerParts& parts)
    : socket_(std::move(socket)), parts_(parts), meter_(parts.meters.get()) {}

Connection::~Connection() {
  give_back_body();
  if (client_ != nullptr) parts_.clients->leave(peer_ip_);
  if (in_request_) parts_.in_flight.end();
  parts_.slots->give_back();
}

void Connection::deadline_passed() {
  lane_->assert_held();
  close();
}

void Connection::server_stopping() {
  lane_->assert_held();
  // A request being answered finishes; its connection closes after it.
  if (!in_request_) close();
}

void Connection::start(Lane& lane) {
  lane_ = &lane;
  lane.assert_held();
  lane.sweeper().watch(weak_from_this());
  beast::error_code ec;
  auto endpoint = socket_.remote_endpoint(ec);
  if (!ec) {
    peer_ = unmapped(endpoint.address());
    peer_ip_ = peer_.to_string();
    peer_is_proxy_ = parts_.options.trusted_proxies.contains(peer_);
  }
  // One client may not hold every descriptor of the process: past its share
  // a new connection is closed before anything is read from it. A trusted
  // proxy's connections are shared by its clients, whose own connections
  // end at the proxy: they are bounded by the server's connection limit
  // alone.
  if (!peer_is_proxy_) {
    client_ = parts_.clients->enter(peer_ip_);
    if (client_ == nullptr) {
      if (parts_.meters) parts_.meters->connection_refused();
      return close();
    }
  }
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Answers are first written without waiting (see send).
  socket_.non_blocking(true, ec);
  // A new connection gets the request time, not the keep-alive wait: a
  // client that connects and sends nothing is dropped as soon as a slow one.
  wait_for_request(parts_.options.read_timeout);
}

void Connection::wait_for_request(std::chrono::milliseconds wait) {
  if (parts_.in_flight.stopping()) return close();
  if (buffer_.size() > 0) {  // a pipelined request is already here
    read_header();
    return;
  }
  set_deadline(wait);
  await_request_bytes();
}

// The next request is seldom here yet when the answer has just gone out: a
// read tried first (as an asynchronous read does) would only say so, one
// wasted system call per request.
void Connection::await_request_bytes() {
  awaiting_request_ = true;
  await_readable();
}

void Connection::await_readable() {
  if (wait_pending_) return;  // the wait under way serves
  wait_pending_ = true;
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](beast::error_code ec) {
                       self->lane_->assert_held();
                       self->on_readable(ec);
                     });
}

void Connection::on_readable(beast::error_code ec) {
  wait_pending_ = false;
  if (watching_) {
    watching_ = false;
    return on_client_readable(ec);
  }
  if (awaiting_request_) {
    awaiting_request_ = false;
    if (ec) return close();
    return read_request_bytes();
  }
  // Neither: the answer went out while it was under way, and the bytes that
  // woke it (if any) stay in the socket for the next wait.
}

void Connection::read_request_bytes() {
  beast::error_code ec;
  const size_t bytes = socket_.read_some(buffer_.prepare(kReadChunk), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    return await_request_bytes();  // woken for nothing: the deadline stands
  }
  if (ec) return close();  // the end of the stream included
  buffer_.commit(bytes);
  read_header();
}

void Connection::read_header() {
  parser_.emplace();
  prepare_parser(*parser_, parts_.options, *this);
  over_budget_ = false;
  // The whole request, body included, from here: a body that trickles in
  // is cut when it is up.
  set_deadline(parts_.options.read_timeout);
  // A header already in the buffer (the usual case: it came in one read) is
  // parsed here and now; handing it to the asynchronous read would cost a
  // trip through the event loop and another poll of the sockets.
  if (buffer_.size() > 0) {
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec != bhttp::error::need_more) return on_header(ec);
  }
  bhttp::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
}

bool Connection::handle_read_error(beast::error_code ec) {
  if (!ec) return false;
  if (over_budget_) {
    refuse_busy();
  } else if (ec == bhttp::error::header_limit) {
    refuse(431);
  } else if (ec == bhttp::error::body_limit) {
    refuse(413);
  } else if (is_http_parse_error(ec)) {
    refuse(400);
  } else {
    close();  // timeout, reset, or the client left mid-request
  }
  return true;
}

void Connection::on_header(beast::error_code ec) {
  lane_->assert_held();
  if (handle_read_error(ec)) return;
  // Before a byte of the body is charged (the parser stops at the header's
  // end), so that the body counts against its own client's share.
  name_request_client();
  const auto& request = parser_->get();
  const auto& options = parts_.options;
  const size_t request_line = request.method_string().size() + request.target().size() + 11;
  size_t header_bytes = 0;
  for (const auto& field : request)
    header_bytes += field.name_string().size() + field.value().size() + 4;
  if (request_line > options.max_request_line || header_bytes > options.max_header_bytes) {
    return refuse(431);
  }
  if (!framing_is_sound(request)) return refuse(400);
  // A declared length is only charged as its bytes arrive; one that could
  // never be held is refused before a byte of it is read (and before a
  // client that waits for "100 Continue" is told to send it).
  if (const auto length = parser_->content_length(); length && *length > 0) {
    if (!parts_.bodies->could_hold(static_cast<size_t>(*length))) return refuse_busy();
  }
  if (parser_->is_done()) return dispatch();
  if (request.version() == 11 && ascii::equal_fold(request[bhttp::field::expect], "100-continue")) {
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->lane_->assert_held();
                        if (ec) return self->close();
                        self->read_body();
                      });
    return;
  }
  read_body();
}

void Connection::name_request_client() {
  if (!peer_is_proxy_) return;
  // Seldom more than one field; the values stay in the parser's header.
  std::vector<std::string_view> forwarded_for;
  for (auto [it, end] = parser_->get().equal_range("X-Forwarded-For"); it != end; ++it) {
    forwarded_for.emplace_back(it->value().data(), it->value().size());
  }
  forwarded_client_ = parts_.options.trusted_proxies.client_of(peer_, forwarded_for);
}

void Connection::read_body() {
  bhttp::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); });
}

void Connection::on_body(beast::error_code ec) {
  lane_->assert_held();
  if (handle_read_error(ec)) return;
  dispatch();
}

void Connection::dispatch() {
  Request request{release_message(*parser_), request_client()};
  const Message& message = request.message;
  version_ = static_cast<int>(message.version());
  keep_alive_ = message.keep_alive();
  head_request_ = message.method() == bhttp::verb::head;
  parser_.reset();
  clear_deadline();  // the handler's time is not the client's
  in_request_ = true;
  parts_.in_flight.begin();

  Match match = parts_.router->match(message);
  meter_.begin(match, method_of(message));
  switch (match.runs()) {
    case Runs::kOnNetworkThread:
      return send(serve_request(*parts_.router, std::move(request), std::move(match)));
    case Runs::kOnWorkers:
      return start_call(std::move(request), std::move(match));
    case Runs::kOnOutsideWorkers:
      return hand_to(*parts_.outside_workers, std::move(request), std::move(match));
    case Runs::kOnReservedWorkers:
      return hand_to(*parts_.reserved_workers, std::move(request), std::move(match));
  }
}

void Connection::start_call(Request request, Match match) {
  Lane::BlockingCall call;
  switch (lane_->try_begin(call)) {
    case Lane::CallStart::kHere:
      return serve_here(call, std::move(request), std::move(match));
    case Lane::CallStart::kAfterTurn:
      return lane_->after_turn([self = shared_from_this(), request = std::move(request),
                                match = std::move(match)]() mutable {
        self->start_call(std::move(request), std::move(match));
      });
    case Lane::CallStart::kInPool:
      return hand_to(*parts_.workers, std::move(request), std::move(match));
  }
}

void Connection::serve_here(Lane::BlockingCall& call, Request request, Match match) {
  Response response = serve_request(*parts_.router, std::move(request), std::move(match));
  if (lane_->end(call)) return send(std::move(response));
  // Another thread serves the loop now: the answer goes out from there. A
  // post, never a dispatch: this thread is still inside the loop's run, and
  // a dispatch would run the handler here, beside the loop's holder.
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), response = std::move(response)]() mutable {
               self->send(std::move(response));
             });
}

void Connection::hand_to(WorkerPool& pool, Request request, Match match) {
  // The handler may block for seconds; its answer comes back to this
  // connection's own network thread.
  auto task = [self = shared_from_this(), request = std::move(request),
               match = std::move(match)]() mutable {
    auto executor = self->socket_.get_executor();
    // Its client left before a thread was free, too late to withdraw it.
    if (self->client_gone_.load()) {
      asio::post(executor, [self = std::move(self)] { self->drop_request(); });
      return;
    }
    Response response = serve_request(*self->parts_.router, std::move(request), std::move(match));
    asio::post(executor, [self = std::move(self), response = std::move(response)]() mutable {
      self->send(std::move(response));
    });
  };
  ticket_ = pool.try_post(std::move(task), request_client());
  if (ticket_) {
    waiting_in_ = &pool;
    return watch_client();
  }
  if (parts_.meters) parts_.meters->refused_by(pool);
  const Refusals& refusals = parts_.options.refusals;
  if (const auto refused = parts_.queue_full_line.count_and_due(std::chrono::steady_clock::now())) {
    if (refusals.queue_full_noticed) refusals.queue_full_noticed(refused);
  }
  Response response;
  response.status = 503;
  response.body = refusals.queue_full.body;
  response.headers.emplace_back("Content-Type", refusals.queue_full.content_type);
  response.headers.emplace_back("Retry-After", "1");
  send(std::move(response));
}

void Connection::watch_client() {
  watching_ = true;
  await_readable();
}

void Connection::on_client_readable(beast::error_code ec) {
  if (ec == asio::error::operation_aborted) return;  // closed by the server
  if (ec) return client_gone();                      // reset
  // What came is read without waiting: requests sent ahead are kept in the
  // buffer for later, up to a bound.
  if (buffer_.size() >= kMaxSentAhead) return;
  const size_t room = std::min(kReadChunk, kMaxSentAhead - buffer_.size());
  const size_t bytes = socket_.read_some(buffer_.prepare(room), ec);
  if (!ec) {
    buffer_.commit(bytes);
    return watch_client();
  }
  if (ec == asio::error::would_block || ec == asio::error::try_again) return watch_client();
  // The end of its stream or a reset: the client sends nothing more and
  // waits for nothing (a client that only shut down its sending side loses
  // its answer, as behind a proxy that drops such requests too).
  client_gone();
}

void Connection::stop_watching() {
  // The wait itself stays under way: it serves for the next request.
  watching_ = false;
}

void Connection::client_gone() {
  client_gone_.store(true);
  WorkerPool* pool = std::exchange(waiting_in_, nullptr);
  if (pool == nullptr) return;
  WorkerPool::Task withdrawn = pool->withdraw(ticket_);
  // Already started: its answer finds the connection closed.
  if (!withdrawn) return;
  withdrawn = nullptr;  // its copy of the request goes now
  drop_request();
}

void Connection::drop_request() {
  lane_->assert_held();
  waiting_in_ = nullptr;
  give_back_body();
  finish_request();
  close();
}

void Connection::finish_request() {
  if (!in_request_) return;
  in_request_ = false;
  parts_.in_flight.end();
}

bool Connection::charge(size_t bytes) {
  if (charged_to_ == nullptr) {
    charged_to_ = peer_is_proxy_ ? &parts_.clients->hold(forwarded_client_) : client_;
  }
  if (!parts_.bodies->take(*charged_to_, bytes)) {
    over_budget_ = true;
    return false;
  }
  body_taken_ += bytes;
  return true;
}

void Connection::give_back_body() {
  if (charged_to_ == nullptr) return;
  if (body_taken_ > 0) parts_.bodies->give_back(*charged_to_, body_taken_);
  body_taken_ = 0;
  // Requests follow one another on a connection: the share held is still
  // the one of the request whose body this was.
  if (peer_is_proxy_) parts_.clients->release(forwarded_client_);
  charged_to_ = nullptr;
}

void Connection::send(Response response) {
  lane_->assert_held();
  stop_watching();
  waiting_in_ = nullptr;
  // The request's body is gone by now (the handler's frame has ended).
  give_back_body();
  Head head;
  head.version = version_;
  head.status = response.status >= 100 && response.status <= 999 ? response.status : 500;
  meter_.answered(head.status);
  const std::string* asked = connection_field(response.headers);
  const bool handler_wants_close = asked != nullptr && ascii::equal_fold(*asked, "close");
  keep_alive_ = keep_alive_ && !handler_wants_close && !parts_.in_flight.stopping();
  if (!keep_alive_) {
    head.connection = "close";
  } else if (asked != nullptr) {
    head.connection = *asked;
  } else if (version_ == 10) {
    head.connection = "keep-alive";
  }
  body_.clear();
  if (status_allows_body(head.status)) {
    head.content_length = response.body.size();
    if (!head_request_) body_ = std::move(response.body);
  }
  write_head(head_, head, response.headers);
  set_deadline(parts_.options.read_timeout);  // a client that stops reading
  write_answer();
}

void Connection::write_answer() {
  // Most answers fit the socket's buffer: written at once, without a trip
  // through the event loop (the socket does not block).
  std::array<asio::const_buffer, 2> rest{asio::buffer(head_), asio::buffer(body_)};
  beast::error_code ec;
  size_t written = asio::write(socket_, rest, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    // What does not fit is written as the client reads, from where this
    // left off.
    for (asio::const_buffer& part : rest) {
      const size_t done = std::min(written, part.size());
      part += done;
      written -= done;
    }
    asio::async_write(socket_, rest, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->on_sent(ec);
    });
    return;
  }
  if (!ec && buffer_.size() > 0) {
    // A pipelined request waits: it is served from the event loop, so that a
    // client sending many at once does not deepen this stack.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->on_sent({}); });
    return;
  }
  on_sent(ec);
}

void Connection::on_sent(beast::error_code ec) {
  lane_->assert_held();
  finish_request();
  if (ec) return close();
  if (linger_) return linger_then_close();
  if (!keep_alive_ || parts_.in_flight.stopping()) {
    beast::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    return close();
  }
  wait_for_request(parts_.options.idle_timeout);
}

void Connection::refuse(int status) {
  std::string body = std::to_string(status) + ' ';
  body += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  refuse(status, std::move(body), "text/plain; charset=utf-8");
}

void Connection::refuse_busy() {
  const Refusals::Answer& busy = parts_.options.refusals.busy;
  refuse(503, busy.body, busy.content_type);
}

void Connection::refuse(int status, std::string body, std::string content_type) {
  std::string_view method;
  if (parser_ && parser_->is_header_done()) {
    const auto text = parser_->get().method_string();
    method = {text.data(), text.size()};
  }
  meter_.refused(method);
  parser_.reset();
  version_ = 11;
  keep_alive_ = false;
  head_request_ = false;
  linger_ = true;
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", std::move(content_type));
  if (status == 503) response.headers.emplace_back("Retry-After", "1");
  send(std::move(response));
}

void Connection::linger_then_close() {
  beast::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  drain_buffer_ = std::make_unique<char[]>(kReadChunk);
  set_deadline(std::min(parts_.options.read_timeout, kMaxDrainTime));
  buffer_.clear();
  drain();
}

void Connection::drain() {
  socket_.async_read_some(asio::buffer(drain_buffer_.get(), kReadChunk),
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->lane_->assert_held();
                            self->drained_ += bytes;
                            if (ec || self->drained_ > kMaxDrainBytes) return self->close();
                            self->drain();
                          });
}

void Connection::close() {
  beast::error_code ignored;
  socket_.close(ignored);
}

}  // namespace velt::net::detail
