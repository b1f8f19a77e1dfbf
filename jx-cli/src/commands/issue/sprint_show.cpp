/*
 * Lists the sprints an issue belongs to, as JSON or as text with the current one marked. It
 * changes nothing, so it does not consult the dry-run flag, and it writes straight to the stream,
 * so --quiet does not silence it.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/agile.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::issue::sprint_show {

void render(std::string_view issue_id, const std::vector<vexil_client::models::Sprint>& sprints, std::ostream& out) {
  out << fmt::format("Sprints for issue '{}':\n", issue_id);
  if (sprints.empty()) {
    out << "  (none)\n";
  }
  for (const vexil_client::models::Sprint& sprint : sprints) {
    // The star takes the place of the first of the two leading blanks, which keeps the names
    // aligned in both cases.
    if (sprint.is_current) {
      out << fmt::format("* {} [current]\n", sprint.name);
    } else {
      out << fmt::format("  {}\n", sprint.name);
    }
  }
  out.flush();
}

void run(const cli::IssueSprintShowArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::vector<vexil_client::models::Sprint> sprints = platform::with_context(
      "list issue sprints", [&] { return vexil_client::api::list_issue_sprints(client, args.issue_id); });
  if (args.json) {
    // The text is complete before it is inserted into the stream, so a failed serialization leaves
    // no partial output.
    out << platform::with_context("serialize sprints as JSON", [&] { return platform::json::to_text(sprints); })
        << '\n';
    out.flush();
  } else {
    render(args.issue_id, sprints, out);
  }
}

}  // namespace jx::commands::issue::sprint_show
