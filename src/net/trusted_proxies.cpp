#include "net/trusted_proxies.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace velt::net {

namespace ip = boost::asio::ip;

namespace {

constexpr unsigned kV4Bits = 32;
constexpr unsigned kV6Bits = 128;
// An IPv4-mapped IPv6 address keeps the IPv4 one in its last 32 bits.
constexpr unsigned kMappedPrefixBits = kV6Bits - kV4Bits;

bool is_list_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

std::string_view without_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The address written in `text`, and nothing else around it.
std::optional<ip::address> address_in(std::string_view text) {
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Whether the first `prefix` bits of `a` and `b` are the same.
bool same_prefix(const std::uint8_t* a, const std::uint8_t* b, unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (!std::equal(a, a + whole, b)) return false;
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

Error unreadable(std::string_view entry, std::string_view why) {
  return make_error(ErrorKind::kInvalid,
                    "cannot read \"" + std::string(entry) + "\": " + std::string(why));
}

}  // namespace

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

Result<TrustedProxies::Block> TrustedProxies::parse_block(std::string_view entry) {
  const size_t slash = entry.find('/');
  const std::optional<ip::address> address = address_in(entry.substr(0, slash));
  if (!address) return unreadable(entry, "not an IPv4 or IPv6 address");
  unsigned prefix = address->is_v4() ? kV4Bits : kV6Bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    const char* end = digits.data() + digits.size();
    unsigned given = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), end, given);
    if (digits.empty() || ec != std::errc() || ptr != end || given > prefix) {
      return unreadable(entry,
                        "the prefix length must be a number from 0 to " + std::to_string(prefix));
    }
    prefix = given;
  }
  Block block;
  if (address->is_v6() && address->to_v6().is_v4_mapped() && prefix >= kMappedPrefixBits) {
    const auto bytes = unmapped(*address).to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    block.prefix = prefix - kMappedPrefixBits;
  } else if (address->is_v6()) {
    block.v6 = true;
    block.bytes = address->to_v6().to_bytes();
    block.prefix = prefix;
  } else {
    const auto bytes = address->to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    block.prefix = prefix;
  }
  return block;
}

Result<TrustedProxies> TrustedProxies::parse(std::string_view list) {
  TrustedProxies proxies;
  size_t at = 0;
  while (at < list.size()) {
    if (is_list_separator(list[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < list.size() && !is_list_separator(list[end])) ++end;
    Result<Block> block = parse_block(list.substr(at, end - at));
    if (!block) return block.error();
    proxies.blocks_.push_back(block.value());
    at = end;
  }
  return proxies;
}

bool TrustedProxies::contains(const ip::address& address) const {
  const ip::address plain = unmapped(address);
  std::array<std::uint8_t, 16> bytes{};
  if (plain.is_v6()) {
    bytes = plain.to_v6().to_bytes();
  } else {
    const auto v4 = plain.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
  }
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& block) {
    return block.v6 == plain.is_v6() && same_prefix(block.bytes.data(), bytes.data(), block.prefix);
  });
}

std::string TrustedProxies::client_of(const ip::address& peer,
                                      std::span<const std::string_view> forwarded_for) const {
  const ip::address own = unmapped(peer);
  if (!contains(own)) return own.to_string();
  std::optional<ip::address> farthest_proxy;
  for (auto field = forwarded_for.rbegin(); field != forwarded_for.rend(); ++field) {
    std::string_view rest = *field;
    for (;;) {
      const size_t comma = rest.rfind(',');
      const std::string_view entry =
          without_blanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      if (!entry.empty()) {
        const std::optional<ip::address> named = address_in(entry);
        if (!named) return own.to_string();
        const ip::address hop = unmapped(*named);
        if (!contains(hop)) return hop.to_string();
        farthest_proxy = hop;
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  return (farthest_proxy ? *farthest_proxy : own).to_string();
}

}  // namespace velt::net
