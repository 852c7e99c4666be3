#include "password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace demo_erp {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Each stored hash records its own count, so raising this later does not
// invalidate existing users.
constexpr int kIterations = 100000;

std::string derive(std::string_view password, const std::string& salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

PasswordHash hash_password(std::string_view password) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  std::string hash = derive(password, salt, kIterations);
  return PasswordHash{std::move(salt), std::move(hash), kIterations};
}

const PasswordHash& unknown_user_hash() {
  // The hash holds no password's derivation: its bytes are random, drawn
  // once per process like a salt.
  static const PasswordHash dummy = [] {
    PasswordHash h = hash_password("");
    if (RAND_bytes(reinterpret_cast<unsigned char*>(h.hash.data()), kHashBytes) != 1) {
      throw std::runtime_error("RAND_bytes failed");
    }
    return h;
  }();
  return dummy;
}

bool verify_password(std::string_view password, const PasswordHash& stored) {
  if (stored.iterations <= 0 || stored.hash.size() != kHashBytes) return false;
  std::string candidate = derive(password, stored.salt, stored.iterations);
  return CRYPTO_memcmp(candidate.data(), stored.hash.data(), kHashBytes) == 0;
}

}  // namespace demo_erp
