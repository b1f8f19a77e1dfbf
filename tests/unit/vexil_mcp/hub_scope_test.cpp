// Hub's service list, the choice of YouTrack's entry, the scope checks and the token audiences.
#include "vexil_mcp/hub_scope.hpp"
#include "vexil_mcp/web/session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error_chain.hpp"

namespace {

using test_support::error_chain;
using vexil_mcp::hub_scope::HubScopeError;
using vexil_mcp::hub_scope::HubService;
using vexil_mcp::hub_scope::jwt_audiences;
using vexil_mcp::hub_scope::parse_services;
using vexil_mcp::hub_scope::scope_grants;
using vexil_mcp::hub_scope::validate_hub_scope;
using vexil_mcp::hub_scope::youtrack_service;

std::vector<std::string> ids_of(const std::vector<HubService>& services) {
  std::vector<std::string> ids;
  for (const HubService& service : services) {
    ids.push_back(service.id);
  }
  return ids;
}

TEST(ParseServices, AcceptsAnArrayOrAnObjectWithServices) {
  struct Case {
    const char* body;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"([])", {}},
      {R"({"services": []})", {}},
      {R"([{"id": "a"}, {"id": "b", "name": null}])", {"a", "b"}},
      {R"({"type": "x", "services": [{"id": "c", "extra": 1}], "total": 1})", {"c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(parse_services(c.body)), c.ids) << c.body;
  }
}

TEST(ParseServices, KeepsTheFourValuesOfAnEntry) {
  const std::vector<HubService> services = parse_services(
      R"([{"id": "yt", "name": "My YouTrack", "applicationName": "YouTrack", "homeUrl": "https://yt.test/"},
          {"id": "bare"}])");
  ASSERT_EQ(services.size(), 2U);
  EXPECT_EQ(services[0].name, "My YouTrack");
  EXPECT_EQ(services[0].application_name, "YouTrack");
  EXPECT_EQ(services[0].home_url, "https://yt.test/");
  EXPECT_EQ(services[1].name, std::nullopt);
  EXPECT_EQ(services[1].application_name, std::nullopt);
  EXPECT_EQ(services[1].home_url, std::nullopt);
}

TEST(ParseServices, RefusesOtherShapesWithTheirTexts) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"<html>Hub</html>", "parsing the Hub service list JSON"},
      {"", "parsing the Hub service list JSON"},
      {R"({})", "the Hub service list JSON has no `services` array"},
      {R"("services")", "the Hub service list JSON is neither an array nor an object"},
      {"42", "the Hub service list JSON is neither an array nor an object"},
      {"null", "the Hub service list JSON is neither an array nor an object"},
      {R"({"services": null})", "parsing the Hub service list entries"},
      {R"({"services": {"id": "a"}})", "parsing the Hub service list entries"},
      {R"([{"id": "a"}, {"name": "no id"}])", "parsing the Hub service list entries"},
      {R"([{"id": 7}])", "parsing the Hub service list entries"},
      {R"([{"id": "a", "homeUrl": 1}])", "parsing the Hub service list entries"},
      {R"(["a"])", "parsing the Hub service list entries"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> chain = error_chain([&] { parse_services(c.body); });
    ASSERT_FALSE(chain.empty()) << c.body;
    EXPECT_EQ(chain[0], c.message) << c.body;
  }
}

TEST(YouTrackService, ChoosesByApplicationNameThenHomeUrl) {
  const HubService hub{"hub", "Hub", "Hub", "https://yt.test/hub"};
  const HubService yt_a{"a", "A", "YouTrack", "https://a.test/youtrack/"};
  const HubService yt_b{"b", "B", "youtrack", "https://b.test/"};
  const HubService yt_no_home{"n", "N", "YOUTRACK", std::nullopt};
  const HubService yt_b_again{"b2", "B2", "YouTrack", "https://b.test"};
  const HubService not_quite{"x", "X", "YouTrack2", "https://b.test/"};
  struct Case {
    const char* name;
    std::vector<HubService> services;
    const char* base_url;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"no candidate", {hub, not_quite}, "https://b.test", std::nullopt},
      {"a single candidate wins whatever its URL", {hub, yt_a}, "https://elsewhere.test", "a"},
      {"two candidates, none matching: ambiguous", {yt_a, yt_b}, "https://elsewhere.test", std::nullopt},
      {"home URL with a trailing slash matches", {yt_a, yt_b}, "https://b.test", "b"},
      {"base URL with trailing slashes matches", {yt_a, yt_b}, "https://a.test/youtrack//", "a"},
      {"home URL cut before the base URL's path", {yt_a, yt_b}, "https://b.test/youtrack", "b"},
      {"base URL cut before the home URL's path", {yt_b, yt_a}, "https://a.test", "a"},
      {"two matching: the first in Hub's order", {yt_b_again, yt_b}, "https://b.test/", "b2"},
      {"a candidate without home URL is skipped", {yt_no_home, yt_b}, "https://b.test", "b"},
      {"empty base URL matches no home URL", {yt_a, yt_b}, "", std::nullopt},
      {"empty base URL, single candidate", {yt_b}, "", "b"},
      {"comparison is case-sensitive", {yt_a, yt_b}, "https://B.test", std::nullopt},
  };
  for (const Case& c : cases) {
    const HubService* chosen = youtrack_service(c.services, c.base_url);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
}

TEST(ScopeGrants, MatchesWholeWordsOnly) {
  struct Case {
    const char* scope;
    const char* id;
    bool granted;
  };
  const Case cases[] = {
      {"0-0-0-0-0 yt-1 offline_access", "yt-1", true},
      {"  yt-1  ", "yt-1", true},
      {"0-0-0-0-0\tyt-1\noffline_access", "yt-1", true},
      {"0-0-0-0-0\u3000yt-1", "yt-1", true},  // ideographic space separates too
      {"0-0-0-0-0 yt-12 offline_access", "yt-1", false},
      {"0-0-0-0-0 xyt-1", "yt-1", false},
      {"", "yt-1", false},
      {"YT-1", "yt-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope_grants(c.scope, c.id), c.granted) << c.scope;
  }
}

constexpr const char* k_missing_without_id =
    "the Hub scope does not grant YouTrack's service id, so Hub login will succeed and every YouTrack tool call will "
    "fail with 401: run `jx mcp hub services` to find the id of the service whose applicationName is YouTrack, then "
    "set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 <youtrack-service-id> offline_access\" (installer: --hub-scope). See "
    "docs/deployment.md.";
constexpr const char* k_missing_with_id =
    "the Hub scope does not grant YouTrack's service id, so Hub login will succeed and every YouTrack tool call will "
    "fail with 401: set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 yt-1 offline_access\" (installer: --hub-scope). See "
    "docs/deployment.md.";
constexpr const char* k_own_client_with_id =
    "the Hub scope names this server's own OAuth client id (\"mcp-client\") where YouTrack's service id belongs, so "
    "Hub login will succeed and every YouTrack tool call will fail with 401: set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 yt-1 "
    "offline_access\" (installer: --hub-scope). See docs/deployment.md.";
constexpr const char* k_own_client_without_id =
    "the Hub scope names this server's own OAuth client id (\"mcp-client\") where YouTrack's service id belongs, so "
    "Hub login will succeed and every YouTrack tool call will fail with 401: run `jx mcp hub services` to find the id "
    "of the service whose applicationName is YouTrack, then set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 "
    "<youtrack-service-id> offline_access\" (installer: --hub-scope). See docs/deployment.md.";

TEST(ValidateHubScope, PassesOrExplainsWhatToSet) {
  struct Case {
    const char* scope;
    std::optional<std::string> service_id;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {"0-0-0-0-0 offline_access", std::nullopt, k_missing_without_id},
      {"0-0-0-0-0 offline_access", "yt-1", k_missing_with_id},
      {"0-0-0-0-0 offline_access", "0-0-0-0-0", nullptr},
      {"", std::nullopt, k_missing_without_id},
      {"0-0-0-0-0 mcp-client offline_access", "yt-1", k_own_client_with_id},
      {"0-0-0-0-0 mcp-client offline_access", std::nullopt, k_own_client_without_id},
      {"mcp-client mcp-client", std::nullopt, k_own_client_without_id},
      {"0-0-0-0-0 mcp-client yt-1 offline_access", "yt-1", nullptr},
      {"0-0-0-0-0 mcp-client other offline_access", std::nullopt, nullptr},
      {"0-0-0-0-0 other offline_access", std::nullopt, nullptr},
      {"0-0-0-0-0 other offline_access", "yt-1", k_missing_with_id},
      {"0-0-0-0-0 yt-10 offline_access", "yt-1", k_missing_with_id},
      {"  yt-1  ", "yt-1", nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> chain = error_chain([&] { validate_hub_scope(c.scope, "mcp-client", c.service_id); });
    if (c.message == nullptr) {
      EXPECT_TRUE(chain.empty()) << c.scope;
    } else {
      EXPECT_EQ(chain, std::vector<std::string>{c.message}) << c.scope;
    }
  }
}

TEST(ValidateHubScope, ErrorCarriesItsVariantAndIds) {
  try {
    validate_hub_scope("0-0-0-0-0 mcp-client offline_access", "mcp-client", std::string("yt-1"));
    FAIL() << "accepted";
  } catch (const HubScopeError& e) {
    EXPECT_EQ(e.kind(), HubScopeError::Kind::own_client_id);
    EXPECT_EQ(e.client_id(), "mcp-client");
    EXPECT_EQ(e.youtrack_service_id(), "yt-1");
  }
  try {
    validate_hub_scope("0-0-0-0-0 offline_access", "mcp-client", std::nullopt);
    FAIL() << "accepted";
  } catch (const HubScopeError& e) {
    EXPECT_EQ(e.kind(), HubScopeError::Kind::missing_youtrack_service);
    EXPECT_EQ(e.youtrack_service_id(), std::nullopt);
  }
}

// base64url without padding, to build token payloads.
std::string base64url(const std::string& bytes) { return vexil_mcp::web::session::base64url_encode(bytes); }

std::string jwt(const std::string& payload) {
  return base64url(R"({"alg":"RS256"})") + "." + base64url(payload) + ".c2ln";
}

TEST(JwtAudiences, ReadsTheAudienceOfAJwtShapedToken) {
  using Audiences = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string token;
    Audiences audiences;
  };
  const Case cases[] = {
      {"text aud", jwt(R"({"aud":"yt-1","sub":"u"})"), Audiences{{"yt-1"}}},
      {"array aud keeps texts only", jwt(R"({"aud":["yt-1",7,"hub",null]})"), Audiences{{"yt-1", "hub"}}},
      {"empty array", jwt(R"({"aud":[]})"), Audiences{std::vector<std::string>{}}},
      {"no second dot", "x." + base64url(R"({"aud":"yt-1"})"), Audiences{{"yt-1"}}},
      {"opaque token", "perm:abcdef", std::nullopt},
      {"no aud", jwt(R"({"sub":"u"})"), std::nullopt},
      {"aud of another type", jwt(R"({"aud":5})"), std::nullopt},
      {"payload not an object", jwt(R"(["yt-1"])"), std::nullopt},
      {"payload not JSON", jwt("not json"), std::nullopt},
      {"payload with padding", "x." + base64url(R"({"aud":"y"})") + "=.s", std::nullopt},
      {"standard alphabet", "x.eyJhdWQiOiI/In0.s", std::nullopt},
      {"empty payload", "x..s", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jwt_audiences(c.token), c.audiences) << c.name;
  }
}

TEST(JwtAudiences, RefusesNonZeroTrailingBits) {
  // "eyJhdWQiOiJ5In0" is {"aud":"y"}; its last character carries two unused bits.
  ASSERT_EQ(jwt_audiences("x.eyJhdWQiOiJ5In0.s"), (std::optional<std::vector<std::string>>{{"y"}}));
  EXPECT_EQ(jwt_audiences("x.eyJhdWQiOiJ5In1.s"), std::nullopt);
}

}  // namespace
