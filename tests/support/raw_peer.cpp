#include "support/raw_peer.h"

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velt::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct RawPeer::Impl {
  explicit Impl(std::string r) : reply(std::move(r)), acceptor(io) {}

  // One client: its first bytes are noted, then the reply goes out once the
  // request's head is in, and whatever the client still sends is read until
  // it closes, so that closing never cuts the reply short.
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(Impl* p, tcp::socket s) : peer(p), socket(std::move(s)) {}

    void read() {
      socket.async_read_some(asio::buffer(chunk),
                             [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                               self->on_read(ec, n);
                             });
    }

    void on_read(boost::system::error_code ec, size_t n) {
      if (ec) return;
      if (head.empty() && n > 0) {
        if (static_cast<unsigned char>(chunk[0]) == 0x16) ++peer->tls_hellos;
        if (std::string_view(chunk.data(), n).find(" HTTP/1.") != std::string_view::npos) {
          ++peer->http_requests;
        }
      }
      if (peer->reply.empty()) return;  // closed on the spot
      if (!replied) {
        head.append(chunk.data(), n);
        if (head.find("\r\n\r\n") != std::string::npos) {
          replied = true;
          write();
        }
      }
      read();
    }

    void write() {
      {
        std::lock_guard<std::mutex> lock(peer->mu);
        ++peer->writing;
      }
      asio::async_write(socket, asio::buffer(peer->reply),
                        [self = shared_from_this()](boost::system::error_code, size_t sent) {
                          boost::system::error_code ignored;
                          self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                          std::lock_guard<std::mutex> lock(self->peer->mu);
                          self->peer->sent += sent;
                          --self->peer->writing;
                          self->peer->cv.notify_all();
                        });
    }

    Impl* peer;
    tcp::socket socket;
    std::array<char, 4096> chunk{};
    std::string head;
    bool replied = false;
  };

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Conn>(this, std::move(socket))->read();
      accept();
    });
  }

  const std::string reply;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread runner;
  std::atomic<size_t> tls_hellos{0};
  std::atomic<size_t> http_requests{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t writing = 0;  // replies begun and not yet done
  std::uint64_t sent = 0;
};

RawPeer::RawPeer(std::string reply) : impl_(std::make_unique<Impl>(std::move(reply))) {
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  impl_->accept();
  impl_->runner = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Handlers still pending are destroyed with the io_context, never run, and
// take their connections with them.
RawPeer::~RawPeer() {
  impl_->io.stop();
  impl_->runner.join();
}

std::string RawPeer::host() const {
  return "127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}
std::string RawPeer::base_url() const {
  return "http://" + host();
}
size_t RawPeer::tls_hellos() const {
  return impl_->tls_hellos;
}
size_t RawPeer::http_requests() const {
  return impl_->http_requests;
}
std::uint64_t RawPeer::reply_bytes_sent() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent;
}
bool RawPeer::wait_for_replies(std::chrono::seconds bound) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, bound, [&] { return impl_->writing == 0; });
}

}  // namespace velt::testing
