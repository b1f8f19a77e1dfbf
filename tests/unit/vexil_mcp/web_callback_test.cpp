// The Hub sign-in callback: its refusals (state, cookie, expiry, Hub's error), admission by the
// allowlist and the bootstrap administrator, and the shared cookie and redirect helpers.
#include "vexil_mcp/web/hub_callback.hpp"

#include "web_flow_fixture.hpp"

namespace {

using namespace web_flow;
namespace hub_callback = vexil_mcp::web::hub_callback;

TEST(HubCallbackHelpers, CookieValueFindsOnlyTheExactNameInTheFirstHeader) {
  struct Case {
    const char* name;
    std::vector<platform::http_server::Header> headers;
    std::optional<std::string> expected;
  };
  // Blanks are trimmed around both name and value, while quotes are part of the value. An empty
  // value is a found cookie and differs from no cookie at all. A control byte discards the header
  // although the name matches, and a second Cookie header is never searched.
  const std::vector<Case> cases = {
      {"among others, spaces trimmed", {{"Cookie", "a=1;  jx_mcp_session =  v1  ; b=2"}}, "v1"},
      {"name differs in case", {{"Cookie", "JX_MCP_SESSION=v1"}}, std::nullopt},
      {"first match wins", {{"Cookie", "jx_mcp_session=one; jx_mcp_session=two"}}, "one"},
      {"piece without = skipped", {{"Cookie", "junk; jx_mcp_session=v"}}, "v"},
      {"empty value", {{"Cookie", "jx_mcp_session="}}, ""},
      {"quotes kept", {{"Cookie", "jx_mcp_session=\"q\""}}, "\"q\""},
      {"only the first header", {{"Cookie", "a=1"}, {"Cookie", "jx_mcp_session=v"}}, std::nullopt},
      {"control byte refuses the header", {{"Cookie", "jx_mcp_session=v\x01"}}, std::nullopt},
      {"no header", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hub_callback::cookie_value(c.headers, "jx_mcp_session"), c.expected);
  }
}

TEST(HubCallbackHelpers, SafeLocalPathRefusesEverythingThatLeavesTheService) {
  // One leading slash is required but not sufficient. A second slash or a backslash after it makes
  // browsers read a host name, as in //evil.test. The last path is local, yet it is refused
  // because it carries a full URL unencoded in its query.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"/authorize?client_id=a&state=b", true},
      {"/admin", true},
      {"", false},
      {"admin", false},
      {"//evil.test/x", false},
      {"/\\evil.test", false},
      {"https://evil.test/", false},
      {"/go?to=https://evil.test", false},
  };
  for (const auto& [path, safe] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hub_callback::is_safe_local_path(path), safe);
  }
}

TEST(HubCallbackHelpers, RedirectSetsTheSessionCookieWithItsAttributes) {
  // The helper takes the cookie value as it is, so any text can stand in for a sealed session
  // here.
  const Response with = hub_callback::redirect_with_cookie("/x", std::string("sealed"));
  EXPECT_EQ(with.status, 302);
  EXPECT_EQ(location(with), "/x");
  // SameSite=Lax and not Strict matters for the sign-in: the browser comes back from Hub by a
  // cross-site navigation and has to bring this cookie along.
  EXPECT_EQ(with.header("Set-Cookie").value_or(""), "jx_mcp_session=sealed; Path=/; HttpOnly; Secure; SameSite=Lax");
  EXPECT_TRUE(with.body.empty());
  // Without a value no Set-Cookie is sent, so the browser keeps the cookie it has.
  EXPECT_FALSE(hub_callback::redirect_with_cookie("/x", std::nullopt).header("Set-Cookie"));
  // A value that would split the header is never sent.
  EXPECT_EQ(hub_callback::redirect_with_cookie("/x\r\nSet-Cookie: a=b", std::nullopt).status, 500);
}

class HubCallback : public WebFlow {
 protected:
  // Takes the raw query and the cookie separately, so a test can make the state in one disagree
  // with the state in the other.
  Response callback(const std::string& query, std::optional<std::string> cookie) {
    return hub_callback::handle(*state, get("/oauth/hub/callback?" + query, std::move(cookie)));
  }
};

TEST_F(HubCallback, RefusesBeforeAnyExchange) {
  const std::int64_t signed_in_user = user("hub-earlier");
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> cookie;
    std::uint16_t status;
    std::string body;
  };
  // The order of the checks shows in the answers: Hub's error, then code, state, cookie, seal and
  // expiry, and last the comparison of states. A tampered and an expired cookie get the same text.
  // "st-signed-in" is the state that signed_in() seals, so the states do match in the replay case,
  // and it is refused because that session already has a user.
  const std::vector<Case> cases = {
      {"Hub's error wins over a code", "error=access_denied&code=c&state=s", pending("s"), 400,
       "Bad Request: Hub login failed: access_denied"},
      {"no code, no state", "", pending("s"), 400, "Bad Request: missing code on Hub callback"},
      {"no state", "code=c", pending("s"), 400, "Bad Request: missing state on Hub callback"},
      {"no cookie", "code=c&state=s", std::nullopt, 400, "Bad Request: no browser session for Hub callback"},
      {"tampered cookie", "code=c&state=s", pending("s") + "x", 400, "Bad Request: invalid browser session"},
      {"expired sign-in", "code=c&state=s", pending("s", std::nullopt, -1), 400,
       "Bad Request: invalid browser session"},
      {"forged state", "code=c&state=other", pending("s"), 400, "Bad Request: Hub callback state mismatch"},
      {"replayed on a signed-in session", "code=c&state=st-signed-in", signed_in(signed_in_user), 400,
       "Bad Request: Hub callback state mismatch"},
      {"repeated key", "code=c&code=d&state=s", pending("s"), 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response response = callback(c.query, c.cookie);
    EXPECT_EQ(response.status, c.status);
    // An empty expected body means that only the status is compared.
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_FALSE(response.header("Set-Cookie"));
  }
  // The scripted Hub counts every call to its token endpoint, so zero proves that no code was
  // passed on in any case.
  EXPECT_EQ(script.token_requests, 0);
}

TEST_F(HubCallback, AdmitsByAllowlistOrBootstrapAndSignsTheSessionIn) {
  // Without allow nothing is added to the allowlist, and without return_to the sign-in began with
  // no place to go back to.
  struct Case {
    const char* name;
    std::string identity;
    std::optional<std::string> allow;
    std::optional<std::string> return_to;
    std::string target;
    bool admin;
  };
  // The login or the e-mail address is enough for admission. "root" is the bootstrap
  // administrator's login set in the fixture, so it gets in unlisted and is stored as an
  // administrator. Both a missing and an unsafe return path lead to /healthz.
  const std::vector<Case> cases = {
      {"allowlisted login", R"({"id":"h1","login":"alice"})", "alice", "/authorize?client_id=c&state=x",
       "/authorize?client_id=c&state=x", false},
      {"allowlisted e-mail only", R"({"id":"h2","login":"bob","email":"bob@example.test"})", "bob@example.test",
       std::nullopt, "/healthz", false},
      {"bootstrap administrator, not listed", R"({"id":"h3","login":"root"})", std::nullopt, "/admin", "/admin",
       true},
      {"unsafe return path", R"({"id":"h4","login":"carol"})", "carol", "//evil.test/", "/healthz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the callback, because the handler asks Hub for the identity while it runs.
    script.identity = c.identity;
    if (c.allow) {
      db::add_allowlist_entry(pool, *c.allow, std::nullopt);
    }
    // The same state is in the query and in the sealed cookie, as it is after a genuine round
    // trip.
    const Response response = callback("code=the-code&state=st-1", pending("st-1", c.return_to));
    ASSERT_EQ(response.status, 302) << response.body;
    EXPECT_EQ(location(response), c.target);
    const session::BrowserSession browser = opened(response);
    ASSERT_TRUE(browser.user_id);
    // The return path is used up by this redirect and must not remain in the signed-in session.
    EXPECT_FALSE(browser.return_to);
    const std::optional<db::User> stored = db::get_user_by_id(pool, *browser.user_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->is_admin, c.admin);
    const std::optional<db::HubToken> grant = db::get_hub_token(pool, *browser.user_id);
    ASSERT_TRUE(grant);
    // "hub-access" is the token from the scripted Hub's answer; decrypting the row must give it
    // back unchanged.
    EXPECT_EQ(state->crypto->decrypt(grant->access_token_enc).reveal(), "hub-access");
    // Sealed at rest: the token's bytes are not in the row.
    const std::string raw(grant->access_token_enc.begin(), grant->access_token_enc.end());
    EXPECT_EQ(raw.find("hub-access"), std::string::npos);
  }
}

TEST_F(HubCallback, RefusedIdentitiesStoreNothing) {
  // Not on the allowlist.
  script.identity = R"({"id":"h-out","login":"mallory"})";
  Response response = callback("code=c&state=s", pending("s"));
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, "Access denied: not on the allowlist");
  // Refusal comes before the user is stored, so not even a row without rights is left.
  EXPECT_FALSE(db::get_user_by_hub_id(pool, "h-out"));
  EXPECT_FALSE(response.header("Set-Cookie"));

  // Disabled in the console: no new grant.
  db::add_allowlist_entry(pool, "dave", std::nullopt);
  // The Hub id equals the one in the identity below, so the callback meets this disabled row.
  // Being on the allowlist does not outweigh it.
  const std::int64_t dave = db::upsert_user(pool, "h-dave", "dave", std::nullopt, std::nullopt, false).id;
  db::disable_user_and_revoke_tokens(pool, dave);
  script.identity = R"({"id":"h-dave","login":"dave"})";
  response = callback("code=c&state=s", pending("s"));
  EXPECT_EQ(response.status, 403);
  // Hub did issue a token for this sign-in, but it must not be stored for a disabled user.
  EXPECT_FALSE(db::get_hub_token(pool, dave));
  EXPECT_FALSE(response.header("Set-Cookie"));

  // Hub refuses the code: 500 without Hub's text.
  script.token_status = 400;
  // The scripted Hub now answers the code exchange with 400 and "invalid_grant". The browser sees
  // neither, only the general text.
  response = callback("code=c&state=s", pending("s"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "Internal Server Error");
}

}  // namespace
