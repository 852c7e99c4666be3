// Salted, deliberately slow password hashes (PBKDF2-HMAC-SHA256).
#pragma once

#include <string>
#include <string_view>

namespace demo_erp {

struct PasswordHash {
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes
  int iterations;
};

PasswordHash hash_password(std::string_view password);
bool verify_password(std::string_view password, const PasswordHash& stored);

// A hash that no password matches, made the way hash_password makes one (a
// salt of the same size, the same iteration count). Checking a password of
// an unknown user against it costs what checking a known user's costs, so
// the time of a refusal does not tell which user numbers exist.
const PasswordHash& unknown_user_hash();

}  // namespace demo_erp
