// The demo ERP's password hashes, linked in directly.
#include "password.h"

#include <gtest/gtest.h>

namespace demo_erp {
namespace {

TEST(Password, AnUnknownUserCostsWhatAKnownOneCosts) {
  const PasswordHash known = HashPassword("Super-1234");
  const PasswordHash& unknown = UnknownUserHash();
  // The same derivation: salt size, iteration count and hash size.
  EXPECT_EQ(unknown.iterations, known.iterations);
  EXPECT_EQ(unknown.salt.size(), known.salt.size());
  EXPECT_EQ(unknown.hash.size(), known.hash.size());
  EXPECT_EQ(&UnknownUserHash(), &unknown);  // made once
  for (const char* password : {"", "Super-1234", "x"}) {
    EXPECT_FALSE(VerifyPassword(password, unknown)) << password;
  }
  EXPECT_TRUE(VerifyPassword("Super-1234", known));
}

}  // namespace
}  // namespace demo_erp
