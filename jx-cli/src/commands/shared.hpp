// Steps that the commands run by the dispatcher itself share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace jx::commands
