#include "net/request_parser.h"

#include <utility>

namespace velt::net::detail {

void prepare_parser(RequestParser& parser, const ServerOptions& options, BodyCharge& charge) {
  // The request line and the header fields have budgets of their own,
  // checked once the header is in; the parser's limit bounds the reading.
  parser.header_limit(
      static_cast<std::uint32_t>(options.max_request_line + options.max_header_bytes + 4));
  parser.body_limit(options.max_body_bytes);
  parser.get().body().charge = &charge;
}

Message release_message(RequestParser& parser) {
  auto parsed = parser.release();
  return Message(std::move(parsed.base()), std::move(parsed.body().text));
}

}  // namespace velt::net::detail
