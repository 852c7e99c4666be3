// Cryptographic primitives from the system: random bytes for keys and
// HMAC-SHA256 for signing.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velt::platform {

// Fills `out` with `size` bytes from a cryptographically secure generator;
// false when the generator fails (the bytes are then not to be used).
bool random_bytes(unsigned char* out, size_t size);

using Sha256Mac = std::array<unsigned char, 32>;

// The HMAC-SHA256 of `message` under `key`; false when it cannot be computed.
bool hmac_sha256(std::string_view key, std::string_view message, Sha256Mac& mac);

}  // namespace velt::platform
