#include "presentation.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using jx::presentation::compact_text;
using jx::presentation::display_width;
using jx::presentation::Table;

TEST(CompactText, CollapsesWhitespaceAndShortensOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"a  b\n c", 10, "a b c"},
      {"  \t lead and trail \r\n", 100, "lead and trail"},
      {"a\u00A0\u3000\u2028b", 10, "a b"},  // no-break, ideographic space and line separator are white space
      {"a \u00A0\t\u2028 b\xFF c", 20, "a b\xFF c"},  // one run of ASCII and other blanks; a stray byte is kept
      {"", 5, ""},
      {" \n ", 5, ""},
      {"abcdefghij", 8, "abcde..."},
      {"abcdefghij", 4, "a..."},
      {"abcdefghij", 3, "abc"},
      {"abcdefghij", 0, ""},
      {"abcdefghi", 9, "abcdefghi"},   // exactly the limit: unchanged
      {"abcdéfghij", 8, "abcd..."},    // é would end at byte 6 > 8 - 3
      {"abcdéfghij", 9, "abcdé..."},   // ... and fits with one byte more
      {"日本語テキスト", 9, "日本..."},  // 3-byte characters, never split
      {"éèàù", 2, "éè"},               // below 4: characters, not bytes
      {"x y", 2, "x "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_text(c.text, c.max), c.expected) << '"' << c.text << "\" " << c.max;
  }
}

TEST(DisplayWidth, CountsTerminalColumns) {
  EXPECT_EQ(display_width(""), 0U);
  EXPECT_EQ(display_width("abc"), 3U);
  EXPECT_EQ(display_width("日本"), 4U);        // wide
  EXPECT_EQ(display_width("é"), 1U);           // precomposed, two bytes
  EXPECT_EQ(display_width("e\u0301"), 1U);     // combining acute accent takes no column
  EXPECT_EQ(display_width("a\x01z"), 2U);      // control characters take none
  EXPECT_EQ(display_width("a\xff"), 2U);       // an invalid byte counts one
  EXPECT_EQ(display_width("\xF0\x9F\x98\x80"), 2U);  // emoji U+1F600
}

TEST(Table, EmptyTableIsBordersAndHeader) {
  const Table table({"#", "ID"});
  EXPECT_EQ(table.render(),
            "+---+----+\n"
            "| # | ID |\n"
            "+---+----+\n");
}

TEST(Table, RulesBetweenRowsAndHeaderRule) {
  Table table({"ID", "Title"});
  table.add_row({"1", "one"});
  table.add_row({"22", "a longer title"});
  EXPECT_EQ(table.render(),
            "+----+----------------+\n"
            "| ID | Title          |\n"
            "+=====================+\n"
            "| 1  | one            |\n"
            "|----+----------------|\n"
            "| 22 | a longer title |\n"
            "+----+----------------+\n");
}

TEST(Table, ColumnsFollowDisplayWidthNotBytes) {
  Table table({"Name", "X"});
  table.add_row({"日本語", "é"});
  table.add_row({"ab", "e\u0301e"});
  EXPECT_EQ(table.render(),
            "+--------+----+\n"
            "| Name   | X  |\n"
            "+=============+\n"
            "| 日本語 | é  |\n"
            "|--------+----|\n"
            "| ab     | e\u0301e |\n"
            "+--------+----+\n");
}

TEST(Table, LineBreaksMakeTallRowsAndShortRowsArePadded) {
  Table table({"A", "B"});
  table.add_row({"one\ntwo"});
  EXPECT_EQ(table.render(),
            "+-----+---+\n"
            "| A   | B |\n"
            "+=========+\n"
            "| one |   |\n"
            "| two |   |\n"
            "+-----+---+\n");
}

TEST(Table, LongCellsAreNeitherWrappedNorShortened) {
  const std::string title(300, 'x');
  Table table({"T"});
  table.add_row({title});
  const std::string out = table.render();
  EXPECT_NE(out.find("| " + title + " |\n"), std::string::npos);
}

}  // namespace
