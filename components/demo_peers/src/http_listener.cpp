/*
 * Serves HTTP/1.1 on the loopback address. The listener's Impl accepts sockets in a loop and gives
 * each one a Connection, which reads one whole request, passes it to the shared PeerHandler,
 * writes the answer and reads again while keep-alive holds. Every asynchronous step captures a
 * shared pointer to its own object, so an Impl or Connection stays alive while one of its
 * operations is pending. The HttpListener destructor closes the acceptor, and the accept loop then
 * ends on operation_aborted. Header lookups on PeerRequest compare names with same_letters.
 */
#include "http_listener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace demo_peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The timer is reset before every read and every write, so it limits each operation and not the
// life of the connection; a read that times out closes without an answer.
constexpr std::chrono::seconds kIdleLimit{60};
// A body above 4,194,304 bytes makes the read fail with a parser error, and on_read answers that
// with a 400.
constexpr size_t kBodyLimit = 4 * 1024 * 1024;

// Folds only ASCII A–Z, so "Content-Type" matches "content-type" while other bytes must match
// exactly; names of different lengths never match.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::string name, std::shared_ptr<PeerHandler> handler)
      : stream_(std::move(socket)), name_(std::move(name)), handler_(std::move(handler)) {}

  // A request_parser handles a single message, so each request needs a fresh one; buffer_ keeps
  // any bytes read past the previous message, so pipelined data is not lost.
  void Read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleLimit);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, size_t) { self->on_read(error); });
  }

 private:
  // These are the normal ways for a peer to hang up or go idle, so the connection closes without
  // an answer.
  void on_read(beast::error_code error) {
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::connection_reset || error == asio::error::eof) {
      return close();
    }
    if (error) {
      // A request that cannot be read (too large, malformed) gets one answer
      // and the connection ends.
      response_ = {};
      response_.version(11);
      response_.result(http::status::bad_request);
      response_.set(http::field::content_type, "text/plain; charset=utf-8");
      response_.body() = "Solicitud HTTP no valida: " + error.message();
      response_.keep_alive(false);
      response_.prepare_payload();
      // keep_alive(false) makes write close the connection once the 400 has been sent.
      return write();
    }
    const auto& message = parser_->get();
    PeerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    PeerResponse answer;
    // An exception from the handler becomes a 500 that carries its message, so one failing request
    // does not stop the listener.
    try {
      answer = (*handler_)(request);
    } catch (const std::exception& failure) {
      answer = PeerResponse{500, "text/plain; charset=utf-8",
                            std::string("Error interno: ") + failure.what()};
    }
    // One access line per answered request, prefixed by the listener's name and carrying the final
    // status.
    std::cout << name_ << ' ' << request.method << ' ' << request.target << ' ' << answer.status
              << std::endl;
    response_ = {};
    // The answer uses the request's HTTP version, and the connection stays open only when the
    // request asked for that.
    response_.version(message.version());
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::server, "velt-demo-peers");
    response_.set(http::field::content_type, answer.content_type);
    response_.body() = std::move(answer.body);
    response_.keep_alive(message.keep_alive());
    // prepare_payload sets Content-Length from the body, which lets the client find where the
    // answer ends on a connection that stays open.
    response_.prepare_payload();
    write();
  }

  // response_ is a member because async_write needs the message to stay alive until the write
  // completes; after a successful write on a keep-alive connection, the next Read starts.
  void write() {
    stream_.expires_after(kIdleLimit);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code error, size_t) {
                        if (error || !self->response_.keep_alive()) return self->close();
                        self->Read();
                      });
  }

  // Shuts down only the sending side. The socket itself closes when no pending handler holds the
  // Connection and it is destroyed.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::string name_;
  std::shared_ptr<PeerHandler> handler_;
};

}  // namespace

// Returns the value of the first matching header. An absent header and an empty one both give an
// empty string; has_header tells the two apart.
std::string PeerRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_letters(key, name)) return value;
  }
  return {};
}

bool PeerRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_letters(key, name)) return true;
  }
  return false;
}

// Held by shared pointer so that the pending accept handler keeps it alive even after the
// HttpListener is gone.
struct HttpListener::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& context, unsigned short port, std::string name, PeerHandler handler)
      : acceptor(context),
        name(std::move(name)),
        handler(std::make_shared<PeerHandler>(std::move(handler))) {
    // Binds only 127.0.0.1. With port 0 the system picks the port, which port() reads back.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    beast::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // reuse_address lets a restarted peer bind a port that still has connections in TIME_WAIT.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Any failing step, from open to listen, throws, so the HttpListener is never constructed
    // without a listening socket.
    if (error) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               error.message());
    }
  }

  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
      // The acceptor was closed, so the loop stops without re-arming. Any other error only drops
      // that socket, and accepting goes on.
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        std::make_shared<Connection>(std::move(socket), self->name, self->handler)->Read();
      }
      self->accept();
    });
  }

  tcp::acceptor acceptor;
  std::string name;
  std::shared_ptr<PeerHandler> handler;
};

HttpListener::HttpListener(asio::io_context& context, unsigned short port, std::string name,
                           PeerHandler handler)
    : impl_(std::make_shared<Impl>(context, port, std::move(name), std::move(handler))) {}

// Closing cancels the pending accept; Connections already open keep running until they end.
HttpListener::~HttpListener() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

unsigned short HttpListener::port() const {
  return impl_->acceptor.local_endpoint().port();
}

// Nothing is accepted until this runs; the io_context must also be running.
void HttpListener::start() {
  impl_->accept();
}

}  // namespace demo_peers
