/*
 * Exercises the configuration from file to client: reading YAML, refusing bad files, writing it
 * back, masking the token, and choosing which file is active. Errors are compared as chains of
 * messages, with the outer context first and the cause last, so both the wording and the number of
 * links are part of what is tested. Tests that touch files work in a temporary directory, and the
 * environment is passed in as a value instead of being read from the process. Instance files live
 * in a registry directory as `config-<name>.yml`, next to a `config.yml` that names the default.
 */
#include "vexil_config/config.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.hpp"
#include "error_chain.hpp"
#include "platform/error.hpp"
#include "temp_dir.hpp"
#include "vexil_config/instances.hpp"

namespace {

namespace fs = std::filesystem;
using vexil_config::Config;
using vexil_config::ConfigSource;
using test_support::environment_of;
using test_support::error_chain;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// Ends the not-found message; the tests compare it literally, so a change of wording has to be
// made here as well.
constexpr const char* k_hint = "please run 'jx auth login --base-url <url>'";

// Supplies a temporary directory and an environment whose registry lies inside it, so that tests
// do not read or write the user's own configuration.
class ConfigTest : public ::testing::Test {
 protected:
  // The registry directory under XDG_CONFIG_HOME, and an environment pointing there.
  fs::path registry() const { return m_dir / "xdg" / "vexil-cli"; }
  vexil_config::Environment environment(std::map<std::string, std::string> extra = {}) const {
    // `emplace` does not replace an existing key, so a test that passes its own XDG_CONFIG_HOME
    // keeps it.
    extra.emplace("XDG_CONFIG_HOME", (m_dir / "xdg").string());
    return environment_of(std::move(extra));
  }

  // Must stay declared before `m_dir`, which is initialized from it; members are initialized in
  // declaration order.
  const test_support::TempDir m_temp{"vexil-config"};
  const fs::path m_dir = m_temp.path();
};

// ---- reading ------------------------------------------------------------------------------

TEST_F(ConfigTest, LoadReadsEachKeyAsItsText) {
  // Values are taken as written, without YAML typing: `42`, `true`, `~` and `null` stay text, and
  // only a missing value becomes empty. A document that consists of `~` alone still counts as an
  // empty configuration. Unknown keys are ignored whatever their shape, aliases are resolved, and
  // a leading byte order mark is skipped.
  const struct {
    std::string text;
    std::string url, token, sprint, board;
  } cases[] = {
      {"url: https://yt.example.com\ntoken: perm:abc\n", "https://yt.example.com", "perm:abc", "", ""},
      {"url: u\ntoken: t\ndefault_sprint: Sprint 7\nboard_name: Main\n", "u", "t", "Sprint 7", "Main"},
      {"default_sprint: 42\nboard_name: true\n", "", "", "42", "true"},
      {"url: u\nextra: [1, 2]\nother: {a: b}\n", "u", "", "", ""},
      {"url:\ntoken: ~\ndefault_sprint: null\nboard_name: ''\n", "", "~", "null", ""},
      {"url: 'it''s'\ntoken: \"t\\u00e9\"\n", "it's", "t\xC3\xA9", "", ""},
      {"url: &a same\ntoken: *a\n", "same", "same", "", ""},
      {"{url: u, token: t}", "u", "t", "", ""},
      {"\xEF\xBB\xBFurl: u\n", "u", "", "", ""},
      {"", "", "", "", ""},
      {"---\n", "", "", "", ""},
      {"# nothing here\n", "", "", "", ""},
      {"~\n", "", "", "", ""},
  };
  for (const auto& c : cases) {
    write_file(m_dir / "c.yml", c.text);
    const Config config = Config::load(m_dir / "c.yml");
    EXPECT_EQ(config.url, c.url) << c.text;
    EXPECT_EQ(config.token.reveal(), c.token) << c.text;
    EXPECT_EQ(config.default_sprint, c.sprint) << c.text;
    EXPECT_EQ(config.board_name, c.board) << c.text;
  }
}

TEST_F(ConfigTest, MalformedFilesFailWithParseAndTheReadersError) {
  const struct {
    std::string text;
    std::string cause;  // a part of the reader's message
  } cases[] = {
      {"url: a\nurl: b\n", "duplicate field `url`"},
      {"- url\n", "invalid type: sequence, expected struct Config"},
      {"work\n", "invalid type: string, expected struct Config at line 1 column 1"},
      // yaml-cpp alone would take these: a stray line read as a key, a quote running to the end.
      {"url: u\ntoken: t\nbad\n", "could not find expected ':' after a key at line 3 column 1"},
      {"url: u\nbad", "could not find expected ':'"},
      {"url: \"https://yt.example.com\n", "unexpected end of stream while scanning a quoted scalar"},
      {"token: 'perm:abc\n", "unexpected end of stream while scanning a quoted scalar"},
      {"url: \"a\\\"\n", "unexpected end of stream while scanning a quoted scalar"},
      {"''\n", "expected struct Config"},
      {"url: [1]\n", "invalid type: sequence, expected a string"},
      {"board_name: {a: 1}\n", "invalid type: map, expected a string"},
      {"? [a]\n: b\n", "expected field identifier"},
      {"url: a\n---\nurl: b\n", "more than one document"},
      {"url: {a\n", "line"},
  };
  const fs::path path = m_dir / "c.yml";
  for (const auto& c : cases) {
    write_file(path, c.text);
    const std::vector<std::string> chain = error_chain([&] { Config::load(path); });
    // Stops the test here if the chain has another length, because the next checks index both
    // entries.
    ASSERT_EQ(chain.size(), 2u) << c.text;
    EXPECT_EQ(chain[0], "parse " + path.string());
    EXPECT_NE(chain[1].find(c.cause), std::string::npos) << chain[1];
  }
}

// A credentials file whose shape is wrong must not have its token repeated in the error: the
// message names the type and the position only.
TEST_F(ConfigTest, DecodeErrorsNeverQuoteTheFilesValues) {
  const fs::path path = m_dir / "c.yml";
  // The secret is placed where a parser is tempted to quote it: as the whole document, bare and
  // quoted, as a stray line, and inside a list where a string is expected.
  for (const std::string text : {"perm:abc.SecretPart123\n", "'perm:abc.SecretPart123'\n",
                                 "url: u\nperm:abc.SecretPart123\n", "token: [perm:abc.SecretPart123]\n"}) {
    write_file(path, text);
    const std::vector<std::string> chain = error_chain([&] { Config::load(path); });
    // Without an error the loop below would have nothing to check and would pass.
    ASSERT_FALSE(chain.empty()) << text;
    for (const std::string& message : chain) {
      EXPECT_EQ(message.find("SecretPart123"), std::string::npos) << message;
    }
  }
}

// CR or LF in a token or URL would add request headers of the file's choosing.
TEST_F(ConfigTest, ControlCharactersInTokenOrUrlAreRefused) {
  const fs::path path = m_dir / "c.yml";
  // The check runs on the decoded value, since the file itself holds only the escapes `\r` and
  // `\n`. Offsets count from zero within the value: in `perm:a` followed by CR, the CR is at 6.
  const struct {
    std::string text;
    std::string cause;
  } cases[] = {
      {"url: u\ntoken: \"perm:a\\r\\nX-Injected: yes\"\n", "token contains a control character (at offset 6)"},
      {"url: \"https://h/\\nX: y\"\ntoken: t\n", "base URL contains a control character (at offset 10)"},
      {"token: \"a\\tb\"\n", "token contains a control character (at offset 1)"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    EXPECT_EQ(error_chain([&] { Config::load(path); }),
              (std::vector<std::string>{"parse " + path.string(), c.cause}))
        << c.text;
  }
  // The same check guards values set from the command line, but without the `parse` context
  // because no file is involved. A refused value must leave the field as it was, here empty.
  Config config;
  EXPECT_EQ(error_chain([&] { config.set_value("token", "perm:a\r\nX-Injected: yes"); }),
            (std::vector<std::string>{"token contains a control character (at offset 6)"}));
  EXPECT_EQ(error_chain([&] { config.set_value("url", "https://h/\n"); }),
            (std::vector<std::string>{"base URL contains a control character (at offset 10)"}));
  EXPECT_TRUE(config.token.empty() && config.url.empty());
}

// Only a regular file of bounded size is read: a device or FIFO neither exhausts memory nor blocks.
TEST_F(ConfigTest, OnlyABoundedRegularFileIsRead) {
  EXPECT_EQ(error_chain([] { Config::load("/dev/zero"); }),
            (std::vector<std::string>{"read /dev/zero", "not a regular file"}));

  const fs::path fifo = m_dir / "fifo.yml";
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a loader that opened it plainly would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_chain([&] { Config::load(fifo); }),
            (std::vector<std::string>{"read " + fifo.string(), "not a regular file"}));

  const fs::path big = m_dir / "big.yml";
  // Seven bytes of YAML plus 2'097'152 of padding give the 2'097'159 bytes named in the message,
  // about twice the limit. The padding is a comment, so it is the size and not the syntax that
  // gets the file refused.
  write_file(big, "url: u\n" + std::string(2 << 20, '#'));
  const std::vector<std::string> chain = error_chain([&] { Config::load(big); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "read " + big.string());
  EXPECT_EQ(chain[1], "the file holds 2097159 bytes, more than the 1048576 a configuration file may hold");
}

TEST_F(ConfigTest, MissingFileIsNotFound) {
  // The directory is missing as well, which must read the same as a missing file.
  const fs::path path = m_dir / "absent" / "c.yml";
  EXPECT_EQ(error_chain([&] { Config::load(path); }),
            (std::vector<std::string>{"config file not found at " + path.string() + ", " + k_hint,
                                      "No such file or directory"}));
}

// A file that is there but cannot be read reports why, not "not found".
TEST_F(ConfigTest, UnreadableFileReportsTheRealError) {
  fs::create_directories(m_dir / "dir.yml");
  EXPECT_EQ(error_chain([&] { Config::load(m_dir / "dir.yml"); }),
            (std::vector<std::string>{"read " + (m_dir / "dir.yml").string(), "Is a directory"}));

  // 0xE9 is `é` in Latin-1 but an incomplete sequence in UTF-8. The offset 8 counts from the start
  // of the file: five bytes of `url: ` and three of `caf`. The failure belongs to reading, not
  // parsing.
  write_file(m_dir / "latin1.yml", "url: caf\xE9\n");
  EXPECT_EQ(error_chain([&] { Config::load(m_dir / "latin1.yml"); }),
            (std::vector<std::string>{"read " + (m_dir / "latin1.yml").string(),
                                      "stream did not contain valid UTF-8 (invalid byte at offset 8)"}));

  if (::geteuid() != 0) {  // root reads any file
    write_file(m_dir / "locked.yml", "url: u\n");
    ::chmod((m_dir / "locked.yml").c_str(), 0);
    EXPECT_EQ(error_chain([&] { Config::load(m_dir / "locked.yml"); }),
              (std::vector<std::string>{"read " + (m_dir / "locked.yml").string(), "Permission denied"}));
  }
}

TEST_F(ConfigTest, LoadOrDefaultTreatsOnlyAbsenceAsEmpty) {
  const Config empty = Config::load_or_default(m_dir / "none.yml");
  EXPECT_TRUE(empty.url.empty() && empty.token.empty() && empty.default_sprint.empty() && empty.board_name.empty());

  // A file that exists but is malformed must still fail; falling back to an empty configuration
  // could let a later save overwrite it.
  write_file(m_dir / "bad.yml", "- x\n");
  EXPECT_EQ(error_chain([&] { Config::load_or_default(m_dir / "bad.yml"); }).front(),
            "parse " + (m_dir / "bad.yml").string());
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(ConfigTest, SaveWritesTheFixedKeysInOrder) {
  const fs::path path = m_dir / "c.yml";
  // The unknown key `extra` is ignored on loading and therefore gone after saving.
  write_file(path, "url: https://yt.example.com\ntoken: perm:abc\nextra: 1\n");
  Config config = Config::load(path);
  config.save(path);
  EXPECT_EQ(read_file(path), "url: https://yt.example.com\ntoken: perm:abc\n");

  // Board is set before sprint, yet the file lists `default_sprint` first: the order is fixed and
  // does not follow the calls.
  config.set_value("board", "Main");
  config.set_value("sprint", "Sprint 3");
  config.save(path);
  EXPECT_EQ(read_file(path), "url: https://yt.example.com\ntoken: perm:abc\ndefault_sprint: Sprint 3\nboard_name: Main\n");

  // Empty values are treated differently by key: an empty sprint loses its line, while an empty
  // url is still written, as `''`.
  config.set_value("sprint", "");
  config.set_value("url", "");
  config.save(path);
  EXPECT_EQ(read_file(path), "url: ''\ntoken: perm:abc\nboard_name: Main\n");
}

TEST_F(ConfigTest, SavedValuesReadBackAsTheSameText) {
  // Strings that plain YAML would read as something else: numbers, booleans, nulls, indicators,
  // document markers, line breaks and control characters. The literals "a\x01" "b" and
  // "\xEF\xBB\xBF" "bom" are split because `b` is a hex digit and would otherwise be drawn into
  // the escape.
  const std::string values[] = {
      "42", "true", "No", "yes", "~", "null", "NULL", "", " lead", "trail ", "a: b", "a:", "x #y", "#x", "*",
      "&a", "!tag", "|", ">", "@x", "`x", "%x", "'quoted'", "\"dq\"", "- x", "-", "?", ":", "[a]", "{b}", "a,b",
      "0x1F", "1e3", ".5", "+1", "-1", ".inf", "<<", "=", "---", "...", "line\nbreak", "tab\there", "a\x01" "b",
      "\x7F", "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF" "bom", "back\\slash", "caf\xC3\xA9", "日本語",
      "http://yt.example.com:8080/x?y=1#z", "perm:dXNlcg==.NDItMQ==.abcdef",
  };
  const fs::path path = m_dir / "c.yml";
  for (const std::string& value : values) {
    // A token with a control character is refused on reading (it would break the header line).
    const bool single_line = std::none_of(value.begin(), value.end(), [](char c) {
      // The cast matters where `char` is signed: bytes of UTF-8 text from 0x80 up would be
      // negative there and count as control characters.
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    const std::string token = single_line ? value : "t";
    Config config;
    // The fields are assigned directly, so nothing is checked before the value reaches the writer.
    config.url = "u";
    config.token.assign(token);
    config.default_sprint = value.empty() ? "s" : value;
    config.board_name = value;
    config.save(path);
    const Config back = Config::load(path);
    EXPECT_EQ(back.token.reveal(), token) << read_file(path);
    // Compared with the field and not with `value`, because an empty value was replaced by "s" for
    // this key; the empty case is covered by the board name.
    EXPECT_EQ(back.default_sprint, config.default_sprint) << read_file(path);
    EXPECT_EQ(back.board_name, value) << read_file(path);
  }
}

TEST_F(ConfigTest, SaveIsOwnerOnlyAndCreatesTheDirectory) {
  // Two directory levels are missing, so creating just the last one would not be enough.
  const fs::path path = m_dir / "new" / "dir" / "c.yml";
  Config config;
  config.url = "u";
  config.token.assign("t");
  config.save(path);
  EXPECT_EQ(mode_of(path), 0600u);

  // An existing file that others can read must end up owner-only too, so keeping the old mode on
  // overwrite would expose the token.
  write_file(m_dir / "open.yml", "url: old\n");
  ::chmod((m_dir / "open.yml").c_str(), 0644);
  config.save(m_dir / "open.yml");
  EXPECT_EQ(mode_of(m_dir / "open.yml"), 0600u);
  EXPECT_EQ(read_file(m_dir / "open.yml"), "url: u\ntoken: t\n");
}

TEST_F(ConfigTest, FailedSaveLeavesTheOldFile) {
  const fs::path path = m_dir / "c.yml";
  write_file(path, "url: old\ntoken: old\n");
  Config config;
  // Makes the new content far larger than the 16 bytes allowed below, so that the write fails
  // partway.
  config.url = std::string(4096, 'u');

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an ordinary error instead.
  const sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be put back without
  // privileges.
  limit.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Limit and handler are restored before the first assertion, since a failing ASSERT returns from
  // the test and would leave both in force for later ones.
  const std::vector<std::string> chain = error_chain([&] { config.save(path); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "write " + path.string());
  EXPECT_EQ(chain[2], "File too large");
  EXPECT_EQ(read_file(path), "url: old\ntoken: old\n");
  // The old file is the single entry left, so a failed save must also remove any temporary file it
  // made in this directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, SaveRefusesTextThatIsNotUtf8) {
  Config config;
  config.board_name = "caf\xE9";
  // Here the offset counts within the value, not within the file: `caf` takes 0 to 2. The check
  // comes before the file is created, so nothing is left behind.
  EXPECT_EQ(error_chain([&] { config.save(m_dir / "c.yml"); }),
            (std::vector<std::string>{"serialize config",
                                      "board_name: value is not valid UTF-8 (invalid byte at offset 3)"}));
  EXPECT_FALSE(fs::exists(m_dir / "c.yml"));
}

TEST_F(ConfigTest, WriteSecureNamesTheDirectoryItCannotCreate) {
  // A regular file stands where a directory is needed, so creating the path below it fails even
  // for root. The message names the full parent directory of the target.
  write_file(m_dir / "file", "x");
  EXPECT_EQ(error_chain([&] { vexil_config::write_secure(m_dir / "file" / "sub" / "c.yml", "x"); }).front(),
            "create " + (m_dir / "file" / "sub").string());
}

// ---- changing and using -------------------------------------------------------------------

TEST_F(ConfigTest, SetValueTakesOnlyTheFourCommandLineKeys) {
  Config config;
  config.set_value("url", "https://u");
  config.set_value("token", "secret");
  config.set_value("sprint", "S1");
  config.set_value("board", "B");
  EXPECT_EQ(config.url, "https://u");
  EXPECT_EQ(config.token.reveal(), "secret");
  EXPECT_EQ(config.default_sprint, "S1");
  EXPECT_EQ(config.board_name, "B");

  // The names used inside the file, `default_sprint` and `board_name`, are not accepted here, and
  // matching is exact in case and blanks.
  for (const char* key : {"Sprint", "default_sprint", "board_name", "URL", " url", ""}) {
    EXPECT_EQ(error_chain([&] { config.set_value(key, "x"); }),
              std::vector<std::string>{std::string("unknown config key: ") + key +
                                       " (valid: url, token, sprint, board)"});
  }
  // The refused `board_name` must not have changed the field it resembles.
  EXPECT_EQ(config.board_name, "B");
}

TEST_F(ConfigTest, ClientNeedsBothUrlAndToken) {
  const std::vector<std::string> refusal{"url and token must be set; run 'jx auth login --base-url <url>'"};
  Config config;
  EXPECT_EQ(error_chain([&] { config.client(); }), refusal);
  // The url alone is still not enough; once the token is there, both trailing slashes are stripped
  // from the base URL.
  config.url = "https://yt.example.com//";
  EXPECT_EQ(error_chain([&] { config.client(); }), refusal);
  config.token.assign("perm:x");
  EXPECT_EQ(config.client().base_url(), "https://yt.example.com");
  config.url.clear();
  EXPECT_EQ(error_chain([&] { config.client(); }), refusal);
}

TEST(MaskToken, HidesShortTokensEntirely) {
  // Up to 16 characters give eight asterisks whatever the length, so a short token shows neither
  // its parts nor its size; an empty token stays empty. From 17 on, the first and last four are
  // shown, which leaves at least nine hidden. Counting bytes would cut the multi-byte characters
  // of the last rows apart.
  const struct {
    std::string token;
    const char* masked;
  } cases[] = {
      {"", ""},
      {"a", "********"},
      {"12345678", "********"},
      {"123456789", "********"},
      {"1234567890abcdef", "********"},
      {"1234567890abcdefg", "1234...defg"},
      {"perm:cm9vdA==.NDItMA==.0123456789abcdefghij", "perm...ghij"},
      // characters, not bytes
      {"äöüßäöüßäöüßäöüßé", "äöüß...öüßé"},
      {"日本語テキスト日本語テキスト日本語テ", "日本語テ...日本語テ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vexil_config::mask_token(c.token), c.masked) << c.token;
  }
}

TEST(ConfigYaml, MaskedFormNeverShowsTheToken) {
  Config config;
  config.url = "https://u";
  config.token.assign("perm:0123456789abcdefghij");
  config.board_name = "Main";
  EXPECT_EQ(config.to_yaml(vexil_config::TokenForm::masked), "url: https://u\ntoken: perm...ghij\nboard_name: Main\n");
  config.token.assign("short");
  // The mask is quoted because an unquoted leading `*` would be a YAML alias.
  EXPECT_EQ(config.to_yaml(vexil_config::TokenForm::masked), "url: https://u\ntoken: '********'\nboard_name: Main\n");
}

TEST(ConfigSource, Labels) {
  EXPECT_EQ(ConfigSource::file("/tmp/x/c.yml").label(), "/tmp/x/c.yml");
  EXPECT_EQ(ConfigSource::instance("work").label(), "instance 'work'");
}

// ---- the configuration directory and the active instance ----------------------------------

TEST(XdgConfigHome, FollowsXdgThenHome) {
  // An empty XDG_CONFIG_HOME counts as unset, but an empty HOME counts as set and gives the
  // relative path `.config`. The error is for a HOME that is absent.
  const struct {
    std::map<std::string, std::string> variables;
    const char* expected;  // nullptr: "HOME not set"
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "/x/conf"},
      {{{"XDG_CONFIG_HOME", "relative/conf"}}, "relative/conf"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"HOME", ""}}, ".config"},
      {{{"XDG_CONFIG_HOME", ""}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    const vexil_config::Environment environment = environment_of(c.variables);
    // The null case is split off first, as no path may be built from a null pointer.
    if (c.expected == nullptr) {
      EXPECT_EQ(error_chain([&] { vexil_config::xdg_config_home(environment); }),
                std::vector<std::string>{"HOME not set"});
    } else {
      EXPECT_EQ(vexil_config::xdg_config_home(environment), fs::path(c.expected));
    }
  }
}

TEST_F(ConfigTest, LoadActivePicksConfigThenInstanceThenEnvironmentThenPointer) {
  // Each file holds a different url, so the loaded url tells which one was read, independently of
  // the label.
  write_file(registry() / "config-work.yml", "url: https://work\n");
  write_file(registry() / "config-prod.yml", "url: https://prod\n");
  write_file(registry() / "config-env.yml", "url: https://env\n");
  write_file(registry() / "config.yml", "default: work\n");
  write_file(m_dir / "explicit.yml", "url: https://explicit\n");

  const struct {
    std::optional<std::string> config;
    std::optional<std::string> instance;
    std::optional<std::string> variable;
    std::string url;
    std::string label;
  } cases[] = {
      {(m_dir / "explicit.yml").string(), "prod", "env", "https://explicit", (m_dir / "explicit.yml").string()},
      {std::nullopt, "prod", "env", "https://prod", "instance 'prod'"},
      {std::nullopt, "  prod\t", std::nullopt, "https://prod", "instance 'prod'"},
      {std::nullopt, "  ", "env", "https://env", "instance 'env'"},
      {std::nullopt, std::nullopt, "env", "https://env", "instance 'env'"},
      {std::nullopt, std::nullopt, "", "https://work", "instance 'work'"},
      {std::nullopt, "", " ", "https://work", "instance 'work'"},
      {std::nullopt, std::nullopt, std::nullopt, "https://work", "instance 'work'"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> extra;
    // Keeps an unset variable apart from an empty one; both must fall through to the default
    // pointer `work`. Names are trimmed before use, so `"  prod\t"` finds `prod` and a name of
    // blanks is passed over.
    if (c.variable) {
      extra["VEXIL_CLI_INSTANCE"] = *c.variable;
    }
    const std::optional<fs::path> config_path =
        c.config ? std::optional<fs::path>(*c.config) : std::optional<fs::path>();
    const vexil_config::LoadedConfig loaded = Config::load_active(config_path, c.instance, environment(extra));
    EXPECT_EQ(loaded.config.url, c.url) << c.label;
    EXPECT_EQ(loaded.source.label(), c.label);
  }
}

TEST_F(ConfigTest, LoadActiveFailures) {
  const fs::path missing = registry() / "config-missing.yml";
  EXPECT_EQ(error_chain([&] { Config::load_active(std::nullopt, "missing", environment()); }),
            (std::vector<std::string>{"load instance 'missing' from " + missing.string(),
                                      "config file not found at " + missing.string() + ", " + k_hint,
                                      "No such file or directory"}));

  // No `config.yml` has been written in this test, so there is no default to fall back on.
  EXPECT_EQ(error_chain([&] { Config::load_active(std::nullopt, std::nullopt, environment()); }),
            std::vector<std::string>{"no instance configured. Run `jx auth login --base-url <url>` to create one."});

  // Without XDG_CONFIG_HOME and HOME only the registry fails; --config still works.
  const vexil_config::Environment bare = environment_of({});
  // Finding the registry fails before an instance file is looked for, so no `load instance`
  // context is added.
  EXPECT_EQ(error_chain([&] { Config::load_active(std::nullopt, "work", bare); }),
            std::vector<std::string>{"HOME not set"});
  write_file(m_dir / "c.yml", "url: u\n");
  EXPECT_EQ(Config::load_active(m_dir / "c.yml", std::nullopt, bare).config.url, "u");

  // A --config load error comes back without further context.
  EXPECT_EQ(error_chain([&] { Config::load_active(m_dir / "none.yml", "work", environment()); }).front(),
            "config file not found at " + (m_dir / "none.yml").string() + ", " + k_hint);
}

TEST_F(ConfigTest, InstanceNamesNeverLeaveTheDirectory) {
  // The file exists outside the registry, so the refusal has to come from checking the name and
  // not from a missing file. The message says where the name came from: the option, the variable
  // or the default pointer.
  write_file(m_dir / "config-secret.yml", "url: https://outside\n");
  const std::string tail = ": it may not contain '/' or NUL, nor be '.' or '..'";
  EXPECT_EQ(error_chain([&] { Config::load_active(std::nullopt, "../../config-secret", environment()); }),
            std::vector<std::string>{"invalid instance name '../../config-secret' from --instance" + tail});
  EXPECT_EQ(error_chain([&] {
              Config::load_active(std::nullopt, std::nullopt, environment({{"VEXIL_CLI_INSTANCE", ".."}}));
            }),
            std::vector<std::string>{"invalid instance name '..' from VEXIL_CLI_INSTANCE" + tail});
  write_file(registry() / "config.yml", "default: a/b\n");
  EXPECT_EQ(error_chain([&] { Config::load_active(std::nullopt, std::nullopt, environment()); }),
            std::vector<std::string>{"invalid instance name 'a/b' from the default pointer " +
                                     (registry() / "config.yml").string() + tail});
  // Saving checks the name as well, since a source can be built directly without passing through
  // load_active. No origin is known here, so the message leaves it out.
  EXPECT_EQ(error_chain([&] { Config().save_to(ConfigSource::instance("."), environment()); }),
            std::vector<std::string>{"invalid instance name '.'" + tail});
}

TEST_F(ConfigTest, SaveToWritesWhereTheConfigurationCameFrom) {
  Config config;
  config.url = "u";
  config.token.assign("t");
  // The registry does not exist yet at this point, so saving has to create it.
  config.save_to(ConfigSource::instance("work"), environment());
  EXPECT_EQ(read_file(registry() / "config-work.yml"), "url: u\ntoken: t\n");
  EXPECT_EQ(mode_of(registry() / "config-work.yml"), 0600u);

  // A file source carries its own path, so it works with an empty environment, while the instance
  // source below needs one to find the registry.
  config.save_to(ConfigSource::file(m_dir / "elsewhere" / "c.yml"), environment_of({}));
  EXPECT_EQ(read_file(m_dir / "elsewhere" / "c.yml"), "url: u\ntoken: t\n");

  EXPECT_EQ(error_chain([&] { config.save_to(ConfigSource::instance("work"), environment_of({})); }),
            std::vector<std::string>{"HOME not set"});
}

}  // namespace
