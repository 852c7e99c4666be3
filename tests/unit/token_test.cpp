/*
 * Checks CrearToken's output by taking the token apart. The header and payload are decoded and
 * compared, and the signature is recomputed with HMAC-SHA256 from the key returned beside the
 * token. RandomString and base64_url are checked on their own.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <set>

#include "app/token/token.h"

namespace velt::token {
namespace {

// Maps the URL alphabet back to the standard one and restores the padding so EVP_DecodeBlock can
// read it. That call yields three bytes for every four characters, padding included, so one byte
// is dropped for each '='. For example, "Zg" becomes "Zg==", decodes to three bytes, and ends as
// the single byte "f".
std::string from_base64_url(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  std::string out(s.size(), '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  while (!s.empty() && s.back() == '=') {
    s.pop_back();
    out.pop_back();
  }
  return out;
}

TEST(Token, IsACompactHs256TokenWithOnlyTheUserClaim) {
  auto firmado = CrearToken("42");
  ASSERT_TRUE(firmado.ok());
  const std::string& t = firmado.value().token;
  const auto dot1 = t.find('.'), dot2 = t.rfind('.');
  ASSERT_NE(dot1, dot2);
  // Both sides are parsed, so key order and spacing in the header don't matter; the payload below
  // must match byte for byte.
  EXPECT_EQ(boost::json::parse(from_base64_url(t.substr(0, dot1))),
            boost::json::parse(R"({"alg":"HS256","typ":"JWT"})"));
  EXPECT_EQ(from_base64_url(t.substr(dot1 + 1, dot2 - dot1 - 1)), R"({"numuser":"42"})");

  const std::string& key = firmado.value().key;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const std::string input = t.substr(0, dot2);
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  EXPECT_EQ(t.substr(dot2 + 1), base64_url(std::string(reinterpret_cast<char*>(mac), len)));
}

TEST(Token, EveryLoginGetsItsOwnKeyAndToken) {
  auto a = CrearToken("1"), b = CrearToken("1");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value().key, b.value().key);
  EXPECT_NE(a.value().token, b.value().token);
}

TEST(Token, RandomStringUsesTheWholeAlphabetAndNothingElse) {
  const std::string s = RandomString(20000);
  ASSERT_EQ(s.size(), 20000u);
  std::set<char> seen(s.begin(), s.end());
  // 62 distinct alphanumerics can only be all of A-Z, a-z and 0-9.
  EXPECT_EQ(seen.size(), 62u);
  for (char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(RandomString(32).size(), 32u);
}

TEST(Token, Base64UrlHasNoPadding) {
  EXPECT_EQ(base64_url(""), "");
  EXPECT_EQ(base64_url("f"), "Zg");
  EXPECT_EQ(base64_url("fo"), "Zm8");
  EXPECT_EQ(base64_url("foo"), "Zm9v");
  EXPECT_EQ(base64_url("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace velt::token
