// Bytes as a client connection delivers them, through what the server runs
// on them first: the HTTP/1.x request parser with the server's limits, fed
// in short pieces and request after request as on a kept-alive connection;
// then each request through a router of the API's shape (the real CORS
// middleware, groups, path parameters, trailing-slash redirects) whose
// handlers read their path parameters and query values.
//
// The first input byte picks the size of the pieces the bytes arrive in, so
// that every split of a request line, header or chunk is tried.
//
// Properties checked besides the sanitizers':
// - every byte of a body is charged to the bodies' budget once, as it
//   arrives: what the budget holds is the body's size;
// - where the router places a request agrees with what serving it runs: a
//   route handler runs exactly when the router places the request on that
//   route's place;
// - a trailing-slash redirect leads to a route;
// - percent-decoding fails exactly on a malformed escape, the path and query
//   forms agree but for '+', and a full re-encoding decodes back;
// - every query pair whose name and value decode is found by its name.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "app/middleware/cors.h"
#include "check.h"
#include "net/context.h"
#include "net/request_parser.h"
#include "net/router.h"
#include "net/serve_request.h"
#include "net/server.h"
#include "net/url_decode.h"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using velt::fuzz::check;
using velt::net::Context;
using velt::net::Endpoint;
using velt::net::Group;
using velt::net::Request;
using velt::net::Response;
using velt::net::Router;
using velt::net::Runs;

using Parser = velt::net::detail::RequestParser;

// The bytes of bodies all connections may hold, as the server charges them.
class Budget final : public velt::net::detail::BodyCharge {
 public:
  explicit Budget(size_t limit) : limit_(limit) {}
  bool charge(size_t bytes) override {
    if (bytes > limit_ - held_) return false;
    held_ += bytes;
    return true;
  }
  size_t held() const { return held_; }

 private:
  size_t limit_;
  size_t held_ = 0;
};

// Which route handler ran for the request being served (one thread).
std::optional<Runs> handler_ran;

// A route whose handler reads every parameter its path names and a few
// query keys, and says where it was declared to run.
void route(Group& group, std::string_view method, std::string_view path, Runs runs) {
  std::vector<std::string> params;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty() && segment.front() == ':') params.emplace_back(segment.substr(1));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  auto handler = [runs, params](Context& ctx) {
    handler_ran = runs;
    std::string body;
    for (const std::string& name : params) {
      const std::string value = ctx.param(name);
      check(!value.empty(), "a matched path parameter is empty");
      if (ctx.path().find('%') == std::string_view::npos) {
        check(value.find('/') == std::string::npos, "an unescaped parameter holds a slash");
      }
      body += value;
    }
    for (const char* key : {"q", "limit", "numalm", "token", "fecha"}) {
      if (auto value = ctx.query(key)) body += *value;
    }
    ctx.respond(200, std::move(body), "text/plain; charset=utf-8");
  };
  group.handle(method, path, Endpoint(std::move(handler), runs));
}

// The API's shape: a versioned group with static, parameter and
// static-beside-parameter segments, routes with and without a trailing
// slash, and a second group.
const Router& api_router() {
  static const std::unique_ptr<Router> router = [] {
    auto r = std::make_unique<Router>();
    r->use(velt::middleware::CORSMiddleware());
    Group api = r->group("api/v4/");
    route(api, "GET", "", Runs::kOnNetworkThread);
    route(api, "POST", "/login", Runs::kOnReservedWorkers);
    route(api, "GET", "/logout", Runs::kOnNetworkThread);
    route(api, "GET", "/empresas", Runs::kOnWorkers);
    route(api, "GET", "articulos", Runs::kOnWorkers);
    route(api, "GET", "articulos/:numartcodigo", Runs::kOnWorkers);
    route(api, "GET", "articulo/existencias/:idupc", Runs::kOnWorkers);
    route(api, "GET", "articulo/foto/:idupc", Runs::kOnWorkers);
    route(api, "GET", "articulo-search/:idupc", Runs::kOnWorkers);
    route(api, "GET", "tomainvv1", Runs::kOnWorkers);
    route(api, "POST", "tomainvv1", Runs::kOnWorkers);
    route(api, "GET", "tomainvv1/:numdoc", Runs::kOnWorkers);
    route(api, "PUT", "tomainvv1/:numdoc", Runs::kOnWorkers);
    route(api, "GET", "tipo", Runs::kOnNetworkThread);
    route(api, "GET", "tipo/:id", Runs::kOnNetworkThread);
    route(api, "GET", "ventas/clientes-search", Runs::kOnWorkers);
    route(api, "POST", "ventas/notas", Runs::kOnWorkers);
    route(api, "GET", "/historialprecios", Runs::kOnWorkers);
    route(api, "GET", "/exec/:uid", Runs::kOnOutsideWorkers);
    route(api, "GET", "congelarMinv/:year", Runs::kOnWorkers);
    route(api, "POST", "movimientos/entrada", Runs::kOnWorkers);
    Group movimientos = api.group("movimientos");
    route(movimientos, "GET", "/", Runs::kOnWorkers);
    Group cso = api.group("cso");
    route(cso, "GET", "GetInfoCard/:q", Runs::kOnOutsideWorkers);
    route(cso, "POST", "UpdatePatient/:tarjeta", Runs::kOnOutsideWorkers);
    route(cso, "GET", "promo/:numart", Runs::kOnOutsideWorkers);
    Group checador = r->group("veltapi/v1/");
    route(checador, "GET", "Login", Runs::kOnWorkers);
    route(checador, "GET", ":id", Runs::kOnWorkers);
    return r;
  }();
  return *router;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool escapes_well_formed(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

std::string escape_every_byte(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void check_unescape(std::string_view piece) {
  // A copy that ends where the piece ends, so that reading past it is caught.
  const auto copy = std::make_unique<char[]>(piece.size());
  std::copy(piece.begin(), piece.end(), copy.get());
  const std::string_view s(copy.get(), piece.size());
  const std::optional<std::string> path = velt::net::path_unescape(s);
  const std::optional<std::string> query = velt::net::query_unescape(s);
  check(path.has_value() == escapes_well_formed(s), "path decoding disagrees on a bad escape");
  check(query.has_value() == path.has_value(), "path and query decoding disagree on failing");
  if (!path) return;
  const size_t escapes = static_cast<size_t>(std::count(s.begin(), s.end(), '%'));
  check(path->size() == s.size() - 2 * escapes, "decoded length is not one byte per escape");
  std::string plus_as_escape;
  for (char c : s) plus_as_escape += c == '+' ? std::string_view("%20") : std::string_view(&c, 1);
  check(velt::net::path_unescape(plus_as_escape) == query,
        "query decoding differs from path decoding other than '+'");
  check(velt::net::path_unescape(escape_every_byte(*path)) == path,
        "a fully escaped text does not decode back");
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

void check_target(const Request& request) {
  const std::string_view target = velt::net::target_of(request.message);
  const size_t mark = target.find('?');
  for (std::string_view segment : split(target.substr(0, mark), '/')) check_unescape(segment);
  if (mark == std::string_view::npos) return;
  const Context ctx(request);
  for (std::string_view pair : split(target.substr(mark + 1), '&')) {
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    check_unescape(name);
    check_unescape(value);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto decoded_name = velt::net::query_unescape(name);
    if (!decoded_name || !velt::net::query_unescape(value)) continue;
    check(ctx.query(*decoded_name).has_value(), "a decodable query pair is not found");
  }
}

std::optional<std::string> header_value(const Response& response, std::string_view name) {
  for (const auto& [field, value] : response.headers) {
    if (field == name) return value;
  }
  return std::nullopt;
}

void serve_and_check(const Router& router, const Request& request) {
  check_target(request);
  const velt::net::Match match = router.match(request.message);
  const Runs place = match.runs();
  handler_ran.reset();
  const Response response = velt::net::detail::serve_request(router, request, match);
  if (handler_ran) {
    check(*handler_ran == place, "a route handler ran somewhere other than its placement");
    check(response.status == 200, "a route handler's answer was lost");
    return;
  }
  check(place == Runs::kOnNetworkThread, "a request placed on a route ran no route handler");
  if (velt::net::method_of(request.message) == "OPTIONS") {
    check(response.status == 200, "a preflight request was not answered by CORS");
    return;
  }
  check(response.status == 404 || response.status == 307 ||
            (response.status == 301 && velt::net::method_of(request.message) == "GET"),
        "an unrouted request got an unexpected status");
  if (response.status == 404) return;
  const std::optional<std::string> location = header_value(response, "Location");
  check(location && !location->empty() && location->front() == '/',
        "a redirect without a path to go to");
  Request again = request;
  again.message.target(*location);
  handler_ran.reset();
  (void)velt::net::detail::serve_request(router, again);
  check(handler_ran.has_value(), "a trailing-slash redirect does not lead to a route");
}

// The bytes still to arrive, delivered in pieces of one size.
struct Wire {
  std::string_view rest;
  size_t piece;

  bool empty() const { return rest.empty(); }
  void deliver(beast::flat_buffer& buffer) {
    const size_t n = std::min(piece, rest.size());
    std::memcpy(buffer.prepare(n).data(), rest.data(), n);
    buffer.commit(n);
    rest.remove_prefix(n);
  }
};

// Feeds the parser what has arrived, and more as it asks for it, until
// `done`. False when the connection would end instead: a parse error, a
// limit passed, or the stream ending first.
template <class Done>
bool parse_until(Parser& parser, beast::flat_buffer& buffer, Wire& wire, Done done) {
  for (;;) {
    if (done()) return true;
    if (buffer.size() > 0) {
      beast::error_code ec;
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != bhttp::error::need_more) return false;
      if (!ec && used > 0) continue;
    }
    if (wire.empty()) {
      if (!parser.got_some()) return false;
      beast::error_code ec;
      parser.put_eof(ec);
      return !ec && done();
    }
    wire.deliver(buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<size_t, 8> kPieces = {1, 2, 3, 7, 16, 100, 1024, 4096};
  Wire wire{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
            kPieces[data[0] % kPieces.size()]};
  const velt::net::ServerOptions options;  // the server's own limits
  const Router& router = api_router();
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    Budget budget(options.max_body_bytes_total);
    velt::net::detail::prepare_parser(parser, options, budget);
    parser.eager(false);
    if (!parse_until(parser, buffer, wire, [&] { return parser.is_header_done(); })) return 0;
    parser.eager(true);
    if (!parse_until(parser, buffer, wire, [&] { return parser.is_done(); })) return 0;

    check(budget.held() == parser.get().body().text.size(),
          "the bytes charged for a body are not the body's size");
    const bool keep_alive = parser.get().keep_alive();
    const Request request{velt::net::detail::release_message(parser), "127.0.0.1"};
    serve_and_check(router, request);
    if (!keep_alive) return 0;
  }
}
