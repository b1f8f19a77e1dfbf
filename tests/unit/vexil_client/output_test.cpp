/*
 * Pins down how the client turns its data into display text (author names, JSON field values,
 * assignee lists, timestamps, list tails) and how it reads a date back into milliseconds. Most
 * tests walk a table of inputs and expected results, and their loops print the input on a mismatch
 * so that the failing row can be told. The value helpers behave as layers: user names are taken
 * first, the general presentation of a value is the fallback, and a field lookup decides which
 * value is presented. The date tests expect UTC text while a time zone object is in scope.
 */
#include "vexil_client/output.hpp"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.hpp"
#include "vexil_client/models.hpp"

namespace {

using vexil_client::models::Author;
using vexil_client::models::CustomField;
using vexil_client::models::Json;
namespace output = vexil_client::output;

constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

TEST(AuthorName, PrefersFullNameThenLoginThenUnknown) {
  EXPECT_EQ(output::author_name(Author{"jdoe", "Jane Doe"}), "Jane Doe");
  EXPECT_EQ(output::author_name(Author{"jdoe", ""}), "jdoe");
  EXPECT_EQ(output::author_name(Author{"", ""}), "unknown");
}

TEST(Presentation, GivesTheDisplayTextOfEveryShape) {
  // A non-empty string under `presentation` wins, then a string under `name`, even an empty one:
  // {"name":""} gives "" while {"name":7} falls through to the JSON text. That text is compact, so
  // the blank in [{"name":"x"}, null] disappears. Object keys must keep their parsed order: `id`
  // stays before `$type`, which a key-sorting JSON type would reverse.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"(null)", ""},
      {R"({"presentation":"","name":"Open"})", "Open"},
      {R"({"presentation":"In Progress","name":"Open"})", "In Progress"},
      {R"({"presentation":5,"name":"Open"})", "Open"},
      {R"({"name":""})", ""},
      {R"({"id":"1-2","$type":"StateBundleElement"})", R"({"id":"1-2","$type":"StateBundleElement"})"},
      {R"({"name":7,"z":{"b":1,"a":[1,2]}})", R"({"name":7,"z":{"b":1,"a":[1,2]}})"},
      {R"({"presentation":null})", R"({"presentation":null})"},
      {R"("Fixed")", "Fixed"},
      {R"("")", ""},
      {R"(3)", "3"},
      {R"(-1.5)", "-1.5"},
      {R"(true)", "true"},
      {R"(["a","b"])", R"(["a","b"])"},
      {R"([{"name":"x"}, null])", R"([{"name":"x"},null])"},
      {R"([])", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output::presentation(Json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(Presentation, InvalidUtf8InsideAValueDoesNotThrow) {
  // Byte 0xFF cannot occur in UTF-8, and the array forces the value through serialization instead
  // of the plain string path. What becomes of the byte is left open; only the opening bracket is
  // fixed.
  const Json value = Json::array({std::string("a\xff")});
  std::string text;
  EXPECT_NO_THROW(text = output::presentation(value));
  EXPECT_EQ(text.front(), '[');
}

TEST(ExtractAssigneeNames, TakesOnlyNonEmptyFullNames) {
  // One object counts like a list of one, but a nested list is not searched. Entries without a
  // non-empty string `fullName` are skipped without a placeholder, so five entries in the first
  // row yield two names, in list order.
  const struct {
    const char* json;
    std::vector<std::string> expected;
  } cases[] = {
      {R"([{"fullName":"Ann Lee"},{"login":"bo"},"Cy Dee",{"fullName":""},{"fullName":"Bo Chan"}])",
       {"Ann Lee", "Bo Chan"}},
      {R"({"fullName":"Ann Lee","login":"ann"})", {"Ann Lee"}},
      {R"({"fullName":"","login":"ann"})", {}},
      {R"({"fullName":null,"login":"ann"})", {}},
      {R"({"fullName":{"name":"Ann"}})", {}},
      {R"([[{"fullName":"Ann Lee"}]])", {}},
      {R"("Ann Lee")", {}},
      {R"(null)", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output::extract_assignee_names(Json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(CustomFieldValuePresentation, JoinsUserNamesOrFallsBackToPresentation) {
  // The fallback applies when no full name was found at all, and it then sees the whole value. One
  // row uses the raw string delimiter `j` because its JSON contains `)"`, which would end a plain
  // raw string early.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"([{"fullName":"Ann Lee","login":"ann"},{"fullName":"Bo Chan","login":"bo"}])", "Ann Lee, Bo Chan"},
      {R"({"fullName":"Ann Lee","presentation":"ann"})", "Ann Lee"},
      {R"j({"fullName":"","login":"ann","presentation":"Ann (ann)","name":"ann"})j", "Ann (ann)"},
      {R"({"fullName":"","login":"ann","name":"ann"})", "ann"},
      {R"({"fullName":"","login":"ann"})", R"({"fullName":"","login":"ann"})"},
      {R"([{"login":"ann"}])", R"([{"login":"ann"}])"},
      {R"({"name":"Critical"})", "Critical"},
      {R"(null)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output::custom_field_value_presentation(CustomField{"Assignee", Json::parse(c.json)}), c.expected)
        << c.json;
  }
}

TEST(CustomFieldPresentation, EarlierCandidateWinsWhateverTheFieldOrder) {
  // `Stage` comes first in the list, yet asking for {"State", "Stage"} must give "Open": the
  // candidates set the priority, not the fields. With two `State` fields the first one is used, so
  // "Second" never appears.
  const std::vector<CustomField> fields = {
      {"Stage", Json::parse(R"({"name":"Develop"})")},
      {"State", Json::parse(R"({"name":"Open"})")},
      {"State", Json::parse(R"({"name":"Second"})")},
  };
  EXPECT_EQ(output::custom_field_presentation(fields, {"State", "Stage"}), "Open");
  EXPECT_EQ(output::custom_field_presentation(fields, {"Stage", "State"}), "Develop");
  EXPECT_EQ(output::custom_field_presentation(fields, {"Missing", "Stage"}), "Develop");
}

TEST(CustomFieldPresentation, NoMatchGivesEmptyText) {
  const std::vector<CustomField> fields = {{"State", Json::parse(R"({"name":"Open"})")}};
  // Names are compared exactly, with neither case folding nor trimming.
  EXPECT_EQ(output::custom_field_presentation(fields, {"state", "STATE", " State", "Priority"}), "");
  EXPECT_EQ(output::custom_field_presentation(fields, {}), "");
  EXPECT_EQ(output::custom_field_presentation({}, {"State"}), "");
}

TEST(FormatMillis, UtcDateAndMinuteWithinTheShownYears) {
  // Zero and negative values mean no date here, unlike in format_ymd_utc. Seconds are cut off, not
  // rounded: 59'999 ms still shows 00:00, and 1'709'210'096'789 is 12:34:56.789 but shows 12:34.
  // One millisecond past the end of year 9999 is already unknown.
  const struct {
    std::int64_t millis;
    const char* expected;
  } cases[] = {
      {0, "unknown-date"},
      {-5, "unknown-date"},
      {k_min, "unknown-date"},
      {1, "1970-01-01 00:00"},
      {59'999, "1970-01-01 00:00"},
      {60'000, "1970-01-01 00:01"},
      {1'700'000'000'000, "2023-11-14 22:13"},
      {1'709'210'096'789, "2024-02-29 12:34"},
      {253'402'300'799'999, "9999-12-31 23:59"},
      {253'402'300'800'000, "unknown-date"},
      {k_max, "unknown-date"},
  };
  const test_support::FarTimeZone zone;
  for (const auto& c : cases) {
    EXPECT_EQ(output::format_millis(c.millis), c.expected) << c.millis;
  }
}

TEST(FormatYmdUtc, FloorsToTheUtcDateWithinYearsMinus9999To9999) {
  // Division must round down, not toward zero: -1 ms belongs to 1969-12-31, and -86'400'001 is one
  // millisecond before that day and so gives 1969-12-30. Both ends of the range are tested with
  // their neighbour just outside, and the 64-bit extremes must give no value rather than overflow.
  const struct {
    std::int64_t millis;
    std::optional<std::string> expected;
  } cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {-86'400'000, "1969-12-31"},
      {-86'400'001, "1969-12-30"},
      {1'740'787'200'000, "2025-03-01"},
      {1'740'787'199'999, "2025-02-28"},
      {951'782'400'000, "2000-02-29"},
      {-62'167'219'200'000, "0000-01-01"},
      {-62'167'219'200'001, "-0001-12-31"},
      {-377'705'116'800'000, "-9999-01-01"},
      {-377'705'116'800'001, std::nullopt},
      {253'402'300'799'999, "9999-12-31"},
      {253'402'300'800'000, std::nullopt},
      {k_min, std::nullopt},
      {k_max, std::nullopt},
  };
  const test_support::FarTimeZone zone;
  for (const auto& c : cases) {
    EXPECT_EQ(output::format_ymd_utc(c.millis), c.expected) << c.millis;
  }
}

TEST(ParseYmdToMsUtc, GivesMidnightUtcOfRealDates) {
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"2025-03-01", 1'740'787'200'000},
      {"1970-01-01", 0},
      {"1969-12-31", -86'400'000},
      {"2000-02-29", 951'782'400'000},
      {"2024-02-29", 1'709'164'800'000},
      {"0000-01-01", -62'167'219'200'000},
      {"9999-12-31", 253'402'214'400'000},
  };
  const test_support::FarTimeZone zone;
  for (const auto& c : cases) {
    EXPECT_EQ(output::parse_ymd_to_ms_utc(c.text), c.expected) << c.text;
    // Formatting the expected milliseconds must give the same text again, so parser and formatter
    // have to be changed together.
    EXPECT_EQ(output::format_ymd_utc(c.expected), c.text);
  }
}

TEST(ParseYmdToMsUtc, RefusesAnythingButAnExactRealDate) {
  // Covers days that do not exist (1900 was no leap year, 2000 was), wrong field widths,
  // surrounding blanks, other separators, a time suffix and signs. The row "2025-+3-01" has the
  // right length, so a length check followed by a sign-tolerant number parser would let it
  // through.
  const std::string cases[] = {
      "2025-02-30",  "2023-02-29",  "1900-02-29", "2025-13-01",       "2025-00-10", "2025-01-00",
      "2025-04-31",  "2025-3-01",   "25-03-01",   " 2025-03-01",      "2025-03-01 ", "2025-03-01\n",
      "01/03/2025",  "2025/03/01",  "20250301",   "2025-03-01T00:00", "+2025-03-01", "-2025-03-01",
      "2025-03-0a",  "2025-+3-01",  "",           "12025-03-01",
  };
  for (const std::string& text : cases) {
    try {
      output::parse_ymd_to_ms_utc(text);
      ADD_FAILURE() << "accepted `" << text << "`";
    } catch (const output::DateParseError& e) {
      // The message repeats the input unchanged, including blanks or a newline.
      EXPECT_EQ(std::string(e.what()), "expected YYYY-MM-DD, got `" + text + "`");
    }
  }
}

TEST(ParseYmdToMsUtc, FailureIsAPlatformError) {
  // Callers that catch the general error type also get date failures.
  EXPECT_THROW(output::parse_ymd_to_ms_utc("tomorrow"), platform::Error);
}

TEST(Tail, CopiesTheLastItemsInOrder) {
  const std::vector<int> items = {1, 2, 3, 4};
  EXPECT_EQ(output::tail(items, 0), std::vector<int>{});
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(output::tail(items, 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(output::tail(items, 4), items);
  EXPECT_EQ(output::tail(items, 10), items);
  EXPECT_EQ(output::tail(std::vector<std::string>{}, 3), std::vector<std::string>{});
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
