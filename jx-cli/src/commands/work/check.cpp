/*
 * Turns a date, or the current local day, into a 24-hour window of epoch milliseconds, asks the
 * client which issues lack work in it and prints them. A given date starts at UTC midnight, while
 * the default day starts at local midnight. Issues that could not be read are reported on `err`,
 * which is flushed before the verdict goes to `out`.
 */
#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "commands/work/shared.hpp"
#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/api/work_items.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::work::check {
namespace {

constexpr std::int64_t k_day_ms = 86'400'000;

// Floor division, so that days before 1970 start at their own midnight.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division truncates toward zero: for a = -1 and b = 1000, q is 0 with a remainder and differing
  // signs, so the result drops to -1.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Window window_for_date_ms(const std::optional<std::string>& date, std::int64_t now_ms, std::int64_t offset_s) {
  if (date) {
    std::int64_t start = 0;
    try {
      start = vexil_client::output::parse_ymd_to_ms_utc(*date);
    } catch (const std::exception& e) {
      throw platform::MessageError(fmt::format("--date `{}` not YYYY-MM-DD: {}", *date, e.what()));
    }
    return Window{start, start + k_day_ms, *date};
  }
  const std::int64_t offset_ms = offset_s * 1000;
  // Shifts to local time, rounds down to midnight, then shifts back. With now_ms 82800000 (23:00
  // UTC) and offset_s 7200, local time is 90000000, its midnight 86400000 and the start 79200000,
  // which is 22:00 UTC.
  const std::int64_t local_midnight = floor_div(now_ms + offset_ms, k_day_ms) * k_day_ms;
  const std::int64_t start = local_midnight - offset_ms;
  return Window{start, start + k_day_ms, "today"};
}

std::int64_t local_offset_s(std::int64_t at_ms) {
  const std::time_t seconds = static_cast<std::time_t>(floor_div(at_ms, 1000));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    // A time that cannot be converted falls back to offset 0, so the day is then a UTC day.
    return 0;
  }
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

Window window_for_date_ms(const std::optional<std::string>& date) {
  if (date) {
    // The zeros are never used, because a given date needs neither clock nor offset.
    return window_for_date_ms(date, 0, 0);
  }
  // The clock is read once, so that the offset and the day belong to the same instant.
  const std::int64_t now = now_ms();
  return window_for_date_ms(date, now, local_offset_s(now));
}

void run(const cli::WorkCheckArgs& args, const vexil_client::client::Client& client, std::ostream& out,
         std::ostream& err) {
  const Window window = window_for_date_ms(args.date);
  const vexil_client::api::WorkCheck result = platform::with_context(
      "check work items", [&] { return vexil_client::api::check_work(client, window.start_ms, window.end_ms); });
  // An issue that was not read is never counted as having work: say so before the verdict.
  for (const auto& issue : result.unchecked) {
    err << fmt::format("warning: could not check work items of {}: {}\n", issue.issue, issue.error);
  }
  err.flush();
  if (args.json) {
    // The array holds only the missing rows; unchecked issues appear solely as warnings on `err`.
    out << platform::with_context("serialize missing rows", [&] { return platform::json::to_text(result.missing); })
        << '\n';
  } else if (!result.missing.empty()) {
    for (const auto& row : result.missing) {
      out << "- " << row << '\n';
    }
  } else if (result.unchecked.empty()) {
    out << fmt::format("All issues have work logged for {}.\n", window.label);
  } else {
    out << fmt::format("No issue checked lacks work logged for {}; {} could not be checked.\n", window.label,
                       result.unchecked.size());
  }
  out.flush();
}

}  // namespace jx::commands::work::check
