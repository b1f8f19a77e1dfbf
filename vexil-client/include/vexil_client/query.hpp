// YouTrack search queries and command texts built from the command line's filters.
//
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vexil_client::query {

// The one refusal of build_query; callers turn it into their own error.
class QueryError : public platform::Error {
 public:
  using Error::Error;
};

inline constexpr std::string_view k_sprint_needs_board =
    "sprint filter requires a board: pass --board or set `config set board <name>`";

// The search query for the listing filters, terms joined by single blanks:
// "#Unresolved" unless include_resolved; "for:me" (assignee absent, empty or exactly "me"),
// "assignee: unassigned" (exactly "unassigned") or "for: <assignee>"; "Type: <type>" when a type
// is given; "Board <board>: {<sprint>}" when a sprint is given, the board trimmed of white space.
// Throws QueryError(k_sprint_needs_board) for a non-empty sprint without a non-blank board.
std::string build_query(const std::optional<std::string>& sprint, const std::optional<std::string>& assignee,
                        const std::optional<std::string>& issue_type, const std::optional<std::string>& board,
                        bool include_resolved);

// The command that moves issues into a sprint: "Board {<board>} {<sprint>}", names unchanged.
// Throws api::ApiError::invalid when a name holds "{" or "}", which would let it add command words.
std::string build_apply_sprint_command(std::string_view board, std::string_view sprint);

}  // namespace vexil_client::query
