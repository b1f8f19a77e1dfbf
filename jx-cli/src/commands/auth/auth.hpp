// `jx auth`: the named YouTrack instances of the registry.
//
// `login` stores a checked token (login.hpp), `list` shows the instances, `use` changes the
// default, `logout` removes an instance, `verify` checks the active instance's stored token.
// Normal output goes to the context's stream; failures are thrown as platform::Error chains.
#pragma once

#include "cli/auth.hpp"
#include "commands/auth/shared.hpp"
#include "commands/shared.hpp"

namespace jx::commands::auth {

// Runs one subcommand with the process's flags, environment and terminal, printing to stdout.
void run(const cli::AuthCommands& command, const Selection& selection);

namespace list {
// The instances as a table ("DEFAULT", "NAME") or a JSON array of {name, default}; a sentence
// for none. Quiet does not suppress it. Throws "list instances", "read default".
void run(const cli::AuthListArgs& args, const Context& context);
}  // namespace list

namespace use_cmd {
// Points the default at an existing instance; under dry-run only says so. Throws
// "instance '<name>' does not exist; run ..." and the pointer's errors.
void run(const cli::AuthUseArgs& args, const Context& context);
}  // namespace use_cmd

namespace logout {
// Deletes an instance (the default one only with --force, which also removes the pointer);
// under dry-run only says what would go. Throws the messages of the steps.
void run(const cli::AuthLogoutArgs& args, const Context& context);
}  // namespace logout

namespace verify {
// Loads the active instance and fetches /api/users/me with its token; prints one line (not when
// quiet) or a JSON object (always). Throws the load errors and "verify token against /api/users/me".
void run(const cli::AuthVerifyArgs& args, const Selection& selection, const Context& context);
}  // namespace verify

}  // namespace jx::commands::auth
