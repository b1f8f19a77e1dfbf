// `jx mcp allowlist add|list|remove`: the logins and e-mails that may sign in, kept in the state
// database.
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "commands/mcp/operator.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace jx::commands::mcp::allowlist {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t k_first_second = days_from_civil(-9999, 1, 1) * 86400;
constexpr std::int64_t k_last_second = 253402300799;  // 9999-12-31T23:59:59Z

}  // namespace

std::string cli_added_by(const vexil_config::Environment& environment) {
  if (std::optional<std::string> user = non_empty_variable(environment, "USER")) {
    return "cli:" + *user;
  }
  return "cli";
}

std::string format_timestamp(std::int64_t unix_seconds) {
  if (unix_seconds < k_first_second || unix_seconds > k_last_second) {
    return std::to_string(unix_seconds);
  }
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rest = unix_seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // civil_from_days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  const std::string year_text =
      year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02} UTC", year_text, month, day, rest / 3600, rest % 3600 / 60);
}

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
    std::string out;
    for (const vexil_mcp::db::AllowlistEntry& entry : entries) {
      out += fmt::format("{}\tadded {} by {}\n", entry.hub_login_or_email, format_timestamp(entry.created_at),
                         entry.added_by.value_or("-"));
    }
    std::cout << out;
  } else if (const auto* remove = std::get_if<Remove>(&command.action)) {
    const vexil_mcp::db::Pool pool = vexil_mcp::db::open(url);
    const bool existed = vexil_mcp::db::is_allowlisted(pool, remove->entry);
    // Deleted whatever the check found: a concurrent add between the two must not survive.
    vexil_mcp::db::remove_allowlist_entry(pool, remove->entry);
    std::cout << (existed ? fmt::format("Removed {} from the allowlist.\n", remove->entry)
                          : fmt::format("{} was not on the allowlist; nothing to remove.\n", remove->entry));
  }
}

}  // namespace jx::commands::mcp::allowlist
