/*
 * Builds the user label for messages, leaving out the parentheses when there is no full name.
 */
#include "commands/auth/shared.hpp"

#include <fmt/format.h>

namespace jx::commands::auth {

std::string display_name(std::string_view login, std::string_view full_name) {
  if (full_name.empty()) {
    return std::string(login);
  }
  return fmt::format("{} ({})", login, full_name);
}

}  // namespace jx::commands::auth
