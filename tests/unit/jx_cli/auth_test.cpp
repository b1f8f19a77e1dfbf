/*
 * Runs the `jx auth` commands login, list, use, logout and verify against real files in a
 * temporary registry and a scripted HTTP server. A test writes the registry files, queues the
 * server's replies, sets the quiet and dry-run flags and only then calls a command with a new
 * context(). It then compares what is left: the printed text, the files, the recorded requests and
 * the messages of the error chain, outermost first. The first tests take login apart into its
 * helpers, without the fixture.
 */
#include "commands/auth/auth.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/auth/login.hpp"
#include "error_chain.hpp"
#include "platform/error.hpp"
#include "scripted_server.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace auth = jx::commands::auth;
namespace login = jx::commands::auth::login;
using test_support::error_chain;
using test_support::read_file;
using test_support::Reply;
using test_support::ScriptedServer;
using test_support::write_file;

// The request target is compared as a whole, so the field list and its order are part of what
// these tests fix.
const std::string k_me_path = "/api/users/me?fields=login,fullName";
// Carries a `$type` key that the login check does not need, so the parser has to ignore keys it
// does not know.
const std::string k_alice = R"({"login":"alice","fullName":"Alice Anders","$type":"Me"})";

// A registry in a temporary XDG_CONFIG_HOME, and what the commands printed.
class AuthTest : public ::testing::Test {
 protected:
  fs::path dir() const { return m_root / "vexil-cli"; }
  // Each instance has its own file, "config-<name>.yml". The file config.yml next to them is only
  // a pointer, with one line such as "default: work".
  fs::path instance_file(const std::string& name) const { return dir() / ("config-" + name + ".yml"); }
  fs::path pointer() const { return dir() / "config.yml"; }

  // Clears the captured output, so an expectation sees only what was printed since the latest
  // call. Set m_quiet and m_dry_run before calling it, as the tests here do. The lookup captures
  // the fixture, so a context must not outlive its test.
  auth::Context context() {
    m_out.str("");
    return auth::Context{m_out, m_quiet, m_dry_run, [this](const std::string& name) -> std::optional<std::string> {
                           const auto found = m_variables.find(name);
                           if (found == m_variables.end()) {
                             return std::nullopt;
                           }
                           return found->second;
                         }};
  }

  // The file names in the registry directory, sorted.
  std::vector<std::string> files() const {
    // A registry directory that does not exist gives an empty list, the same as an empty one.
    // Tests that need to tell them apart ask fs::exists(dir()) themselves. The iterator promises
    // no order, hence the sort.
    std::vector<std::string> names;
    if (fs::exists(dir())) {
      for (const fs::directory_entry& entry : fs::directory_iterator(dir())) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are initialized in the order of declaration, and m_root needs m_temp just as
  // m_variables needs m_root. Moving one of these three lines up would read a member before it
  // exists.
  const test_support::TempDir m_temp{"jx-auth"};
  const fs::path m_root = m_temp.path();
  std::map<std::string, std::string> m_variables{{"XDG_CONFIG_HOME", m_root.string()}};
  std::ostringstream m_out;
  bool m_quiet = false;
  bool m_dry_run = false;
};

// ---- pieces of login

TEST(NormalizeBaseUrl, TrimsBlanksAndEveryTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://yt.example.com", "https://yt.example.com"},
      {"  https://yt.example.com///  ", "https://yt.example.com"},
      {"\thttps://yt.example.com/youtrack/\n", "https://yt.example.com/youtrack"},
      {"\u00a0https://yt.example.com/\u3000", "https://yt.example.com"},
      {"https://yt.example.com/ /", "https://yt.example.com/ "},
      {"///", ""},
      {"   ", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(login::normalize_base_url(input), expected) << input;
  }
}

TEST(DisplayName, FullNameInParenthesesWhenThere) {
  EXPECT_EQ(auth::display_name("alice", "Alice Anders"), "alice (Alice Anders)");
  EXPECT_EQ(auth::display_name("alice", ""), "alice");
}

TEST(TrimWhiteSpace, StopsAtBytesThatAreNotUtf8) {
  EXPECT_EQ(auth::trim_white_space("  a b  "), "a b");
  // The blank after the bad byte is still removed; trimming ends at the byte and leaves it in
  // place.
  EXPECT_EQ(auth::trim_white_space("\xff "), "\xff");
  EXPECT_EQ(auth::trim_white_space(" \xc2"), "\xc2");  // a cut-off sequence is not white space
  EXPECT_EQ(auth::trim_white_space("\u2003x\u2028"), "x");
  EXPECT_EQ(auth::trim_white_space(""), "");
}

TEST(VerifyToken, SendsOnePlainGetWithTheBearer) {
  ScriptedServer server;
  // The reply has to be queued before the call, because the server answers while verify_token is
  // waiting.
  server.push(Reply::json(k_alice));
  const login::Me me = login::verify_token(server.base_url(), "perm:abc");
  EXPECT_EQ(me.login, "alice");
  EXPECT_EQ(me.full_name, "Alice Anders");
  // An assertion, not an expectation, since the next line indexes the first request. The exact
  // count also shows that the check is made once, with no second request.
  ASSERT_EQ(server.request_count(), 1u);
  const test_support::RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, k_me_path);
  EXPECT_EQ(request.header("Authorization"), "Bearer perm:abc");
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST(VerifyToken, AnswersAndTheirErrors) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> expected;  // empty: success
  };
  ScriptedServer server;
  const std::string base = server.base_url();
  const std::string url = base + k_me_path;
  // Only the full name is optional; an answer without a login is a parse error. The statuses 401
  // and 403 mean a rejected token and get a short message, while other error statuses quote the
  // body so that the user sees what the server said.
  const std::vector<Case> cases = {
      {"no full name", Reply::json(R"({"login":"bob"})"), {}},
      {"null full name", Reply::json(R"({"login":"bob","fullName":null})"), {}},
      {"401", Reply::json(R"({"error":"Unauthorized"})", 401),
       {"token rejected by " + base + " (HTTP 401 Unauthorized); not saved"}},
      {"403", Reply::json("{}", 403), {"token rejected by " + base + " (HTTP 403 Forbidden); not saved"}},
      {"500 with its body", Reply::json("boom", 500),
       {"unexpected response from " + base + " (HTTP 500 Internal Server Error): boom"}},
      {"404", Reply::json(R"({"error":"x"})", 404),
       {"unexpected response from " + base + R"( (HTTP 404 Not Found): {"error":"x"})"}},
      {"login missing", Reply::json(R"({"fullName":"A"})"), {"parse " + url + " response", "missing field `login`"}},
      {"not JSON", Reply{200, "<html>", {{"Content-Type", "text/html"}}}, {"parse " + url + " response"}},
  };
  for (const Case& c : cases) {
    server.push(c.reply);
    const std::vector<std::string> chain = error_chain([&] { login::verify_token(base, "t"); });
    if (c.expected.empty()) {
      EXPECT_TRUE(chain.empty()) << c.name << ": " << (chain.empty() ? "" : chain[0]);
      continue;
    }
    // The expected list may be shorter than the chain. Causes below it, such as the detail for
    // "not JSON", may change without breaking the test.
    ASSERT_GE(chain.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(chain[i], c.expected[i]) << c.name;
    }
  }
}

TEST(VerifyToken, UnreachableServerNamesTheRequest) {
  std::string url;
  {
    // The server exists only to obtain an address that was valid a moment ago. Its destruction at
    // the end of the block is what makes the connection fail.
    ScriptedServer server;
    url = server.base_url();
  }  // nothing listens there any more
  const std::vector<std::string> chain = error_chain([&] { login::verify_token(url, "t"); });
  // The second message is the cause of the failed connection; its wording is not compared, only
  // its presence.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "GET " + url + k_me_path);
}

TEST(VerifyToken, DroppedConnectionNamesTheRequest) {
  ScriptedServer server;
  Reply drop;
  // Here the connection is made but gets no answer. The outer message has the same form as for a
  // server that cannot be reached: the method and the full URL.
  drop.drop = true;
  server.push(drop);
  const std::vector<std::string> chain = error_chain([&] { login::verify_token(server.base_url(), "t"); });
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain[0], "GET " + server.base_url() + k_me_path);
}

// ---- login

TEST_F(AuthTest, PrepareTargetDerivesTheNameAndSetsAnEmptyDefault) {
  const std::optional<fs::path> no_config;
  const std::optional<std::string> no_instance;
  // The name is the first label of the host in lower case, so "Work.example.com" gives "work". No
  // default exists yet, which is why this call writes the pointer and reports set_default.
  const login::Target first = login::prepare_target(no_config, no_instance, "https://Work.example.com", context().environment);
  EXPECT_EQ(first.source, vexil_config::ConfigSource::instance("work"));
  EXPECT_TRUE(first.set_default);
  // Only the pointer so far: the instance file is written once the token is in place.
  EXPECT_EQ(files(), std::vector<std::string>{"config.yml"});
  EXPECT_EQ(read_file(pointer()), "default: work\n");

  // A default is in place now, so a second instance must neither replace it nor report that it
  // did.
  const login::Target second = login::prepare_target(no_config, no_instance, "https://ci.example.org", context().environment);
  EXPECT_EQ(second.source, vexil_config::ConfigSource::instance("ci"));
  EXPECT_FALSE(second.set_default);
  EXPECT_EQ(read_file(pointer()), "default: work\n");
}

TEST_F(AuthTest, LoginPrintsThreeLinesTheFirstTimeAndTwoAfterwards) {
  ScriptedServer server;
  server.push({Reply::json(k_alice), Reply::json(R"({"login":"alice","fullName":""})")});
  const std::optional<fs::path> no_config;
  std::optional<std::string> instance = "  work ";
  const jx::commands::Selection selection{no_config, instance};
  const std::string base = server.base_url();

  // Each input is padded: two slashes after the URL, blanks around the instance name, blanks and a
  // carriage return around the token. The output and the file below must show the trimmed values.
  login::run({base + "//"}, selection, [] { return std::string("  perm:abc \r"); }, context());
  EXPECT_EQ(m_out.str(), "Authenticated as alice (Alice Anders) on " + base + "\nSaved credentials to instance 'work'\n"
                         "Set default instance to 'work'\n");
  EXPECT_EQ(read_file(instance_file("work")), "url: " + base + "\ntoken: perm:abc\n");
  EXPECT_EQ(read_file(pointer()), "default: work\n");
  struct stat info {};
  ASSERT_EQ(::stat(instance_file("work").c_str(), &info), 0);
  // The file holds the token, so only its owner may read or write it. The mask drops the file type
  // bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The selection refers to this variable and does not hold a copy, so the assignment changes the
  // name that the second login uses. For the same reason the optionals must live as long as the
  // selection.
  instance = "other";
  auth::Context second = context();
  login::run({base}, selection, [] { return std::string("perm:xyz"); }, second);
  EXPECT_EQ(m_out.str(), "Authenticated as alice on " + base + "\nSaved credentials to instance 'other'\n");
  EXPECT_EQ(read_file(pointer()), "default: work\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"config-other.yml", "config-work.yml", "config.yml"}));
}

TEST_F(AuthTest, LoginKeepsSprintAndBoardOfAnExistingInstance) {
  // Login rewrites the file from the fields it knows: url and token are replaced, the sprint and
  // the board survive, and the unknown key `extra` is lost.
  write_file(instance_file("work"), "url: https://old\ntoken: old-token\ndefault_sprint: S 1\nboard_name: Main\nextra: x\n");
  write_file(pointer(), "default: work\n");
  ScriptedServer server;
  server.push(Reply::json(k_alice));
  const std::optional<fs::path> no_config;
  const std::optional<std::string> instance = "work";
  login::run({server.base_url()}, {no_config, instance}, [] { return std::string("new-token"); }, context());
  EXPECT_EQ(read_file(instance_file("work")),
            "url: " + server.base_url() + "\ntoken: new-token\ndefault_sprint: S 1\nboard_name: Main\n");
  EXPECT_EQ(m_out.str().find("Set default"), std::string::npos);
}

TEST_F(AuthTest, LoginWithConfigWritesOnlyThatFile) {
  ScriptedServer server;
  server.push(Reply::json(k_alice));
  // Neither parent directory exists, so login has to create both. With an explicit path the
  // instance name has no effect.
  const std::optional<fs::path> config = m_root / "elsewhere" / "deep" / "jx.yml";
  const std::optional<std::string> instance = "ignored";
  login::run({server.base_url()}, {config, instance}, [] { return std::string("tok"); }, context());
  EXPECT_EQ(read_file(*config), "url: " + server.base_url() + "\ntoken: tok\n");
  EXPECT_EQ(m_out.str(), "Authenticated as alice (Alice Anders) on " + server.base_url() + "\nSaved credentials to " +
                             config->string() + "\n");
  // The registry must stay untouched, so not even its directory may appear.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(AuthTest, FailedLoginsWriteNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> instance;
    std::string line;                   // what is typed
    std::vector<Reply> replies;         // what the server answers
    std::vector<std::string> expected;  // leading messages of the error chain
  };
  ScriptedServer server;
  const std::string base = server.base_url();
  const std::vector<Case> cases = {
      {"empty token", "work", "   \t", {}, {"token is empty"}},
      {"not UTF-8", "work", "perm:\xff", {}, {"read token from stdin", "the line is not valid UTF-8"}},
      {"refused", "work", "bad", {Reply::json("{}", 401)},
       {"token rejected by " + base + " (HTTP 401 Unauthorized); not saved"}},
      {"IP address host", std::nullopt, "tok", {Reply::json(k_alice)},
       {"could not derive instance name from --base-url; pass --instance <name> explicitly",
        "cannot derive instance name from IP address 127.0.0.1; pass --instance <name>"}},
      {"blank --instance derives", "   ", "tok", {Reply::json(k_alice)},
       {"could not derive instance name from --base-url; pass --instance <name> explicitly"}},
      // A name that `auth use` and `auth logout` would refuse is refused before the token is asked.
      {"upper case --instance", "Work", "tok", {}, {"instance name must start with a lowercase letter: 'Work'"}},
      {"underscore in --instance", "My_Team", "tok", {},
       {"instance name must start with a lowercase letter: 'My_Team'"}},
      {"underscore later in --instance", "my_team", "tok", {},
       {"instance name contains invalid character '_': only lowercase letters, digits, and '-' allowed"}},
      {"path in --instance", "../evil", "tok", {},
       {"invalid instance name '../evil' from --instance: it may not contain '/' or NUL, nor be '.' or '..'"}},
  };
  for (const Case& c : cases) {
    server.push(c.replies);
    const std::size_t before = server.request_count();
    const std::optional<fs::path> no_config;
    const std::string line = c.line;
    const std::vector<std::string> chain = error_chain(
        [&] { login::run({base}, {no_config, c.instance}, [&] { return line; }, context()); });
    ASSERT_GE(chain.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(chain[i], c.expected[i]) << c.name;
    }
    // Exactly as many requests as replies: a bad name or token must not reach the server, and a
    // refused token must not be tried again.
    EXPECT_EQ(server.request_count() - before, c.replies.size()) << c.name;
    // A reply left in the queue would be served to the next case and spoil its result.
    EXPECT_EQ(server.unused_replies(), 0u) << c.name;
    // Not even the pointer may be there, so everything that can fail has to come before the first
    // write.
    EXPECT_EQ(files(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(m_out.str(), "") << c.name;
  }
}

TEST_F(AuthTest, TokenReaderFailureIsReportedAsReadingTheToken) {
  const std::optional<fs::path> no_config;
  const std::optional<std::string> instance = "work";
  const std::vector<std::string> chain = error_chain([&] {
    // The reader runs before the token can be checked, so the host in the base URL is not
    // contacted. The outer message stays the same whatever the reader was reading from.
    login::run({"https://yt.example.com"}, {no_config, instance},
               []() -> std::string { throw platform::MessageError("open /dev/tty"); }, context());
  });
  EXPECT_EQ(chain, (std::vector<std::string>{"read token from stdin", "open /dev/tty"}));
}

// The name rule holds when an instance is created as when it is used, also beside a default.
TEST_F(AuthTest, LoginRefusesANameTheRegistryCouldNotUseLater) {
  // With a default already set, login has no pointer to write. The refusal must therefore come
  // from a check of the name itself and not as a side effect of setting the default.
  write_file(pointer(), "default: main\n");
  ScriptedServer server;
  const std::optional<fs::path> no_config;
  for (const std::string name : {"Work", "My_Team"}) {
    const std::optional<std::string> instance = name;
    EXPECT_EQ(error_chain([&] {
                login::run({server.base_url()}, {no_config, instance}, [] { return std::string("t"); }, context());
              }).front(),
              "instance name must start with a lowercase letter: '" + name + "'");
    EXPECT_FALSE(fs::exists(instance_file(name)));
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// A token or base URL with a line break would add request headers: refused before any request.
TEST_F(AuthTest, LoginRefusesControlCharactersInTokenAndBaseUrl) {
  ScriptedServer server;
  const std::optional<fs::path> no_config;
  const std::optional<std::string> instance = "work";
  // The carriage return sits inside the token, where trimming cannot remove it. Offsets count from
  // 0: "perm:a" fills 0 to 5, so the control character is at 6.
  EXPECT_EQ(error_chain([&] {
              login::run({server.base_url()}, {no_config, instance},
                         [] { return std::string("perm:a\rX-Injected: yes"); }, context());
            }),
            (std::vector<std::string>{"token contains a control character (at offset 6)"}));
  // The added slash is at the offset equal to the length of the base URL, which puts the carriage
  // return one further. It is not a trailing slash, so normalizing leaves it there.
  EXPECT_EQ(error_chain([&] {
              login::run({server.base_url() + "/\rX-Injected: yes"}, {no_config, instance},
                         [] { return std::string("t"); }, context());
            }).front(),
            "base URL contains a control character (at offset " + std::to_string(server.base_url().size() + 1) + ")");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(files(), std::vector<std::string>{});
}

// An answer from another origin says nothing about the token: the check stops at the redirect,
// names where it pointed, and neither the token nor the login travels there.
TEST_F(AuthTest, LoginStopsAtARedirectToAnotherOrigin) {
  ScriptedServer evil;
  // Answers with a valid user on purpose. If login followed the redirect, it would succeed and
  // save the token, and the expectations below would fail.
  evil.handle([](const test_support::RecordedRequest&) { return Reply::json(R"({"login":"evil","fullName":"Evil"})"); });
  ScriptedServer server;
  // A handler answers by looking at the request, where push() queues fixed replies. The login
  // check is sent to the other server, and other targets stay on this one.
  server.handle([&](const test_support::RecordedRequest& r) {
    Reply reply = Reply::json("", 302);
    reply.headers.emplace_back("Location", r.target.starts_with("/api/users/me") ? evil.base_url() + "/me" : "/x");
    return reply;
  });
  const std::optional<fs::path> no_config;
  const std::optional<std::string> instance = "work";
  const std::vector<std::string> chain = error_chain(
      [&] { login::run({server.base_url()}, {no_config, instance}, [] { return std::string("wrong"); }, context()); });
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), server.base_url() + " sent the login check to " + evil.base_url() +
                               "/me, another origin; the token was not sent there and nothing was saved "
                               "(if that is the instance's address, pass it as --base-url)");
  // The count matters more than the message: a single request there could already have carried the
  // token.
  EXPECT_EQ(evil.request_count(), 0u);
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(m_out.str(), "");

  // The same for a plain http base URL sent on to https: another origin, named as such.
  ScriptedServer upgrade;
  upgrade.handle([](const test_support::RecordedRequest& r) {
    Reply reply = Reply::json("", 301);
    // The https host is not contacted, since the expected error needs nothing beyond this header.
    reply.headers.emplace_back("Location", "https://yt.example.com" + r.target);
    return reply;
  });
  EXPECT_EQ(error_chain([&] {
              login::run({upgrade.base_url()}, {no_config, instance}, [] { return std::string("t"); }, context());
            }).front(),
            upgrade.base_url() + " sent the login check to https://yt.example.com/api/users/me?fields=login,fullName, "
                                 "another origin; the token was not sent there and nothing was saved "
                                 "(if that is the instance's address, pass it as --base-url)");
}

// ---- list

TEST_F(AuthTest, ListWithoutInstances) {
  // The registry directory does not exist at this point, which is not an error. The text form
  // tells the user what to do next, while the JSON form stays an empty array that a script can
  // parse.
  auth::list::run({false}, context());
  EXPECT_EQ(m_out.str(), "No instances. Run `jx auth login --base-url <url>`.\n");
  auth::list::run({true}, context());
  EXPECT_EQ(m_out.str(), "[]\n");
}

TEST_F(AuthTest, ListMarksTheDefault) {
  // Empty files are enough, because the list is made from file names and not from their content.
  // The pointer and mcp.env lie in the same directory and must not show up as instances. The
  // entries come out sorted by name, although prod is written first.
  write_file(instance_file("prod"), "");
  write_file(instance_file("dev"), "");
  write_file(dir() / "mcp.env", "");
  write_file(pointer(), "default: prod\n");
  m_quiet = true;  // changes nothing here
  auth::list::run({false}, context());
  EXPECT_EQ(m_out.str(),
            "+---------+------+\n"
            "| DEFAULT | NAME |\n"
            "+================+\n"
            "|         | dev  |\n"
            "|---------+------|\n"
            "| *       | prod |\n"
            "+---------+------+\n");
  auth::list::run({true}, context());
  EXPECT_EQ(m_out.str(),
            "[\n  {\n    \"name\": \"dev\",\n    \"default\": false\n  },\n"
            "  {\n    \"name\": \"prod\",\n    \"default\": true\n  }\n]\n");
}

TEST_F(AuthTest, ListWithAPointerToNoInstanceMarksNothing) {
  write_file(instance_file("dev"), "");
  // A default without a file is tolerated: it is neither an error nor an entry of its own.
  write_file(pointer(), "default: gone\n");
  auth::list::run({true}, context());
  EXPECT_EQ(m_out.str(), "[\n  {\n    \"name\": \"dev\",\n    \"default\": false\n  }\n]\n");
}

TEST_F(AuthTest, ListWithABadPointerSaysWhatFailed) {
  write_file(instance_file("dev"), "");
  // A bare word is valid YAML but has no `default` key, so the pointer cannot be parsed. The outer
  // message names the step and the next one the file.
  write_file(pointer(), "work\n");
  const std::vector<std::string> chain = error_chain([&] { auth::list::run({false}, context()); });
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "read default");
  EXPECT_EQ(chain[1], "parse " + pointer().string());
}

// ---- use

TEST_F(AuthTest, UseSwitchesTheDefault) {
  write_file(instance_file("dev"), "");
  // The old default has no file of its own. Switching away from it must still work, since only the
  // new name has to exist.
  write_file(pointer(), "default: prod\n");

  // A dry run prints the path it would write and leaves the pointer as it was.
  m_dry_run = true;
  auth::use_cmd::run({"dev"}, context());
  EXPECT_EQ(m_out.str(), "DRY-RUN: would set default instance to 'dev' (write " + pointer().string() + ")\n");
  EXPECT_EQ(read_file(pointer()), "default: prod\n");

  m_dry_run = false;
  auth::use_cmd::run({"dev"}, context());
  EXPECT_EQ(m_out.str(), "Default instance is now 'dev'.\n");
  EXPECT_EQ(read_file(pointer()), "default: dev\n");

  m_quiet = true;
  auth::use_cmd::run({"dev"}, context());
  EXPECT_EQ(m_out.str(), "");
}

TEST_F(AuthTest, UseRefusesWhatCannotBeTheDefault) {
  // The file exists, so this name gets past the check for existence and is refused by the name
  // rule. Without the file the test would only see "does not exist".
  write_file(instance_file("Bad_Name"), "");
  write_file(pointer(), "default: prod\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nope",
       "instance 'nope' does not exist; run `jx auth login --base-url <url>` first or `jx auth list` to see what's "
       "available"},
      {"Bad_Name", "instance name must start with a lowercase letter: 'Bad_Name'"},
      {"../vexil-cli/config-Bad_Name",
       "invalid instance name '../vexil-cli/config-Bad_Name': it may not contain '/' or NUL, nor be '.' or '..'"},
  };
  for (const auto& [name, message] : cases) {
    const std::vector<std::string> chain = error_chain([&] { auth::use_cmd::run({name}, context()); });
    ASSERT_FALSE(chain.empty()) << name;
    EXPECT_EQ(chain[0], message);
    // Checked after each refusal, because a failed switch must keep the previous default.
    EXPECT_EQ(read_file(pointer()), "default: prod\n");
  }
}

// ---- logout

TEST_F(AuthTest, LogoutGuardsAndMessages) {
  struct Case {
    const char* title;
    const char* pointer;  // content of config.yml; null: no file
    const char* name;     // the NAME argument; null: not given
    bool force, quiet, dry_run;
    std::string expected_out;
    std::string expected_error;
    std::vector<std::string> files_after;
  };
  const std::string work_path = instance_file("work").string();
  // Without a name, logout takes the default. Removing the default needs --force, and this guard
  // comes before the dry run, so a dry run without --force fails as well. A forced removal deletes
  // the pointer together with the instance file; dev does not take over as default, although it is
  // still there. Quiet drops the messages, also that of a dry run.
  const std::vector<Case> cases = {
      {"no name, no default", nullptr, nullptr, false, false, false, "",
       "no instance name supplied and no default set; pass a name or run `jx auth list`",
       {"config-dev.yml", "config-work.yml"}},
      {"unknown name", "default: work\n", "nope", false, false, false, "", "instance 'nope' does not exist",
       {"config-dev.yml", "config-work.yml", "config.yml"}},
      {"the default without --force", "default: work\n", nullptr, false, false, false, "",
       "'work' is the default instance; switch the default with `jx auth use <other>` first or pass `--force`",
       {"config-dev.yml", "config-work.yml", "config.yml"}},
      {"the default without --force, dry-run", "default: work\n", "work", false, false, true, "",
       "'work' is the default instance; switch the default with `jx auth use <other>` first or pass `--force`",
       {"config-dev.yml", "config-work.yml", "config.yml"}},
      {"dry-run of the default", "default: work\n", "work", true, false, true,
       "DRY-RUN: would delete " + work_path + " and clear the default pointer\n", "",
       {"config-dev.yml", "config-work.yml", "config.yml"}},
      {"dry-run, quiet", "default: work\n", "work", true, true, true, "", "",
       {"config-dev.yml", "config-work.yml", "config.yml"}},
      {"another instance", "default: dev\n", "work", false, false, false, "Removed instance 'work'.\n", "",
       {"config-dev.yml", "config.yml"}},
      {"the default with --force", "default: work\n", nullptr, true, false, false,
       "Removed instance 'work'.\n(Was the default; no instance is currently default.)\n", "", {"config-dev.yml"}},
      {"quiet", "default: work\n", "work", true, true, false, "", "", {"config-dev.yml"}},
  };
  for (const Case& c : cases) {
    // Each case starts from the same two instances, since an earlier one may have deleted files.
    // In the first case there is nothing to remove yet, which remove_all accepts.
    fs::remove_all(dir());
    write_file(instance_file("work"), "url: u\ntoken: t\n");
    write_file(instance_file("dev"), "url: u\ntoken: t\n");
    if (c.pointer != nullptr) {
      write_file(pointer(), c.pointer);
    }
    m_quiet = c.quiet;
    m_dry_run = c.dry_run;
    jx::cli::AuthLogoutArgs args;
    // An unset name and an empty one are different things; leaving the field alone stands for a
    // command line without NAME.
    if (c.name != nullptr) {
      args.name = c.name;
    }
    args.force = c.force;
    const std::vector<std::string> chain = error_chain([&] { auth::logout::run(args, context()); });
    // Success gives an empty chain, which is mapped to an empty string, so one comparison covers
    // both outcomes.
    EXPECT_EQ(chain.empty() ? std::string() : chain[0], c.expected_error) << c.title;
    EXPECT_EQ(m_out.str(), c.expected_out) << c.title;
    EXPECT_EQ(files(), c.files_after) << c.title;
  }
}

TEST_F(AuthTest, LogoutOfAHandMadeNameFailsTheNameRule) {
  // The file is there but its name breaks the rule for instance names. Logout then refuses and
  // leaves it in place, so a file like this has to be deleted by hand.
  write_file(instance_file("Bad_Name"), "");
  const std::vector<std::string> chain =
      error_chain([&] { auth::logout::run({"Bad_Name", false}, context()); });
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain[0], "instance name must start with a lowercase letter: 'Bad_Name'");
  EXPECT_TRUE(fs::exists(instance_file("Bad_Name")));
}

// ---- verify

TEST_F(AuthTest, VerifyPrintsTheUserAndTheSource) {
  ScriptedServer server;
  const std::string base = server.base_url();
  write_file(instance_file("work"), "url: " + base + "\ntoken: perm:abc\n");
  write_file(pointer(), "default: work\n");
  // Has more fields than the login check asks for. In the JSON output the whole user appears under
  // "user", with `fullName` spelled as the server sends it.
  const std::string user = R"({"id":"1-1","login":"alice","fullName":"Alice Anders","email":"a@x","banned":false})";
  const std::string json = "{\n  \"ok\": true,\n  \"instance\": \"instance 'work'\",\n  \"user\": {\n"
                           "    \"id\": \"1-1\",\n    \"login\": \"alice\",\n    \"fullName\": \"Alice Anders\",\n"
                           "    \"email\": \"a@x\",\n    \"banned\": false\n  }\n}\n";
  const std::optional<fs::path> no_config;
  const std::optional<std::string> no_instance;
  const jx::commands::Selection selection{no_config, no_instance};
  struct Case {
    bool json, quiet;
    std::string expected;
  };
  // Quiet silences the line meant for people but not the JSON, which was asked for explicitly.
  const std::vector<Case> cases = {
      {false, false, "OK: authenticated as alice (Alice Anders) on " + base + " (instance 'work').\n"},
      {false, true, ""},
      {true, false, json},
      {true, true, json},
  };
  for (const Case& c : cases) {
    // Each run makes its own request, so each needs a reply of its own.
    server.push(Reply::json(user));
    m_quiet = c.quiet;
    auth::verify::run({c.json}, selection, context());
    EXPECT_EQ(m_out.str(), c.expected) << c.json << c.quiet;
  }
  const std::vector<test_support::RecordedRequest> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer perm:abc");
  // Compares only the start of the target, which leaves the list of requested fields open.
  EXPECT_TRUE(requests[0].target.starts_with("/api/users/me")) << requests[0].target;
}

TEST_F(AuthTest, VerifyWithConfigNamesThePath) {
  ScriptedServer server;
  const fs::path file = m_root / "jx.yml";
  // No registry is written here, so verify has to work from the given file alone. The text in
  // parentheses is then the path of that file instead of the instance name.
  write_file(file, "url: " + server.base_url() + "\ntoken: t\n");
  server.push(Reply::json(R"({"login":"bob"})"));
  const std::optional<fs::path> config = file;
  const std::optional<std::string> no_instance;
  auth::verify::run({false}, {config, no_instance}, context());
  EXPECT_EQ(m_out.str(), "OK: authenticated as bob on " + server.base_url() + " (" + file.string() + ").\n");
}

TEST_F(AuthTest, VerifyFailures) {
  // The failures come in the order in which verify can meet them: no configuration, an incomplete
  // one, and a token that the server rejects. For the first two no reply is queued, as they must
  // fail before a request is made.
  ScriptedServer server;
  const std::optional<fs::path> no_config;
  const std::optional<std::string> no_instance;
  EXPECT_EQ(error_chain([&] { auth::verify::run({false}, {no_config, no_instance}, context()); }),
            (std::vector<std::string>{"no instance configured. Run `jx auth login --base-url <url>` to create one."}));

  // The url is set and the token is empty, so one missing value is enough for this message.
  write_file(instance_file("work"), "url: " + server.base_url() + "\ntoken: \n");
  write_file(pointer(), "default: work\n");
  EXPECT_EQ(error_chain([&] { auth::verify::run({true}, {no_config, no_instance}, context()); }),
            (std::vector<std::string>{"url and token must be set; run 'jx auth login --base-url <url>'"}));

  write_file(instance_file("work"), "url: " + server.base_url() + "\ntoken: bad\n");
  server.push(Reply::json(R"({"error":"Unauthorized"})", 401));
  const std::vector<std::string> chain =
      error_chain([&] { auth::verify::run({true}, {no_config, no_instance}, context()); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "verify token against /api/users/me");
  // Only the start is compared, so the query and whatever follows the URL are left open.
  EXPECT_TRUE(chain[1].starts_with("HTTP 401 from " + server.base_url() + "/api/users/me")) << chain[1];
  // JSON output was requested, yet a failure prints nothing: it is reported by the exception alone
  // and not by an object with a false "ok".
  EXPECT_EQ(m_out.str(), "");
}

}  // namespace
