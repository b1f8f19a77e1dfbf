/*
 * Chooses one sprint from a list in three passes, each used only when the one before finds
 * nothing: the sprint flagged as current, the first whose dates enclose the given time, then the
 * best by a fallback order. That order relies on the number at the end of the sprint's name. The
 * time is a parameter, so the choice depends on the arguments alone; a thin wrapper supplies the
 * system clock.
 */
#include "vexil_client/sprint_resolution.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vexil_client::sprint_resolution {

// Returns -1 when the name does not end in a digit or its number does not fit, which ranks it
// below any real number, 0 included. `Sprint 12` gives 12 and `12a` gives -1.
std::int64_t trailing_number(std::string_view name) {
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') {
    --start;
  }
  if (start == name.size()) {
    return -1;
  }
  constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (std::size_t i = start; i < name.size(); ++i) {
    const std::int64_t digit = name[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a next digit 7 still fits exactly, but for 8 the limit drops to 922337203685477579
    // and the result is -1.
    if (value > (k_max - digit) / 10) {
      return -1;
    }
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// The fallback order: greater trailing number first, then a finish date before none, then the
// later finish first.
bool comes_before(const models::Sprint& a, std::int64_t number_a, const models::Sprint& b, std::int64_t number_b) {
  if (number_a != number_b) {
    return number_a > number_b;
  }
  if (a.finish.has_value() != b.finish.has_value()) {
    return a.finish.has_value();
  }
  if (a.finish && b.finish) {
    return *a.finish > *b.finish;
  }
  return false;
}

}  // namespace

std::optional<models::Sprint> determine_current_sprint(const std::vector<models::Sprint>& sprints,
                                                       std::int64_t now_ms) {
  if (sprints.empty()) {
    return std::nullopt;
  }
  for (const models::Sprint& sprint : sprints) {
    if (sprint.is_current) {
      return sprint;
    }
  }
  for (const models::Sprint& sprint : sprints) {
    // Both ends are inclusive, and a zero or negative timestamp counts as no date here.
    if (sprint.start && sprint.finish && *sprint.start > 0 && *sprint.finish > 0 && *sprint.start <= now_ms &&
        now_ms <= *sprint.finish) {
      return sprint;
    }
  }
  // The first element of a stable sort is the earliest element that nothing comes before.
  std::size_t best = 0;
  std::int64_t best_number = trailing_number(sprints[0].name);
  for (std::size_t i = 1; i < sprints.size(); ++i) {
    const std::int64_t number = trailing_number(sprints[i].name);
    // Numbers are compared as integers, so `Sprint 10` beats `Sprint 9`. On a full tie the earlier
    // element stays.
    if (comes_before(sprints[i], number, sprints[best], best_number)) {
      best = i;
      best_number = number;
    }
  }
  return sprints[best];
}

std::optional<models::Sprint> determine_current_sprint_now(const std::vector<models::Sprint>& sprints) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 would give a negative count, which is raised to 0.
  const std::int64_t now_ms = std::max<std::int64_t>(0, since_epoch.count());
  return determine_current_sprint(sprints, now_ms);
}

}  // namespace vexil_client::sprint_resolution
