/*
 * Exercises the instance registry against real files in a temporary directory, together with the
 * free functions that validate, resolve and derive instance names. Environments are passed in as
 * maps, so no test here depends on the process environment. Failures are compared as chains of
 * messages, outermost context first and cause last, and an empty chain means that nothing was
 * thrown. Name checking comes in two strengths: a strict rule for names being created, written or
 * removed, and a looser one that only keeps a name usable as a file name.
 */
#include "vexil_config/instances.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

namespace fs = std::filesystem;
using test_support::environment_of;
using test_support::error_chain;
using test_support::read_file;
using test_support::write_file;
using vexil_config::instances::Instances;

// Every test gets its own temporary root. The configuration directory below it is not created up
// front, so a test that writes no file also covers the case of a missing directory.
class InstancesTest : public ::testing::Test {
 protected:
  fs::path dir() const { return m_root / "vexil-cli"; }
  // Returns a new object on each call, so whatever one call sees of an earlier one must have come
  // through the disk and not from memory.
  Instances registry() const { return Instances(dir()); }

  // Must stay declared before m_root, since members are initialised in declaration order and
  // m_root takes its value from this one.
  const test_support::TempDir m_temp{"vexil-instances"};
  const fs::path m_root = m_temp.path();
};

// An empty XDG_CONFIG_HOME counts as unset and falls through to HOME. HOME differs: set but empty
// it is still used and gives a relative path, while an absent HOME is an error.
TEST_F(InstancesTest, OnDiskFollowsTheConfigurationDirectory) {
  EXPECT_EQ(Instances::on_disk(environment_of({{"XDG_CONFIG_HOME", "/x"}})).dir(), fs::path("/x/vexil-cli"));
  EXPECT_EQ(Instances::on_disk(environment_of({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}})).dir(),
            fs::path("/h/.config/vexil-cli"));
  EXPECT_EQ(Instances::on_disk(environment_of({{"HOME", ""}})).dir(), fs::path(".config/vexil-cli"));
  EXPECT_EQ(error_chain([] { Instances::on_disk(environment_of({})); }), std::vector<std::string>{"HOME not set"});
}

TEST_F(InstancesTest, NoDirectoryMeansNothingConfigured) {
  EXPECT_TRUE(registry().list().empty());
  EXPECT_EQ(registry().read_default_pointer(), std::nullopt);
  EXPECT_EQ(error_chain([&] { registry().resolve(std::nullopt, environment_of({})); }),
            std::vector<std::string>{"no instance configured. Run `jx auth login --base-url <url>` to create one."});
  // Checked last, after listing, reading the pointer and resolving, because none of these reads
  // may create the directory.
  EXPECT_FALSE(fs::exists(dir()));
}

// A name is listed when it stands between `config-` and `.yml`, is not empty and is valid UTF-8.
// The match is case-sensitive, and the strict name rule is not applied, so `Bad_Name` appears
// although it could not be created.
TEST_F(InstancesTest, ListKeepsOnlyInstanceFilesSorted) {
  for (const char* name : {"config-prod.yml", "config-dev.yml", "config.yml", "config-.yml", "Config-x.yml",
                           "config-a.yaml", "mcp.env", "config-prod-eu.yml", "config-Bad_Name.yml",
                           "config-\xFF.yml", ".config-dev.yml.tmp-0badc0de"}) {
    write_file(dir() / name, "");
  }
  // A directory with a matching name is listed too, so the listing goes by the name of an entry
  // and not by its type.
  fs::create_directories(dir() / "config-folder.yml");
  // The order is by bytes of the extracted name: the capital in `Bad_Name` sorts first. Sorting
  // whole file names would instead put `prod-eu` before `prod`, as '-' is lower than '.'.
  EXPECT_EQ(registry().list(), (std::vector<std::string>{"Bad_Name", "dev", "folder", "prod", "prod-eu"}));
}

TEST_F(InstancesTest, ListReportsADirectoryItCannotRead) {
  // Puts a regular file where the directory belongs. Only a missing directory reads as an empty
  // list; other failures must surface with the path and the system's reason.
  write_file(dir(), "not a directory");
  const std::vector<std::string> chain = error_chain([&] { registry().list(); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "read " + dir().string());
  EXPECT_EQ(chain[1], "Not a directory");
}

TEST_F(InstancesTest, DefaultPointerContents) {
  // Three outcomes are covered: a trimmed name, no name, and a parse error. Blank files, a null or
  // blank value and a missing key all mean no name, and unknown keys are ignored, whereas a
  // non-mapping document, a repeated key or a non-string value is refused.
  const struct {
    std::string text;
    std::optional<std::string> name;
    const char* cause;  // a part of the parse error's cause; nullptr when it reads
  } cases[] = {
      {"default: work\n", "work", nullptr},
      {"default:   work  \n", "work", nullptr},
      {"default: work\nother: [1]\n", "work", nullptr},
      {"\n\n   \n", std::nullopt, nullptr},
      {"default:\n", std::nullopt, nullptr},
      {"default: '  '\n", std::nullopt, nullptr},
      {"other: x\n", std::nullopt, nullptr},
      {"---\n", std::nullopt, nullptr},
      {"work\n", std::nullopt, "invalid type: string, expected struct DefaultPointer at line 1 column 1"},
      {"- work\n", std::nullopt, "expected struct DefaultPointer"},
      {"default: a\ndefault: b\n", std::nullopt, "duplicate field `default`"},
      {"default: [a]\n", std::nullopt, "invalid type: sequence"},
  };
  const fs::path pointer = registry().default_pointer_path();
  EXPECT_EQ(pointer, dir() / "config.yml");
  for (const auto& c : cases) {
    write_file(pointer, c.text);
    if (c.cause == nullptr) {
      EXPECT_EQ(registry().read_default_pointer(), c.name) << c.text;
      continue;
    }
    // The outer message is compared exactly because it must name the file. The cause is only
    // searched for a fragment, so the parser may add position details around it.
    const std::vector<std::string> chain = error_chain([&] { registry().read_default_pointer(); });
    ASSERT_EQ(chain.size(), 2u) << c.text;
    EXPECT_EQ(chain[0], "parse " + pointer.string());
    EXPECT_NE(chain[1].find(c.cause), std::string::npos) << chain[1];
  }

  // The lone byte E9 is not valid UTF-8, so the failure is reported while reading the text, before
  // any YAML parsing.
  write_file(pointer, "default: caf\xE9\n");
  EXPECT_EQ(error_chain([&] { registry().read_default_pointer(); }).front(), "read " + pointer.string());
}

TEST_F(InstancesTest, WriteDefaultPointer) {
  registry().write_default_pointer("work");
  EXPECT_EQ(read_file(dir() / "config.yml"), "default: work\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir() / "config.yml").c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so the file must be
  // exactly owner read and write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  registry().write_default_pointer("true");  // a valid name that YAML would read as a boolean
  EXPECT_EQ(registry().read_default_pointer(), "true");

  EXPECT_EQ(error_chain([&] { registry().write_default_pointer("Work"); }),
            std::vector<std::string>{"instance name must start with a lowercase letter: 'Work'"});
  // The refused write must leave the earlier pointer in place.
  EXPECT_EQ(registry().read_default_pointer(), "true");

  // Validation has to come before any change on disk: a bad name must not even leave a new
  // directory behind.
  const Instances fresh(m_root / "other");
  EXPECT_THROW(fresh.write_default_pointer("Work"), platform::Error);
  EXPECT_FALSE(fs::exists(m_root / "other"));
}

// The first character is judged before the others, so `Work` gets the message about the start and
// `woRk` the one about an invalid character. Doubled and trailing hyphens are allowed. An
// offending character is quoted as a whole code point, both bytes of é, so the message stays valid
// UTF-8.
TEST(ValidateInstanceName, TheNameRule) {
  const struct {
    std::string name;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"a", nullptr},
      {"a-", nullptr},
      {"x--1", nullptr},
      {"work-2", nullptr},
      {"", "instance name cannot be empty"},
      {"Work", "instance name must start with a lowercase letter: 'Work'"},
      {"1work", "instance name must start with a lowercase letter: '1work'"},
      {"-a", "instance name must start with a lowercase letter: '-a'"},
      {"my_team", "instance name contains invalid character '_': only lowercase letters, digits, and '-' allowed"},
      {"woRk", "instance name contains invalid character 'R': only lowercase letters, digits, and '-' allowed"},
      {"caf\xC3\xA9", "instance name contains invalid character '\xC3\xA9': only lowercase letters, digits, and '-' "
                      "allowed"},
      {"a b", "instance name contains invalid character ' ': only lowercase letters, digits, and '-' allowed"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> chain =
        error_chain([&] { vexil_config::instances::validate_instance_name(c.name); });
    if (c.error == nullptr) {
      EXPECT_TRUE(chain.empty()) << c.name;
    } else {
      EXPECT_EQ(chain, std::vector<std::string>{c.error}) << c.name;
    }
  }
}

// Removal applies the strict name rule before it looks for the file. `Bad_Name` therefore exists
// and is listed, yet is refused and stays on disk, while the valid but absent `x` gets the message
// about a missing instance.
TEST_F(InstancesTest, RemoveDeletesOnlyTheInstanceFile) {
  write_file(dir() / "config-work.yml", "url: u\n");
  write_file(dir() / "config-Bad_Name.yml", "url: u\n");
  write_file(dir() / "config.yml", "default: work\n");

  EXPECT_EQ(error_chain([&] { registry().remove("x"); }), std::vector<std::string>{"instance 'x' does not exist"});
  EXPECT_EQ(error_chain([&] { registry().remove("Bad_Name"); }),
            std::vector<std::string>{"instance name must start with a lowercase letter: 'Bad_Name'"});
  EXPECT_TRUE(registry().instance_exists("Bad_Name"));

  EXPECT_TRUE(registry().instance_exists("work"));
  registry().remove("work");
  EXPECT_FALSE(registry().instance_exists("work"));
  // The pointer still names `work` after that instance is gone; removal does not edit it.
  EXPECT_EQ(read_file(dir() / "config.yml"), "default: work\n");
  EXPECT_EQ(registry().list(), std::vector<std::string>{"Bad_Name"});
}

TEST_F(InstancesTest, InstancePathRefusesNamesThatLeaveTheDirectory) {
  EXPECT_EQ(registry().instance_path("work"), dir() / "config-work.yml");
  EXPECT_EQ(registry().instance_path("Any Thing"), dir() / "config-Any Thing.yml");
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after `a` and be an acceptable name.
  for (const std::string& name : std::vector<std::string>{"../x", "a/b", ".", "..", std::string("a\0b", 3)}) {
    EXPECT_THROW(registry().instance_path(name), platform::Error) << name;
  }
  // The second argument is the origin quoted in the message, and the NUL is printed as a backslash
  // and a zero so that it stays visible.
  EXPECT_EQ(error_chain([] { vexil_config::instances::check_file_name(std::string("a\0b", 3), "--instance"); }),
            std::vector<std::string>{
                "invalid instance name 'a\\0b' from --instance: it may not contain '/' or NUL, nor be '.' or '..'"});
}

TEST(ResolveInstanceName, OptionThenEnvironmentThenPointer) {
  using Maybe = std::optional<std::string>;
  // Each source is trimmed, and one that is blank afterwards counts as absent, so the next is
  // tried. With option "  ", environment `prod` and pointer `work` the result is `prod`; a blank
  // pointer ends in no name at all.
  const struct {
    Maybe option, environment, pointer, expected;
  } cases[] = {
      {"a", "b", "c", "a"},
      {" a\t", "b", "c", "a"},
      {"  ", "prod", "work", "prod"},
      {"  ", std::nullopt, "work", "work"},
      {std::nullopt, "", "work", "work"},
      {std::nullopt, "\xFF", "work", "work"},  // not UTF-8: skipped
      {std::nullopt, "\xE3\x80\x80 b \xC2\xA0", std::nullopt, "b"},  // Unicode white space is trimmed
      {std::nullopt, std::nullopt, " ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Weird Name", std::nullopt, std::nullopt, "Weird Name"},  // no name rule here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vexil_config::instances::resolve_instance_name(c.option, c.environment, c.pointer), c.expected)
        << c.option.value_or("-") << "|" << c.environment.value_or("-") << "|" << c.pointer.value_or("-");
  }
}

// The pointer file is read even when the option or the environment will win. That is why the
// broken file at the end makes resolve fail although `dev` was given explicitly.
TEST_F(InstancesTest, ResolveReadsThePointerFirst) {
  write_file(dir() / "config.yml", "default: work\n");
  const vexil_config::Environment environment = environment_of({{"VEXIL_CLI_INSTANCE", "prod"}});
  EXPECT_EQ(registry().resolve(std::nullopt, environment), "prod");
  EXPECT_EQ(registry().resolve("  ", environment_of({})), "work");
  EXPECT_EQ(registry().resolve("dev", environment), "dev");

  write_file(dir() / "config.yml", "work\n");
  EXPECT_EQ(error_chain([&] { registry().resolve("dev", environment); }).front(),
            "parse " + (dir() / "config.yml").string());
}

// The first label is taken from the parsed host, so user info, port and path play no part, and it
// comes out lowercase even for the scheme `foo`. International names become their `xn--` form. The
// label must then pass the strict name rule, whose message appears beneath the one naming the
// subdomain. Hosts with one label, an empty first label or an IP address are refused.
TEST(DeriveInstanceFromUrl, FirstLabelOfTheHost) {
  const struct {
    std::string url;
    std::vector<std::string> result;  // the name, or the error chain
  } cases[] = {
      {"https://Work.example.com", {"work"}},
      {"https://yt.example.com:8443/youtrack/", {"yt"}},
      {"https://user:pw@acme.myjetbrains.com", {"acme"}},
      {"https://bücher.example.com", {"xn--bcher-kva"}},
      {"foo://Team.Example/x", {"team"}},
      {"https://localhost:8080",
       {"cannot derive instance name from single-label host localhost; pass --instance <name>"}},
      {"https://.example.com",
       {"cannot derive instance name from single-label host .example.com; pass --instance <name>"}},
      {"https://127.0.0.1", {"cannot derive instance name from IP address 127.0.0.1; pass --instance <name>"}},
      {"https://[::1]:8080", {"cannot derive instance name from IP address [::1]; pass --instance <name>"}},
      {"file:///tmp/x", {"URL has no host: file:///tmp/x"}},
      {"mailto:me@example.com", {"URL has no host: mailto:me@example.com"}},
      {"yt.example.com", {"parse URL yt.example.com", "relative URL without a base"}},
      {"https://yt.example.com:99999", {"parse URL https://yt.example.com:99999", "invalid port number"}},
      {"https://my_team.example.com",
       {"subdomain my_team is not a valid instance name",
        "instance name contains invalid character '_': only lowercase letters, digits, and '-' allowed"}},
      {"https://1work.example.com",
       {"subdomain 1work is not a valid instance name", "instance name must start with a lowercase letter: '1work'"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    try {
      got = {vexil_config::instances::derive_instance_from_url(c.url)};
    } catch (const std::exception&) {
      // Runs the failing call a second time, because error_chain makes the call itself in order to
      // collect the messages.
      got = error_chain([&] { vexil_config::instances::derive_instance_from_url(c.url); });
    }
    EXPECT_EQ(got, c.result) << c.url;
  }
}

}  // namespace
