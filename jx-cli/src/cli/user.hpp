// `jx user`: looking up YouTrack users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

struct UserMeArgs {
  bool json = false;
};

struct UserListArgs {
  std::optional<std::string> query;
  // Repeats the default of `--top` in user_command, which map_user copies over this one; change
  // both together.
  std::uint32_t top = 50;
  bool json = false;
};

struct UserShowArgs {
  std::string login;
  bool json = false;
};

// Exactly one subcommand is held; its wrapper type, not a name string, tells a visitor which.
struct UserCommands {
  struct Me {
    UserMeArgs args;
  };
  struct List {
    UserListArgs args;
  };
  struct Show {
    UserShowArgs args;
  };
  std::variant<Me, List, Show> value;
};

grammar::Command user_command();
// Throws grammar::MappingError.
UserCommands map_user(grammar::Matches& matches);

}  // namespace jx::cli
