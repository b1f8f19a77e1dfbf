#include "platform/secret.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(SecretString, CopiesAndReplacesTheValue) {
  platform::SecretString secret("first");
  platform::SecretString copy = secret;
  secret.assign("second");
  EXPECT_EQ(copy.reveal(), "first");
  EXPECT_EQ(secret.reveal(), "second");
  platform::SecretString moved = std::move(secret);
  EXPECT_EQ(moved.reveal(), "second");
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moved-from secrets are wiped
}

}  // namespace
