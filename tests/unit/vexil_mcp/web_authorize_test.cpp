// The authorization endpoint: request checks in their order, the Hub detour of a browser without a
// session, the consent page (escaping, framing, anti-forgery value) and issuing the code.
#include "vexil_mcp/web/authorize.hpp"

#include <regex>

#include "vexil_mcp/crypto.hpp"
#include "web_flow_fixture.hpp"

namespace {

using namespace web_flow;
namespace authorize = vexil_mcp::web::authorize;

constexpr const char* k_redirect = "http://127.0.0.1:7777/cb";
// The state decodes to "st ate&1", so it shows whether a blank and an ampersand survive the
// consent page and the redirect. The sign-in detour must also keep this text byte for byte,
// encoding included.
const std::string k_valid =
    "response_type=code&client_id=cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb&code_challenge=ch&code_"
    "challenge_method=S256&state=st+ate%261";

class Authorize : public WebFlow {
 protected:
  void SetUp() override {
    WebFlow::SetUp();
    // Two callbacks are registered, but only the loopback one is acceptable, so the tests can tell
    // "not registered" from "registered but not allowed". The client name holds markup for the
    // escaping test.
    db::insert_oauth_client(pool, "cli", std::nullopt,
                            R"(["http://127.0.0.1:7777/cb","https://remote.test/cb"])",
                            std::string("<b>Evil & Co</b>"), std::nullopt);
  }
  // The query goes in as raw, already encoded text, which lets a test append further parameters
  // with a leading "&".
  Response visit(const std::string& query, std::optional<std::string> cookie = std::nullopt) {
    return authorize::handle(*state, get("/authorize?" + query, std::move(cookie)));
  }
  // The hidden consent_token value of a consent page.
  static std::string page_token(const Response& page) {
    // An empty result means that no token was found, so a caller must check for it before sending
    // the token back.
    std::smatch m;
    const std::regex pattern(R"re(name="consent_token" value="([0-9a-f]+)")re");
    return std::regex_search(page.body, m, pattern) ? m[1].str() : "";
  }
  // scalar() reads its column as text, hence the cast in the query and the conversion back to a
  // number here.
  std::int64_t codes() { return std::stoll(scalar("SELECT CAST(COUNT(*) AS TEXT) AS v FROM authorization_codes")); }
  std::string scalar(const std::string& sql) {
    db::PooledConnection c = pool.acquire();
    db::Query q = c->prepare(sql);
    if (!q.step()) {
      return "<none>";
    }
    const std::optional<std::string> text = q.optional_text("v");
    return text.value_or("NULL");
  }
};

TEST_F(Authorize, RequestChecksComeBeforeTheSessionInTheirOrder) {
  struct Case {
    const char* name;
    std::string query;
    std::uint16_t status;
    std::string answer;  // body of a 400, Location of a 302
  };
  // Until client and callback are both verified, an error is answered in place with 400, because
  // redirecting would send the browser to an unverified address. After that, errors go to the
  // callback with a 302. A state that was sent comes back even when empty ("&state="), and one
  // that was not sent is left out. An empty answer here means that the body is not compared.
  const std::vector<Case> cases = {
      {"no client", "redirect_uri=x", 400, "Bad Request: missing client_id"},
      {"no redirect", "client_id=cli", 400, "Bad Request: missing redirect_uri"},
      {"unknown client with any redirect", "client_id=nope&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb", 400,
       "Bad Request: unknown client_id"},
      {"trailing slash", "client_id=cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb%2F", 400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed callback"},
      {"letter case", "client_id=cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2FCB", 400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed callback"},
      {"registered but not loopback", "client_id=cli&redirect_uri=https%3A%2F%2Fremote.test%2Fcb", 400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed callback"},
      {"missing response type", "client_id=cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb&state=s", 302,
       "http://127.0.0.1:7777/cb?error=unsupported_response_type&state=s"},
      {"plain PKCE", "response_type=code&client_id=cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb&code_"
                     "challenge=c&code_challenge_method=plain",
       302, "http://127.0.0.1:7777/cb?error=invalid_request"},
      {"no challenge, empty state", "response_type=code&client_id=cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%"
                                    "2Fcb&code_challenge_method=S256&state=",
       302, "http://127.0.0.1:7777/cb?error=invalid_request&state="},
      {"repeated parameter", "client_id=cli&client_id=cli", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No cookie is passed, so getting these answers and not a trip to Hub proves that the checks
    // run before the session is looked at.
    const Response response = visit(c.query);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 302) {
      EXPECT_EQ(location(response), c.answer);
    } else if (!c.answer.empty()) {
      EXPECT_EQ(response.body, c.answer);
    }
    // A refused request must not start a sign-in, which would set the session cookie.
    EXPECT_FALSE(response.header("Set-Cookie"));
  }
}

TEST_F(Authorize, WithoutASignedInSessionTheBrowserGoesToHubAndComesBackToTheSameRequest) {
  // An active user without a stored Hub token: being signed in is not enough, the grant has to
  // exist as well.
  const std::int64_t no_grant = user("hub-nogrant", false, false);
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"no cookie", std::nullopt},
      {"pending sign-in", pending("old")},
      {"signed in without a Hub grant", signed_in(no_grant)},
      {"expired session", [&] {
         session::BrowserSession b;
         b.hub_state = "s";
         b.user_id = no_grant;
         b.expires_at = db::now_unix() - 1;
         return sealed(b);
       }()},
  };
  for (const auto& [name, cookie] : cases) {
    SCOPED_TRACE(name);
    const Response response = visit(k_valid, cookie);
    ASSERT_EQ(response.status, 302);
    EXPECT_TRUE(location(response).starts_with(hub_server.base_url() + "/hub/api/rest/oauth2/auth?"));
    const session::BrowserSession browser = opened(response);
    // Path and query are kept exactly as they came, so returning from Hub repeats the original
    // request, state and challenge included.
    EXPECT_EQ(browser.return_to, "/authorize?" + k_valid);
    EXPECT_FALSE(browser.user_id);
    // Each detour draws a new state; the one from an earlier unfinished sign-in is not reused.
    EXPECT_NE(browser.hub_state, "old");
    // Only an upper bound can be tested: the clock is read here after the cookie was sealed, so it
    // may already have moved on.
    EXPECT_LE(browser.expires_at, db::now_unix() + session::k_pending_lifetime_seconds);
  }
}

TEST_F(Authorize, ConsentPageIsEscapedUnframedAndShowsWhereTheAnswerGoes) {
  const std::int64_t alice = user("hub-alice");
  // The scope decodes to a quote, a closing bracket and a script tag, which would break out of an
  // attribute value if it were written unescaped.
  const Response page = visit(k_valid + "&scope=%22%3E%3Cscript%3E", signed_in(alice));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("X-Frame-Options").value_or(""), "DENY");
  EXPECT_EQ(page.header("Content-Security-Policy").value_or(""), "frame-ancestors 'none'");
  EXPECT_NE(page.body.find("&lt;b&gt;Evil &amp; Co&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("<code>http://127.0.0.1:7777/cb</code>"), std::string::npos);
  // The hidden field holds the decoded state with HTML escaping on top: "st+ate%261" becomes "st
  // ate&1" and then "st ate&amp;1".
  EXPECT_NE(page.body.find(R"(name="state" value="st ate&amp;1")"), std::string::npos);
  EXPECT_FALSE(page_token(page).empty());
  // Showing the page issues nothing; a code exists only after consent.
  EXPECT_EQ(codes(), 0);
}

TEST_F(Authorize, ConsentIsHonouredOnlyWithThisBrowsersAntiForgeryValue) {
  const std::int64_t alice = user("hub-alice");
  const std::int64_t bob = user("hub-bob");
  const std::string cookie = signed_in(alice, "alice-state");
  // The value is taken from a page shown for the same cookie that is sent again below, because it
  // is valid for that session only.
  const std::string token = page_token(visit(k_valid, cookie));
  const std::string bobs_token = page_token(visit(k_valid, signed_in(bob, "bob-state")));
  ASSERT_FALSE(token.empty());
  ASSERT_NE(token, bobs_token);

  struct Case {
    const char* name;
    std::string extra;
  };
  // In each case the consent is ignored and the page is shown again with 200. A link that already
  // contains consent=granted can therefore not skip the question.
  const std::vector<Case> shown_again = {
      {"granted on the first visit", "&consent=granted"},
      {"another browser's value", "&consent=granted&consent_token=" + bobs_token},
      {"a made-up value", "&consent=granted&consent_token=00"},
  };
  for (const Case& c : shown_again) {
    SCOPED_TRACE(c.name);
    const Response response = visit(k_valid + c.extra, cookie);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(codes(), 0);
  }

  // With a valid token, any answer other than "granted" counts as a refusal, here "yes". The state
  // is encoded again for the redirect, from "st ate&1" to "st+ate%261".
  Response denied = visit(k_valid + "&consent=yes&consent_token=" + token, cookie);
  EXPECT_EQ(location(denied), std::string(k_redirect) + "?error=access_denied&state=st+ate%261");

  // The token used for the refusal is accepted again, so it is bound to the session and not used
  // up by one answer.
  const Response granted = visit(k_valid + "&consent=granted&consent_token=" + token, cookie);
  ASSERT_EQ(granted.status, 302);
  EXPECT_FALSE(granted.header("Set-Cookie"));
  std::smatch m;
  // Kept in a named string because the match results point into it and are read further down.
  const std::string target = location(granted);
  // The code is 43 characters of the URL-safe base64 alphabet, the length that 32 bytes take
  // without padding.
  ASSERT_TRUE(std::regex_match(target, m, std::regex(R"(http://127\.0\.0\.1:7777/cb\?code=([A-Za-z0-9_-]{43})&state=st\+ate%261)")))
      << target;
  // The database holds only the hash of the code, so the value from the redirect is hashed before
  // the lookup.
  const std::optional<db::AuthorizationCode> row =
      db::get_authorization_code(pool, vexil_mcp::crypto::sha256_hex(m[1].str()));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->user_id, alice);
  EXPECT_EQ(row->code_challenge, "ch");
  EXPECT_FALSE(row->scope);  // no scope asked, none stored
  // A code is valid for 600 seconds, which is ten minutes.
  EXPECT_EQ(row->expires_at - db::now_unix(), 600);

  // Disabled in the console while still signed in: refused, no new code.
  db::disable_user_and_revoke_tokens(pool, alice);
  denied = visit(k_valid + "&consent=granted&consent_token=" + token, cookie);
  EXPECT_EQ(location(denied), std::string(k_redirect) + "?error=access_denied&state=st+ate%261");
  // The one code counted is the one granted above.
  EXPECT_EQ(codes(), 1);
}

TEST(AuthorizeUrls, AppendQueryAndUrlencode) {
  using Pairs = std::vector<std::optional<std::pair<std::string, std::string>>>;
  struct Case {
    const char* base;
    Pairs pairs;
    const char* expected;
  };
  // A base that parses as an absolute URL gets form encoding: a blank becomes "+", "~" becomes %7E
  // and "*" stays. Any other base gets percent encoding: a blank becomes %20 and "~" stays. New
  // pairs go before a fragment and join an existing query with "&", except after a bare "?", where
  // none is added. An empty pair is skipped, which is how an absent state is left out.
  const std::vector<Case> cases = {
      {"http://127.0.0.1/cb", {std::pair<std::string, std::string>{"code", "a b&c"}}, "http://127.0.0.1/cb?code=a+b%26c"},
      {"http://127.0.0.1/cb?x=1#frag", {std::pair<std::string, std::string>{"error", "e"}, std::nullopt},
       "http://127.0.0.1/cb?x=1&error=e#frag"},
      {"http://127.0.0.1/cb?", {std::pair<std::string, std::string>{"a", "*~"}}, "http://127.0.0.1/cb?a=*%7E"},
      {"not a url", {std::pair<std::string, std::string>{"a", "b c"}}, "not a url?a=b%20c"},
      {"rel?x", {std::pair<std::string, std::string>{"a", "~"}}, "rel?x&a=~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(authorize::append_query(c.base, c.pairs), c.expected);
  }
  // Works on bytes: "é" is two bytes in UTF-8 and becomes %C3%A9. The slash is encoded too, so the
  // result fits inside a single query value.
  EXPECT_EQ(authorize::urlencode("AZaz09-._~ /é"), "AZaz09-._~%20%2F%C3%A9");
}

TEST(AuthorizeUrls, RegisteredRedirectNeedsAnArrayOfTextsAndAnExactMatch) {
  EXPECT_TRUE(authorize::client_registered_redirect(R"(["a","b"])", "b"));
  // The comparison covers the whole text; a trailing slash makes it another address.
  EXPECT_FALSE(authorize::client_registered_redirect(R"(["a","b"])", "b/"));
  EXPECT_FALSE(authorize::client_registered_redirect(R"("b")", "b"));
  // One element that is not a text spoils the whole list, even though "b" itself is in it.
  EXPECT_FALSE(authorize::client_registered_redirect(R"(["b",1])", "b"));
  // A stored value that does not parse counts as "not registered" and does not throw.
  EXPECT_FALSE(authorize::client_registered_redirect("not json", "b"));
}

}  // namespace
