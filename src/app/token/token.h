// The session token: a compact HS256 JSON Web Token whose claims are exactly
// {"numuser": ...}, signed with a fresh random key per login. Nothing
// verifies it later: it is compared as an opaque text, and the signature
// with an unguessable key is what makes it unguessable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace velt::token {

struct Firmado {
  std::string token;
  std::string key;
};

// `count` characters drawn uniformly from the 62 ASCII letters and digits by
// a cryptographically secure generator. Empty on generator failure.
std::string RandomString(size_t count);

// Signs a new token for the user. On failure writes "Error en Arhivo Token: "
// and the error to the log file.
Result<Firmado> CrearToken(std::string_view numuser);

// Helpers exposed for tests.
std::string base64_url(std::string_view bytes);

}  // namespace velt::token
