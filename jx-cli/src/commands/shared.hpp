// Steps that the commands run by the dispatcher itself share.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vexil_client/client.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands {

// The global --config path and --instance name as the command line gave them.
struct Selection {
  const std::optional<std::filesystem::path>& config;
  const std::optional<std::string>& instance;
};

// The active instance and a REST client for it.
struct Connection {
  vexil_config::LoadedConfig active;
  vexil_client::client::Client client;
};

// Config::load_active, then Config::client; their errors pass unchanged.
Connection connect(const Selection& selection);

// The yes/no question before a deletion. Writes `question` (no line break), flushes, and reads one
// line of `in`. True only when the line, trimmed and with ASCII letters lower-cased, is "y" or
// "yes"; end of input declines. Asked under --quiet too: the question is not a result line.
// Throws platform::Error with the context "read confirmation from stdin" when reading fails.
bool confirm(std::string_view question, std::istream& in, std::ostream& out);

}  // namespace jx::commands
