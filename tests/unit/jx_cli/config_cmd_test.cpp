/*
 * Checks how `config set` writes to a configuration file and how `config show` and `config view`
 * print a configuration with its token masked. The fixture gives each test a temporary directory
 * and an environment function that points the configuration lookup there, so the user's own files
 * stay out of reach. The set tests write a file, load it through that environment, run the command
 * and compare both the printed line and the file's new bytes. The show and view tests need no
 * files: they fill a `Config` in memory and compare the printed text.
 */
#include "commands/config/config.hpp"


#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_chain.hpp"
#include "platform/error.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::error_chain;
using test_support::read_file;
using test_support::write_file;
namespace config = jx::commands::config;
using vexil_config::Config;
using vexil_config::ConfigSource;
using vexil_config::LoadedConfig;

Config with_token(std::string token) {
  Config c;
  c.url = "https://yt.example.com";
  c.token.assign(std::move(token));
  return c;
}

std::string shown(const Config& c) {
  std::ostringstream out;
  config::show::run(c, out);
  return out.str();
}

std::string viewed(const Config& c) {
  std::ostringstream out;
  config::view::run(c, out);
  return out.str();
}

class ConfigCmdTest : public ::testing::Test {
 protected:
  // Answers for one variable and reports every other as unset, so settings of the machine cannot
  // change a result. The root is captured as a string copy, so the returned function does not
  // depend on the fixture staying alive.
  vexil_config::Environment environment() const {
    return [root = m_root.string()](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") {
        return root;
      }
      return std::nullopt;
    };
  }
  fs::path instance_file(const std::string& name) const { return m_root / "vexil-cli" / ("config-" + name + ".yml"); }

  // Loads the way the dispatcher does, then runs `config set`.
  std::string set(const ConfigSource& source, const std::string& key, const std::string& value) {
    // A file source becomes a path without a name and an instance source a name without a path,
    // the two separate arguments `load_active` takes.
    const std::optional<fs::path> path =
        source.kind() == ConfigSource::Kind::file ? std::optional<fs::path>(source.path()) : std::nullopt;
    const std::optional<std::string> name =
        source.kind() == ConfigSource::Kind::instance ? std::optional<std::string>(source.name()) : std::nullopt;
    LoadedConfig loaded = Config::load_active(path, name, environment());
    std::ostringstream out;
    config::set::run({key, value}, loaded, out, environment());
    return out.str();
  }

  const test_support::TempDir m_temp{"jx-config"};
  // Initialised from `m_temp`, so it must stay declared after it; members are built in declaration
  // order.
  const fs::path m_root = m_temp.path();
};

TEST_F(ConfigCmdTest, SetSavesToTheSourceAndNamesIt) {
  write_file(instance_file("work"), "url: https://yt\ntoken: t\n");
  EXPECT_EQ(set(ConfigSource::instance("work"), "board", "Main"), "Set board in instance 'work'\n");
  EXPECT_EQ(read_file(instance_file("work")), "url: https://yt\ntoken: t\nboard_name: Main\n");

  const fs::path file = m_root / "own.yml";
  write_file(file, "url: https://yt\ntoken: t\ndefault_sprint: S1\n");
  // An empty sprint removes its line from the file instead of storing an empty value.
  EXPECT_EQ(set(ConfigSource::file(file), "sprint", ""), "Set sprint in " + file.string() + "\n");
  EXPECT_EQ(read_file(file), "url: https://yt\ntoken: t\n");

  EXPECT_EQ(set(ConfigSource::file(file), "token", ""), "Set token in " + file.string() + "\n");
  // An empty token, unlike an empty sprint, stays in the file as a quoted empty string. Loading
  // such a file still works, and the error comes only when a client is asked for.
  EXPECT_EQ(read_file(file), "url: https://yt\ntoken: ''\n");
  LoadedConfig loaded = Config::load_active(file, std::nullopt, environment());
  EXPECT_EQ(error_chain([&] { loaded.config.client(); }),
            (std::vector<std::string>{"url and token must be set; run 'jx auth login --base-url <url>'"}));
}

TEST_F(ConfigCmdTest, SetRefusesUnknownKeysAndSavesNothing) {
  const std::string original = "url: https://yt\ntoken: t\n";
  write_file(instance_file("work"), original);
  // Keys must match exactly: case and a leading blank count, and the field names used inside the
  // file, such as `board_name`, are not accepted in place of `board`.
  for (const std::string key : {"Board", "default_sprint", "board_name", " url"}) {
    EXPECT_EQ(error_chain([&] { set(ConfigSource::instance("work"), key, "x"); }),
              (std::vector<std::string>{"unknown config key: " + key + " (valid: url, token, sprint, board)"}));
    EXPECT_EQ(read_file(instance_file("work")), original);
  }
}

TEST_F(ConfigCmdTest, SetWithoutAnInstanceFailsToLoad) {
  EXPECT_EQ(error_chain([&] { Config::load_active(std::nullopt, std::nullopt, environment()); }),
            (std::vector<std::string>{"no instance configured. Run `jx auth login --base-url <url>` to create one."}));
}

TEST(ConfigShow, MasksTheTokenOnCharacterBoundaries) {
  struct Case {
    std::string token;
    std::string masked;
  };
  // Up to 16 characters the mask is eight stars whatever the length; from 17 on the first four and
  // last four characters show. The last row has 18 characters in 26 bytes: cutting after four
  // bytes would keep only two of the leading letters. An empty token stays empty, so a missing one
  // can be told from a hidden one.
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "********"},
      {"12345678", "********"},
      {"123456789", "********"},          // short tokens are hidden whole
      {"1234567890123456", "********"},
      {"12345678901234567", "1234...4567"},
      {"perm:" + std::string(35, 'x') + "ZZZZ", "perm...ZZZZ"},
      {"\u00e9\u00e9\u00e9\u00e9" + std::string(10, 'x') + "\u00fc\u00fc\u00fc\u00fc",
       "\u00e9\u00e9\u00e9\u00e9...\u00fc\u00fc\u00fc\u00fc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(with_token(c.token)), "YouTrack URL: https://yt.example.com\nAPI Token: " + c.masked +
                                              "\nDefault Board: \nDefault Sprint: \n")
        << c.token;
  }
}

TEST(ConfigShow, PrintsBoardAndSprint) {
  Config c = with_token("");
  c.url = "";
  c.board_name = "Team";
  c.default_sprint = "Sprint 2";
  EXPECT_EQ(shown(c), "YouTrack URL: \nAPI Token: \nDefault Board: Team\nDefault Sprint: Sprint 2\n");
}

TEST(ConfigView, TheFileFormWithTheSameMaskAsShow) {
  const std::string token = "perm:abcdefghijklmnopqrstuvwxyz";
  Config c = with_token(token);
  c.board_name = "true";
  // The board name is quoted because a bare `true` would be read back as a YAML boolean. The stars
  // below are quoted too, since a leading `*` marks an alias in YAML. An unset sprint gets no line
  // here, whereas `show` prints its label with nothing after it.
  EXPECT_EQ(viewed(c), "url: https://yt.example.com\ntoken: perm...wxyz\nboard_name: 'true'\n");
  EXPECT_EQ(viewed(with_token("short")), "url: https://yt.example.com\ntoken: '********'\n");
  EXPECT_EQ(viewed(with_token(token)).find(token), std::string::npos);
}

}  // namespace
