// `jx list` and `jx search`: issue listing with filters and free-text search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.hpp"

namespace jx::cli {

// How `jx list` groups its rows; declared in help order.
enum class ListGroupBy { project, none };

// The text of a ListGroupBy value as typed on the command line ("project", "none").
std::string_view to_string(ListGroupBy value);

struct ListArgs {
  std::optional<std::string> sprint;
  std::optional<std::string> assignee;
  std::optional<std::string> issue_type;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
  bool all = false;  // accepted and ignored: paging through everything is the default
  bool include_resolved = false;
  ListGroupBy group_by = ListGroupBy::project;
  bool custom_fields = false;
  bool json = false;
};

struct SearchArgs {
  std::vector<std::string> query;  // the words as typed, unjoined
  std::optional<std::uint32_t> top;
  bool json = false;
};

grammar::Command list_command();
grammar::Command search_command();
// Throw grammar::MappingError.
ListArgs map_list(grammar::Matches& matches);
SearchArgs map_search(grammar::Matches& matches);

}  // namespace jx::cli
