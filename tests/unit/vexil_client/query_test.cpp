/*
 * Fixes the exact text of the search query and of the command that puts an issue on a sprint. Both
 * are plain strings in which names are set off by braces, so the tests look at term order, at
 * defaults for absent or blank parts, and at names that could break out of the braces. A sprint in
 * a query needs a board, and its absence is reported as an error instead of being dropped.
 */
#include "vexil_client/query.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vexil_client/error.hpp"

namespace {

namespace query = vexil_client::query;
using vexil_client::api::ApiError;
using Opt = std::optional<std::string>;

TEST(BuildQuery, TermsInOrder) {
  struct Case {
    Opt sprint, assignee, issue_type, board;
    bool include_resolved;
    std::string expected;
  };
  // An absent or empty assignee means `for:me`, and an empty issue type adds no term. The board is
  // trimmed, so "  Team\t" becomes `Board Team:`, while the sprint is wrapped in braces because it
  // may contain blanks.
  const Case cases[] = {
      {{}, {}, {}, {}, false, "#Unresolved for:me"},
      {{}, {}, {}, {}, true, "for:me"},
      {{}, "me", {}, {}, true, "for:me"},
      {{}, "", {}, {}, true, "for:me"},
      {{}, "unassigned", {}, {}, true, "assignee: unassigned"},
      // Only the exact lower-case words are special.
      {{}, "Unassigned", {}, {}, true, "for: Unassigned"},
      {{}, "ME", {}, {}, true, "for: ME"},
      {{}, "jane", "", {}, true, "for: jane"},
      {"Sprint 5", {}, "Task", "  Team\t", false, "#Unresolved for:me Type: Task Board Team: {Sprint 5}"},
      // An empty sprint needs no board.
      {"", {}, {}, {}, false, "#Unresolved for:me"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::build_query(c.sprint, c.assignee, c.issue_type, c.board, c.include_resolved), c.expected)
        << c.expected;
  }
}

TEST(BuildQuery, SprintWithoutBoardIsRefused) {
  // A board of blanks counts as missing, and U+3000, the ideographic space, is a blank too, so
  // ASCII-only trimming would not do.
  for (const Opt& board : {Opt{}, Opt{""}, Opt{"   "}, Opt{"\u3000"}}) {
    try {
      query::build_query("S", {}, {}, board, false);
      ADD_FAILURE() << "no error for board '" << board.value_or("<none>") << "'";
    } catch (const query::QueryError& error) {
      EXPECT_STREQ(error.what(), "sprint filter requires a board: pass --board or set `config set board <name>`");
    }
  }
}

TEST(BuildApplySprintCommand, WrapsBothNamesInBraces) {
  EXPECT_EQ(query::build_apply_sprint_command("Team A", "Sprint 3"), "Board {Team A} {Sprint 3}");
  // Unlike the query, the command keeps outer blanks in names.
  EXPECT_EQ(query::build_apply_sprint_command(" Team ", "S"), "Board { Team } {S}");
}

TEST(BuildApplySprintCommand, RefusesBracesThatWouldAddCommandWords) {
  struct Case {
    std::string board, sprint, message;
  };
  // Unchecked, the first row would give `Board {Team} tag {x} {S}`, where `tag` stands outside the
  // braces as a command word.
  const Case cases[] = {
      {"Team} tag {x", "S", "board name 'Team} tag {x' must not contain '{' or '}'"},
      {"Team", "S1} State {Fixed", "sprint name 'S1} State {Fixed' must not contain '{' or '}'"},
      {"Team", "{", "sprint name '{' must not contain '{' or '}'"},
  };
  for (const Case& c : cases) {
    try {
      query::build_apply_sprint_command(c.board, c.sprint);
      ADD_FAILURE() << "accepted " << c.board << " / " << c.sprint;
    } catch (const ApiError& error) {
      EXPECT_EQ(error.kind(), ApiError::Kind::Invalid);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
