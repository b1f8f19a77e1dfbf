// The call-log summaries of every tool's argument record, derived from the descriptors: values in
// field order, then presence flags, and never a free text, a path or a field-name override.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexil_mcp/tools/agile.hpp"
#include "vexil_mcp/tools/articles.hpp"
#include "vexil_mcp/tools/comments.hpp"
#include "vexil_mcp/tools/issues.hpp"
#include "vexil_mcp/tools/projects.hpp"
#include "vexil_mcp/tools/users.hpp"
#include "vexil_mcp/tools/work_items.hpp"

namespace {

namespace tools = vexil_mcp::tools;
using tools::log_summary;

// What users wrote: must never reach the log, whichever field carries it.
const std::string k_secret = "SECRET";

// Each record is filled by position, so a reordered or inserted member shifts the values below or
// stops the table from compiling. Free texts are given as k_secret, which lets one search per row
// show whether any of them leaked.
TEST(ToolLogSummaries, EveryRecordWithEveryFieldGiven) {
  struct Case {
    // The summary is already computed when the table is built; the loop further down just compares
    // strings.
    std::string summary;
    std::string expected;
  };
  // Two issue ids, six free texts and a trailing 480. The expected summary is "query=project: P
  // issue_ids=2": the list shrinks to its size, and the six texts and the number leave no entry at
  // all, not even a presence flag.
  tools::issues::TimelineArgs timeline{"project: P", std::vector<std::string>{"A-1", "A-2"}, k_secret, k_secret,
                                       k_secret,     k_secret,                               k_secret, k_secret,
                                       480};
  // Flags come after the values even where the text sits earlier in the record.
  // CreateIssueArgs{"P", secret, secret, "Bug", "ann"} logs project, issue_type and assignee
  // first, then has_description=true, while its other secret leaves no trace. AddAttachmentArgs
  // likewise puts filename, its last member, ahead of from_path and from_content.
  const std::vector<Case> cases = {
      {log_summary(tools::issues::NoArgs{}), ""},
      {log_summary(tools::issues::IssueIdArgs{"A-1"}), "issue_id=A-1"},
      {log_summary(tools::issues::GetIssueArgs{"A-1"}), "issue_id=A-1"},
      {log_summary(tools::issues::DeleteIssueArgs{"3-22"}), "issue_id=3-22"},
      {log_summary(tools::issues::LinkArgs{"A-1", "relates to", "A-2"}),
       "issue_id=A-1 link_type=relates to target_issue_id=A-2"},
      {log_summary(tools::issues::SearchIssuesArgs{"#Unresolved", 10, 20}), "query=#Unresolved top=10 skip=20"},
      {log_summary(tools::issues::ActivitiesArgs{"A-1", 4294967295U}), "issue_id=A-1 limit=4294967295"},
      {log_summary(tools::issues::CreateIssueArgs{"P", k_secret, k_secret, "Bug", "ann"}),
       "project=P issue_type=Bug assignee=ann has_description=true"},
      {log_summary(tools::issues::UpdateIssueArgs{"A-1", k_secret, k_secret}),
       "issue_id=A-1 has_summary=true has_description=true"},
      {log_summary(tools::issues::ApplyCommandArgs{"A-1", "State Fixed"}), "issue_id=A-1 command=State Fixed"},
      {log_summary(tools::issues::AttachmentIdArgs{"A-1", "8-1"}), "issue_id=A-1 attachment_id=8-1"},
      {log_summary(tools::issues::AddAttachmentArgs{"A-1", k_secret, k_secret, "a.txt"}),
       "issue_id=A-1 filename=a.txt from_path=true from_content=true"},
      {log_summary(tools::issues::SetScheduleArgs{"A-1", "2024-05-01", "2024-05-31", 90, k_secret, k_secret}),
       "issue_id=A-1 start_date=2024-05-01 due_date=2024-05-31 estimation_minutes=90"},
      {log_summary(timeline), "query=project: P issue_ids=2"},
      {log_summary(tools::comments::ListCommentsArgs{"A-1"}), "issue_id=A-1"},
      {log_summary(tools::comments::AddCommentArgs{"A-1", k_secret}), "issue_id=A-1 has_text=true"},
      {log_summary(tools::work_items::ListWorkItemsArgs{"A-1"}), "issue_id=A-1"},
      {log_summary(tools::work_items::AddWorkItemArgs{"A-1", 30, k_secret}),
       "issue_id=A-1 minutes=30 has_description=true"},
      {log_summary(tools::work_items::DeleteWorkItemArgs{"A-1", "1-2"}), "issue_id=A-1 work_item_id=1-2"},
      {log_summary(tools::projects::NoArgs{}), ""},
      {log_summary(tools::projects::ProjectRefArgs{"P"}), "short_name=P"},
      {log_summary(tools::articles::ArticleIdArgs{"KB-A-1"}), "article_id=KB-A-1"},
      {log_summary(tools::articles::ListArticlesArgs{"KB", "q", 3}), "project=KB query=q top=3"},
      {log_summary(tools::articles::CreateArticleArgs{"KB", k_secret, k_secret, "KB-A-1"}),
       "project=KB parent_id=KB-A-1 has_content=true"},
      {log_summary(tools::articles::UpdateArticleArgs{"KB-A-1", k_secret, k_secret}),
       "article_id=KB-A-1 has_summary=true has_content=true"},
      {log_summary(tools::agile::NoArgs{}), ""},
      {log_summary(tools::agile::ListSprintsArgs{"Team"}), "board=Team"},
      {log_summary(tools::agile::SetSprintArgs{"A-1", "Team", "S 1"}), "issue_id=A-1 board=Team sprint=S 1"},
      {log_summary(tools::users::NoArgs{}), ""},
      {log_summary(tools::users::GetUserArgs{"ann"}), "login=ann"},
      {log_summary(tools::users::ListUsersArgs{"an", 7}), "query=an top=7"},
  };
  // EXPECT rather than ASSERT keeps the loop going, so one run reports each record whose summary
  // differs.
  for (const Case& c : cases) {
    EXPECT_EQ(c.summary, c.expected);
    // Equality alone would accept a leak that someone had also copied into the expected text. This
    // second check fails in that case too, and prints the summary because the comparison by itself
    // would show just a position.
    EXPECT_EQ(c.summary.find(k_secret), std::string::npos) << c.summary;
  }
}

// Presence means "given" for optional texts (even empty) and "not empty" for required ones; an
// absent optional value leaves no entry at all.
TEST(ToolLogSummaries, PresenceAndAbsence) {
  // The same row layout as in the test above, declared again because the struct is local to each
  // test.
  struct Case {
    std::string summary;
    std::string expected;
  };
  // A default-constructed record has no optional set. Giving it an empty list separates "given but
  // empty", which logs issue_ids=0, from "not given", which logs nothing.
  tools::issues::TimelineArgs empty_list;
  empty_list.issue_ids = std::vector<std::string>{};
  // The first two rows show the difference in meaning of a flag: an empty summary in
  // UpdateIssueArgs is an optional that was given, hence true, while the empty text of
  // AddCommentArgs is a required string, hence false. A flag is written even for an absent
  // optional, as has_description=false shows. Zero and the empty query still count as given
  // values, so they appear as "query= top=0".
  const std::vector<Case> cases = {
      {log_summary(tools::issues::UpdateIssueArgs{"A-1", "", std::nullopt}),
       "issue_id=A-1 has_summary=true has_description=false"},
      {log_summary(tools::comments::AddCommentArgs{"A-1", ""}), "issue_id=A-1 has_text=false"},
      {log_summary(empty_list), "issue_ids=0"},
      {log_summary(tools::issues::TimelineArgs{}), ""},
      {log_summary(tools::issues::SearchIssuesArgs{"", 0, std::nullopt}), "query= top=0"},
      {log_summary(tools::articles::ListArticlesArgs{}), ""},
  };
  // No search for the secret is needed here, since none of these records carries it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.summary, c.expected);
  }
}

// The choices each member type accepts; anything else stops the descriptor from compiling.
static_assert(tools::util::detail::loggable_as<std::string>(tools::LogAs::Kind::presence));
// Presence works for an optional of any content shown here, because the optional itself tells
// given from absent.
static_assert(tools::util::detail::loggable_as<std::optional<std::uint32_t>>(tools::LogAs::Kind::presence));
// A plain integer is always there, so it has no absence to report, and 0 must stay an ordinary
// value.
static_assert(!tools::util::detail::loggable_as<std::uint32_t>(tools::LogAs::Kind::presence));
// A list may not be logged by its elements; its descriptor has to choose another kind, such as the
// count accepted on the next line.
static_assert(!tools::util::detail::loggable_as<std::optional<std::vector<std::string>>>(tools::LogAs::Kind::value));
// This is the kind behind entries such as issue_ids=2 for a list of two ids.
static_assert(tools::util::detail::loggable_as<std::optional<std::vector<std::string>>>(tools::LogAs::Kind::count));
// Count belongs to lists. A string is refused, so a text cannot be logged by its length by
// mistake.
static_assert(!tools::util::detail::loggable_as<std::string>(tools::LogAs::Kind::count));

}  // namespace
