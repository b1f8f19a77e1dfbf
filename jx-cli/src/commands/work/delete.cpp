/*
 * Deletes one work item after confirmation and reports through emit_outcome, where each path that
 * does not throw ends. A dry run returns before the prompt, so it neither waits for an answer nor
 * calls the client. A declined prompt is reported as an outcome rather than thrown, while a failed
 * deletion throws before anything is reported.
 */
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "commands/shared.hpp"
#include "commands/work/shared.hpp"
#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "runtime.hpp"
#include "vexil_client/api/work_items.hpp"

namespace jx::commands::work::delete_ {

void run(const cli::WorkDeleteArgs& args, const vexil_client::client::Client& client, std::istream& in,
         std::ostream& out) {
  if (runtime::is_dry_run()) {
    emit_outcome(args, true, false, out);
    return;
  }
  // With `yes` set the condition stops here, so confirm is not called.
  if (!args.yes &&
      !confirm(fmt::format("Delete work item {} from {}? [y/N] ", args.work_id, args.issue_id), in, out)) {
    emit_outcome(args, false, true, out);
    return;
  }
  platform::with_context(fmt::format("delete work item {}", args.work_id),
                         [&] { vexil_client::api::delete_work_item(client, args.issue_id, args.work_id); });
  emit_outcome(args, false, false, out);
}

// run passes at most one flag as true; both false means that the item was deleted.
void emit_outcome(const cli::WorkDeleteArgs& args, bool dry_run, bool aborted, std::ostream& out) {
  if (args.json) {
    platform::json::Json envelope = platform::json::Json::object();
    envelope["issue"] = args.issue_id;
    envelope["action"] = "work-delete";
    envelope["work_id"] = args.work_id;
    envelope["dry_run"] = dry_run;
    // Only an abort clears `ok`; a dry run keeps it true.
    envelope["ok"] = !aborted;
    envelope["aborted"] = aborted;
    out << platform::json::dump(envelope) << '\n';
  } else if (!runtime::is_quiet()) {
    if (aborted) {
      out << "Aborted.\n";
    } else if (dry_run) {
      out << fmt::format("DRY-RUN: would delete work item {} from {}.\n", args.work_id, args.issue_id);
    } else {
      out << fmt::format("Deleted work item {} from {}.\n", args.work_id, args.issue_id);
    }
  }
  out.flush();
}

}  // namespace jx::commands::work::delete_
