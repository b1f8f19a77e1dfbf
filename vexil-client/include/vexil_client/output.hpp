// Turning YouTrack data into display text and back: author and custom-field texts, epoch
// milliseconds as UTC dates, the last items of a list.
//
// Every function is pure (no clock, no time zone, no shared state), so any thread may call them.
// Only parse_ymd_to_ms_utc throws; the others give a result for every input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.hpp"

namespace vexil_client::models {
struct Author;
struct CustomField;
}  // namespace vexil_client::models

namespace vexil_client::output {

// A date text that is not a real YYYY-MM-DD date: "expected YYYY-MM-DD, got `<input>`".
class DateParseError : public platform::Error {
 public:
  using Error::Error;
};

// The full name, else the login, else "unknown".
std::string author_name(const models::Author& author);

// The display text of any JSON value: "" for null; an object's non-empty "presentation", else its
// string "name" (even empty), else its compact JSON; a string itself; anything else as compact JSON.
std::string presentation(const nlohmann::ordered_json& value);

// The non-empty "fullName"s of a user object or of the user objects of an array, in order.
// Logins are never used.
std::vector<std::string> extract_assignee_names(const nlohmann::ordered_json& value);

// The user names of the field's value joined with ", ", or presentation() of the value when it
// holds no named user.
std::string custom_field_value_presentation(const models::CustomField& field);

// The text of the first field whose name equals (byte for byte) the earliest possible candidate;
// an earlier candidate wins whatever the order of the fields. "" when none matches.
std::string custom_field_presentation(const std::vector<models::CustomField>& fields,
                                      const std::vector<std::string>& names);

// "YYYY-MM-DD HH:MM" in UTC (seconds dropped); "unknown-date" for 0, negative values and instants
// from year 10000 on.
std::string format_millis(std::int64_t millis);

// "YYYY-MM-DD" in UTC (seconds floored, so -1 is 1969-12-31); nullopt outside the years
// -9999 to 9999. Years before 0 read "-YYYY".
std::optional<std::string> format_ymd_utc(std::int64_t millis);

// Midnight UTC of a "YYYY-MM-DD" date (exactly four, two and two ASCII digits, no sign, nothing
// around them) in epoch milliseconds; negative before 1970. Throws DateParseError for any other
// text and for dates not in the calendar (2025-02-30).
std::int64_t parse_ymd_to_ms_utc(std::string_view text);

// Copies of the last n items (all of them when n is not smaller than the size), in order.
template <class T>
std::vector<T> tail(const std::vector<T>& items, std::size_t n) {
  const std::size_t skip = items.size() - std::min(n, items.size());
  return std::vector<T>(items.begin() + static_cast<std::ptrdiff_t>(skip), items.end());
}

}  // namespace vexil_client::output
