/*
 * Checks how verbosity, the server flag and environment variables become logging options. The
 * derived directives are tested as text first, then through the filter that tracing_options()
 * builds, which a valid VEXIL_LOG replaces. Each test passes its variables in through env(), so
 * the process environment plays no part.
 */
#include "tracing.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::log::Level;

// A name absent from the map answers nullopt, while an entry with an empty value answers an empty
// string; the tests below rely on that difference. The map is moved into the lambda, so the
// function can outlive the argument.
jx::GetEnv env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Levels go warn, info, debug, trace, and counts above 3 stay at trace. The server flag lifts the
// two vexil_mcp targets to at least info and leaves jx alone.
TEST(Tracing, DirectivesFollowTheVerbosityAndTheServerFlag) {
  struct Case {
    std::uint8_t verbose;
    bool server;
    const char* expected;
  };
  const Case cases[] = {
      {0, false, "jx=warn,vexil_mcp=warn,vexil_mcp::http=warn"},
      {1, false, "jx=info,vexil_mcp=info,vexil_mcp::http=info"},
      {2, false, "jx=debug,vexil_mcp=debug,vexil_mcp::http=debug"},
      {3, false, "jx=trace,vexil_mcp=trace,vexil_mcp::http=trace"},
      {4, false, "jx=trace,vexil_mcp=trace,vexil_mcp::http=trace"},
      {255, false, "jx=trace,vexil_mcp=trace,vexil_mcp::http=trace"},
      {0, true, "jx=warn,vexil_mcp=info,vexil_mcp::http=info"},
      {1, true, "jx=info,vexil_mcp=info,vexil_mcp::http=info"},
      {2, true, "jx=debug,vexil_mcp=debug,vexil_mcp::http=debug"},
  };
  for (const Case& c : cases) {
    // The cast prints the count as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(jx::derived_log_directives(c.verbose, c.server), c.expected) << int(c.verbose) << ' ' << c.server;
  }
}

// A directive covers its target and the modules below it. The client and config libraries match
// none, so even their errors are hidden.
TEST(Tracing, DerivedFilterNamesNeitherLibrary) {
  const platform::log::Options options = jx::tracing_options(2, false, env({}));
  EXPECT_TRUE(options.filter.enabled(Level::debug, "jx::commands::list"));
  EXPECT_FALSE(options.filter.enabled(Level::trace, "jx::commands::list"));
  EXPECT_TRUE(options.filter.enabled(Level::debug, "vexil_mcp::server"));
  EXPECT_FALSE(options.filter.enabled(Level::error, "vexil_client::api"));
  EXPECT_FALSE(options.filter.enabled(Level::error, "vexil_config"));
}

TEST(Tracing, ValidLogVariableReplacesTheDerivedFilter) {
  // Set to a valid filter: that filter alone, whatever -v says.
  const platform::log::Options set = jx::tracing_options(3, true, env({{"VEXIL_LOG", "vexil_client=info"}}));
  EXPECT_TRUE(set.filter.enabled(Level::info, "vexil_client::api"));
  EXPECT_FALSE(set.filter.enabled(Level::error, "jx"));
  EXPECT_FALSE(set.filter.enabled(Level::error, "vexil_mcp"));

  // Set but empty is a valid filter without directives: nothing is shown.
  const platform::log::Options empty = jx::tracing_options(3, false, env({{"VEXIL_LOG", ""}}));
  EXPECT_FALSE(empty.filter.enabled(Level::error, "jx"));

  // Not a filter: dropped without a word, -v decides.
  const platform::log::Options invalid = jx::tracing_options(1, false, env({{"VEXIL_LOG", "jx=loud"}}));
  EXPECT_TRUE(invalid.filter.enabled(Level::info, "jx"));
  EXPECT_FALSE(invalid.filter.enabled(Level::debug, "jx"));
}

// Only the exact text "json" selects JSON: other case or a leading blank leaves text format.
// NO_COLOR switches colour off only when it is not empty.
TEST(Tracing, FormatAndColourFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> values;
    platform::log::Format format;
    bool color;
  };
  const Case cases[] = {
      {{}, platform::log::Format::text, true},
      {{{"LOG_FORMAT", "json"}}, platform::log::Format::json, true},
      {{{"LOG_FORMAT", "JSON"}}, platform::log::Format::text, true},
      {{{"LOG_FORMAT", " json"}}, platform::log::Format::text, true},
      {{{"NO_COLOR", "1"}}, platform::log::Format::text, false},
      {{{"NO_COLOR", ""}}, platform::log::Format::text, true},
  };
  for (const Case& c : cases) {
    const platform::log::Options options = jx::tracing_options(0, false, env(c.values));
    EXPECT_EQ(options.format, c.format);
    EXPECT_EQ(options.color, c.color);
  }
}

}  // namespace
