/*
 * Joins the description words, checks the input, logs the time through the client unless this is a
 * dry run, and reports the outcome as JSON or a line of text. The checks come first, so a dry run
 * rejects an empty description or zero minutes just as a real run does.
 */
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "runtime.hpp"
#include "vexil_client/api/work_items.hpp"

namespace jx::commands::work::add {

void run(const cli::WorkAddArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::string description = fmt::format("{}", fmt::join(args.description, " "));
  if (description.empty()) {
    throw platform::MessageError("description is required");
  }
  if (args.minutes == 0) {
    throw platform::MessageError("minutes must be a positive integer");
  }
  const bool dry_run = runtime::is_dry_run();
  if (!dry_run) {
    platform::with_context("add work item", [&] {
      vexil_client::api::add_work_item(client, args.issue_id, args.minutes, description);
    });
  }
  // JSON is printed even in quiet mode, which silences only the text form.
  if (args.json) {
    platform::json::Json envelope = platform::json::Json::object();
    envelope["issue"] = args.issue_id;
    envelope["action"] = "work-add";
    envelope["minutes"] = args.minutes;
    envelope["description"] = description;
    envelope["dry_run"] = dry_run;
    // A failed request has thrown before this point, so `ok` also holds for a dry run; `dry_run`
    // tells the two apart.
    envelope["ok"] = true;
    out << platform::json::dump(envelope) << '\n';
  } else if (!runtime::is_quiet()) {
    if (dry_run) {
      out << fmt::format("DRY-RUN: would log {} minutes to {} ({}).\n", args.minutes, args.issue_id, description);
    } else {
      out << "Work item added successfully.\n";
    }
  }
  out.flush();
}

}  // namespace jx::commands::work::add
