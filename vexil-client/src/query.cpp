/*
 * Composes the text of a search query and of an apply-sprint command as plain strings. The query
 * is gathered as a list of terms and then joined with single spaces, while the command puts both
 * names in braces. Input that cannot form a valid string is refused by throwing before any text is
 * returned.
 */
#include "vexil_client/query.hpp"

#include <vector>

#include "platform/text.hpp"
#include "vexil_client/error.hpp"

namespace vexil_client::query {

std::string build_query(const std::optional<std::string>& sprint, const std::optional<std::string>& assignee,
                        const std::optional<std::string>& issue_type, const std::optional<std::string>& board,
                        bool include_resolved) {
  std::vector<std::string> terms;
  if (!include_resolved) {
    terms.emplace_back("#Unresolved");
  }
  // An absent, empty or `me` assignee gives the same term, so the query has an assignee condition
  // in each case and is never empty.
  if (assignee && *assignee == "unassigned") {
    terms.emplace_back("assignee: unassigned");
  } else if (!assignee || assignee->empty() || *assignee == "me") {
    terms.emplace_back("for:me");
  } else {
    terms.push_back("for: " + *assignee);
  }
  if (issue_type && !issue_type->empty()) {
    terms.push_back("Type: " + *issue_type);
  }
  // The board matters only together with a sprint; without one it adds no term.
  if (sprint && !sprint->empty()) {
    const std::string_view trimmed = board ? platform::text::trim(*board) : std::string_view{};
    if (trimmed.empty()) {
      throw QueryError(std::string(k_sprint_needs_board));
    }
    terms.push_back("Board " + std::string(trimmed) + ": {" + *sprint + "}");
  }
  std::string query;
  for (const std::string& term : terms) {
    if (!query.empty()) {
      query += ' ';
    }
    query += term;
  }
  return query;
}

namespace {

// Braces delimit names in the command, so a brace inside a name would shift where that name ends.
void refuse_braces(std::string_view what, std::string_view name) {
  if (name.find_first_of("{}") != std::string_view::npos) {
    throw api::ApiError::invalid(std::string(what) + " '" + std::string(name) + "' must not contain '{' or '}'");
  }
}

}  // namespace

std::string build_apply_sprint_command(std::string_view board, std::string_view sprint) {
  refuse_braces("board name", board);
  refuse_braces("sprint name", sprint);
  return "Board {" + std::string(board) + "} {" + std::string(sprint) + "}";
}

}  // namespace vexil_client::query
