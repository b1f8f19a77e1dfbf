/*
 * Checks that second counts become text in six-hour days, hours and whole minutes, with zero units
 * left out unless nothing else remains.
 */
#include "vexil_client/duration.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using vexil_client::duration::humanize_duration;

// 100000 s is 4 days (86400), then 3 h (10800) of the remaining 13600, then 46 whole minutes of
// 2800 s.
TEST(HumanizeDuration, WorkingDaysOfSixHoursHoursAndMinutes) {
  const struct {
    std::uint64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "0m"},
      {30, "0m"},
      {59, "0m"},
      {90, "1m"},
      {3599, "59m"},
      {3600, "1h"},
      {12600, "3h 30m"},
      {21599, "5h 59m"},
      {21600, "1d"},
      {21900, "1d 5m"},
      {25200, "1d 1h"},
      {86400, "4d"},
      {100000, "4d 3h 46m"},
      {std::numeric_limits<std::uint64_t>::max(), "854015929338405d 1h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(humanize_duration(c.seconds), c.expected) << c.seconds;
  }
}

TEST(HumanizeDuration, SubSecondPartIsDropped) {
  EXPECT_EQ(humanize_duration(0, 500'000'000), "0m");
  EXPECT_EQ(humanize_duration(59, 999'999'999), "0m");
  EXPECT_EQ(humanize_duration(3600, 1), "1h");
}

}  // namespace
