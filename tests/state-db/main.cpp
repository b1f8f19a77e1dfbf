// Seeds and inspects the state database of the multi-user HTTP service for the end-to-end suites:
// the rows that sign-in would write (users, clients, codes, tokens, Hub grants) and the changes an
// administrator would make, without driving a browser through Hub for each of them.
//
// `jx_test_db URL OP ARGS...`:
//   user HUB_ID                                   adds an active user, prints its id
//   client CLIENT_ID [REDIRECT [NAME]]            registers a client (default callback
//                                                 http://127.0.0.1/callback, no name)
//   disable USER_ID                               disables the user and revokes their tokens
//   code CODE CLIENT USER REDIRECT CHALLENGE|- TTL  stores an authorization code (hashed)
//   access TOKEN CLIENT USER TTL                  stores an access token (hashed)
//   refresh TOKEN CLIENT USER TTL                 stores a refresh token (hashed)
//   grant USER HUB_ACCESS_TOKEN TTL [HUB_REFRESH_TOKEN]
//                                                 stores the user's Hub grant, sealed under
//                                                 VEXIL_MCP_MASTER_KEY (by default no refresh token)
//   revoke-access TOKEN                           revokes one access token
//   count TABLE                                   prints the number of rows of a token table
// TTL is in seconds from now and may be negative (already expired).
// `jx_test_db URL -` reads operations from standard input, one a line (words separated by blanks), and
// runs them on one open database: the fast way to seed many rows.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace {

namespace db = vexil_mcp::db;

std::int64_t number(const std::string& text) { return std::stoll(text); }

std::optional<std::string> optional_arg(const std::string& text) {
  return text == "-" ? std::nullopt : std::optional<std::string>(text);
}

int run_operation(const db::Pool& pool, const std::vector<std::string>& args) {
  const auto need = [&](std::size_t count) {
    if (args.size() != count) {
      throw platform::MessageError("wrong number of arguments for " + args.at(1));
    }
  };
  const std::string& op = args[1];
  const std::int64_t now = db::now_unix();
  if (op == "user") {
    need(3);
    std::cout << db::upsert_user(pool, args[2], args[2], std::nullopt, std::nullopt, false).id << "\n";
  } else if (op == "client") {
    if (args.size() < 3 || args.size() > 5) {
      need(3);
    }
    const std::string redirect = args.size() > 3 ? args[3] : "http://127.0.0.1/callback";
    const std::optional<std::string> name = args.size() > 4 ? std::optional<std::string>(args[4]) : std::nullopt;
    // The redirect URI is a test's own loopback URL: no character in it needs JSON escaping.
    db::insert_oauth_client(pool, args[2], std::nullopt, "[\"" + redirect + "\"]", name, std::nullopt);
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
  } else if (op == "grant") {
    if (args.size() != 6) {
      need(5);
    }
    const vexil_mcp::crypto::Crypto crypto = vexil_mcp::crypto::Crypto::from_env();
    std::optional<std::vector<unsigned char>> refresh;
    if (args.size() == 6) {
      refresh = crypto.encrypt(args[5]);
    }
    db::upsert_hub_token(pool, number(args[2]), crypto.encrypt(args[3]), refresh, now + number(args[4]),
                         std::nullopt);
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

int database_command(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    throw platform::MessageError("usage: jx_test_db URL OP ARGS... | jx_test_db URL - <OPS");
  }
  const db::Pool pool = db::open(args[0]);
  if (args.size() == 2 && args[1] == "-") {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::vector<std::string> words{args[0]};
      std::istringstream split(line);
      for (std::string word; split >> word;) {
        words.push_back(word);
      }
      if (words.size() > 1) {
        run_operation(pool, words);
      }
    }
    return 0;
  }
  return run_operation(pool, args);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    platform::log::Options log_options;
    const char* filter = std::getenv("VEXIL_LOG");
    log_options.filter = *platform::log::Filter::parse(filter != nullptr ? filter : "warn");
    platform::log::install(std::move(log_options));
    return database_command(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << platform::report(e);
    return 1;
  }
}
