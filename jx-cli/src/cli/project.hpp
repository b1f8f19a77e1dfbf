// `jx project`: projects and the VCS integration processors configured on them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

struct ProjectListArgs {
  bool json = false;
};

struct ProjectShowArgs {
  std::string short_name;
  bool json = false;
};

struct ProjectStatesArgs {
  std::string short_name;
  bool json = false;
};

struct ProjectVcsListArgs {
  std::string short_name;
  bool enabled_only = false;
  bool json = false;
};

struct ProjectVcsShowArgs {
  std::string short_name;
  std::string id;
  bool json = false;
};

// The grammar requires server and path, so they are plain strings, while branch_spec may be
// absent. map_vcs fills the fields by position, so reordering them means changing it too.
struct ProjectVcsAddArgs {
  std::string short_name;
  std::string server;
  std::string path;
  std::optional<std::string> branch_spec;
  bool disabled = false;
  bool json = false;
};

struct ProjectVcsUpdateArgs {
  std::string short_name;
  std::string id;
  std::optional<bool> enabled;  // absent, true and false are three different requests
  // An empty optional means the option was not given, which differs from an empty string.
  std::optional<std::string> path;
  std::optional<std::string> branch_spec;
  bool json = false;
};

struct ProjectVcsDeleteArgs {
  std::string short_name;
  std::string id;
  bool json = false;
};

// Each subcommand has its own alternative type, so a visitor can select by type. A
// default-constructed value holds List, the first alternative.
struct ProjectVcsCommands {
  struct List {
    ProjectVcsListArgs args;
  };
  struct Show {
    ProjectVcsShowArgs args;
  };
  struct Add {
    ProjectVcsAddArgs args;
  };
  struct Update {
    ProjectVcsUpdateArgs args;
  };
  struct Delete {
    ProjectVcsDeleteArgs args;
  };
  std::variant<List, Show, Add, Update, Delete> value;
};

struct ProjectCommands {
  struct List {
    ProjectListArgs args;
  };
  struct Show {
    ProjectShowArgs args;
  };
  struct States {
    ProjectStatesArgs args;
  };
  struct Vcs {
    // A second variant inside the first: code that handles Vcs must dispatch again on
    // commands.value.
    ProjectVcsCommands commands;
  };
  std::variant<List, Show, States, Vcs> value;
};

// map_project expects the matches of this command itself, as it starts by taking the subcommand
// below `project`.
grammar::Command project_command();
// Throws grammar::MappingError.
ProjectCommands map_project(grammar::Matches& matches);

}  // namespace jx::cli
