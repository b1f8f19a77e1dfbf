// The Hub client against a scripted Hub: settings, sign-in, identity, refresh and the service list.
#include "vexil_mcp/web/oauth_hub.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "environment.hpp"
#include "error_chain.hpp"
#include "log_capture.hpp"
#include "scripted_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::SecretString;
using test_support::environment_of;
using test_support::error_chain;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::ScriptedServer;
using vexil_mcp::web::oauth_hub::HubClient;
using vexil_mcp::web::oauth_hub::HubIdentity;
using vexil_mcp::web::oauth_hub::HubOAuthConfig;
using vexil_mcp::web::oauth_hub::HubRefreshError;
using vexil_mcp::web::oauth_hub::HubRefreshFailure;
using vexil_mcp::web::oauth_hub::HubTokens;
using vexil_mcp::web::oauth_hub::join;
using vexil_mcp::web::oauth_hub::parse_identity;

constexpr std::int64_t k_now = 1'700'000'000;

const std::map<std::string, std::string> k_required{
    {"VEXIL_MCP_HUB_ISSUER", "https://hub.test/hub"},
    {"VEXIL_MCP_HUB_CLIENT_ID", "mcp-client"},
    {"VEXIL_MCP_PUBLIC_BASE_URL", "https://mcp.test"},
};

HubOAuthConfig config_with(std::map<std::string, std::string> extra, std::map<std::string, std::string> base = k_required) {
  for (auto& [name, value] : extra) {
    base[name] = value;
  }
  return HubOAuthConfig::from_env(environment_of(base));
}

HubOAuthConfig hub_config(const std::string& issuer, std::optional<std::string> secret = std::nullopt) {
  HubOAuthConfig config;
  config.issuer = issuer;
  config.client_id = "mcp client";
  config.public_base_url = "https://mcp.test/";
  config.scopes = {"0-0-0-0-0", "yt-1", "offline_access"};
  if (secret) {
    config.client_secret = SecretString(*secret);
  }
  return config;
}

HubClient client_for(const ScriptedServer& hub, std::optional<std::string> secret = std::nullopt,
                     HubClient::Limits limits = {5'000ms, 5'000ms}) {
  return HubClient(hub_config(hub.base_url() + "/hub/", std::move(secret)), limits, [] { return k_now; });
}

// The decoded pairs of a form or query text.
std::map<std::string, std::string> form_of(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const std::size_t eq = pair.find('=');
    auto decode = [](std::string_view s) {
      std::string r;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
          r += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
          r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          r += s[i];
        }
      }
      return r;
    };
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
  return out;
}

std::string base64url_sha256(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char out[64];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// ---- settings ------------------------------------------------------------------------------------

TEST(HubOAuthConfig, RequiresThreeVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {{}, {"VEXIL_MCP_HUB_ISSUER environment variable is required", "environment variable not found"}},
      {{{"VEXIL_MCP_HUB_ISSUER", "x"}, {"VEXIL_MCP_PUBLIC_BASE_URL", "y"}},
       {"VEXIL_MCP_HUB_CLIENT_ID environment variable is required", "environment variable not found"}},
      {{{"VEXIL_MCP_HUB_ISSUER", "x"}, {"VEXIL_MCP_HUB_CLIENT_ID", "c"}},
       {"VEXIL_MCP_PUBLIC_BASE_URL environment variable is required", "environment variable not found"}},
      {{{"VEXIL_MCP_HUB_ISSUER", "bad\xff"}},
       {"VEXIL_MCP_HUB_ISSUER environment variable is required", "environment variable was not valid unicode"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_chain([&] { HubOAuthConfig::from_env(environment_of(c.env)); }), c.chain);
  }
}

TEST(HubOAuthConfig, ReadsOptionalValuesAndScopes) {
  const HubOAuthConfig plain = config_with({});
  EXPECT_EQ(plain.issuer, "https://hub.test/hub");
  EXPECT_EQ(plain.scopes, (std::vector<std::string>{"0-0-0-0-0", "offline_access"}));
  EXPECT_EQ(plain.scope_string(), "0-0-0-0-0 offline_access");
  EXPECT_FALSE(plain.client_secret);
  EXPECT_FALSE(plain.admin_hub_login);

  struct Case {
    const char* scope;
    std::vector<std::string> scopes;
  };
  const Case scopes[] = {
      {"   ", {"0-0-0-0-0", "offline_access"}},
      {"", {"0-0-0-0-0", "offline_access"}},
      {"  0-0-0-0-0   yt-1 ", {"0-0-0-0-0", "yt-1"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"bad\xff", {"0-0-0-0-0", "offline_access"}},
  };
  for (const Case& c : scopes) {
    EXPECT_EQ(config_with({{"VEXIL_MCP_HUB_SCOPE", c.scope}}).scopes, c.scopes) << c.scope;
  }

  EXPECT_FALSE(config_with({{"VEXIL_MCP_HUB_CLIENT_SECRET", "  \t "}}).client_secret);
  EXPECT_FALSE(config_with({{"VEXIL_MCP_HUB_CLIENT_SECRET", ""}}).client_secret);
  EXPECT_EQ(config_with({{"VEXIL_MCP_HUB_CLIENT_SECRET", " s3cret "}}).client_secret->reveal(), " s3cret ");
  EXPECT_FALSE(config_with({{"VEXIL_MCP_ADMIN_HUB_LOGIN", " "}}).admin_hub_login);
  EXPECT_EQ(config_with({{"VEXIL_MCP_ADMIN_HUB_LOGIN", "Admin "}}).admin_hub_login, "Admin ");

  // Required values are taken unchanged, also when empty.
  EXPECT_EQ(config_with({{"VEXIL_MCP_HUB_ISSUER", ""}, {"VEXIL_MCP_PUBLIC_BASE_URL", " x "}}).public_base_url, " x ");
}

TEST(HubOAuthConfig, EndpointsIgnoreTrailingSlashesAndKeepTheIssuerPath) {
  struct Case {
    const char* issuer;
    const char* userinfo;
  };
  const Case cases[] = {
      {"https://hub.test", "https://hub.test/api/rest/users/me"},
      {"https://hub.test///", "https://hub.test/api/rest/users/me"},
      {"https://yt.test/hub/", "https://yt.test/hub/api/rest/users/me"},
  };
  for (const Case& c : cases) {
    HubOAuthConfig config = hub_config(c.issuer);
    EXPECT_EQ(config.userinfo_url(), c.userinfo) << c.issuer;
  }
  EXPECT_EQ(hub_config("https://hub.test//").services_url(), "https://hub.test/api/rest/services");
  EXPECT_EQ(join("a/", "//b"), "a/b");
  EXPECT_EQ(join("", ""), "/");

  HubOAuthConfig slashes = hub_config("https://hub.test/");
  slashes.public_base_url = "https://mcp.test/base///";
  EXPECT_EQ(slashes.redirect_uri(), "https://mcp.test/base/oauth/hub/callback");
  const HubClient client(slashes);
  EXPECT_EQ(client.oauth().token_url, "https://hub.test/api/rest/oauth2/token");
}

TEST(HubClient, BadUrlsShowAtTheFirstOperation) {
  struct Case {
    const char* issuer;
    const char* public_base_url;
    const char* message;
  };
  const Case cases[] = {
      {"", "https://mcp.test", "invalid Hub auth URL"},
      {"hub.test", "https://mcp.test", "invalid Hub auth URL"},
      {"https://hub.test", "", "invalid Hub redirect URL"},
      {"https://hub.test", "mcp", "invalid Hub redirect URL"},
  };
  for (const Case& c : cases) {
    HubOAuthConfig config = hub_config(c.issuer);
    config.public_base_url = c.public_base_url;
    const HubClient client(config);
    const std::vector<std::string> chain = error_chain([&] { client.authorize_url(); });
    ASSERT_GE(chain.size(), 2U) << c.issuer;
    EXPECT_EQ(chain[0], c.message) << c.issuer;
  }
}

// ---- sign-in -------------------------------------------------------------------------------------

TEST(HubClient, AuthorizeUrlCarriesPkceAndStateInOrder) {
  const HubClient client(hub_config("https://hub.test/hub/"));
  const auto request = client.authorize_url();
  const std::string prefix = "https://hub.test/hub/api/rest/oauth2/auth?response_type=code&client_id=mcp+client&state=";
  ASSERT_TRUE(request.url.starts_with(prefix)) << request.url;
  EXPECT_EQ(request.state.size(), 22U);
  EXPECT_EQ(request.pkce_verifier.reveal().size(), 43U);
  const std::string expected_tail =
      request.state + "&code_challenge=" + base64url_sha256(request.pkce_verifier.reveal()) +
      "&code_challenge_method=S256&redirect_uri=https%3A%2F%2Fmcp.test%2Foauth%2Fhub%2Fcallback"
      "&scope=0-0-0-0-0+yt-1+offline_access";
  EXPECT_EQ(request.url.substr(prefix.size()), expected_tail);
  for (const char c : request.state + std::string(request.pkce_verifier.reveal())) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  }
  const auto again = client.authorize_url();
  EXPECT_NE(again.state, request.state);
  EXPECT_NE(again.pkce_verifier.reveal(), request.pkce_verifier.reveal());
}

TEST(HubClient, ExchangesACodeAsAPublicClient) {
  ScriptedServer hub;
  hub.push(Reply::json(
      R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-1","scope":"0-0-0-0-0  yt-1"})"));
  const HubClient client = client_for(hub);
  test_support::LogCapture log("vexil_mcp=info");
  const HubTokens tokens = client.exchange_code(SecretString("code&1"), SecretString("verifier"));
  EXPECT_EQ(tokens.access_token.reveal(), "at-1");
  EXPECT_EQ(tokens.refresh_token->reveal(), "rt-1");
  EXPECT_EQ(tokens.expires_at, k_now + 3600);
  EXPECT_EQ(tokens.scope, "0-0-0-0-0 yt-1");

  const RecordedRequest sent = hub.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/hub/api/rest/oauth2/token");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  EXPECT_EQ(form_of(sent.body), (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                                    {"code", "code&1"},
                                                                    {"code_verifier", "verifier"},
                                                                    {"redirect_uri", "https://mcp.test/oauth/hub/callback"},
                                                                    {"client_id", "mcp client"}}));
  EXPECT_EQ(log.count("exchanged Hub authorization code for tokens"), 1U);
  EXPECT_EQ(log.text().find("at-1"), std::string::npos);
  EXPECT_EQ(log.text().find("rt-1"), std::string::npos);
}

TEST(HubClient, AuthenticatesWithBasicWhenItHasASecret) {
  ScriptedServer hub;
  hub.push(Reply::json(R"({"access_token":"at","token_type":"Bearer"})"));
  const HubTokens tokens = client_for(hub, "p@ss:w/rd").exchange_code(SecretString("c"), SecretString("v"));
  EXPECT_EQ(tokens.expires_at, std::nullopt);
  EXPECT_EQ(tokens.scope, std::nullopt);
  EXPECT_FALSE(tokens.refresh_token);
  const RecordedRequest sent = hub.requests().at(0);
  // base64("mcp+client:p%40ss%3Aw%2Frd")
  EXPECT_EQ(sent.header("Authorization"), "Basic bWNwK2NsaWVudDpwJTQwc3MlM0F3JTJGcmQ=");
  EXPECT_EQ(form_of(sent.body).count("client_id"), 0U);
}

TEST(HubClient, ExpiryFromAHugeExpiresInSaturates) {
  vexil_mcp::web::oauth_hub::TokenResponse response;
  response.access_token = SecretString("a");
  response.expires_in = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(hub_tokens_from_response(response, k_now).expires_at, std::numeric_limits<std::int64_t>::max());
  response.expires_in = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - k_now);
  EXPECT_EQ(hub_tokens_from_response(response, k_now).expires_at, std::numeric_limits<std::int64_t>::max());
  response.expires_in = 0;
  EXPECT_EQ(hub_tokens_from_response(response, k_now).expires_at, k_now);
}

// Each kind of Hub answer to a token request, and what a code exchange makes of it.
struct BadAnswer {
  const char* name;
  Reply reply;
  const char* description;  // the start of the failure's description
};

std::vector<BadAnswer> bad_token_answers() {
  return {
      {"invalid_grant", Reply::json(R"({"error":"invalid_grant","error_description":"code used"})", 400),
       "Hub answered 400 Bad Request with error `invalid_grant`: code used"},
      {"invalid_client", Reply::json(R"({"error":"invalid_client"})", 401),
       "Hub answered 401 Unauthorized with error `invalid_client`"},
      {"other OAuth error", Reply::json(R"({"error":"invalid_scope"})", 400),
       "Hub answered 400 Bad Request with error `invalid_scope`"},
      {"5xx HTML page", Reply{502, "<html>bad gateway at-secret</html>", {{"Content-Type", "text/html"}}},
       "Hub answered 502 Bad Gateway without an OAuth error response"},
      {"200 invalid JSON", Reply::json(R"({"access_token":"at-secret","token_type":)"),
       "Hub answered 200 with an unreadable token response"},
      {"200 without access token", Reply::json(R"({"token_type":"Bearer"})"),
       "Hub answered 200 with an unreadable token response"},
      {"negative expires_in", Reply::json(R"({"access_token":"at-secret","token_type":"Bearer","expires_in":-5})"),
       "Hub answered 200 with an unreadable token response"},
      {"redirect is not followed", Reply{302, "", {{"Location", "/elsewhere"}}},
       "Hub answered 302 Found without an OAuth error response"},
      {"dropped connection", Reply{200, "", {}, 0ms, true}, "request to Hub's token endpoint failed"},
  };
}

TEST(HubClient, CodeExchangeFailuresSayWhatHubDid) {
  for (const BadAnswer& answer : bad_token_answers()) {
    ScriptedServer hub;
    hub.push(answer.reply);
    const std::vector<std::string> chain =
        error_chain([&] { client_for(hub).exchange_code(SecretString("code-secret"), SecretString("v-secret")); });
    ASSERT_EQ(chain.size(), 1U) << answer.name;
    EXPECT_TRUE(chain[0].starts_with(std::string("Hub authorization-code exchange failed: ") + answer.description))
        << answer.name << ": " << chain[0];
    for (const char* secret : {"code-secret", "v-secret", "at-secret"}) {
      EXPECT_EQ(chain[0].find(secret), std::string::npos) << answer.name;
    }
  }
}

TEST(HubClient, AHangingHubRunsIntoTheTimeLimit) {
  ScriptedServer hub;
  hub.push(Reply{200, R"({"access_token":"a","token_type":"Bearer"})", {}, 5'000ms});
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> chain = error_chain(
      [&] { client_for(hub, std::nullopt, {1'000ms, 300ms}).exchange_code(SecretString("c"), SecretString("v")); });
  ASSERT_EQ(chain.size(), 1U);
  EXPECT_TRUE(chain[0].starts_with("Hub authorization-code exchange failed: request to Hub's token endpoint failed"))
      << chain[0];
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4'000ms);
}

// ---- identity ------------------------------------------------------------------------------------

TEST(ParseIdentity, LoginFallsBackToEmailThenId) {
  struct Case {
    const char* body;
    const char* login;
  };
  const Case cases[] = {
      {R"({"id":"u1","login":"alice","email":"a@x.test","name":"Alice"})", "alice"},
      {R"({"id":"u1","email":"a@x.test"})", "a@x.test"},
      {R"({"id":"u1","login":null,"email":null})", "u1"},
      {R"({"id":"u1","extra":{"x":1}})", "u1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_identity(c.body).login, c.login) << c.body;
  }
  const HubIdentity full = parse_identity(R"({"id":"u1","login":"alice","email":"a@x.test","name":"Alice"})");
  EXPECT_EQ(full.id, "u1");
  EXPECT_EQ(full.email, "a@x.test");
  EXPECT_EQ(full.name, "Alice");
  for (const char* bad : {R"({"login":"alice"})", R"({"id":5})", "<html></html>", R"({"id":"u","login":3})"}) {
    EXPECT_EQ(error_chain([&] { parse_identity(bad); }).at(0), "parsing Hub identity JSON") << bad;
  }
}

TEST(HubClient, FetchesTheIdentityWithTheUsersToken) {
  ScriptedServer hub;
  hub.push(Reply::json(R"({"id":"u1","login":"alice"})"));
  test_support::LogCapture log("vexil_mcp=info");
  const HubIdentity identity = client_for(hub).fetch_identity(SecretString("at-secret"));
  EXPECT_EQ(identity.login, "alice");
  const RecordedRequest sent = hub.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/hub/api/rest/users/me?fields=id%2Clogin%2Cname%2Cemail");
  EXPECT_EQ(sent.header("Authorization"), "Bearer at-secret");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(log.count("fetched Hub identity"), 1U);
  EXPECT_EQ(log.text().find("at-secret"), std::string::npos);
}

TEST(HubClient, IdentityFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {"401", Reply::json(R"({"error":"no"})", 401),
       {R"(Hub identity request failed (401 Unauthorized): {"error":"no"})"}},
      {"redirect", Reply{302, "moved", {{"Location", "https://login.test/"}}},
       {"Hub identity request failed (302 Found): moved"}},
      {"HTML with 200", Reply{200, "<html></html>", {{"Content-Type", "text/html"}}},
       {"parsing Hub identity JSON"}},
      {"dropped", Reply{200, "", {}, 0ms, true}, {"requesting Hub identity"}},
      {"cut short", Reply{200, R"({"id":"u1","login":"alice"})", {}, 0ms, false, true},
       {"reading Hub identity response body"}},
  };
  for (const Case& c : cases) {
    ScriptedServer hub;
    hub.push(c.reply);
    test_support::LogCapture log("vexil_mcp=warn");
    const std::vector<std::string> chain = error_chain([&] { client_for(hub).fetch_identity(SecretString("t")); });
    ASSERT_GE(chain.size(), c.chain.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + static_cast<long>(c.chain.size())), c.chain)
        << c.name;
    if (c.reply.status >= 300 && !c.reply.drop) {
      EXPECT_EQ(log.count("Hub identity request failed"), 1U) << c.name;
    }
  }
}

TEST(HubClient, BootstrapAdminMatchesTheLoginExactly) {
  HubOAuthConfig config = hub_config("https://hub.test");
  config.admin_hub_login = "Admin";
  const HubClient client(config);
  EXPECT_TRUE(client.is_bootstrap_admin(HubIdentity{"1", "Admin", {}, {}}));
  EXPECT_FALSE(client.is_bootstrap_admin(HubIdentity{"1", "admin", {}, {}}));
  EXPECT_FALSE(HubClient(hub_config("https://hub.test")).is_bootstrap_admin(HubIdentity{"1", "", {}, {}}));
}

// ---- refresh -------------------------------------------------------------------------------------

constexpr const char* k_expired =
    "Your YouTrack session has expired. Sign in again at https://mcp.test/authorize to reconnect.";
constexpr const char* k_bad_client =
    "YouTrack Hub rejected this server's client credentials, so no session can be renewed. The operator must check "
    "that VEXIL_MCP_HUB_CLIENT_SECRET matches the secret on the Hub service record (rotating the secret in Hub "
    "without updating it here causes this).";
constexpr const char* k_transient =
    "Could not renew your YouTrack session: YouTrack Hub did not answer the refresh. This is usually temporary; try "
    "again in a moment.";

TEST(HubClient, RefreshFailuresFallIntoThreeKinds) {
  const std::map<std::string, HubRefreshFailure> kinds{
      {"invalid_grant", HubRefreshFailure::InvalidGrant},
      {"invalid_client", HubRefreshFailure::InvalidClient},
  };
  for (const BadAnswer& answer : bad_token_answers()) {
    ScriptedServer hub;
    hub.push(answer.reply);
    try {
      client_for(hub, "secret").redeem_refresh_token(SecretString("rt-secret"));
      ADD_FAILURE() << answer.name << ": refreshed";
    } catch (const HubRefreshError& e) {
      const auto known = kinds.find(answer.name);
      const HubRefreshFailure kind = known == kinds.end() ? HubRefreshFailure::Transient : known->second;
      EXPECT_EQ(e.kind(), kind) << answer.name;
      EXPECT_EQ(std::string(e.what()),
                kind == HubRefreshFailure::InvalidGrant    ? k_expired
                : kind == HubRefreshFailure::InvalidClient ? k_bad_client
                                                           : k_transient)
          << answer.name;
      EXPECT_TRUE(e.detail().starts_with(answer.description)) << answer.name << ": " << e.detail();
      EXPECT_EQ(e.detail().find("rt-secret"), std::string::npos);
      EXPECT_EQ(e.cause(), nullptr);
    }
  }
}

TEST(HubClient, RefreshTimesOutAsTransient) {
  ScriptedServer hub;
  hub.push(Reply{200, "{}", {}, 5'000ms});
  try {
    client_for(hub, std::nullopt, {1'000ms, 300ms}).redeem_refresh_token(SecretString("rt"));
    FAIL() << "refreshed";
  } catch (const HubRefreshError& e) {
    EXPECT_EQ(e.kind(), HubRefreshFailure::Transient);
  }
}

TEST(HubClient, RefreshSendsTheGrantAndKeepsTheOldTokenWhenNoNewOneComes) {
  ScriptedServer hub;
  hub.push(Reply::json(R"({"access_token":"at-2","token_type":"Bearer","expires_in":60})"));
  hub.push(Reply::json(R"({"access_token":"at-3","token_type":"Bearer","refresh_token":"rt-3"})"));
  const HubClient client = client_for(hub);
  const HubTokens kept = client.redeem_refresh_token(SecretString("rt-1"));
  EXPECT_EQ(kept.access_token.reveal(), "at-2");
  EXPECT_EQ(kept.refresh_token->reveal(), "rt-1");
  EXPECT_EQ(kept.expires_at, k_now + 60);
  const HubTokens rotated = client.redeem_refresh_token(SecretString("rt-1"));
  EXPECT_EQ(rotated.refresh_token->reveal(), "rt-3");
  EXPECT_EQ(rotated.expires_at, std::nullopt);
  EXPECT_EQ(form_of(hub.requests().at(0).body),
            (std::map<std::string, std::string>{
                {"grant_type", "refresh_token"}, {"refresh_token", "rt-1"}, {"client_id", "mcp client"}}));
}

TEST(HubClient, SessionExpiredIsAnInvalidGrantWhateverTheSlashes) {
  for (const char* base : {"https://mcp.test", "https://mcp.test/", "https://mcp.test///"}) {
    HubOAuthConfig config = hub_config("https://hub.test");
    config.public_base_url = base;
    const HubRefreshError error = HubClient(config).session_expired_error();
    EXPECT_EQ(error.kind(), HubRefreshFailure::InvalidGrant);
    EXPECT_STREQ(error.what(), k_expired) << base;
  }
}

// ---- client credentials and the service list ----------------------------------------------------

TEST(HubClient, ClientCredentialsNeedASecret) {
  ScriptedServer hub;
  EXPECT_EQ(error_chain([&] { client_for(hub).list_services(); }),
            std::vector<std::string>{"reading Hub's service list needs VEXIL_MCP_HUB_CLIENT_SECRET: a public client "
                                     "has no credentials to authenticate with"});
  EXPECT_EQ(hub.request_count(), 0U);
}

TEST(HubClient, ListsServicesWithItsOwnToken) {
  ScriptedServer hub;
  hub.push(Reply::json(R"({"access_token":"cc-token","token_type":"Bearer","expires_in":3600})"));
  hub.push(Reply::json(R"({"services":[{"id":"yt-1","name":"YouTrack","applicationName":"YouTrack"}]})"));
  const auto services = client_for(hub, "secret").list_services();
  ASSERT_EQ(services.size(), 1U);
  EXPECT_EQ(services[0].id, "yt-1");
  const std::vector<RecordedRequest> sent = hub.requests();
  EXPECT_EQ(form_of(sent.at(0).body),
            (std::map<std::string, std::string>{{"grant_type", "client_credentials"}, {"scope", "0-0-0-0-0"}}));
  EXPECT_TRUE(sent.at(0).header("Authorization")->starts_with("Basic "));
  EXPECT_EQ(sent.at(1).target, "/hub/api/rest/services?fields=id%2Cname%2CapplicationName%2ChomeUrl");
  EXPECT_EQ(sent.at(1).header("Authorization"), "Bearer cc-token");
}

TEST(HubClient, ServiceListFailures) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string first;
  };
  const Reply token = Reply::json(R"({"access_token":"cc","token_type":"Bearer"})");
  const Case cases[] = {
      {"grant refused", {Reply::json(R"({"error":"invalid_client"})", 401)},
       "Hub client-credentials grant failed: Hub answered 401 Unauthorized with error `invalid_client`"},
      {"list forbidden", {token, Reply::json("denied", 403)}, "Hub service list request failed (403 Forbidden): denied"},
      // libcurl sends a request again once when a reused connection closes without an answer.
      {"list dropped", {token, Reply{200, "", {}, 0ms, true}, Reply{200, "", {}, 0ms, true}},
       "requesting the Hub service list"},
      {"list cut short", {token, Reply{200, R"([{"id":"a"},{"id":"b"}])", {}, 0ms, false, true}},
       "reading the Hub service list response body"},
      {"list not JSON", {token, Reply{200, "<html/>", {{"Content-Type", "text/html"}}}},
       "parsing the Hub service list JSON"},
  };
  for (const Case& c : cases) {
    ScriptedServer hub;
    hub.push(c.replies);
    const std::vector<std::string> chain = error_chain([&] { client_for(hub, "secret").list_services(); });
    ASSERT_FALSE(chain.empty()) << c.name;
    EXPECT_EQ(chain[0], c.first) << c.name;
  }
}

}  // namespace
