// The pure helpers of the `jx mcp` operator commands: env-file reading and patching, the state
// database's default URL, labels, counts and timestamps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/mcp/operator.hpp"
#include "environment.hpp"
#include "vexil_mcp/crypto.hpp"

namespace {

using test_support::environment_of;
namespace mcp = jx::commands::mcp;

// A line is trimmed, its key must touch the '=', and the value runs from the first '=' to the end,
// so KEY=a=b gives a=b. A blank value counts as no assignment: with "B= " followed by "B=2" the
// lookup goes on to the second line and answers 2.
TEST(McpOperator, ExistingValueReadsTheFirstNonEmptyAssignment) {
  const struct {
    std::string text;
    std::string key;
    std::optional<std::string> value;
  } cases[] = {
      {"A=1\nB= \nB=2\r\n", "B", "2"},  // empty first value skipped, carriage return dropped
      {"A=1\nB= \nB=2\r\n", "A", "1"},
      {"A=1\nB= \nB=2\r\n", "C", std::nullopt},
      {"KEY = 1\n", "KEY", std::nullopt},
      {"KEYS=1\n", "KEY", std::nullopt},
      {"# KEY=1\n", "KEY", std::nullopt},
      {"  KEY=1  \n", "KEY", "1"},
      {"KEY=\"quoted\"", "KEY", "\"quoted\""},  // no final newline; no unquoting
      {"KEY=a=b\n", "KEY", "a=b"},
      {"KEY=", "KEY", std::nullopt},
      {"", "KEY", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp::service::existing_value(c.text, c.key), c.value) << c.text << " / " << c.key;
  }
}

// Each line that assigns one of the keys is rewritten whole, so its indentation and trailing
// comment are lost; keys that had no such line are appended at the end. Line ends come out as a
// plain newline, also after a CRLF or a last line that had none.
TEST(McpOperator, PatchEnvReplacesAssignmentsAndAppendsTheRest) {
  // The order matters: keys that have to be appended follow it, so an empty file gets the client
  // secret first and the session key second.
  const std::vector<std::pair<std::string, std::string>> updates{{"VEXIL_MCP_HUB_CLIENT_SECRET", "S"},
                                                                 {"VEXIL_MCP_SESSION_KEY", "K"}};
  const struct {
    const char* name;
    std::string text;
    std::string patched;
  } cases[] = {
      {"empty file", "", "VEXIL_MCP_HUB_CLIENT_SECRET=S\nVEXIL_MCP_SESSION_KEY=K\n"},
      {"CRLF, indented assignment with a comment after it",
       "A=1\r\n  VEXIL_MCP_HUB_CLIENT_SECRET=old # note\r\n",
       "A=1\nVEXIL_MCP_HUB_CLIENT_SECRET=S\nVEXIL_MCP_SESSION_KEY=K\n"},
      {"no final newline", "A=1\nVEXIL_MCP_SESSION_KEY=old",
       "A=1\nVEXIL_MCP_SESSION_KEY=K\nVEXIL_MCP_HUB_CLIENT_SECRET=S\n"},
      {"duplicate key: both lines replaced", "VEXIL_MCP_SESSION_KEY=a\n#c\nVEXIL_MCP_SESSION_KEY=b\n",
       "VEXIL_MCP_SESSION_KEY=K\n#c\nVEXIL_MCP_SESSION_KEY=K\nVEXIL_MCP_HUB_CLIENT_SECRET=S\n"},
      {"export form and spaced form stay, a plain line is appended",
       "export VEXIL_MCP_SESSION_KEY=a\nVEXIL_MCP_SESSION_KEY = b\n",
       "export VEXIL_MCP_SESSION_KEY=a\nVEXIL_MCP_SESSION_KEY = b\nVEXIL_MCP_HUB_CLIENT_SECRET=S\n"
       "VEXIL_MCP_SESSION_KEY=K\n"},
      {"a longer key is another key", "VEXIL_MCP_SESSION_KEYS=x\n",
       "VEXIL_MCP_SESSION_KEYS=x\nVEXIL_MCP_HUB_CLIENT_SECRET=S\nVEXIL_MCP_SESSION_KEY=K\n"},
      {"blank lines and comments stay", "\n# c\n\n", "\n# c\n\nVEXIL_MCP_HUB_CLIENT_SECRET=S\nVEXIL_MCP_SESSION_KEY=K\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp::secret::patch_env(c.text, updates), c.patched) << c.name;
  }
}

TEST(McpOperator, StateDatabaseUrl) {
  const struct {
    std::optional<std::string> flag;
    std::map<std::string, std::string> env;
    std::string url;  // or the error text
  } cases[] = {
      {"sqlite:///flag.db", {{"VEXIL_MCP_DATABASE_URL", "sqlite:///env.db"}, {"HOME", "/h"}}, "sqlite:///flag.db"},
      {"", {{"VEXIL_MCP_DATABASE_URL", "sqlite:///env.db"}, {"HOME", "/h"}}, "sqlite:///env.db"},
      {std::nullopt, {{"VEXIL_MCP_DATABASE_URL", ""}, {"HOME", "/h"}}, "sqlite:///h/.local/share/vexil-cli/vexil-mcp.db"},
      {std::nullopt, {{"VEXIL_MCP_DATABASE_URL", "\xff"}, {"HOME", "/h"}}, "sqlite:///h/.local/share/vexil-cli/vexil-mcp.db"},
      {std::nullopt, {{"HOME", ""}}, "cannot determine the home directory (HOME not set)"},
      {std::nullopt, {}, "cannot determine the home directory (HOME not set)"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = mcp::resolve_state_db_url(c.flag, environment_of(c.env));
    } catch (const std::exception& e) {
      // A thrown message lands in the same variable as a result, so one column of the table serves
      // both outcomes.
      got = e.what();
    }
    EXPECT_EQ(got, c.url);
  }
}

// An empty USER is treated like a missing one: the label is then plain "cli", without a colon.
TEST(McpOperator, AddedByLabel) {
  EXPECT_EQ(mcp::allowlist::cli_added_by(environment_of({{"USER", "ops"}})), "cli:ops");
  EXPECT_EQ(mcp::allowlist::cli_added_by(environment_of({{"USER", ""}})), "cli");
  EXPECT_EQ(mcp::allowlist::cli_added_by(environment_of({})), "cli");
}

// Seconds are rounded down to the minute, also before 1970: -1 falls in 23:59 of the day before,
// and 1'700'000'059, which is 22:14:19, shows as 22:14. Dates cover the years -9999 to 9999; one
// second past either end gives the bare number.
TEST(McpOperator, TimestampsInRangeAsDatesOtherwiseAsNumbers) {
  const struct {
    std::int64_t seconds;
    std::string text;
  } cases[] = {
      {0, "1970-01-01 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {951782400, "2000-02-29 00:00 UTC"},
      {1'700'000'059, "2023-11-14 22:14 UTC"},
      {253402300799, "9999-12-31 23:59 UTC"},
      {253402300800, "253402300800"},
      {-377705116800, "-9999-01-01 00:00 UTC"},
      {-377705116801, "-377705116801"},
      {-62167219200, "0000-01-01 00:00 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp::allowlist::format_timestamp(c.seconds), c.text) << c.seconds;
  }
}

TEST(McpOperator, PluralAndKeys) {
  EXPECT_EQ(mcp::secret::plural(0, "Hub grant"), "0 Hub grants");
  EXPECT_EQ(mcp::secret::plural(1, "access token"), "1 access token");
  EXPECT_EQ(mcp::secret::plural(2, "authorization code"), "2 authorization codes");

  // 32 bytes make 44 Base64 characters: ten groups of three bytes give 40, and the two bytes left
  // over give three more and one '='. Twenty different keys in the set show that the generator
  // does not repeat itself.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // Copied into a string at once, because the generated key is a temporary that is gone after
    // this statement.
    const std::string key(mcp::service::generate_key().reveal());
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    vexil_mcp::crypto::decode_key(key, "VEXIL_MCP_MASTER_KEY", "master");  // 32 bytes or it throws
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The answer is the byte offset of the first control character, so "ab\rc" gives 2. Tab is
// allowed, DEL (0x7F) is not.
TEST(McpOperator, ControlCharacters) {
  EXPECT_EQ(mcp::control_character("a\tb"), std::nullopt);
  EXPECT_EQ(mcp::control_character("ab\rc"), 2u);
  // The explicit length keeps the NUL and the byte after it; without it the string would end after
  // "a".
  EXPECT_EQ(mcp::control_character(std::string("a\0b", 3)), 1u);
  EXPECT_EQ(mcp::control_character("a\x7f"), 1u);
  // Bytes from 0x80 up belong to UTF-8 characters and must not be taken for control characters.
  EXPECT_EQ(mcp::control_character("caf\xc3\xa9"), std::nullopt);
}

}  // namespace
