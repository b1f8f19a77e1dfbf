/*
 * Fetches the user the client is authenticated as and prints it as JSON or as one readable line,
 * built by a helper that needs only a user and a stream.
 */
#include <ostream>

#include "commands/user/user.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/api/users.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::user {

void me(const cli::UserMeArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  // The request completes before any output, so a failure leaves the stream untouched.
  const vexil_client::models::User user =
      platform::with_context("fetch /users/me", [&] { return vexil_client::api::get_user_me(client); });
  if (args.json) {
    out << platform::json::to_text(user) << '\n';
  } else {
    print_user_line(user, out);
  }
  out.flush();
}

// Without this case an empty full name would print as "ann ()" instead of "ann".
void print_user_line(const vexil_client::models::User& user, std::ostream& out) {
  if (user.full_name.empty()) {
    out << user.login << '\n';
  } else {
    out << user.login << " (" << user.full_name << ")\n";
  }
}

}  // namespace jx::commands::user
