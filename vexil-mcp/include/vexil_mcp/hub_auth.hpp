// Operator actions on the users' stored Hub grants: clearing them, forcing their refresh, and
// purging everything derived from the Hub client secret.
//
// These run in the operator's command-line process against the service's state database, often
// while the service itself runs; every guarantee rests on the single statements and the purge
// transaction of vexil_mcp::db. Tokens are never logged or reported. Any thread may call these;
// users are handled strictly one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"

namespace vexil_mcp::hub_auth {

// What happened to one user's grant.
struct Refreshed {};
struct Cleared {};  // Hub rejected the refresh token and the stored grant is gone
struct Failed {
  std::string message;
};
struct NoStoredToken {};
struct NoSuchUser {};
using ReauthOutcome = std::variant<Refreshed, Cleared, Failed, NoStoredToken, NoSuchUser>;

struct ReauthReport {
  std::string label;  // user_label of the user, or the identifier as typed for NoSuchUser
  ReauthOutcome outcome;
};

// The user's login when present (also when empty), else the e-mail, else the Hub user id.
std::string user_label(const db::User& user);

// Redeems the user's stored refresh token at Hub and stores the new grant sealed (the old refresh
// token stays when Hub sends none). On Hub's refusal it logs the failure and, for InvalidGrant,
// deletes the dead row (a failed deletion is only logged). Throws: the database error of reading
// the row; HubRefreshError InvalidGrant when there is no row; "stored Hub token has no refresh
// token to refresh with"; the cipher's error; "stored refresh token is not valid UTF-8"; the
// errors of HubClient::oauth(); a HubRefreshError of Hub's kind; sealing or storing errors.
web::oauth_hub::HubTokens refresh_stored_grant(const db::Pool& pool, const web::oauth_hub::HubClient& hub,
                                               const crypto::Crypto& crypto, std::int64_t user_id);

// One user's turn: never NoSuchUser. Throws only the database error of reading the user's row.
ReauthOutcome reauth_one(const db::Pool& pool, const web::oauth_hub::HubClient& hub, const crypto::Crypto& crypto,
                         const db::User& user);

// Refreshes the grant of the user matching `identifier` (login, e-mail or Hub user id), or with
// no identifier of every user holding one, newest user first (users without a grant are then
// left out). Throws the database errors of the lookup, the listing or a row read; the reports
// gathered so far are then dropped.
std::vector<ReauthReport> reauth_with(const db::Pool& pool, const web::oauth_hub::HubClient& hub,
                                      const crypto::Crypto& crypto, const std::optional<std::string>& identifier);

enum class ResetOutcome { cleared, no_stored_token, no_such_user };

// Deletes the Hub grant of the user matching `identifier`. Throws the statements' errors.
ResetOutcome reset_user(const db::Pool& pool, std::string_view identifier);
// Deletes every Hub grant; the number deleted. Throws the statement's error.
std::uint64_t reset_all(const db::Pool& pool);

// Opens the database at `url` and deletes every Hub grant, access token, refresh token and
// authorization code in one transaction. Throws the errors of db::open and the purge.
db::PurgeCounts purge_derived_credentials(std::string_view url);

}  // namespace vexil_mcp::hub_auth
