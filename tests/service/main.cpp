// A test entry point of the multi-user HTTP service.
//
// `jx_test_service` serves the MCP tools over streamable HTTP on the configured address with the
// state database of VEXIL_MCP_DATABASE_URL. At start it adds two active users (ids 1 and 2) and
// stores the access tokens JX_TEST_BEARER_TOKEN (user 1) and, when set,
// JX_TEST_OTHER_BEARER_TOKEN (user 2), so the bearer check runs against the database. The token
// "fail-lookup" stands for a failing lookup. Every tool call goes to the YouTrack of
// YOUTRACK_BASE_URL with YOUTRACK_TOKEN. Prints "listening on PORT" once bound and serves until
// SIGINT or SIGTERM.
//
// With JX_TEST_HUB=1 it is Hub-backed instead: users sign in through the Hub of
// VEXIL_MCP_HUB_ISSUER, bearer tokens are looked up in the state database, and each tool call runs
// with the user's own Hub token (refreshed at Hub). JX_TEST_OAUTH_CLIENT_ID with
// JX_TEST_OAUTH_REDIRECT_URI registers one client at start; JX_TEST_YOUTRACK_SERVICE_ID is
// YouTrack's Hub service id.
//
// `jx_test_service db URL OP ARGS...` changes rows of that database the way the parts of the
// service that tests cannot drive would (sign-in issues codes, administrators disable users):
//   user HUB_ID                                   adds an active user, prints its id
//   client CLIENT_ID                              registers a client with a loopback callback
//   disable USER_ID                               disables the user and revokes their tokens
//   code CODE CLIENT USER REDIRECT CHALLENGE|- TTL  stores an authorization code (hashed)
//   access TOKEN CLIENT USER TTL                  stores an access token (hashed)
//   refresh TOKEN CLIENT USER TTL                 stores a refresh token (hashed)
//   revoke-access TOKEN                           revokes one access token
//   count TABLE                                   prints the number of rows of a token table
// TTL is in seconds from now and may be negative (already expired).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "vexil_client/client.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/lib.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/auth_mw.hpp"
#include "vexil_mcp/web/mod.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/session.hpp"
#include "vexil_mcp/web/user_clients.hpp"

namespace {

using vexil_mcp::server::ClientHandle;
using vexil_mcp::ErrorData;
using vexil_mcp::server::Reauth;
namespace db = vexil_mcp::db;

class FixedSource final : public vexil_mcp::server::PerUserSource {
 public:
  explicit FixedSource(ClientHandle client) : m_client(std::move(client)) {}
  std::variant<ClientHandle, ErrorData> client_for_user(std::int64_t) const override { return m_client; }
  Reauth reauth(std::int64_t) const override { return vexil_mcp::server::NoRetry{}; }
  std::optional<ErrorData> scope_diagnosis(std::int64_t) const override { return std::nullopt; }

 private:
  ClientHandle m_client;
};

std::string required(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw platform::MessageError(std::string(name) + " must be set");
  }
  return value;
}

std::int64_t number(const std::string& text) { return std::stoll(text); }

std::optional<std::string> optional_arg(const std::string& text) {
  return text == "-" ? std::nullopt : std::optional<std::string>(text);
}

int database_command(const std::vector<std::string>& args) {
  const auto need = [&](std::size_t count) {
    if (args.size() != count) {
      throw platform::MessageError("wrong number of arguments for " + args.at(1));
    }
  };
  if (args.size() < 2) {
    throw platform::MessageError("usage: db URL OP ARGS...");
  }
  const db::Pool pool = db::open(args[0]);
  const std::string& op = args[1];
  const std::int64_t now = db::now_unix();
  if (op == "user") {
    need(3);
    std::cout << db::upsert_user(pool, args[2], args[2], std::nullopt, std::nullopt, false).id << "\n";
  } else if (op == "client") {
    need(3);
    db::insert_oauth_client(pool, args[2], std::nullopt, R"(["http://127.0.0.1/callback"])", std::nullopt,
                            std::nullopt);
  } else if (op == "disable") {
    need(3);
    db::disable_user_and_revoke_tokens(pool, number(args[2]));
  } else if (op == "code") {
    need(8);
    db::insert_authorization_code(pool, vexil_mcp::crypto::sha256_hex(args[2]), args[3], number(args[4]), args[5],
                                  optional_arg(args[6]), "offline_access", now + number(args[7]));
  } else if (op == "access") {
    need(6);
    db::insert_access_token(pool, vexil_mcp::crypto::sha256_hex(args[2]), args[3], number(args[4]), "offline_access",
                            now + number(args[5]));
  } else if (op == "refresh") {
    need(6);
    db::insert_refresh_token(pool, vexil_mcp::crypto::sha256_hex(args[2]), args[3], number(args[4]),
                             now + number(args[5]), std::nullopt);
  } else if (op == "revoke-access") {
    need(3);
    db::PooledConnection connection = pool.acquire();
    connection->prepare("UPDATE access_tokens SET revoked = 1 WHERE token_hash = ?")
        .bind_all(vexil_mcp::crypto::sha256_hex(args[2]))
        .execute();
  } else if (op == "count") {
    need(3);
    const std::string& table = args[2];
    if (table != "access_tokens" && table != "refresh_tokens" && table != "authorization_codes" &&
        table != "oauth_clients") {
      throw platform::MessageError("not a token table: " + table);
    }
    db::PooledConnection connection = pool.acquire();
    db::Query query = connection->prepare("SELECT COUNT(*) FROM " + table);
    query.step();
    std::cout << query.first_integer() << "\n";
  } else {
    throw platform::MessageError("unknown operation " + op);
  }
  return 0;
}

std::optional<std::string> optional_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

void make_hub_backed(vexil_mcp::web::AppState& state) {
  auto pool = std::make_shared<const db::Pool>(db::open(state.config.database_url));
  state.pool = pool;
  state.crypto = std::make_shared<const vexil_mcp::crypto::Crypto>(vexil_mcp::crypto::Crypto::from_env());
  state.signer.emplace(vexil_mcp::web::session::SessionSigner::from_env());
  state.hub = std::make_shared<const vexil_mcp::web::oauth_hub::HubClient>(
      vexil_mcp::web::oauth_hub::HubClient::from_env());
  state.youtrack_service_id = optional_env("JX_TEST_YOUTRACK_SERVICE_ID");
  if (const std::optional<std::string> client = optional_env("JX_TEST_OAUTH_CLIENT_ID")) {
    if (!db::get_oauth_client(*pool, *client)) {
      db::insert_oauth_client(*pool, *client, std::nullopt, "[\"" + required("JX_TEST_OAUTH_REDIRECT_URI") + "\"]",
                              optional_env("JX_TEST_OAUTH_CLIENT_NAME"), std::nullopt);
    }
  }
  vexil_mcp::web::user_clients::UserClients::Options options;
  options.youtrack_base_url = state.config.youtrack_base_url;
  options.youtrack_service_id = state.youtrack_service_id;
  state.clients = std::make_shared<vexil_mcp::web::user_clients::UserClients>(*pool, state.crypto, state.hub, options);
}

int serve(const std::shared_ptr<vexil_mcp::web::AppState>& state) {
  vexil_mcp::ShutdownSignal signal;
  vexil_mcp::web::serve(
      state, [&] { signal.wait(); },
      [](std::uint16_t port) { std::cout << "listening on " << port << std::endl; });
  return 0;
}

int serve_command() {
  auto state = std::make_shared<vexil_mcp::web::AppState>();
  state->config = vexil_mcp::config::HttpConfig::load({});
  if (optional_env("JX_TEST_HUB")) {
    make_hub_backed(*state);
    return serve(state);
  }
  state->pool = std::make_shared<const db::Pool>(db::open(state->config.database_url));
  const db::Pool& pool = *state->pool;
  const std::int64_t expires = db::now_unix() + 86'400;
  const std::int64_t first = db::upsert_user(pool, "hub-user-1", "alice", std::nullopt, std::nullopt, false).id;
  const std::int64_t second = db::upsert_user(pool, "hub-user-2", "bob", std::nullopt, std::nullopt, false).id;
  db::insert_oauth_client(pool, "test-client", std::nullopt, R"(["http://127.0.0.1/callback"])", "test",
                          std::nullopt);
  db::insert_access_token(pool, vexil_mcp::crypto::sha256_hex(required("JX_TEST_BEARER_TOKEN")), "test-client", first,
                          "offline_access", expires);
  if (const char* other = std::getenv("JX_TEST_OTHER_BEARER_TOKEN"); other != nullptr && *other != '\0') {
    db::insert_access_token(pool, vexil_mcp::crypto::sha256_hex(other), "test-client", second, "offline_access",
                            expires);
  }
  state->resolve_token = [pool](std::string_view presented) -> std::optional<vexil_mcp::web::Principal> {
    if (presented == "fail-lookup") {
      throw platform::MessageError("fetching valid access token");
    }
    return vexil_mcp::web::auth_mw::lookup_in_database(pool, presented);
  };
  state->clients = std::make_shared<FixedSource>(std::make_shared<const vexil_client::client::Client>(
      state->config.youtrack_base_url, required("YOUTRACK_TOKEN")));
  return serve(state);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    platform::log::Options log_options;
    const char* filter = std::getenv("VEXIL_LOG");
    log_options.filter = *platform::log::Filter::parse(filter != nullptr ? filter : "info");
    platform::log::install(std::move(log_options));
    if (argc >= 2 && std::string(argv[1]) == "db") {
      return database_command(std::vector<std::string>(argv + 2, argv + argc));
    }
    return serve_command();
  } catch (const std::exception& e) {
    std::cerr << platform::report(e);
    return 1;
  }
}
