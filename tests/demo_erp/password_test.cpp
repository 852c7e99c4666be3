// The demo ERP's password hashes, linked in directly.
#include "password.h"

#include <gtest/gtest.h>

namespace demo_erp {
namespace {

TEST(Password, AnUnknownUserCostsWhatAKnownOneCosts) {
  const PasswordHash known = hash_password("Super-1234");
  const PasswordHash& unknown = unknown_user_hash();
  // The same derivation: salt size, iteration count and hash size.
  EXPECT_EQ(unknown.iterations, known.iterations);
  EXPECT_EQ(unknown.salt.size(), known.salt.size());
  EXPECT_EQ(unknown.hash.size(), known.hash.size());
  EXPECT_EQ(&unknown_user_hash(), &unknown);  // made once
  for (const char* password : {"", "Super-1234", "x"}) {
    EXPECT_FALSE(verify_password(password, unknown)) << password;
  }
  EXPECT_TRUE(verify_password("Super-1234", known));
}

}  // namespace
}  // namespace demo_erp
