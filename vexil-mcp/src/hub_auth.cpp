/*
 * Renews the Hub tokens stored per user and clears rows that can no longer be used. reauth_with
 * picks the users and collects reports, reauth_one turns the errors of one refresh into an
 * outcome, and refresh_stored_grant does the work: read the row, decrypt, redeem at Hub, encrypt,
 * store. A grant that Hub rejects as InvalidGrant loses its row, while other refresh failures
 * leave the row for a later attempt. The reset functions delete rows without asking Hub.
 */
#include "vexil_mcp/hub_auth.hpp"

#include <exception>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/secret.hpp"
#include "platform/text.hpp"

namespace vexil_mcp::hub_auth {
namespace {

using platform::log::Level;
using web::oauth_hub::HubRefreshError;
using web::oauth_hub::HubRefreshFailure;

// The refresh logs under the Hub client's target, where the service's own refreshes log too.
constexpr std::string_view k_hub_target = "vexil_mcp::web::oauth_hub";

// The error's text and its causes joined by ": ".
std::string chain_text(const std::exception& error) {
  std::string text = error.what();
  for (const std::string& cause : platform::causes_of(error)) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace

std::string user_label(const db::User& user) {
  // Presence decides, not content: a login that is set but empty is still returned.
  if (user.login) {
    return *user.login;
  }
  if (user.email) {
    return *user.email;
  }
  return user.hub_user_id;
}

web::oauth_hub::HubTokens refresh_stored_grant(const db::Pool& pool, const web::oauth_hub::HubClient& hub,
                                               const crypto::Crypto& crypto, std::int64_t user_id) {
  const std::optional<db::HubToken> row = db::get_hub_token(pool, user_id);
  if (!row) {
    throw hub.session_expired_error();
  }
  if (!row->refresh_token_enc) {
    throw platform::MessageError("stored Hub token has no refresh token to refresh with");
  }
  const platform::SecretString opened = crypto.decrypt(*row->refresh_token_enc);
  // Checked before the request, so bytes that are not text do not go to Hub; the offset is carried
  // in the cause.
  if (const auto offset = platform::text::invalid_utf8_offset(opened.reveal())) {
    throw platform::MessageError(
        "stored refresh token is not valid UTF-8",
        std::make_exception_ptr(platform::MessageError(
            "invalid utf-8 sequence at byte offset " + std::to_string(*offset))));
  }
  hub.oauth();  // its construction errors come before any request

  web::oauth_hub::HubTokens tokens;
  try {
    tokens = hub.redeem_refresh_token(opened);
  } catch (const HubRefreshError& error) {
    LOG(Level::warn, k_hub_target, "Hub token refresh failed", field("user_id", user_id),
        field("kind", web::oauth_hub::kind_name(error.kind())), field("error", error.detail()));
    if (error.kind() == HubRefreshFailure::InvalidGrant) {
      LOG(Level::info, k_hub_target, "Hub rejected the refresh token; deleting the dead Hub token row",
          field("user_id", user_id));
      try {
        db::delete_hub_token(pool, user_id);
      } catch (const std::exception& deletion) {
        // The caller still learns that the grant is dead; the row goes with the next attempt.
        LOG(Level::warn, k_hub_target, "deleting the dead Hub token row failed", field("user_id", user_id),
            field("error", chain_text(deletion)));
      }
    }
    // The inner catch has ended by now, so this rethrows the HubRefreshError with its kind intact,
    // which reauth_one relies on to tell a dead grant from other failures.
    throw;
  }

  // Both tokens are sealed before the database is written, so a failing encryption leaves the old
  // row as it was.
  std::vector<unsigned char> access_sealed = crypto.encrypt(tokens.access_token.reveal());
  std::optional<std::vector<unsigned char>> refresh_sealed;
  // Hub may answer without a new refresh token; the upsert then gets std::nullopt for it.
  if (tokens.refresh_token) {
    refresh_sealed = crypto.encrypt(tokens.refresh_token->reveal());
  }
  db::upsert_hub_token(pool, user_id, access_sealed, refresh_sealed, tokens.expires_at, tokens.scope);
  if (tokens.expires_at) {
    LOG(Level::info, k_hub_target, "refreshed Hub token", field("user_id", user_id),
        field("expires_at", *tokens.expires_at));
  } else {
    LOG(Level::info, k_hub_target, "refreshed Hub token", field("user_id", user_id), field("expires_at", "none"));
  }
  return tokens;
}

ReauthOutcome reauth_one(const db::Pool& pool, const web::oauth_hub::HubClient& hub, const crypto::Crypto& crypto,
                         const db::User& user) {
  // This lookup stands outside the try: an error in it reaches the caller and ends the run of
  // reauth_with, whereas errors of the refresh itself become outcomes.
  if (!db::get_hub_token(pool, user.id)) {
    return NoStoredToken{};
  }
  try {
    refresh_stored_grant(pool, hub, crypto, user.id);
    return Refreshed{};
  } catch (const HubRefreshError& error) {
    if (error.kind() != HubRefreshFailure::InvalidGrant) {
      return Failed{error.message()};
    }
    try {
      // Once more, whether or not the refresh already removed it: the outcome promises no row.
      db::delete_hub_token(pool, user.id);
      return Cleared{};
    } catch (const std::exception& deletion) {
      return Failed{"Hub rejected the refresh token, but clearing the dead row failed: " + chain_text(deletion)};
    }
  } catch (const std::exception& error) {
    return Failed{chain_text(error)};
  }
}

std::vector<ReauthReport> reauth_with(const db::Pool& pool, const web::oauth_hub::HubClient& hub,
                                      const crypto::Crypto& crypto, const std::optional<std::string>& identifier) {
  std::vector<db::User> users;
  if (identifier) {
    std::optional<db::User> user = db::get_user_by_login(pool, *identifier);
    if (!user) {
      return {ReauthReport{*identifier, NoSuchUser{}}};
    }
    users.push_back(std::move(*user));
  } else {
    users = db::list_users(pool);
  }
  std::vector<ReauthReport> reports;
  for (const db::User& user : users) {
    ReauthOutcome outcome = reauth_one(pool, hub, crypto, user);
    // Users without a token are left out when all users are processed, but a user asked for by
    // name gets the answer: of three users with one token missing, a full run yields two reports.
    if (!identifier && std::holds_alternative<NoStoredToken>(outcome)) {
      continue;
    }
    reports.push_back(ReauthReport{user_label(user), std::move(outcome)});
  }
  return reports;
}

ResetOutcome reset_user(const db::Pool& pool, std::string_view identifier) {
  const std::optional<db::User> user = db::get_user_by_login(pool, identifier);
  if (!user) {
    return ResetOutcome::no_such_user;
  }
  // The delete's own result tells the two cases apart, so no separate lookup is needed that
  // another writer could get ahead of.
  return db::delete_hub_token(pool, user->id) ? ResetOutcome::cleared : ResetOutcome::no_stored_token;
}

std::uint64_t reset_all(const db::Pool& pool) { return db::delete_all_hub_tokens(pool); }

db::PurgeCounts purge_derived_credentials(std::string_view url) {
  // The pool belongs to this call alone and goes away on return.
  const db::Pool pool = db::open(url);
  return db::purge_derived_credentials(pool);
}

}  // namespace vexil_mcp::hub_auth
