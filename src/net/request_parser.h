// How the server reads one request: Beast's parser under the server's size
// limits, with a body whose bytes are charged, as they arrive, to whoever
// holds them. A length announced in the header (or a chunk size) costs
// nothing until its bytes come: a client that announces 8 MiB and sends
// nothing holds nothing, and one that sends them holds what it sent. Nothing
// is reserved for an announced length either, so the bytes charged are the
// bytes held. Private to the server (and the fuzz target that feeds it).
#pragma once

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/context.h"
#include "net/server.h"

namespace velt::net::detail {

// Who pays for a body's bytes.
class BodyCharge {
 public:
  // Takes `bytes` more; false when they do not fit (nothing is taken, and the
  // read fails with body_limit).
  virtual bool charge(size_t bytes) = 0;

 protected:
  ~BodyCharge() = default;
};

// A body read into a string, each piece charged before it is kept.
struct ChargedBody {
  struct value_type {
    std::string text;
    BodyCharge* charge = nullptr;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const size_t extra = boost::beast::buffer_bytes(buffers);
      if (body_.charge != nullptr && !body_.charge->charge(extra)) {
        ec = boost::beast::http::error::body_limit;
        return 0;
      }
      ec = {};
      for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
        body_.text.append(static_cast<const char*>(piece.data()), piece.size());
      }
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = boost::beast::http::request_parser<ChargedBody>;

// Readies a fresh parser for one request under the server's limits, its body
// charged to `charge`.
void prepare_parser(RequestParser& parser, const ServerOptions& options, BodyCharge& charge);
// The parsed request as handlers see it (the parser is left empty).
Message release_message(RequestParser& parser);

}  // namespace velt::net::detail
