/*
 * Prints the configuration as YAML, asking the serializer for the masked token form.
 */
#include <ostream>

#include "commands/config/config.hpp"

namespace jx::commands::config::view {

void run(const vexil_config::Config& config, std::ostream& out) {
  out << config.to_yaml(vexil_config::TokenForm::masked);
  out.flush();
}

}  // namespace jx::commands::config::view
