// Reading addresses for client libraries that do not (the origin of an
// address, a redirect's Location made absolute): the origin must be the one
// this system's client library reads, or a redirect check would let a
// request go where the other would not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http_transport.h"

namespace velt::platform::http {
namespace {

std::string Text(const std::optional<Origin>& o) {
  return o ? o->scheme + " " + o->host + " " + o->port : "none";
}

TEST(HttpAddresses, OriginsAreTheClientLibrarys) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/x?y=1", "http 127.0.0.1 8080"},
      {"HTTP://Example.COM/x", "http example.com 80"},
      {"https://example.com", "https example.com 443"},
      {"https://example.com:443/", "https example.com 443"},
      {"http://user:secret@example.com:81/", "http example.com 81"},
      {"http://[::1]:9000/", "http [::1] 9000"},
      {"http://example.com#frag", "http example.com 80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(parse_origin(c.url)), c.origin) << c.url;
    EXPECT_EQ(Text(origin_of(c.url)), c.origin) << c.url;
  }
}

TEST(HttpAddresses, AnAddressWithoutAnHttpOriginHasNone) {
  for (const char* url : {"", "/relative/only", "not an address", "http://", "file:///etc/passwd",
                          "ftp://example.com/"}) {
    EXPECT_EQ(parse_origin(url), std::nullopt) << url;
  }
}

TEST(HttpAddresses, LocationsResolveAgainstTheRequest) {
  struct Case {
    const char* location;
    const char* resolved;
  };
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<Case> cases = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/final?x=1", "http://a/final?x=1"},
      {"https://b:8443/z", "https://b:8443/z"},
      // Unreadable: kept as it is, so that no origin can be read from it.
      {"http://exa mple/", "http://exa mple/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_location(base, c.location), c.resolved) << c.location;
  }
  EXPECT_EQ(parse_origin(resolve_location(base, "http://exa mple/")), std::nullopt);
}

}  // namespace
}  // namespace velt::platform::http
