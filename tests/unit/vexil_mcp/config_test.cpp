// The settings of the stdio server and of the HTTP service.
#include "vexil_mcp/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "environment.hpp"
#include "error_chain.hpp"
#include "platform/error.hpp"

namespace {

using test_support::error_chain;
using vexil_mcp::config::Config;
using vexil_mcp::config::HttpConfig;
using vexil_mcp::config::HttpOverrides;

// The trailing slash survives: the URL is checked but not rewritten into a normalised form.
TEST(Config, KeepsAValidBaseUrlAsGiven) {
  const Config config = Config::create("https://yt.example.com/", "perm:abc");
  EXPECT_EQ(config.base_url, "https://yt.example.com/");
  EXPECT_EQ(config.token.reveal(), "perm:abc");
}

TEST(Config, RefusesABaseUrlThatIsNotAbsolute) {
  EXPECT_EQ(error_chain([] { Config::create("yt.example.com", "t"); }),
            (std::vector<std::string>{"YouTrack base URL is not a valid URL: yt.example.com",
                                      "relative URL without a base"}));
  EXPECT_EQ(error_chain([] { Config::create("", "t"); })[0], "YouTrack base URL is not a valid URL: ");
}

// Clears the service's variables for one test and restores them afterwards.
class Environment : public testing::Test {
 protected:
  // Tests need no cleanup after this as long as the variable is one of those guarded by the
  // members below; a new variable needs its own guard there.
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  const test_support::ScopedEnv m_base_url{"YOUTRACK_BASE_URL", std::nullopt};
  const test_support::ScopedEnv m_public_base_url{"VEXIL_MCP_PUBLIC_BASE_URL", std::nullopt};
  const test_support::ScopedEnv m_bind_addr{"VEXIL_MCP_BIND_ADDR", std::nullopt};
  const test_support::ScopedEnv m_database_url{"VEXIL_MCP_DATABASE_URL", std::nullopt};
};

// The public base URL is missing here as well, so the order of checks decides which error is seen.
// Absent and non-UTF-8 values fail at the lookup, while an empty one counts as set and fails
// later, as a URL.
TEST_F(Environment, MissingYouTrackBaseUrlIsReportedFirst) {
  EXPECT_EQ(error_chain([] { HttpConfig::load({}); }),
            (std::vector<std::string>{"YOUTRACK_BASE_URL environment variable is required",
                                      "environment variable not found"}));
  set("YOUTRACK_BASE_URL", "https://yt.test\xff");
  EXPECT_EQ(error_chain([] { HttpConfig::load({}); })[1], "environment variable was not valid unicode");
  set("YOUTRACK_BASE_URL", "");
  EXPECT_EQ(error_chain([] { HttpConfig::load({}); })[0], "YOUTRACK_BASE_URL is not a valid URL: ");
}

TEST_F(Environment, PublicBaseUrlFromOptionThenVariable) {
  set("YOUTRACK_BASE_URL", "https://yt.test/");
  EXPECT_EQ(error_chain([] { HttpConfig::load({}); }),
            (std::vector<std::string>{
                "public base URL is required (pass --public-base-url or set VEXIL_MCP_PUBLIC_BASE_URL)"}));
  set("VEXIL_MCP_PUBLIC_BASE_URL", "https://from-env.test");
  HttpOverrides overrides;
  overrides.public_base_url = "https://mcp.test/base//";
  const HttpConfig config = HttpConfig::load(overrides);
  EXPECT_EQ(config.youtrack_base_url, "https://yt.test/");
  EXPECT_EQ(config.public_base_url, "https://mcp.test/base");
  EXPECT_EQ(config.bind_addr, "0.0.0.0:8080");
  EXPECT_EQ(config.database_url, "sqlite://vexil-mcp.db");
  EXPECT_EQ(HttpConfig::load({}).public_base_url, "https://from-env.test");

  // A bad option is an error in itself; the valid value still in the variable does not step in for
  // it.
  overrides.public_base_url = "not a url";
  EXPECT_EQ(error_chain([&] { HttpConfig::load(overrides); })[0], "public base URL is not a valid URL: not a url");
}

TEST_F(Environment, BindAddressAndDatabaseUrlPrecedence) {
  set("YOUTRACK_BASE_URL", "https://yt.test");
  set("VEXIL_MCP_PUBLIC_BASE_URL", "https://mcp.test");
  set("VEXIL_MCP_BIND_ADDR", "");
  set("VEXIL_MCP_DATABASE_URL", "sqlite:///var/lib/x.db");
  HttpConfig config = HttpConfig::load({});
  EXPECT_EQ(config.bind_addr, "");  // set to the empty text: used, no default
  EXPECT_EQ(config.database_url, "sqlite:///var/lib/x.db");
  // Both variables are still set, so these values can only win by taking precedence over them.
  HttpOverrides overrides;
  overrides.bind_addr = "127.0.0.1:9000";
  overrides.database_url = "sqlite://other.db";
  config = HttpConfig::load(overrides);
  EXPECT_EQ(config.bind_addr, "127.0.0.1:9000");
  EXPECT_EQ(config.database_url, "sqlite://other.db");
}

TEST(HttpConfigPublicUrl, JoinsWithExactlyOneSlash) {
  HttpConfig config;
  config.public_base_url = "https://mcp.test/base";
  EXPECT_EQ(config.public_url("/oauth/hub/callback"), "https://mcp.test/base/oauth/hub/callback");
  EXPECT_EQ(config.public_url(".well-known/oauth-protected-resource"),
            config.public_url("/.well-known/oauth-protected-resource"));
  // An empty path still gets the slash, so the result is the base with a trailing slash and not
  // the bare base.
  EXPECT_EQ(config.public_url(""), "https://mcp.test/base/");
  config.public_base_url = "https://mcp.test//";
  EXPECT_EQ(config.public_url("//x"), "https://mcp.test/x");
}

}  // namespace
