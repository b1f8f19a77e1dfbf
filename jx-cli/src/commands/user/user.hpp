// `jx user`: looking up YouTrack users.
#pragma once

#include <iosfwd>

#include "cli/user.hpp"
#include "commands/shared.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace jx::commands::user {

// Loads the active instance and runs the chosen subcommand. Throws the configuration's errors
// unchanged and platform::Error with the contexts "fetch /users/me", "list users", "get user <login>".
void run(const cli::UserCommands& command, const Selection& selection);

// `user me`: the token's owner.
void me(const cli::UserMeArgs& args, const vexil_client::client::Client& client, std::ostream& out);

// `user list`: a table of login, full name and e-mail, "No users matched." for none.
void list(const cli::UserListArgs& args, const vexil_client::client::Client& client, std::ostream& out);

// `user show`: five labelled lines.
void show(const cli::UserShowArgs& args, const vexil_client::client::Client& client, std::ostream& out);

// "<login> (<full name>)", or the login alone when there is no full name; and a line break.
void print_user_line(const vexil_client::models::User& user, std::ostream& out);

}  // namespace jx::commands::user
