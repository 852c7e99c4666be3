#include <winsock2.h>

#include "platform/listen_socket.h"

namespace velt::platform {

namespace {
using ExclusiveAddressUse =
    boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
}  // namespace

bool can_share_port() {
  return false;
}

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool /*share*/,
                      boost::system::error_code& ec) {
  // Here SO_REUSEADDR would let any other socket bind the same port and
  // take connections away, so the port is held for exclusive use instead.
  acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace velt::platform
