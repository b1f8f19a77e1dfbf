#include "platform/secret.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <fmt/format.h>

#include <utility>

namespace {

// Neither a stream nor fmt can print a secret; only reveal() gives its text.
template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };
static_assert(!Streamable<platform::SecretString>);
static_assert(!fmt::is_formattable<platform::SecretString>::value);
static_assert(Streamable<std::string>);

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
