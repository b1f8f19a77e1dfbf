// `jx mcp hub services|reauth`: what Hub knows of the service, and forced refreshes of the users'
// stored Hub grants (the recovery after the Hub client secret changed).
#include <iostream>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/mcp/operator.hpp"
#include "platform/error.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/hub_scope.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"

namespace jx::commands::mcp::hub {
namespace {

namespace ha = vexil_mcp::hub_auth;

// Absent optional fields print as "-", so a row keeps its place for each field.
std::string or_dash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

// Lists the services and marks one by comparing ids with the entry that `youtrack_service` picks.
// An unset YOUTRACK_BASE_URL is no error: it becomes an empty string, and the hint after the list
// then tells the operator to set it.
void services() {
  const std::string base_url = non_empty_variable(vexil_config::process_environment(), "YOUTRACK_BASE_URL")
                                   .value_or(std::string());
  const vexil_mcp::web::oauth_hub::HubClient client = vexil_mcp::web::oauth_hub::HubClient::from_env();
  const std::vector<vexil_mcp::hub_scope::HubService> list = client.list_services();
  if (list.empty()) {
    std::cout << "YouTrack Hub lists no services.\n";
    return;
  }
  // Null when no entry can be identified, which is why both the marker and the closing advice test
  // it before reading `youtrack->id`.
  const vexil_mcp::hub_scope::HubService* youtrack = vexil_mcp::hub_scope::youtrack_service(list, base_url);
  std::string out;
  for (const vexil_mcp::hub_scope::HubService& service : list) {
    const char* marker = youtrack != nullptr && service.id == youtrack->id ? "*" : " ";
    out += fmt::format("{} {}  {}  {}  {}\n", marker, service.id, or_dash(service.name),
                       or_dash(service.application_name), or_dash(service.home_url));
  }
  if (youtrack != nullptr) {
    out += fmt::format(
        "\n* is YouTrack's service. Set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 {} offline_access\" (installer: "
        "--hub-scope) so per-user YouTrack tool calls are authorized.\n",
        youtrack->id);
  } else {
    out += fmt::format(
        "\nNo service is identifiably YouTrack's{}. Pick the entry whose applicationName is YouTrack and whose "
        "homeUrl is your instance, then set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 <its-id> offline_access\".\n",
        base_url.empty() ? " (set YOUTRACK_BASE_URL to disambiguate by homeUrl)" : "");
  }
  std::cout << out;
}

// Builds one line per report while counting, prints everything, and only then throws if something
// failed. With one refreshed, one failed and one user without a token, the totals line reads "1
// refreshed, 0 cleared, 1 failed." and the error reads "1 of 3 users could not be refreshed".
void report(const std::vector<ha::ReauthReport>& reports, std::ostream& out) {
  if (reports.empty()) {
    out << "No stored Hub tokens; nothing to refresh.\n";
    return;
  }
  std::size_t refreshed = 0;
  std::size_t cleared = 0;
  std::size_t failed = 0;
  std::string text;
  for (const ha::ReauthReport& entry : reports) {
    const std::string& label = entry.label;
    if (std::holds_alternative<ha::Refreshed>(entry.outcome)) {
      ++refreshed;
      text += fmt::format("{}: refreshed\n", label);
    } else if (std::holds_alternative<ha::Cleared>(entry.outcome)) {
      // A cleared grant is counted apart from a failure, so it does not make the command fail.
      ++cleared;
      text += fmt::format(
          "{}: cleared (YouTrack Hub rejected the refresh token; they will sign in again on their next "
          "connection)\n",
          label);
    } else if (const auto* failure = std::get_if<ha::Failed>(&entry.outcome)) {
      ++failed;
      text += fmt::format("{}: failed ({})\n", label, failure->message);
    } else if (std::holds_alternative<ha::NoStoredToken>(entry.outcome)) {
      // Users without a token enter none of the three counters; when there are only such entries,
      // the totals line is left out.
      text += fmt::format("{}: no stored Hub token; nothing to refresh.\n", label);
    } else {
      // The last branch takes whatever alternative remains, so a new outcome type needs its own
      // branch above or it is reported as an unknown user.
      text += fmt::format("No user matches {}; nothing to refresh.\n", label);
    }
  }
  if (refreshed + cleared + failed > 0) {
    text += fmt::format("\n{} refreshed, {} cleared, {} failed.\n", refreshed, cleared, failed);
  }
  // Flushed before the throw below, so the operator sees each user's result ahead of the error.
  out << text << std::flush;
  if (failed > 0) {
    throw platform::MessageError(fmt::format("{} of {} users could not be refreshed", failed, reports.size()));
  }
}

void run(const HubCommand& command) {
  if (std::holds_alternative<Services>(command.action)) {
    return services();  // opens no database: --database-url does not apply
  }
  const Reauth& reauth = std::get<Reauth>(command.action);
  // The database, the key and the client settings are all obtained before `reauth_with` starts; an
  // error in one of them ends the command before it is called.
  const std::string url = resolve_state_db_url(command.database_url);
  const vexil_mcp::db::Pool pool = vexil_mcp::db::open(url);
  const vexil_mcp::crypto::Crypto crypto = vexil_mcp::crypto::Crypto::from_env();
  const vexil_mcp::web::oauth_hub::HubClient client = vexil_mcp::web::oauth_hub::HubClient::from_env();
  // --user wins when both reach here; the grammar lets neither be missing.
  const std::optional<std::string> identifier = reauth.user;
  report(ha::reauth_with(pool, client, crypto, identifier), std::cout);
}

}  // namespace jx::commands::mcp::hub
