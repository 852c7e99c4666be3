// The proxies in front of the server (a TLS front such as nginx) that may
// speak for their clients, and how the client of a request that came
// through them is told. Behind a proxy every connection comes from the
// proxy's address; the proxy names the client it serves in X-Forwarded-For,
// and only a peer the settings trust is believed, since any client can
// write that header.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"

namespace velt::net {

class TrustedProxies {
 public:
  // Nobody is trusted: every client is its peer's own address.
  TrustedProxies() = default;

  // Reads a list of IPv4 and IPv6 addresses and CIDR blocks ("127.0.0.1,
  // 10.0.0.0/8 ::1"), separated by commas, blanks or both; an empty list
  // trusts nobody. Bits of an address past its block's prefix are ignored
  // (10.1.2.3/8 is 10.0.0.0/8). An IPv4 address written as IPv6
  // (::ffff:10.0.0.1, or a block of them at /96 or longer) is the IPv4 one.
  // One entry that cannot be read fails the whole list, naming the entry:
  // a proxy left out by a typo would make all its clients one.
  static Result<TrustedProxies> parse(std::string_view list);

  bool empty() const { return blocks_.empty(); }
  bool contains(const boost::asio::ip::address& address) const;

  // The address a request from `peer` is counted under, in the text the
  // server uses for client addresses (IPv4 for an IPv4-mapped IPv6 one).
  // `forwarded_for` holds the values of the request's X-Forwarded-For
  // fields in the order received. An untrusted peer is its own client,
  // whatever the header says. For a trusted one the header is read from the
  // right, where each proxy appended the address it was reached from: the
  // first address that is not itself a trusted proxy is the client (what
  // stands left of it was written by the client or by proxies nobody
  // vouches for, and is never read); when every address is a trusted proxy,
  // the left-most, the farthest one known. With no address in the header,
  // or an entry on the way that is no address, the peer itself is the
  // client: a proxy that says nothing readable speaks for nobody, and
  // counting its requests under its own address keeps them within the
  // per-client limits rather than under a name nobody wrote.
  std::string client_of(const boost::asio::ip::address& peer,
                        std::span<const std::string_view> forwarded_for) const;

 private:
  struct Block {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
    unsigned prefix = 0;                   // in bits
  };
  static Result<Block> parse_block(std::string_view entry);
  std::vector<Block> blocks_;
};

// An IPv4 address that arrived as IPv6 (::ffff:a.b.c.d, as a listener on
// both families sees IPv4 peers) is the IPv4 one; any other as it is.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

}  // namespace velt::net
