/*
 * Reads addresses with Boost.URL for the transports that do not read them themselves. parse_origin
 * turns an absolute address into lower-case scheme and host plus a port. resolve_location resolves
 * a redirect's Location against the request's address.
 */
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/ascii.h"
#include "platform/http_transport.h"

namespace velt::platform::http {

std::optional<Origin> parse_origin(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const std::string scheme = ascii::to_lower(parsed->scheme());
  std::string port = parsed->has_port() ? std::string(parsed->port()) : std::string();
  if (port.empty()) {
    if (scheme == "http") {
      port = "80";
    } else if (scheme == "https") {
      port = "443";
    } else {
      return std::nullopt;
    }
  }
  std::string host = ascii::to_lower(parsed->encoded_host());
  if (host.empty()) return std::nullopt;
  return Origin{scheme, std::move(host), std::move(port)};
}

std::string resolve_location(const std::string& base, const std::string& location) {
  namespace urls = boost::urls;
  const auto from = urls::parse_uri(base);
  const auto ref = urls::parse_uri_reference(location);
  if (!from || !ref) return location;
  urls::url out;
  if (!urls::resolve(*from, *ref, out)) return location;
  // Boost.URL keeps ".." segments that would climb above the root, where
  // RFC 3986 drops them ("../../../g" against "http://a/b/c/d" is
  // "http://a/g"), as other clients do.
  std::string path(out.encoded_path());
  // The path is rewritten only when a segment was dropped. "/../../g" loses one "/.." per round
  // and becomes "/g", while "/.." alone becomes "" and is set to "/".
  const size_t kept = path.size();
  while (path == "/.." || path.rfind("/../", 0) == 0) path.erase(0, 3);
  if (path.size() != kept) out.set_encoded_path(path.empty() ? "/" : path);
  return std::string(out.buffer());
}

}  // namespace velt::platform::http
