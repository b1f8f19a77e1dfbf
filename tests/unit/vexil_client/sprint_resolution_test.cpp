/*
 * Checks how the current sprint is picked from a list. The rules apply in turn: an explicit
 * current flag, then a date window around the given time, then the highest number at the end of
 * the name, then the finish date, and finally list order. The tests build small lists in which a
 * later rule would pick a different sprint, so a changed order shows up.
 */
#include "vexil_client/sprint_resolution.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace sr = vexil_client::sprint_resolution;
using vexil_client::models::Sprint;

// The defaults leave both dates absent, which is distinct from the zero dates some tests pass.
Sprint sprint(std::string id, std::string name, std::optional<std::int64_t> start = {},
              std::optional<std::int64_t> finish = {}, bool is_current = false) {
  Sprint s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.start = start;
  s.finish = finish;
  s.is_current = is_current;
  return s;
}

TEST(TrailingNumber, ReadsTheDigitsAtTheEnd) {
  struct Case {
    std::string name;
    std::int64_t expected;
  };
  // -1 stands for no number and also for one that does not fit into 64 bits, as with
  // 9223372036854775808. The value decides, not the digit count: the row with 42 has twenty
  // digits.
  const Case cases[] = {
      {"Sprint 12", 12},
      {"2024.3", 3},
      {"Backlog", -1},
      {"", -1},
      {"Sprint 07", 7},
      {"9223372036854775807", 9223372036854775807},
      {"S 9223372036854775808", -1},
      {"S 99999999999999999999", -1},
      {"00000000000000000042", 42},
      {"Sprint \xEF\xBC\x91", -1},  // a full-width digit ends the run
      {"12 Sprint", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sr::trailing_number(c.name), c.expected) << c.name;
  }
}

TEST(DetermineCurrentSprint, EmptyListGivesNothing) {
  EXPECT_FALSE(sr::determine_current_sprint({}, 1000).has_value());
}

TEST(DetermineCurrentSprint, CurrentFlagBeatsDateWindow) {
  const std::vector<Sprint> sprints = {sprint("1", "Sprint 1", 100, 200), sprint("2", "Sprint 2", 300, 400),
                                       sprint("3", "Sprint 3", {}, {}, true)};
  EXPECT_EQ(sr::determine_current_sprint(sprints, 350)->id, "3");
}

TEST(DetermineCurrentSprint, DateWindowIsInclusiveAndNeedsPositiveDates) {
  // Sprint `a` would contain 300 if a zero start counted, and it comes first in the list. Sprint
  // `d` has the lowest number, so at time 150 the window must beat the number.
  const std::vector<Sprint> sprints = {sprint("a", "Sprint 1", 0, 500), sprint("b", "Sprint 2", 100, 0),
                                       sprint("c", "Sprint 3", 300, 400), sprint("d", "Sprint 0", 100, 200)};
  EXPECT_EQ(sr::determine_current_sprint(sprints, 300)->id, "c");
  EXPECT_EQ(sr::determine_current_sprint(sprints, 400)->id, "c");
  // Outside every window (the zero dates never qualify): the highest number wins.
  EXPECT_EQ(sr::determine_current_sprint(sprints, 50)->id, "c");
  EXPECT_EQ(sr::determine_current_sprint(sprints, 150)->id, "d");
}

TEST(DetermineCurrentSprint, FallbackOrder) {
  // Equal numbers: the one with a finish date, then the later finish.
  EXPECT_EQ(sr::determine_current_sprint({sprint("9", "Sprint 9", {}, 900), sprint("10a", "Sprint 10"),
                                          sprint("10b", "Sprint 10", {}, 50)},
                                         10'000)
                ->id,
            "10b");
  EXPECT_EQ(sr::determine_current_sprint({sprint("early", "Sprint 4", {}, 100), sprint("late", "Sprint 4", {}, 200)},
                                         10'000)
                ->id,
            "late");
  // Nothing tells them apart: list order.
  EXPECT_EQ(sr::determine_current_sprint({sprint("x", "Backlog"), sprint("y", "Ideas")}, 10'000)->id, "x");
}

TEST(DetermineCurrentSprintNow, UsesTheClock) {
  // The running sprint has the lower number, so only a real clock reading inside its window can
  // select it.
  const std::vector<Sprint> sprints = {sprint("past", "Sprint 1", 1, 2), sprint("now", "Sprint 0", 1, INT64_MAX)};
  EXPECT_EQ(sr::determine_current_sprint_now(sprints)->id, "now");
}

}  // namespace
