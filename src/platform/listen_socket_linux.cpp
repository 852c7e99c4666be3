#include <sys/socket.h>

#include "platform/listen_socket.h"

namespace velt::platform {

namespace {
using ReusePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
}  // namespace

bool can_share_port() {
  return true;
}

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool share,
                      boost::system::error_code& ec) {
  // Here a port in use by a listener is never handed to another socket unless
  // both ask to share it; reusing the address only passes over old
  // connections that are closing.
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec && share) acceptor.set_option(ReusePort(true), ec);
}

}  // namespace velt::platform
