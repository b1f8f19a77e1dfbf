// `jx auth`: managing the named YouTrack instances.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

struct AuthLoginArgs {
  // A required option, so it has no absent state.
  std::string base_url;
};

struct AuthListArgs {
  bool json = false;
};

struct AuthUseArgs {
  std::string name;
};

struct AuthLogoutArgs {
  std::optional<std::string> name;  // absent: the active instance
  // Per the help, needed to remove the default instance.
  bool force = false;
};

struct AuthVerifyArgs {
  bool json = false;
};

struct AuthCommands {
  struct Login {
    AuthLoginArgs args;
  };
  struct List {
    AuthListArgs args;
  };
  struct Use {
    AuthUseArgs args;
  };
  struct Logout {
    AuthLogoutArgs args;
  };
  struct Verify {
    AuthVerifyArgs args;
  };
  // One wrapper type per subcommand lets a consumer choose by type. The first alternative, Login,
  // is what a default-constructed value holds.
  std::variant<Login, List, Use, Logout, Verify> value;
};

grammar::Command auth_command();
// Throws grammar::MappingError.
AuthCommands map_auth(grammar::Matches& matches);

}  // namespace jx::cli
