// `jx mcp allowlist add|list|remove`: the logins and e-mails that may sign in, kept in the state
// database.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "commands/mcp/operator.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace jx::commands::mcp::allowlist {
namespace {

// format_timestamp() turns seconds into a date only between these two bounds, both included; they
// keep the year within four digits.
constexpr std::int64_t k_first_second = -377705116800;  // -9999-01-01T00:00:00Z
constexpr std::int64_t k_last_second = 253402300799;    // 9999-12-31T23:59:59Z

}  // namespace

// Makes the label stored with a new entry: "cli:ann" when USER is "ann", and plain "cli" when the
// variable yields no value.
std::string cli_added_by(const vexil_config::Environment& environment) {
  if (std::optional<std::string> user = non_empty_variable(environment, "USER")) {
    return "cli:" + *user;
  }
  return "cli";
}

std::string format_timestamp(std::int64_t unix_seconds) {
  // A value out of range is shown as the bare number, so a strange row still appears in the list.
  if (unix_seconds < k_first_second || unix_seconds > k_last_second) {
    return std::to_string(unix_seconds);
  }
  namespace chrono = std::chrono;
  const chrono::sys_seconds instant{chrono::seconds{unix_seconds}};
  // Rounding down, not toward zero, keeps the time of day positive before 1970: -60 falls on
  // 1969-12-31 and prints "1969-12-31 23:59 UTC".
  const chrono::sys_days day_start = chrono::floor<chrono::days>(instant);
  const chrono::year_month_day date{day_start};
  const chrono::hh_mm_ss<chrono::seconds> time{instant - day_start};
  const int year = static_cast<int>(date.year());
  const std::string year_text =
      year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02} UTC", year_text, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count());
}

// The database URL is resolved first for each action, and the branch taken then opens its own
// pool.
void run(const AllowlistCommand& command) {
  const std::string url = resolve_state_db_url(command.database_url);
  if (const auto* add = std::get_if<Add>(&command.action)) {
    const std::string label = cli_added_by();
    const vexil_mcp::db::Pool pool = vexil_mcp::db::open(url);
    vexil_mcp::db::add_allowlist_entry(pool, add->entry, label);
    std::cout << fmt::format("Added {} to the allowlist.\n", add->entry);
  } else if (std::holds_alternative<List>(command.action)) {
    const vexil_mcp::db::Pool pool = vexil_mcp::db::open(url);
    const std::vector<vexil_mcp::db::AllowlistEntry> entries = vexil_mcp::db::list_allowlist(pool);
    if (entries.empty()) {
      std::cout << "Allowlist is empty.\n";
      return;
    }
    // The lines are collected and written in one go. A tab follows the login or e-mail, and an
    // entry without a recorded author shows "-".
    std::string out;
    for (const vexil_mcp::db::AllowlistEntry& entry : entries) {
      out += fmt::format("{}\tadded {} by {}\n", entry.hub_login_or_email, format_timestamp(entry.created_at),
                         entry.added_by.value_or("-"));
    }
    std::cout << out;
  } else if (const auto* remove = std::get_if<Remove>(&command.action)) {
    const vexil_mcp::db::Pool pool = vexil_mcp::db::open(url);
    // This has to be asked before the deletion, as the answer would be lost afterwards. It decides
    // only which message is printed.
    const bool existed = vexil_mcp::db::is_allowlisted(pool, remove->entry);
    // Deleted whatever the check found: a concurrent add between the two must not survive.
    vexil_mcp::db::remove_allowlist_entry(pool, remove->entry);
    std::cout << (existed ? fmt::format("Removed {} from the allowlist.\n", remove->entry)
                          : fmt::format("{} was not on the allowlist; nothing to remove.\n", remove->entry));
  }
}

}  // namespace jx::commands::mcp::allowlist
