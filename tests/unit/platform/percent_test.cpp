#include "platform/percent.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  const struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"In Progress", "In%20Progress"},
      {"a/b", "a%2Fb"},
      {"#1", "%231"},
      {"key:value", "key%3Avalue"},
      {"a+b=c&d?e%", "a%2Bb%3Dc%26d%3Fe%25"},
      {"{Sprint 1}", "%7BSprint%201%7D"},
      {"\"'*!()", "%22%27%2A%21%28%29"},
      {"Ü", "%C3%9C"},
      {"日本", "%E6%97%A5%E6%9C%AC"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x7f\xff\n", "%7F%FF%0A"},
      // A whole segment of dots would be removed by a path-normalising proxy, with its parent.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a", ".a"},
      {"a..", "a.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::percent_encode(c.input), c.expected) << c.input;
  }
}

}  // namespace
