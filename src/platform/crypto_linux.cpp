/*
 * Fills buffers from OpenSSL's random generator and computes HMAC-SHA256 with it; both guard
 * against lengths that an int-sized OpenSSL count cannot hold.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

namespace velt::platform {

bool random_bytes(unsigned char* out, size_t size) {
  while (size > 0) {
    // A request over INT_MAX bytes goes in pieces: INT_MAX + 5 bytes takes two calls, of INT_MAX
    // and 5.
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

bool hmac_sha256(std::string_view key, std::string_view message, Sha256Mac& mac) {
  if (key.size() > INT_MAX) return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC writes into a buffer sized for any digest, so the length is checked to be exactly 32
  // before the copy.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
           &len) == nullptr ||
      len != mac.size()) {
    return false;
  }
  for (size_t i = 0; i < mac.size(); ++i) mac[i] = out[i];
  return true;
}

}  // namespace velt::platform
