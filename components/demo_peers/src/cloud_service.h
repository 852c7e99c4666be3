// The cloud query service stand-in: login with the ERP's own users, short-
// lived tokens, and stored queries over the ERP's data. Each company has its
// own base address, http://host:port/<company folder>, which is what the
// company's configuration names.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "component_support/clock.h"
#include "erp_queries.h"
#include "http_listener.h"

namespace demo_peers {

// Status of an answer to an expired token.
inline constexpr int kTokenExpiredStatus = 440;

class CloudService {
 public:
  // Token lifetimes run on `now`.
  CloudService(std::string erp_root, std::chrono::seconds token_lifetime,
               component_support::SteadyNow now);

  PeerResponse Handle(const PeerRequest& request);

 private:
  struct Token {
    std::string company, numuser;
    std::chrono::steady_clock::time_point expires;
  };

  PeerResponse login(ErpCompany& erp, const std::string& company, const PeerRequest& request);
  // The token of the request when it is valid for the company; otherwise
  // null, with `refusal` set to the answer.
  const Token* authorise(const std::string& company, const PeerRequest& request,
                         PeerResponse& refusal) const;

  std::string root_;
  std::chrono::seconds lifetime_;
  component_support::SteadyNow now_;
  std::map<std::string, Token> tokens_;
};

}  // namespace demo_peers
