/*
 * Builds session tokens. CrearToken writes the claims as JSON, draws a 32-character key with
 * RandomString, base64url-encodes the fixed header and the claims, signs "header.claims" with
 * HMAC-SHA256 under that key and appends the encoded MAC. The key is returned with the token.
 */
#include "app/token/token.h"

#include <array>

#include "pkg/json/writer.h"
#include "pkg/logger/logger.h"
#include "platform/crypto.h"

namespace velt::token {

namespace {
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";
}  // namespace

std::string RandomString(size_t count) {
  // Bytes of 248 and above are drawn again: 248 = 4 * 62, so every letter
  // keeps exactly the same chance.
  std::string out;
  out.reserve(count);
  std::array<unsigned char, 64> buf{};
  while (out.size() < count) {
    // A generator failure returns an empty string, even when some characters were already drawn,
    // so callers see either all `count` characters or none.
    if (!platform::random_bytes(buf.data(), buf.size())) return {};
    for (unsigned char b : buf) {
      if (b >= 248) continue;
      out += kAlphabet[b % 62];
      if (out.size() == count) break;
    }
  }
  return out;
}

std::string base64_url(std::string_view bytes) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is the exact unpadded length. For example, 4 bytes give (16 + 2) / 3 = 6 characters: four
  // for the full group and two for the last byte.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += kTable[v & 63];
  }
  // Without '=' padding, one leftover byte yields two characters and two leftover bytes yield
  // three, as JSON Web Tokens expect.
  if (i + 1 == bytes.size()) {
    const unsigned v = at(i) << 16;
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
  }
  return out;
}

Result<Firmado> CrearToken(std::string_view numuser) {
  std::string claims = "{\"numuser\":";
  json::write_string(claims, numuser);
  claims += '}';
  std::string key = RandomString(32);
  const std::string signing_input = base64_url(kHeader) + "." + base64_url(claims);
  platform::Sha256Mac mac{};
  // The size check catches RandomString's empty result on generator failure, so no token is ever
  // signed with a short key.
  if (key.size() != 32 || !platform::hmac_sha256(key, signing_input, mac)) {
    const std::string err = "no se pudo firmar el token";
    log::line("Error en Arhivo Token: " + err);
    return make_error(err);
  }
  std::string token =
      signing_input + "." +
      base64_url(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  return Firmado{std::move(token), std::move(key)};
}

}  // namespace velt::token
