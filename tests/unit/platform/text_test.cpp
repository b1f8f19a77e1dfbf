#include "platform/text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace text = platform::text;

TEST(Utf8, DecodesByTheRulesOfRfc3629) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x80\x83", U'\u2003', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      // Malformed: the bytes a standard decoder turns into one U+FFFD.
      {"\x80", 0xFFFD, 1, false},            // a lone continuation byte
      {"\xC0\xAF", 0xFFFD, 1, false},        // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false},    // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},    // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5\x80", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 2, false},        // cut off
      {"\xE2\x82" "A", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
  };
  for (const Case& c : cases) {
    const text::Decoded d = text::decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
    EXPECT_EQ(d.valid, c.valid) << c.bytes;
  }
}

TEST(Utf8, AppendsEveryLengthOfSequence) {
  std::string out;
  for (const char32_t c : {U'A', U'\u00E9', U'\u2003', U'\U0001F600'}) {
    text::append_utf8(out, c);
  }
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x80\x83\xF0\x9F\x98\x80");
}

TEST(Utf8, FindsTheFirstMalformedByteAndReplacesMalformedSequences) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> offset;
    std::string lossy;
    std::string per_byte;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, "", ""},
      {"plain \xC3\xA9", std::nullopt, "plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF" "b", 1, "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
      {"ab\xE2\x82", 2, "ab\xEF\xBF\xBD", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::invalid_utf8_offset(c.bytes), c.offset) << c.bytes;
    EXPECT_EQ(text::is_valid_utf8(c.bytes), !c.offset.has_value()) << c.bytes;
    EXPECT_EQ(text::utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(text::utf8_lossy_per_byte(c.bytes), c.per_byte) << c.bytes;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceButStopsAtMalformedBytes) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string trimmed_start;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"  a b  ", "a b", "a b  "},
      {"\xE2\x80\x83x\xE2\x80\xA8", "x", "x\xE2\x80\xA8"},  // em space, line separator
      {"\xC2\xA0x\xC2\x85", "x", "x\xC2\x85"},              // no-break space, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is not white space
      {"\xFF ", "\xFF", "\xFF "},
      {" \xC2", "\xC2", "\xC2"},  // a cut-off sequence is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(text::trim_start(c.text), c.trimmed_start) << c.text;
  }
}

TEST(AsciiCase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(text::ascii_lower("Text/HTML; Ä"), "text/html; Ä");
  EXPECT_TRUE(text::equals_ignore_ascii_case("Sprint A", "sPRINT a"));
  EXPECT_FALSE(text::equals_ignore_ascii_case("Ä", "ä"));
  EXPECT_FALSE(text::equals_ignore_ascii_case("ab", "abc"));
}

}  // namespace
