/*
 * Checks the authorization server's redirect filter, its JSON replies and its token endpoint by
 * calling the functions directly, with no server running. Tables of cases go through one loop
 * each, and the failing case's input is printed with the failure. The two tests that build replies
 * start a log capture first, because what reaches the log, and which tokens or codes must not, is
 * part of what they check.
 */
#include "vexil_mcp/web/oauth_as.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace vexil_mcp::web::oauth_as {
namespace {

TEST(AllowedRedirect, LoopbackHttpAndTheHostedCallbacksOnly) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  // Loopback URIs are judged after parsing, so letter case, the port, the path, user info and the
  // short form 127.1 make no difference, but the scheme must be http. The two hosted callbacks
  // must match as exact text: a trailing slash or a capital C in the host is enough to be refused.
  const Case cases[] = {
      {"http://localhost:33418/callback", true},
      {"http://127.0.0.1/", true},
      {"http://[::1]:8080/cb", true},
      {"http://LOCALHOST:9/x", true},
      {"HTTP://127.0.0.1/x", true},
      {"http://127.1/x", true},  // the parser writes it 127.0.0.1
      {"http://user:pw@localhost/x?q#f", true},
      {"https://claude.ai/api/mcp/auth_callback", true},
      {"https://claude.com/api/mcp/auth_callback", true},
      {"https://claude.ai/api/mcp/auth_callback/", false},
      {"https://Claude.ai/api/mcp/auth_callback", false},
      {"https://claude.ai/other", false},
      {"https://localhost/callback", false},
      {"http://localhost.evil.example/cb", false},
      {"http://127.0.0.2/", false},
      {"http://[::2]/", false},
      {"http://evil.example@localhost.evil.example/", false},
      {"ws://localhost/", false},
      {"httpx://localhost/", false},
      {"javascript://localhost/%0a", false},
      {"/relative", false},
      {"http://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_allowed_redirect(c.uri), c.allowed) << c.uri;
  }
}

TEST(RegisteredRedirect, ExactMatchInAJsonArrayOfTexts) {
  struct Case {
    const char* stored;
    const char* uri;
    bool registered;
  };
  // The stored text must parse as an array that holds strings alone. A bare string, an array with
  // a number in it and a cut-off array register nothing, even though the URI appears in them. The
  // comparison is on exact text, so an upper-case scheme or an added slash fails here although the
  // loopback rule would accept both.
  const Case cases[] = {
      {R"(["http://127.0.0.1/a","http://127.0.0.1/b"])", "http://127.0.0.1/b", true},
      {R"(["http://127.0.0.1/a"])", "http://127.0.0.1/a/", false},
      {R"(["http://127.0.0.1/a"])", "HTTP://127.0.0.1/a", false},
      {R"("http://127.0.0.1/a")", "http://127.0.0.1/a", false},
      {R"(["http://127.0.0.1/a", 1])", "http://127.0.0.1/a", false},
      {R"(["http://127.0.0.1/a")", "http://127.0.0.1/a", false},
      {"", "http://127.0.0.1/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_registered_redirect(c.stored, c.uri), c.registered) << c.stored << " " << c.uri;
  }
}

TEST(OAuthReplies, TokenAndErrorBodiesAndWhatTheyLog) {
  test_support::LogCapture log("debug");
  // Without a scope the reply falls back to offline_access; a given one, such as "a b" below, is
  // passed through unchanged.
  const auto ok = token_success("AT", "RT", std::nullopt);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body,
            R"({"access_token":"AT","token_type":"Bearer","expires_in":3600,"refresh_token":"RT","scope":"offline_access"})");
  EXPECT_EQ(token_success("AT", "RT", std::string("a b")).body.find(R"("scope":"a b")") != std::string::npos, true);
  // The quotes must come back escaped, or the body would not be valid JSON.
  const auto refused = invalid_grant("why \"quoted\"");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"invalid_grant","error_description":"why \"quoted\""})");
  // The caller gets the generic text only; the context "storing access token" goes to the log,
  // where it is counted below.
  const auto failed = internal_error("storing access token", platform::MessageError("inserting access token"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error");
  EXPECT_EQ(bad_request("missing state").body, "Bad Request: missing state");
  EXPECT_EQ(log.count("oauth error response"), 1u);
  EXPECT_EQ(log.count("storing access token"), 1u);
  EXPECT_EQ(log.count("authorization-server request rejected (400)"), 1u);
  // The search is for these two capitals anywhere in the captured text, so a log message that
  // contained them for another reason would fail here too.
  EXPECT_EQ(log.text().find("AT"), std::string::npos) << "a token reached the log";
}

TEST(TokenEndpoint, WithoutADatabaseEveryGrantAnswers500WithNoStore) {
  test_support::LogCapture log("debug");
  // A default state has no database, so a grant that gets as far as its lookup ends in a 500.
  AppState state;
  struct Case {
    const char* body;
    std::uint16_t status;
  };
  // The first two bodies carry the fields their grant needs and so reach the lookup. The
  // unsupported grant type is answered 400 before any lookup, which is why each lookup text is
  // logged just once below.
  const Case cases[] = {
      {"grant_type=authorization_code&code=secret-code&client_id=c&code_verifier=v&redirect_uri=r", 500},
      {"grant_type=refresh_token&refresh_token=secret-refresh&client_id=c", 500},
      {"grant_type=password", 400},
  };
  for (const Case& c : cases) {
    platform::http_server::Request request;
    request.method = "POST";
    request.path = "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = c.body;
    const auto answer = token_endpoint(state, request);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.header("Cache-Control"), "no-store") << c.body;
  }
  EXPECT_EQ(log.count("loading authorization code"), 1u) << log.text();
  EXPECT_EQ(log.count("loading refresh token"), 1u) << log.text();
  // Both the code and the refresh token begin with "secret-", so one search covers them.
  EXPECT_EQ(log.text().find("secret-"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace vexil_mcp::web::oauth_as
