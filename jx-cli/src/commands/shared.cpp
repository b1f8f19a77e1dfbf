#include "commands/shared.hpp"

namespace jx::commands {

Connection connect(const Selection& selection) {
  vexil_config::LoadedConfig active = vexil_config::Config::load_active(selection.config, selection.instance);
  vexil_client::client::Client client = active.config.client();
  return Connection{std::move(active), std::move(client)};
}

}  // namespace jx::commands
