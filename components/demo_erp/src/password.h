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

PasswordHash HashPassword(std::string_view password);
bool VerifyPassword(std::string_view password, const PasswordHash& stored);

}  // namespace demo_erp
