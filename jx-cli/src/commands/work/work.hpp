// `jx work`: logging, listing, checking and deleting time-tracking work items.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/work.hpp"
#include "commands/shared.hpp"
#include "vexil_client/client.hpp"

namespace jx::commands::work {

// Loads the active instance, builds the client and runs the subcommand. The configuration's
// errors pass unchanged; the others carry the contexts "add work item", "list work items",
// "check work items", "serialize missing rows", "delete work item <id>".
void run(const cli::WorkCommands& command, const Selection& selection);

namespace add {
void run(const cli::WorkAddArgs& args, const vexil_client::client::Client& client, std::ostream& out);
}

namespace list {
void run(const cli::WorkListArgs& args, const vexil_client::client::Client& client, std::ostream& out);
}

namespace check {

// A day as [start_ms, end_ms) and the name the messages give it.
struct Window {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string label;
};

// With a date (YYYY-MM-DD): that UTC day, labelled as typed; throws "--date `<text>` not
// YYYY-MM-DD: <reason>". Without: the local day at `now_ms`, whose UTC offset is `offset_s`
// seconds east, labelled "today".
Window window_for_date_ms(const std::optional<std::string>& date, std::int64_t now_ms, std::int64_t offset_s);

// The same at the present instant and the computer's present UTC offset (UTC when unknown).
Window window_for_date_ms(const std::optional<std::string>& date);

// The offset from UTC of the local time zone at the instant, in seconds east; 0 when unknown.
std::int64_t local_offset_s(std::int64_t at_ms);

void run(const cli::WorkCheckArgs& args, const vexil_client::client::Client& client, std::ostream& out,
         std::ostream& err);

}  // namespace check

namespace delete_ {

void run(const cli::WorkDeleteArgs& args, const vexil_client::client::Client& client, std::istream& in,
         std::ostream& out);

// The report of a deletion, a dry run or a declined question.
void emit_outcome(const cli::WorkDeleteArgs& args, bool dry_run, bool aborted, std::ostream& out);

}  // namespace delete_

}  // namespace jx::commands::work
