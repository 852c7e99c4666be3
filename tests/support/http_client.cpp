/*
 * Implements HTTP for tests over plain sockets. RawConnection drives one socket on its own
 * io_context, runs each connect, write or read for at most its wait, and closes the socket when
 * the wait runs out. HttpClient writes HTTP/1.1 requests by hand and keeps one RawConnection
 * across calls until the server answers with Connection: close or a call fails. Beast parses
 * responses, and any bytes it has read past one response stay in the buffer for the next read.
 * Header names are compared ignoring ASCII case.
 */
#include "support/http_client.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/ascii.h"

namespace velt::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Returns the first field that matches; later duplicates are not seen.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (ascii::equal_fold(field, name)) return value;
  }
  return std::nullopt;
}

size_t HttpResponse::header_count(std::string_view name) const {
  size_t count = 0;
  for (const auto& [field, value] : headers) count += ascii::equal_fold(field, name) ? 1 : 0;
  return count;
}

struct RawConnection::Impl {
  asio::io_context context;
  tcp::socket socket{context};
  beast::flat_buffer buffer;
  std::chrono::milliseconds wait;

  // Runs the started operation until it completes or the wait runs out; on
  // running out the socket is closed so the operation ends with an error.
  bool finish(const bool& done) {
    // restart is needed because run_for leaves the context stopped after the previous operation.
    context.restart();
    context.run_for(wait);
    if (done) return true;
    boost::system::error_code ignored;
    // Closing the socket makes the pending operation complete with an error, and run() then drains
    // it, so the handler has finished with the caller's locals before this returns.
    socket.close(ignored);
    context.restart();
    context.run();
    return false;
  }
};

RawConnection::RawConnection(unsigned short port, std::chrono::milliseconds wait,
                             const std::string& source)
    : impl_(std::make_unique<Impl>()) {
  impl_->wait = wait;
  // Binding to the source address with port 0 before connecting makes the connection come from
  // that address.
  if (!source.empty()) {
    impl_->socket.open(tcp::v4());
    impl_->socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  }
  // Bounded too: a listener whose backlog is full leaves a connect waiting
  // for minutes while the system retries.
  bool done = false;
  boost::system::error_code result;
  impl_->socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                              [&](boost::system::error_code ec) {
                                result = ec;
                                done = true;
                              });
  if (!impl_->finish(done)) {
    throw std::runtime_error("no connection to 127.0.0.1:" + std::to_string(port) + " within " +
                             std::to_string(wait.count()) + " ms");
  }
  // The connect finished in time but failed, for example because it was refused; this throws a
  // different error from the timeout above.
  if (result) throw boost::system::system_error(result, "connect to 127.0.0.1");
  // no_delay sends small requests at once instead of holding them back to batch with later writes.
  impl_->socket.set_option(tcp::no_delay(true));
}

RawConnection::~RawConnection() = default;

bool RawConnection::send(std::string_view bytes) {
  bool done = false;
  boost::system::error_code result;
  asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()),
                    [&](boost::system::error_code ec, size_t) {
                      result = ec;
                      done = true;
                    });
  // False both when the wait ran out and when the write failed.
  return impl_->finish(done) && !result;
}

std::optional<HttpResponse> RawConnection::read_response() {
  bhttp::response_parser<bhttp::string_body> parser;
  // Headers are limited to 1 MiB and bodies to 256 MiB.
  parser.header_limit(1024 * 1024);
  parser.body_limit(256 * 1024 * 1024);
  bool done = false;
  boost::system::error_code result;
  bhttp::async_read(impl_->socket, impl_->buffer, parser,
                    [&](boost::system::error_code ec, size_t) {
                      result = ec;
                      done = true;
                    });
  if (!impl_->finish(done) || result) return std::nullopt;
  auto message = parser.release();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  return response;
}

std::string RawConnection::read_until_closed(bool* closed) {
  // Bytes already read past an earlier response come first.
  std::string received(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
  impl_->buffer.clear();
  std::array<char, 4096> chunk;
  bool finished = false;
  bool peer_closed = false;
  std::function<void()> read_more = [&] {
    impl_->socket.async_read_some(
        asio::buffer(chunk), [&](boost::system::error_code ec, size_t bytes) {
          received.append(chunk.data(), bytes);
          // Each chunk is appended even when an error arrives, and reading goes on until the first
          // error.
          if (!ec) return read_more();
          // operation_aborted and bad_descriptor come from finish closing the socket when the wait
          // runs out; any other error, such as end of file, means the peer closed.
          peer_closed = ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor;
          finished = true;
        });
  };
  read_more();
  impl_->finish(finished);
  if (closed != nullptr) *closed = finished && peer_closed;
  return received;
}

HttpClient::HttpClient(unsigned short port, std::chrono::milliseconds wait, std::string source)
    : port_(port), wait_(wait), source_(std::move(source)) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::request(std::string_view method, std::string_view target,
                                 const Headers& headers, std::string_view body) {
  std::string message;
  message.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& [name, value] : headers)
    message.append(name).append(": ").append(value).append("\r\n");
  // POST and PUT always carry Content-Length, which is 0 when the body is empty.
  if (!body.empty() || method == "POST" || method == "PUT") {
    message.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  message.append("\r\n").append(body);
  // The connection is opened on the first call or after one was dropped; connections_opened_
  // counts these openings.
  if (!connection_) {
    connection_ = std::make_unique<RawConnection>(port_, wait_, source_);
    ++connections_opened_;
  }
  std::optional<HttpResponse> response;
  if (connection_->send(message)) response = connection_->read_response();
  if (!response) {
    // The failed connection is dropped before throwing, so the next call opens a new one.
    connection_.reset();
    throw std::runtime_error("no answer to " + std::string(method) + " " + std::string(target));
  }
  const auto connection = response->header("Connection");
  // When the server says close, the next call opens a new connection.
  if (connection && ascii::equal_fold(*connection, "close")) connection_.reset();
  return *response;
}

std::string send_raw(unsigned short port, std::string_view bytes, std::chrono::milliseconds wait) {
  RawConnection connection(port, wait);
  connection.send(bytes);
  // read_until_closed returns whatever the server sent before it closed or the wait ran out.
  return connection.read_until_closed();
}

}  // namespace velt::testing
