/*
 * Prints four configuration values as labelled lines. The revealed token goes straight into
 * mask_token, and only the result of that call is written to the stream.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/config/config.hpp"

namespace jx::commands::config::show {

void run(const vexil_config::Config& config, std::ostream& out) {
  out << fmt::format("YouTrack URL: {}\n", config.url);
  out << fmt::format("API Token: {}\n", vexil_config::mask_token(config.token.reveal()));
  out << fmt::format("Default Board: {}\n", config.board_name);
  out << fmt::format("Default Sprint: {}\n", config.default_sprint);
  out.flush();
}

}  // namespace jx::commands::config::show
