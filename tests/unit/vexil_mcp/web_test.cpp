/*
 * Drives the web layer in process: requests go straight into the router and replies come back
 * through a Responder, with no socket. The helpers build a state whose token lookup is a stub with
 * three outcomes, so no database is needed, and answer turns the callback into a plain return
 * value. On top of that the tests check bearer extraction, the 401 challenge, the two metadata
 * documents, the host and origin rules, and the tracing and CORS headers.
 */
#include "vexil_mcp/web/mod.hpp"

#include <future>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/mcp/http.hpp"
#include "vexil_mcp/web/auth_mw.hpp"
#include "vexil_mcp/web/oauth_as.hpp"

namespace {

using platform::http_server::Request;
using platform::http_server::Responder;
using platform::http_server::Response;

vexil_mcp::config::HttpConfig config_with(std::string base) {
  vexil_mcp::config::HttpConfig config;
  config.youtrack_base_url = "http://youtrack.invalid";
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  config.public_base_url = base;
  config.bind_addr = "127.0.0.1:0";
  return config;
}

std::shared_ptr<vexil_mcp::web::AppState> state_with(std::string base = "https://mcp.example.com") {
  auto state = std::make_shared<vexil_mcp::web::AppState>();
  state->config = config_with(std::move(base));
  // The stub's three outcomes drive the bearer check: "good" yields a principal and lets the
  // request through, "boom" throws as a failed lookup would and leads to 500, and any other token
  // is unknown and leads to 401.
  state->resolve_token = [](std::string_view token) -> std::optional<vexil_mcp::web::Principal> {
    if (token == "good") {
      return vexil_mcp::web::Principal{1, "c", "offline_access"};
    }
    if (token == "boom") {
      throw platform::MessageError("fetching valid access token");
    }
    return std::nullopt;
  };
  return state;
}

Request request_with(std::string method, std::string path, std::vector<platform::http::Header> headers = {}) {
  Request q;
  q.method = std::move(method);
  // The target must be copied before the next line moves path away.
  q.target = path;
  q.path = std::move(path);
  q.headers = std::move(headers);
  return q;
}

// Blocks until the router replies, on whatever thread that happens. The lambda refers to the local
// promise, which is still alive then because get returns only after set_value. A handler that
// never replied would hang the test, and a second reply would make set_value throw.
Response answer(const vexil_mcp::web::Router& router, Request q) {
  std::promise<Response> promise;
  router.handle(q, Responder([&](Response r) { promise.set_value(std::move(r)); }));
  return promise.get_future().get();
}

TEST(BearerToken, ExtractionTable) {
  struct Case {
    std::vector<std::string> values;  // Authorization headers in order
    std::optional<std::string> token;
  };
  // The scheme passes as Bearer or bearer, followed by a space; all capitals, a tab or no
  // separator are refused. Spaces around the token are trimmed and a tab inside it is kept, while
  // a non-ASCII byte or another control character refuses the whole value. Only the first header
  // counts, so Basic in front hides a good Bearer behind it.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"Bearer abc"}, "abc"},
      {{"bearer abc"}, "abc"},
      {{"BEARER abc"}, std::nullopt},
      {{"Bearer\tabc"}, std::nullopt},
      {{"Bearerabc"}, std::nullopt},
      {{"Bearer   abc  "}, "abc"},
      {{"Bearer    "}, std::nullopt},
      {{"Bearer a\tb"}, "a\tb"},
      {{"Bearer abc\xc3\xa9"}, std::nullopt},
      {{"Bearer ab\x01"}, std::nullopt},
      {{"Basic x", "Bearer abc"}, std::nullopt},
      {{"Bearer first", "Bearer second"}, "first"},
  };
  for (const Case& c : cases) {
    Request q;
    for (const std::string& v : c.values) {
      // The name is in lower case here and capitalised in the other tests; both must be found.
      q.headers.push_back({"authorization", v});
    }
    EXPECT_EQ(vexil_mcp::web::auth_mw::bearer_token(q), c.token) << (c.values.empty() ? "(none)" : c.values[0]);
  }
}

TEST(BearerCheck, ChallengeAndFailures) {
  test_support::LogCapture logs("debug");
  const auto state = state_with("https://mcp.example.com//");
  const auto router = vexil_mcp::web::build_router(state);
  const std::string challenge =
      "Bearer resource_metadata=\"https://mcp.example.com/.well-known/oauth-protected-resource\", "
      "scope=\"offline_access\", error=\"invalid_token\"";
  // No header, an unknown token and a token with a non-ASCII byte get the same 401 and challenge,
  // and only the log tells them apart: the first and third count as missing or malformed, the
  // second as invalid.
  for (const char* auth : {"", "Bearer unknown", "Bearer good\xff"}) {
    std::vector<platform::http::Header> headers;
    if (*auth != '\0') {
      headers.push_back({"Authorization", auth});
    }
    const Response r = answer(*router, request_with("POST", "/mcp", headers));
    EXPECT_EQ(r.status, 401) << auth;
    EXPECT_EQ(r.header("WWW-Authenticate"), challenge) << auth;
    EXPECT_EQ(r.body, "Unauthorized");
  }
  // A failed lookup says nothing about the token, so the reply is a bare 500 without a challenge,
  // which would send the client off to sign in again. The path also shows that the check covers
  // what lies below /mcp.
  const Response failed = answer(*router, request_with("POST", "/mcp/x", {{"Authorization", "Bearer boom"}}));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_FALSE(failed.header("WWW-Authenticate"));
  EXPECT_EQ(logs.count("access-token lookup failed"), 1U);
  EXPECT_EQ(logs.count("missing or malformed bearer token"), 2U);
  EXPECT_EQ(logs.count("the access token is invalid, expired, or revoked"), 1U);
  // "unknown" is the token sent above, so no log message on this path may use that word either.
  EXPECT_EQ(logs.text().find("unknown"), std::string::npos) << "no token in the log";
}

TEST(Metadata, DocumentsFollowThePublicBaseUrl) {
  // The base URL has a path, which must stay in the issuer, in the resource and in front of each
  // endpoint. The documents are compared as whole text, so the order of their keys is fixed too.
  const auto with_path = config_with("https://h.example/base///");
  EXPECT_EQ(vexil_mcp::web::oauth_as::authorization_server_document(with_path),
            R"({"issuer":"https://h.example/base","authorization_endpoint":"https://h.example/base/authorize",)"
            R"("token_endpoint":"https://h.example/base/token","registration_endpoint":"https://h.example/base/register",)"
            R"("response_types_supported":["code"],"grant_types_supported":["authorization_code","refresh_token"],)"
            R"("code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"],)"
            R"("scopes_supported":["offline_access"]})");
  EXPECT_EQ(vexil_mcp::web::oauth_as::protected_resource_document(with_path),
            R"({"resource":"https://h.example/base","authorization_servers":["https://h.example/base"],)"
            R"("bearer_methods_supported":["header"],"scopes_supported":["offline_access"]})");
}

TEST(WebRouter, AllowedHostsAndOrigins) {
  struct Case {
    std::string base;
    std::string extra_host;
  };
  // The host entry is derived from the base URL: a port is kept unless it is the scheme's default,
  // as 443 is for https, and the path is dropped.
  const Case cases[] = {
      {"https://h.example:8443", "h.example:8443"},
      {"https://h.example:443", "h.example"},
      {"https://h.example/base", "h.example"},
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> hosts = vexil_mcp::web::allowed_hosts(config_with(c.base));
    // Stops the test on a wrong size, because the fourth entry is read next.
    ASSERT_EQ(hosts.size(), 4U);
    EXPECT_EQ(hosts[3], c.extra_host) << c.base;
  }

  const auto state = state_with("https://h.example:8443/base");
  const auto router = vexil_mcp::web::build_router(state);
  struct Check {
    std::string host;
    std::optional<std::string> origin;
    std::uint16_t status;
  };
  // An initialize request without a session id opens a new session, which lets the last check
  // count the requests that got through.
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})";
  // The loopback names pass with or without a port, but h.example is allowed only with its port
  // 8443. A missing Origin is accepted; one that is present must match the base URL's scheme, host
  // and port, so leaving out 8443 gives 403 even with a good Host.
  const Check checks[] = {
      {"localhost", std::nullopt, 200},
      {"localhost:9999", std::nullopt, 200},
      {"h.example:8443", "https://h.example:8443", 200},  // the origin, not the base URL's full text
      {"h.example", std::nullopt, 403},
      {"h.example:8443", "https://h.example", 403},
      {"[::1]:80", std::nullopt, 200},
  };
  for (const Check& c : checks) {
    std::vector<platform::http::Header> headers = {{"Authorization", "Bearer good"},
                                                   {"Host", c.host},
                                                   {"Content-Type", "application/json"},
                                                   {"Accept", "application/json, text/event-stream"}};
    if (c.origin) {
      headers.push_back({"Origin", *c.origin});
    }
    Request q = request_with("POST", "/mcp", headers);
    q.body = init;
    EXPECT_EQ(answer(*router, q).status, c.status) << c.host << " " << c.origin.value_or("");
  }
  // Four of the six checks expect 200 and each of those opened a session; the two refused requests
  // opened none.
  EXPECT_EQ(router->transport().session_count(), 4U);
}

TEST(WebRouter, HealthCheckTracingAndCors) {
  test_support::LogCapture logs("info");
  const auto router = vexil_mcp::web::build_router(state_with());
  const Response health = answer(*router, request_with("GET", "/healthz"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(logs.count("handled request"), 0U) << "the health check is traced at DEBUG";
  // The CORS header must be on error replies as well, or a browser would hide the 404 from the
  // calling page.
  const Response missing = answer(*router, request_with("GET", "/nowhere", {{"Origin", "https://x.example"}}));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "*");
  // Two requests have been answered by now, and the one line belongs to the 404.
  EXPECT_EQ(logs.count("handled request"), 1U);
  // OPTIONS with an Origin and Access-Control-Request-Method is what a browser sends ahead of a
  // cross-origin POST that carries an Authorization header.
  const Response preflight = answer(
      *router, request_with("OPTIONS", "/token", {{"Origin", "https://x.example"}, {"Access-Control-Request-Method", "POST"}}));
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "authorization,content-type");
}

}  // namespace
