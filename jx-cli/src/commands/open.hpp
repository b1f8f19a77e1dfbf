// `jx open`: the web address of an issue, optionally opened in the browser.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/open.hpp"
#include "commands/shared.hpp"

namespace jx::commands::open {

// Loads the active instance (no client, no request) and prints the issue's address, after
// starting the browser on it when asked. Throws the configuration's errors unchanged,
// "url not set; run 'jx auth login --base-url <url>'", and the spawn_browser error.
void run(const cli::OpenArgs& args, const Selection& selection);

// The same for a configured base URL.
void open(const cli::OpenArgs& args, std::string_view base_url, std::ostream& out);

// "<base without trailing slashes>/issue/<id>", the id exactly as typed.
std::string issue_url(std::string_view base_url, std::string_view issue_id);

// Starts `xdg-open <url>` (found on PATH, no shell) and does not wait for it. Throws
// platform::Error "spawn start <url>" over the system error when it cannot be started.
void spawn_browser(const std::string& url);

}  // namespace jx::commands::open
