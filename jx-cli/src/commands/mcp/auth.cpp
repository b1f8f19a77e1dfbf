// `jx mcp auth reset`: clears stored Hub grants so that their users sign in to Hub again.
#include <iostream>

#include <fmt/format.h>

#include "commands/mcp/operator.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace jx::commands::mcp::auth {

// Resets either one user or everybody, depending on whether a user was named, and prints what was
// cleared. Reset is the one action handled; std::get throws std::bad_variant_access if the variant
// holds another.
void run(const AuthCommand& command) {
  const Reset& reset = std::get<Reset>(command.action);
  const std::string url = resolve_state_db_url(command.database_url);
  const vexil_mcp::db::Pool pool = vexil_mcp::db::open(url);
  if (reset.user) {
    const std::string& who = *reset.user;
    // Each outcome has its own message, so an unknown user can be told from a known one with
    // nothing stored.
    switch (vexil_mcp::hub_auth::reset_user(pool, who)) {
      case vexil_mcp::hub_auth::ResetOutcome::no_such_user:
        std::cout << fmt::format("No user matches {}; nothing to clear.\n", who);
        break;
      case vexil_mcp::hub_auth::ResetOutcome::cleared:
        std::cout << fmt::format(
            "Cleared the stored Hub token for {}. They will sign in to YouTrack Hub again on their next "
            "connection.\n",
            who);
        break;
      case vexil_mcp::hub_auth::ResetOutcome::no_stored_token:
        std::cout << fmt::format("{} has no stored Hub token; nothing to clear.\n", who);
        break;
    }
    // Without this return, a reset meant for one user would go on to clear everyone's tokens.
    return;
  }
  // The count only selects the wording; zero is an ordinary result and not an error.
  const std::uint64_t cleared = vexil_mcp::hub_auth::reset_all(pool);
  if (cleared == 0) {
    std::cout << "No stored Hub tokens; nothing to clear.\n";
  } else if (cleared == 1) {
    std::cout << "Cleared 1 stored Hub token. That user will sign in to YouTrack Hub again on their next "
                 "connection.\n";
  } else {
    std::cout << fmt::format(
        "Cleared {} stored Hub tokens. Those users will sign in to YouTrack Hub again on their next connection.\n",
        cleared);
  }
}

}  // namespace jx::commands::mcp::auth
