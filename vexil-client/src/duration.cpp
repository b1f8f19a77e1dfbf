/*
 * Formats a duration in working days of six hours, so 25200 seconds, which is seven hours, give
 * "1d 1h". Zero parts are left out and seconds short of a full minute are dropped.
 */
#include "vexil_client/duration.hpp"

#include <fmt/format.h>

namespace vexil_client::duration {
namespace {

constexpr std::uint64_t k_seconds_per_working_day = 6 * 3600;
constexpr std::uint64_t k_working_hours_per_day = 6;

}  // namespace

std::string humanize_duration(std::uint64_t seconds, std::uint32_t nanoseconds) {
  if (seconds == 0 && nanoseconds == 0) {
    return "0m";
  }
  const std::uint64_t days = seconds / k_seconds_per_working_day;
  const std::uint64_t hours = (seconds / 3600) % k_working_hours_per_day;
  const std::uint64_t minutes = (seconds / 60) % 60;

  std::string out;
  const auto add = [&out](std::uint64_t value, char unit) {
    if (!out.empty()) {
      out += ' ';
    }
    out += fmt::format("{}{}", value, unit);
  };
  if (days > 0) {
    add(days, 'd');
  }
  if (hours > 0) {
    add(hours, 'h');
  }
  // Thirty seconds give "0m" here instead of an empty string.
  if (minutes > 0 || out.empty()) {
    add(minutes, 'm');
  }
  return out;
}

}  // namespace vexil_client::duration
