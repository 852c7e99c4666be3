// Options of listening sockets, whose meaning differs between systems.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace velt::platform {

// Whether several listening sockets of this process can share one port, the
// system spreading new connections over them.
bool can_share_port();

// Sets the options of a listening socket, opened and not yet bound: a
// restarted server binds its port again while connections of the old one
// linger, and no other socket takes the port over while it is bound here.
// `share` (only where can_share_port()) lets the other listeners of the
// process join the port.
void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool share,
                      boost::system::error_code& ec);

}  // namespace velt::platform
