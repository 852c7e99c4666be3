// The socket option that lets every network thread own a listening socket
// on the same port, so that the kernel spreads new connections over them.
#pragma once

#include <boost/asio/socket_base.hpp>

namespace velt::http::detail {

#ifdef SO_REUSEPORT
constexpr bool kHaveReusePort = true;
using ReusePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
#else
constexpr bool kHaveReusePort = false;
using ReusePort = boost::asio::socket_base::reuse_address;  // placeholder, never set
#endif

}  // namespace velt::http::detail
