// The trusted proxies setting and the choice of a request's client from
// X-Forwarded-For: which lists are read, which addresses they cover, and
// whom a request is counted under.
#include "net/trusted_proxies.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velt::net {
namespace {

namespace ip = boost::asio::ip;

// Parses a list the test expects to be valid. On failure the error is reported and an empty
// TrustedProxies, which trusts nobody, is returned so the case still runs.
TrustedProxies trusting(std::string_view list) {
  Result<TrustedProxies> parsed = TrustedProxies::parse(list);
  EXPECT_TRUE(parsed.ok()) << list << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? parsed.value() : TrustedProxies();
}

TEST(TrustedProxies, AnEntryThatCannotBeReadFailsTheWholeListNamingIt) {
  struct Case {
    const char* list;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {"", ""},
      {" ,\t, ", ""},
      {"127.0.0.1, 10.0.0.0/8 ::1", ""},
      {"127.0.0.1,10.0.0.0/8,,::1", ""},
      {"0.0.0.0/0 ::/0", ""},
      {"192.168.1.7/32 2001:db8::1/128", ""},
      {"::ffff:10.0.0.0/104", ""},
      {"10.0.0.0/33",
       "cannot read \"10.0.0.0/33\": the prefix length must be a number from 0 to 32"},
      {"::/129", "cannot read \"::/129\": the prefix length must be a number from 0 to 128"},
      {"10.0.0.0/", "cannot read \"10.0.0.0/\": the prefix length"},
      {"10.0.0.0/8x", "cannot read \"10.0.0.0/8x\": the prefix length"},
      {"10.0.0.0/-1", "cannot read \"10.0.0.0/-1\": the prefix length"},
      {"10.0.0.0/+8", "cannot read \"10.0.0.0/+8\": the prefix length"},
      {"10.0.0.0//8", "cannot read \"10.0.0.0//8\": the prefix length"},
      {"127.0.0.1, 10.0.0/8", "cannot read \"10.0.0/8\": not an IPv4 or IPv6 address"},
      {"256.0.0.1", "cannot read \"256.0.0.1\": not an IPv4 or IPv6 address"},
      {"localhost", "cannot read \"localhost\": not an IPv4 or IPv6 address"},
      {"10.0.0.1:8080", "cannot read \"10.0.0.1:8080\": not an IPv4 or IPv6 address"},
      {"[::1]", "cannot read \"[::1]\": not an IPv4 or IPv6 address"},
      {"/8", "cannot read \"/8\": not an IPv4 or IPv6 address"},
      {"10.0.0.1;10.0.0.2", "cannot read \"10.0.0.1;10.0.0.2\": not an IPv4 or IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const Result<TrustedProxies> parsed = TrustedProxies::parse(c.list);
    if (*c.error == '\0') {
      // gtest evaluates the streamed message only when the check fails, so error() is read only
      // for a parse that failed.
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    } else {
      // ASSERT ends the whole test here, so error() is never reached on a parse that succeeded.
      ASSERT_FALSE(parsed.ok());
      EXPECT_TRUE(parsed.error().is(ErrorKind::kInvalid));
      // rfind from position 0 can only match at the start, so this is a prefix test. Some expected
      // texts stop at "the prefix length" and leave the rest of the message free.
      EXPECT_EQ(parsed.error().message.rfind(c.error, 0), 0u) << parsed.error().message;
    }
  }
}

// contains() compares only the prefix bits. An IPv4-mapped IPv6 address, whether it is the peer's
// or a block's, is taken as its IPv4 address, while ::/0 does not cover mapped addresses.
TEST(TrustedProxies, ABlockCoversTheAddressesOfItsFamilyUnderItsPrefix) {
  struct Case {
    const char* list;
    const char* address;
    bool trusted;
  };
  const Case cases[] = {
      {"", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"192.168.1.7/32", "192.168.1.6", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "9.255.255.255", false},
      // Bits past the prefix are not the block's.
      {"10.1.2.3/8", "10.200.0.1", true},
      // A prefix that ends inside a byte.
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      // Prefix 0 is every address of its own family, and only of it.
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "203.0.113.5", false},
      {"::/0", "::ffff:203.0.113.5", false},
      {"::1", "::1", true},
      {"::1/128", "::2", false},
      {"::1", "127.0.0.1", false},
      // An IPv4 peer seen by a listener on both families arrives mapped.
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      // A block written in the mapped form is the IPv4 block.
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"::ffff:10.0.0.0/104", "11.0.0.0", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      // Several entries: any one of them.
      {"127.0.0.1, 10.0.0.0/8 ::1", "10.0.0.9", true},
      {"127.0.0.1, 10.0.0.0/8 ::1", "::1", true},
      {"127.0.0.1, 10.0.0.0/8 ::1", "192.0.2.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.address);
    EXPECT_EQ(trusting(c.list).contains(ip::make_address(c.address)), c.trusted);
  }
}

// The peer is the client unless it is trusted. When it is trusted, the header's entries are read
// as one list from the right, trusted ones are skipped, and the first untrusted address is the
// client. An entry that is not a plain address stops the walk and gives the peer, and if every
// entry is trusted the leftmost one is the client. Results are written in the address's normal
// text, with mapped addresses as IPv4.
TEST(TrustedProxies, TheClientIsTheRightMostForwardedAddressThatIsNoTrustedProxy) {
  struct Case {
    const char* what;
    const char* peer;
    std::vector<std::string_view> forwarded_for;  // the header's fields, in order
    const char* client;
  };
  const Case cases[] = {
      {"an untrusted peer is itself, whatever it writes",
       "192.0.2.10",
       {"203.0.113.5"},
       "192.0.2.10"},
      {"an untrusted peer that arrived mapped", "::ffff:192.0.2.10", {"203.0.113.5"}, "192.0.2.10"},
      {"a trusted proxy that names nobody", "127.0.0.1", {}, "127.0.0.1"},
      {"a trusted proxy naming its client", "127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
      {"a trusted proxy that arrived mapped", "::ffff:127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
      {"what the client wrote before its own address is never read",
       "127.0.0.1",
       {"198.51.100.1, 203.0.113.5"},
       "203.0.113.5"},
      {"inner proxies are passed over",
       "127.0.0.1",
       {"198.51.100.1, 203.0.113.5, 10.0.0.2"},
       "203.0.113.5"},
      {"several fields are one list, in order",
       "127.0.0.1",
       {"198.51.100.1", "203.0.113.5, 10.0.0.2"},
       "203.0.113.5"},
      {"the last field's address comes last",
       "127.0.0.1",
       {"203.0.113.5", "10.0.0.3, 10.0.0.2"},
       "203.0.113.5"},
      {"every address a trusted proxy: the farthest",
       "127.0.0.1",
       {"10.0.0.5, 10.0.0.2"},
       "10.0.0.5"},
      {"the peer itself named again", "127.0.0.1", {"127.0.0.1"}, "127.0.0.1"},
      {"no address on the way: the peer", "127.0.0.1", {"203.0.113.5, unknown"}, "127.0.0.1"},
      {"an address with a port is none", "127.0.0.1", {"203.0.113.5:4711"}, "127.0.0.1"},
      {"garbage past an inner proxy",
       "127.0.0.1",
       {"203.0.113.5, <script>, 10.0.0.2"},
       "127.0.0.1"},
      {"garbage left of the client is not read",
       "127.0.0.1",
       {"garbage, 203.0.113.5"},
       "203.0.113.5"},
      {"empty fields and entries name nobody", "127.0.0.1", {"", " ,\t, "}, "127.0.0.1"},
      {"empty entries are passed over", "127.0.0.1", {"203.0.113.5,, ,"}, "203.0.113.5"},
      {"blanks and tabs around an entry", "127.0.0.1", {"\t 203.0.113.5 \t"}, "203.0.113.5"},
      {"an IPv6 client", "127.0.0.1", {"2001:db8::7"}, "2001:db8::7"},
      {"an IPv6 proxy", "::1", {"203.0.113.5, ::1"}, "203.0.113.5"},
      {"one client however its address is written", "::1", {"2001:DB8:0:0::7"}, "2001:db8::7"},
      {"a mapped client is its IPv4 address", "127.0.0.1", {"::ffff:203.0.113.5"}, "203.0.113.5"},
      {"a mapped inner proxy is passed over",
       "127.0.0.1",
       {"203.0.113.5, ::ffff:10.0.0.2"},
       "203.0.113.5"},
  };
  const TrustedProxies proxies = trusting("127.0.0.1, 10.0.0.0/8, ::1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proxies.client_of(ip::make_address(c.peer), c.forwarded_for), c.client);
  }
}

// A default TrustedProxies is empty, so even a loopback peer's X-Forwarded-For is ignored; the
// mapped peer still comes back in its IPv4 form.
TEST(TrustedProxies, WithNobodyTrustedEveryClientIsItsPeer) {
  const TrustedProxies nobody;
  EXPECT_TRUE(nobody.empty());
  const std::vector<std::string_view> forged = {"203.0.113.5"};
  EXPECT_EQ(nobody.client_of(ip::make_address("127.0.0.1"), forged), "127.0.0.1");
  EXPECT_EQ(nobody.client_of(ip::make_address("::ffff:127.0.0.1"), forged), "127.0.0.1");
}

}  // namespace
}  // namespace velt::net
