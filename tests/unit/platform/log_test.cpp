/*
 * Tests how a filter text is parsed, which events pass it, and how an event is written as a text
 * or JSON line. The parse tests work on Filter values alone. The LogOutput tests go the whole way:
 * install() sets a subscriber whose sink appends to m_lines, LOG and Span feed it, and the test
 * reads the captured line back. A test has to install its subscriber before it logs, and TearDown
 * takes it out again.
 */
#include "platform/log.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "environment.hpp"

namespace {

using platform::log::Filter;
using platform::log::Format;
using platform::log::Level;
using platform::log::Span;
using Json = nlohmann::ordered_json;

// Returning a value rules out ASSERT here, so a text that does not parse records a failure and the
// test goes on with the filter built from an empty list.
Filter filter(const char* text) {
  const std::optional<Filter> parsed = Filter::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Filter::from({}));
}

TEST(FilterParse, RefusesMalformedDirectives) {
  // The last text holds a valid directive before the bad one: a single malformed directive refuses
  // the whole text.
  for (const char* text : {"jx=loud", "=debug", "jx=", "a b=info", "jx=info=debug", "jx/cli=info", "jx=info,vexil=?"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

TEST(FilterParse, EmptyTextIsValidAndShowsNothing) {
  // A lone comma separates two empty directives, which are skipped and not refused.
  for (const char* text : {"", ","}) {
    const Filter f = filter(text);
    EXPECT_FALSE(f.enabled(Level::error, "jx")) << text;
    EXPECT_EQ(f.max_level(), Level::off);
  }
}

TEST(FilterParse, PerTargetLevels) {
  const Filter f = filter("vexil_client=debug,jx=INFO");
  // A directive covers its own target and the paths below it: jx reaches jx::commands::list. It
  // does not work the other way, so vexil, being shorter than vexil_client, gets nothing. The
  // upper-case INFO is accepted as a level name too.
  const struct {
    Level level;
    const char* target;
    bool shown;
  } cases[] = {
      {Level::debug, "vexil_client::api", true},
      {Level::trace, "vexil_client::api", false},
      {Level::info, "jx", true},
      {Level::info, "jx::commands::list", true},
      {Level::debug, "jx::commands::list", false},
      {Level::error, "vexil_mcp::server", false},  // no directive names it
      {Level::error, "vexil", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.enabled(c.level, c.target), c.shown) << c.target << " " << platform::log::level_name(c.level);
  }
  // The most detailed level of the directives: debug out of debug and info.
  EXPECT_EQ(f.max_level(), Level::debug);
}

TEST(FilterParse, LongestMatchingTargetWinsWhateverTheOrder) {
  for (const char* text : {"vexil_client=debug,vexil_client::api=warn", "vexil_client::api=warn,vexil_client=debug"}) {
    const Filter f = filter(text);
    EXPECT_FALSE(f.enabled(Level::info, "vexil_client::api")) << text;
    EXPECT_TRUE(f.enabled(Level::warn, "vexil_client::api")) << text;
    EXPECT_TRUE(f.enabled(Level::debug, "vexil_client::client")) << text;
  }
}

TEST(FilterParse, BareLevelAppliesToEveryTargetAndOffSilences) {
  const Filter f = filter("warn,jx=off,vexil_mcp");
  EXPECT_TRUE(f.enabled(Level::warn, "tower_http::trace"));
  EXPECT_FALSE(f.enabled(Level::info, "tower_http::trace"));
  EXPECT_FALSE(f.enabled(Level::error, "jx::cli"));
  EXPECT_TRUE(f.enabled(Level::trace, "vexil_mcp::db"));  // a bare target enables every level
}

// Installs a subscriber that keeps every line it is given.
class LogOutput : public ::testing::Test {
 protected:
  // The sink captures this fixture, so the subscriber must be gone before the fixture is
  // destroyed; TearDown sees to that.
  void install(const char* filter_text, Format format) {
    platform::log::Options options{filter(filter_text), format, false,
                                   [this](std::string_view line) { m_lines.emplace_back(line); }};
    platform::log::reinstall_for_tests(std::move(options));
  }
  void TearDown() override { platform::log::reinstall_for_tests(std::nullopt); }

  // The one line written, which must end in its only "\n".
  std::string only_line() {
    EXPECT_EQ(m_lines.size(), 1U);
    // EXPECT_EQ lets the function run on after a mismatch, and front() on an empty vector is
    // undefined.
    if (m_lines.empty()) {
      return {};
    }
    const std::string& line = m_lines.front();
    // find gives the first newline, so finding it at the last position also rules out one earlier
    // in the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    return line;
  }

  Json only_json() { return Json::parse(only_line()); }

  std::vector<std::string> m_lines;
};

TEST_F(LogOutput, EventsOutsideTheFilterAreNotWritten) {
  install("jx=info", Format::text);
  // Dropped for its level; the next event is severe enough, but no directive names its target.
  LOG(Level::debug, "jx::cli", "too detailed");
  LOG(Level::error, "vexil_client::api", "other target");
  EXPECT_TRUE(m_lines.empty());
  EXPECT_FALSE(platform::log::enabled(Level::error, "vexil_client::api"));

  platform::log::reinstall_for_tests(std::nullopt);
  LOG(Level::error, "jx::cli", "no subscriber");
  EXPECT_TRUE(m_lines.empty());
}

TEST_F(LogOutput, JsonLineHoldsTimestampLevelAndFieldsOnly) {
  install("vexil_client=info", Format::json);
  LOG(Level::info, "vexil_client::api", "fetched issue page", field("count", 100), field("skip", std::uint64_t{200}),
      field("url", "https://yt.example/api/issues"), field("has_query", true));
  const Json line = only_json();
  std::vector<std::string> keys;
  for (const auto& item : line.items()) {
    keys.push_back(item.key());
  }
  // ordered_json keeps the keys in the order they were written, so this checks their sequence and
  // also that no further key, such as the target, is there.
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields"}));
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["fields"], Json::parse(R"({"message":"fetched issue page","count":100,"skip":200,)"
                                        R"("url":"https://yt.example/api/issues","has_query":true})"));
}

TEST_F(LogOutput, JsonLineInsideSpansNamesInnermostAndAllOutermostFirst) {
  install("vexil_mcp=debug", Format::json);
  {
    const Span request("request", {platform::log::field("id", 7)});
    const Span tool("tool", {platform::log::field("tool", "get_issue")});
    LOG(Level::debug, "vexil_mcp::server", "tool call");
  }
  LOG(Level::debug, "vexil_mcp::server", "after");
  ASSERT_EQ(m_lines.size(), 2U);
  const Json inside = Json::parse(m_lines[0]);
  // A span's own fields come first and its name last; ordered_json compares objects in order, so a
  // swap would fail.
  EXPECT_EQ(inside["span"], Json::parse(R"({"tool":"get_issue","name":"tool"})"));
  EXPECT_EQ(inside["spans"], Json::parse(R"([{"id":7,"name":"request"},{"tool":"get_issue","name":"tool"}])"));
  EXPECT_FALSE(inside.contains("target"));

  const Json after = Json::parse(m_lines[1]);
  EXPECT_FALSE(after.contains("span"));
  EXPECT_FALSE(after.contains("spans"));
}

TEST_F(LogOutput, TextLineHasTimeLevelSpansMessageAndFieldsButNoTarget) {
  install("jx=debug", Format::text);
  {
    const Span span("dispatch", {platform::log::field("command", "list")});
    LOG(Level::warn, "jx::commands::list", "issue query", field("top", 50), field("has_query", false));
  }
  const std::string line = only_line();
  // The fraction of a second is optional and the level may be padded on the left. regex_match has
  // to cover the whole line, so extra text anywhere fails.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z +WARN dispatch\{command=list\}: issue query top=50 has_query=false\n)");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(line.find("jx::commands"), std::string::npos);
}

// A URL's password in a field, a span or the message never reaches a line, in either format.
TEST_F(LogOutput, UserinfoOfUrlsIsMaskedInEveryPart) {
  for (const Format format : {Format::text, Format::json}) {
    m_lines.clear();
    install("vexil_mcp=info", format);
    {
      const Span span("serve", {platform::log::field("base", "http://u:pw1@h/")});
      LOG(Level::info, "vexil_mcp::server", "starting for http://u:pw2@h/", field("youtrack", "http://u:pw3@h/"));
    }
    const std::string line = only_line();
    // The three passwords share the start pw, so one search covers span, message and field, and
    // the printed line tells which one leaked.
    EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    EXPECT_NE(line.find("http://***@h/"), std::string::npos) << line;
    platform::log::reinstall_for_tests(std::nullopt);
  }
}

// The instant of a "YYYY-MM-DDTHH:MM:SS[.frac]Z" text, read as UTC.
std::optional<std::chrono::system_clock::time_point> read_utc(const std::string& text) {
  std::tm tm{};
  // strptime stops after the seconds and the rest is ignored: 10:20:30.75Z gives 10:20:30.
  if (::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) {
    return std::nullopt;
  }
  // timegm takes the fields as UTC, where mktime would apply the local zone.
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

TEST_F(LogOutput, TimestampIsUtcWhateverTheLocalZone) {
  const test_support::FarTimeZone zone;
  install("jx=info", Format::json);
  LOG(Level::info, "jx", "tick");
  const std::string stamp = only_json()["timestamp"].get<std::string>();
  ASSERT_EQ(stamp.back(), 'Z') << stamp;
  const auto when = read_utc(stamp);
  ASSERT_TRUE(when.has_value()) << stamp;
  const auto off = std::chrono::abs(std::chrono::system_clock::now() - *when);
  // The margin covers the dropped fraction and a slow run, yet a local time passed off as UTC
  // would be off by the zone's whole offset.
  EXPECT_LT(off, std::chrono::minutes(5)) << stamp;
}

TEST_F(LogOutput, ControlCharactersNeverBreakALine) {
  const std::string hostile = "a\nb\r\tc\x1b[31md\x7f\x01\"\\";
  for (const Format format : {Format::text, Format::json}) {
    m_lines.clear();
    install("jx=info", format);
    {
      const Span span("span", {platform::log::field("value", hostile)});
      LOG(Level::info, "jx", "message\nforged", field("value", hostile));
    }
    const std::string line = only_line();
    for (const char c : line.substr(0, line.size() - 1)) {
      // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the comparison
      // with 0x20.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "raw control byte " << int{byte} << " in " << line;
    }
    if (format == Format::json) {
      const Json parsed = Json::parse(line);
      EXPECT_EQ(parsed["fields"]["value"], hostile);
      EXPECT_EQ(parsed["fields"]["message"], "message\nforged");
      EXPECT_EQ(parsed["span"]["value"], hostile);
    } else {
      EXPECT_NE(line.find(R"(value=a\nb\r\tc)"), std::string::npos) << line;
      EXPECT_NE(line.find(R"(message\nforged)"), std::string::npos) << line;
    }
  }
}

TEST_F(LogOutput, JsonLineStaysValidForNonFiniteNumbers) {
  install("jx=info", Format::json);
  // JSON has no form for NaN or infinity, so each becomes null and the line can still be parsed.
  LOG(Level::info, "jx", "ratio", field("nan", std::nan("")), field("inf", std::numeric_limits<double>::infinity()),
      field("half", 0.5));
  const Json parsed = only_json();
  EXPECT_TRUE(parsed["fields"]["nan"].is_null());
  EXPECT_TRUE(parsed["fields"]["inf"].is_null());
  EXPECT_EQ(parsed["fields"]["half"], 0.5);
}

TEST(LogEscape, ControlCharactersBecomeEscapes) {
  EXPECT_EQ(platform::log::escape("plain text ü"), "plain text ü");
  EXPECT_EQ(platform::log::escape("a\nb\rc\td"), R"(a\nb\rc\td)");
  // The explicit length keeps the NUL in the string, since a constructor from a pointer alone
  // would stop before it.
  EXPECT_EQ(platform::log::escape(std::string("\x1b\x7f\0", 3)), R"(\x1b\x7f\x00)");
}

}  // namespace
