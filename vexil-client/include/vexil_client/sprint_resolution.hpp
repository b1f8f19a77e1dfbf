// Picking the current sprint of a board from its sprint list.
//
// Pure functions apart from determine_current_sprint_now, which reads the system clock; any
// thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vexil_client/models.hpp"

namespace vexil_client::sprint_resolution {

// The number formed by the ASCII digits at the very end of the name ("Sprint 12" gives 12,
// "2024.3" gives 3); -1 when the name does not end in a digit or the number exceeds int64.
std::int64_t trailing_number(std::string_view name);

// The current sprint at `now_ms` (epoch milliseconds), first rule that yields one:
//   1. the first sprint flagged isCurrent;
//   2. the first whose start and finish are both > 0 and start <= now_ms <= finish;
//   3. the one with the greatest trailing number, then having a finish, then the later finish
//      (ties keep list order).
// nullopt only for an empty list.
std::optional<models::Sprint> determine_current_sprint(const std::vector<models::Sprint>& sprints,
                                                       std::int64_t now_ms);

// determine_current_sprint at the system clock's current time (0 before 1970).
std::optional<models::Sprint> determine_current_sprint_now(const std::vector<models::Sprint>& sprints);

}  // namespace vexil_client::sprint_resolution
