/*
 * Checks two pieces of the work command: turning an optional date, a clock reading and a zone
 * offset into a 24-hour window in UTC milliseconds, and turning a typed answer into yes or no. The
 * clock, offset and streams are all passed in, so each test is a plain table of inputs and
 * expected results.
 */
#include "commands/work/work.hpp"

#include <sstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "commands/work/shared.hpp"
#include "platform/error.hpp"

namespace {

namespace check = jx::commands::work::check;

constexpr std::int64_t k_hour = 3'600'000;
constexpr std::int64_t k_2026_07_16 = 1'784'160'000'000;  // 2026-07-16T00:00:00Z

TEST(WorkCheckWindow, ExplicitDatesAreUtcDaysAndTheDefaultIsTheLocalDay) {
  struct Case {
    std::optional<std::string> date;
    std::int64_t now_ms;
    std::int64_t offset_s;
    std::int64_t start;
    std::string label;
  };
  // The default window is the local day moved back to UTC. For 23:00 UTC at +02:00, 23 + 2 = 25
  // local hours, rounded down to 24, less 2 gives a start at 22:00 UTC. The last row needs
  // rounding down, not towards zero: -1 ms belongs to the day starting at -24 h.
  const Case cases[] = {
      {"2026-07-16", 0, 7200, k_2026_07_16, "2026-07-16"},  // an explicit date ignores the zone
      {"1969-12-31", 0, 0, -24 * k_hour, "1969-12-31"},
      {std::nullopt, k_2026_07_16 + 10 * k_hour, 0, k_2026_07_16, "today"},
      // At +02:00, 23:00 UTC is already the next local day, which began at 22:00 UTC.
      {std::nullopt, k_2026_07_16 + 23 * k_hour, 7200, k_2026_07_16 + 22 * k_hour, "today"},
      {std::nullopt, k_2026_07_16 + 21 * k_hour, 7200, k_2026_07_16 - 2 * k_hour, "today"},
      // At -05:00, 03:00 UTC still belongs to the previous local day.
      {std::nullopt, k_2026_07_16 + 3 * k_hour, -18000, k_2026_07_16 - 19 * k_hour, "today"},
      {std::nullopt, -1, 0, -24 * k_hour, "today"},
  };
  for (const Case& c : cases) {
    const check::Window w = check::window_for_date_ms(c.date, c.now_ms, c.offset_s);
    EXPECT_EQ(w.start_ms, c.start) << c.date.value_or("default") << " at " << c.now_ms;
    EXPECT_EQ(w.end_ms, c.start + 24 * k_hour);
    EXPECT_EQ(w.label, c.label);
  }
}

TEST(WorkCheckWindow, RefusesDatesThatAreNotYyyyMmDd) {
  // 2026-02-30 has the right shape but is no real day, the spaces show that input is not trimmed,
  // and `today` is only a label.
  for (const std::string& bad : std::vector<std::string>{"2026-7-16", " 2026-07-16", "2026-07-16 ", "2026-02-30", "16.07.2026", "", "today"}) {
    try {
      check::window_for_date_ms(bad, 0, 0);
      ADD_FAILURE() << bad;
    } catch (const platform::Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("--date `" + bad + "` not YYYY-MM-DD: ")) << e.what();
    }
  }
}

TEST(Confirmation, OnlyYOrYesProceed) {
  struct Case {
    std::string input;
    bool yes;
  };
  // Case and surrounding whitespace are ignored, but the remaining text must match in full, so a
  // long run of y is refused. Empty input without a newline counts as no.
  const Case cases[] = {{"y\n", true},   {"  YES \n", true}, {"Yes", true},     {"\tY\r\n", true},
                        {"n\n", false},  {"\n", false},      {"", false},       {"yess\n", false},
                        {"y es\n", false}, {"no\n", false},   {"ja\n", false},
                        {std::string(10000, 'y') + "\n", false}};
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(jx::commands::confirm("Go? [y/N] ", in, out), c.yes) << c.input.substr(0, 10);
    EXPECT_EQ(out.str(), "Go? [y/N] ");
  }
}

}  // namespace
