// `jx search`: free-text issue search, one "<id>\t<summary>" line per issue or JSON.
#pragma once

#include <iosfwd>

#include "cli/list.hpp"
#include "commands/shared.hpp"
#include "vexil_client/client.hpp"

namespace jx::commands::search {

// Loads the active instance, searches and prints. Throws the configuration's errors unchanged and
// platform::Error with the context "search".
void run(const cli::SearchArgs& args, const Selection& selection);

// The search itself against `client`. Writes nothing before every request has succeeded.
void search(const cli::SearchArgs& args, const vexil_client::client::Client& client, std::ostream& out);

}  // namespace jx::commands::search
