/*
 * Fetches the users that match a query, up to the requested top value, and prints them as JSON, as
 * a table or as a short notice.
 */
#include <ostream>

#include "commands/user/user.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "presentation.hpp"
#include "vexil_client/api/users.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::user {

void list(const cli::UserListArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::vector<vexil_client::models::User> users = platform::with_context(
      "list users", [&] { return vexil_client::api::list_users(client, args.query, args.top); });
  // JSON is tested before emptiness, so a script gets a serialized list even when nobody matched
  // and never sees the notice.
  if (args.json) {
    out << platform::json::to_text(users) << '\n';
  } else if (users.empty()) {
    out << "No users matched.\n";
  } else {
    presentation::Table table({"LOGIN", "FULL NAME", "EMAIL"});
    // Cells must follow the order of the header.
    for (const auto& user : users) {
      table.add_row({user.login, user.full_name, user.email});
    }
    out << table.render();
  }
  out.flush();
}

}  // namespace jx::commands::user
