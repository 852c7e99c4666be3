#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <climits>

#include "platform/crypto.h"

namespace velt::platform {

namespace {

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

// The algorithm provider is opened once and shared: a provider handle may be
// used from any thread; only hash objects are per call.
BCRYPT_ALG_HANDLE hmac_sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      h = nullptr;
    }
    return h;
  }();
  return provider;
}

}  // namespace

bool random_bytes(unsigned char* out, size_t size) {
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!succeeded(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += chunk;
    size -= chunk;
  }
  return true;
}

bool hmac_sha256(std::string_view key, std::string_view message, Sha256Mac& mac) {
  const BCRYPT_ALG_HANDLE provider = hmac_sha256_provider();
  if (provider == nullptr || key.size() > ULONG_MAX) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The key is only read; the signature of the call says otherwise.
  auto* key_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  if (!succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, key_bytes,
                                  static_cast<ULONG>(key.size()), 0))) {
    return false;
  }
  bool ok = true;
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(message.data()));
  size_t left = message.size();
  while (ok && left > 0) {
    const ULONG chunk = left > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(left);
    ok = succeeded(BCryptHashData(hash, data, chunk, 0));
    data += chunk;
    left -= chunk;
  }
  ok = ok && succeeded(BCryptFinishHash(hash, mac.data(), static_cast<ULONG>(mac.size()), 0));
  BCryptDestroyHash(hash);
  return ok;
}

}  // namespace velt::platform
