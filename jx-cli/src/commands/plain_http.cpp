/*
 * Builds client options in which only the total time limit depends on the kind of transfer, and
 * forwards status wording to the platform layer.
 */
#include "commands/plain_http.hpp"

#include <chrono>

namespace jx::commands {

platform::http::Options http_options(Transfer transfer) {
  using std::chrono::seconds;
  platform::http::Options options;
  options.connect_timeout = seconds(30);
  options.timeout = transfer == Transfer::download ? seconds(600) : seconds(60);
  return options;
}

std::string status_text(std::uint16_t status) { return platform::http::status_text(status); }

}  // namespace jx::commands
