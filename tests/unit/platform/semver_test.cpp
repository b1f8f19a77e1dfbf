#include "platform/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::semver::Version;

TEST(SemverParse, AcceptsValidVersionsAndWritesThemBackCanonically) {
  for (const char* text : {"0.0.0", "1.2.3", "0.11.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                           "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0",
                           "1.0.0-99999999999999999999999"}) {
    const auto version = Version::parse(text);
    ASSERT_TRUE(version.has_value()) << text;
    EXPECT_EQ(version->to_string(), text);
  }
  const auto v = Version::parse("10.20.30-rc.1+b.2");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "2"}));
}

TEST(SemverParse, RefusesMalformedVersions) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "V1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3",
                           "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a..b",
                           "1.2.3-a_b", "1.2.3+é", "-1.2.3", "+1.2.3", "1.2.-3", "1..3", "a.b.c",
                           "18446744073709551616.0.0", "1.2.3-rc+", "1.2.3\n"}) {
    EXPECT_FALSE(Version::parse(text).has_value()) << '"' << text << '"';
  }
}

// Each version is lower than the next one.
TEST(SemverOrder, FollowsPrecedenceThenBuildMetadata) {
  const std::vector<std::string> ascending = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",  // numeric identifiers compare by value, not as text
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+0",
      "1.0.0+1",
      "1.0.0+01",  // equal value: more leading zeros ranks higher, so the two are not equal
      "1.0.0+2",
      "1.0.0+a",
      "1.0.0+a.b",
      "1.0.1-rc.1",
      "1.0.1",
      "1.1.0",
      "1.10.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = Version::parse(ascending[i]);
    const auto higher = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*higher, *lower) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_NE(*lower, *higher);
  }
}

TEST(SemverOrder, EqualOnlyWhenEveryPartIsEqual) {
  EXPECT_EQ(*Version::parse("1.2.3-rc.1+b"), *Version::parse("1.2.3-rc.1+b"));
  EXPECT_NE(*Version::parse("1.2.3"), *Version::parse("1.2.3+b"));
  EXPECT_NE(*Version::parse("1.2.3"), *Version::parse("1.2.3-0"));
}

}  // namespace
