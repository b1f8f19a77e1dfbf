// The browser-facing handlers against an in-memory state database and a scripted Hub: an
// application state, requests with cookies, and sealed sessions in any state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scripted_server.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/mod.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/session.hpp"

namespace web_flow {

using platform::http_server::Request;
using platform::http_server::Response;
namespace db = vexil_mcp::db;
namespace session = vexil_mcp::web::session;

// Serves both as the service's configured public address and as the Origin that post() sends by
// default, so ordinary form posts count as same-site.
inline constexpr const char* k_public = "https://mcp.test";

// Hub's identity answer for the next sign-in, and how its token endpoint answers.
struct HubScript {
  // Held by the Hub handler for the whole of each request, covering both the script it reads and
  // the counter it raises.
  std::mutex mutex;
  std::string identity = R"({"id":"hub-alice","login":"alice","email":"alice@example.test","name":"Alice"})";
  // Any value other than 200 is sent as the status of an "invalid_grant" answer.
  int token_status = 200;
  // Counts refused exchanges as well, since it is raised before the status is looked at.
  int token_requests = 0;
};

class WebFlow : public ::testing::Test {
 protected:
  test_support::ScriptedServer hub_server;
  HubScript script;
  std::shared_ptr<vexil_mcp::web::AppState> state = std::make_shared<vexil_mcp::web::AppState>();
  // Tests seed and inspect rows through this pool, and the handlers work on the same in-memory
  // database through the copy made in SetUp.
  db::Pool pool = db::open(":memory:");

  void SetUp() override {
    using namespace std::chrono_literals;
    // The script is read at each request and not copied, so a test can change Hub's answers
    // between two sign-ins.
    hub_server.handle([this](const test_support::RecordedRequest& request) {
      const std::lock_guard<std::mutex> guard(script.mutex);
      // Endpoints are recognised by a part of the target, so the /hub prefix of the issuer need
      // not be repeated here. Anything unknown gets 404.
      if (request.target.find("/oauth2/token") != std::string::npos) {
        ++script.token_requests;
        if (script.token_status != 200) {
          return test_support::Reply::json(R"({"error":"invalid_grant"})", script.token_status);
        }
        return test_support::Reply::json(
            R"({"access_token":"hub-access","token_type":"Bearer","expires_in":3600,"refresh_token":"hub-refresh"})");
      }
      if (request.target.find("/users/me") != std::string::npos) {
        return test_support::Reply::json(script.identity);
      }
      return test_support::Reply::json("{}", 404);
    });
    vexil_mcp::web::oauth_hub::HubOAuthConfig hub;
    // Taken from the running server, because its address is not fixed in advance.
    hub.issuer = hub_server.base_url() + "/hub";
    hub.client_id = "mcp-service";
    hub.public_base_url = k_public;
    hub.scopes = {"0-0-0-0-0", "yt", "offline_access"};
    // A Hub user with this login is admitted without an allowlist entry and becomes an
    // administrator.
    hub.admin_hub_login = "root";
    state->config.public_base_url = k_public;
    state->config.youtrack_base_url = "https://yt.test";
    state->config.bind_addr = "127.0.0.1:0";
    // sealed() and opened() both dereference this signer, so no cookie can be made or read before
    // this line has run.
    state->signer.emplace(key());
    state->pool = std::make_shared<const db::Pool>(pool);
    // Encrypts the stored Hub tokens; session cookies use the separate signing key above.
    state->crypto = std::make_shared<const vexil_mcp::crypto::Crypto>(
        vexil_mcp::crypto::decode_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "K", "master"));
    state->hub = std::make_shared<const vexil_mcp::web::oauth_hub::HubClient>(
        hub, vexil_mcp::web::oauth_hub::HubClient::Limits{5000ms, 5000ms});
  }

  // The bytes follow a fixed rule (1, 8, 15 and so on up to 218), so each run signs with the same
  // key.
  static std::array<unsigned char, 32> key() {
    std::array<unsigned char, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) {
      k[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return k;
  }

  static Request get(const std::string& target, std::optional<std::string> cookie = std::nullopt) {
    Request r;
    r.method = "GET";
    r.target = target;
    const std::size_t q = target.find('?');
    r.path = target.substr(0, q);
    // Without a "?" the position is npos, and npos + 1 wraps to 0, which would make the whole
    // target the query. Hence the separate case.
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    if (cookie) {
      // The session cookie sits between two others, so a handler has to find it by name.
      r.headers.push_back({"Cookie", "other=1; jx_mcp_session=" + *cookie + "; last=2"});
    }
    return r;
  }

  // Sends a same-site Origin unless the caller passes its own list, which replaces the default
  // completely. Content-Type always comes first in the headers.
  static Request post(const std::string& path, std::string body, std::optional<std::string> cookie,
                      std::vector<platform::http_server::Header> extra = {{"Origin", k_public}}) {
    Request r;
    r.method = "POST";
    r.target = path;
    r.path = path;
    r.body = std::move(body);
    r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    if (cookie) {
      r.headers.push_back({"Cookie", "jx_mcp_session=" + *cookie});
    }
    for (auto& header : extra) {
      r.headers.push_back(std::move(header));
    }
    return r;
  }

  // Seals whatever it is given, expired or incomplete sessions included, which is how the tests
  // build states that a normal sign-in would not leave.
  std::string sealed(session::BrowserSession browser) const { return session::seal(browser, *state->signer); }

  // A sign-in that is still waiting for Hub: it has a state and a verifier but no user. A negative
  // lifetime makes it expired, so -1 ends one second ago.
  std::string pending(const std::string& hub_state, std::optional<std::string> return_to = std::nullopt,
                      std::int64_t lifetime = session::k_pending_lifetime_seconds) const {
    session::BrowserSession browser;
    browser.hub_state = hub_state;
    browser.pkce_verifier = "verifier-verifier-verifier-verifier-verifie";
    browser.return_to = std::move(return_to);
    browser.expires_at = db::now_unix() + lifetime;
    return sealed(browser);
  }

  // The id is not checked against the database, so a valid cookie can be made for a user who does
  // not exist.
  std::string signed_in(std::int64_t user_id, const std::string& hub_state = "st-signed-in") const {
    session::BrowserSession browser;
    browser.hub_state = hub_state;
    browser.pkce_verifier = "v";
    browser.user_id = user_id;
    browser.expires_at = db::now_unix() + 3600;
    return sealed(browser);
  }

  session::BrowserSession opened(const Response& response) const {
    const std::optional<std::string_view> cookie = response.header("Set-Cookie");
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing cookie is
    // recorded as a failure and the function goes on with an empty text.
    EXPECT_TRUE(cookie.has_value());
    std::string value(cookie.value_or(""));
    // Cuts the sealed value out of "jx_mcp_session=value; Path=/; ...": first everything up to the
    // first "=", then everything from the first ";".
    value = value.substr(value.find('=') + 1);
    value = value.substr(0, value.find(';'));
    return session::open(*state->signer, value, db::now_unix());
  }

  // The Hub id doubles as login and as the start of the e-mail address, so distinct ids give
  // distinct users. Pass with_grant as false for a user who has to go through Hub again.
  std::int64_t user(const std::string& hub_id, bool admin = false, bool with_grant = true) {
    const std::int64_t id =
        db::upsert_user(pool, hub_id, hub_id, hub_id + "@example.test", std::nullopt, admin).id;
    if (with_grant) {
      db::upsert_hub_token(pool, id, state->crypto->encrypt("grant"), std::nullopt, std::nullopt, std::nullopt);
    }
    return id;
  }
};

inline std::string location(const Response& response) {
  return std::string(response.header("Location").value_or("<none>"));
}

}  // namespace web_flow
