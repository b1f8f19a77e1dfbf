/*
 * Turns model values into display text and converts between epoch milliseconds and UTC calendar
 * dates. Custom field values are shown by the full names they hold, then by their presentation or
 * name, and as compact JSON when nothing else fits. Unshowable instants yield a placeholder or no
 * value depending on the function, whereas unreadable date text throws DateParseError.
 */
#include "vexil_client/output.hpp"

#include <chrono>

#include <date/date.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "vexil_client/models.hpp"

namespace vexil_client::output {
namespace {

using Json = nlohmann::ordered_json;

// 9999-12-31 23:59:59 UTC is the last second shown; -9999-01-01 00:00:00 UTC the first.
constexpr std::int64_t k_first_unshown_second = 253402300800;
constexpr std::int64_t k_first_shown_second = -377705116800;
constexpr std::int64_t k_millis_per_day = 86'400'000;

// Compact JSON text; invalid UTF-8 inside strings is replaced rather than thrown about.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A non-empty string member "fullName", if any.
const std::string* full_name_of(const Json& value) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find("fullName");
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return nullptr;
  }
  return &it->get_ref<const std::string&>();
}

// Rounds down for a positive divisor, where plain division rounds toward zero. For -1 ms the
// quotient is 0 and the remainder -1, so the result is second -1, which falls on 1969-12-31 and
// not on 1970-01-01.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

std::string format_year(int year) {
  // Zero padding counts the sign, so -1 becomes "-0001".
  return year < 0 ? fmt::format("{:05}", year) : fmt::format("{:04}", year);
}

date::year_month_day civil_date(date::sys_seconds instant) {
  return date::year_month_day{date::floor<date::days>(instant)};
}

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks neither digits nor overflow; the caller passes at most four characters that is_digits has
// accepted.
int to_int(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string author_name(const models::Author& author) {
  if (!author.full_name.empty()) {
    return author.full_name;
  }
  if (!author.login.empty()) {
    return author.login;
  }
  return "unknown";
}

// An empty "presentation" falls through to "name", so {"presentation":"","name":"Open"} gives
// "Open". An empty "name" is returned as it is. Numbers, booleans, arrays and other objects come
// out as JSON text.
std::string presentation(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_object()) {
    if (const auto it = value.find("presentation");
        it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
    if (const auto it = value.find("name"); it != value.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return compact(value);
}

// Accepts one user or an array of them. Elements without a non-empty fullName are skipped, with no
// fallback to the login.
std::vector<std::string> extract_assignee_names(const Json& value) {
  std::vector<std::string> names;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (const std::string* name = full_name_of(element)) {
        names.push_back(*name);
      }
    }
  } else if (const std::string* name = full_name_of(value)) {
    names.push_back(*name);
  }
  return names;
}

std::string custom_field_value_presentation(const models::CustomField& field) {
  const std::vector<std::string> names = extract_assignee_names(field.value);
  // Names take precedence, so an array in which only some elements have a full name shows just
  // those.
  if (names.empty()) {
    return presentation(field.value);
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// `names` is a priority list: an earlier name wins wherever its field stands. The first match ends
// the search even if its text is empty.
std::string custom_field_presentation(const std::vector<models::CustomField>& fields,
                                      const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (const models::CustomField& field : fields) {
      if (field.name == name) {
        return custom_field_value_presentation(field);
      }
    }
  }
  return {};
}

std::string format_millis(std::int64_t millis) {
  // Zero and negative values count as unset here, unlike in format_ymd_utc, where 0 is 1970-01-01.
  if (millis <= 0) {
    return "unknown-date";
  }
  const std::int64_t seconds = millis / 1000;
  if (seconds >= k_first_unshown_second) {
    return "unknown-date";
  }
  const date::sys_seconds instant{std::chrono::seconds{seconds}};
  const date::year_month_day ymd = civil_date(instant);
  // The time of day is what remains after midnight is subtracted. Seconds are cut off, not
  // rounded.
  const date::hh_mm_ss<std::chrono::seconds> time{instant - date::floor<date::days>(instant)};
  // Compiled once: a history prints one of these per line. The bounds above keep the year within
  // 1970..9999.
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02} {:02}:{:02}"), static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count());
}

std::optional<std::string> format_ymd_utc(std::int64_t millis) {
  const std::int64_t seconds = floor_div(millis, 1000);
  // Checked before the calendar conversion, so extreme input such as the saturated end of a
  // timeline entry gives nullopt and not a meaningless year.
  if (seconds < k_first_shown_second || seconds >= k_first_unshown_second) {
    return std::nullopt;
  }
  const date::year_month_day ymd = civil_date(date::sys_seconds{std::chrono::seconds{seconds}});
  return fmt::format("{}-{:02}-{:02}", format_year(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::int64_t parse_ymd_to_ms_utc(std::string_view text) {
  // The length test comes first and short-circuits, which keeps the indexing and substr calls
  // within bounds.
  const bool shaped = text.size() == 10 && is_digits(text.substr(0, 4)) && text[4] == '-' &&
                      is_digits(text.substr(5, 2)) && text[7] == '-' && is_digits(text.substr(8, 2));
  if (shaped) {
    const date::year_month_day ymd{date::year{to_int(text.substr(0, 4))},
                                   date::month{static_cast<unsigned>(to_int(text.substr(5, 2)))},
                                   date::day{static_cast<unsigned>(to_int(text.substr(8, 2)))}};
    // The shape alone lets impossible dates through; ok() rejects 2023-02-29 and month 13.
    if (ymd.ok()) {
      // Midnight UTC of that day: 1970-01-02 is day 1 and gives 86400000, and earlier dates than
      // 1970 come out negative.
      return static_cast<std::int64_t>(date::sys_days{ymd}.time_since_epoch().count()) * k_millis_per_day;
    }
  }
  throw DateParseError(fmt::format("expected YYYY-MM-DD, got `{}`", text));
}

}  // namespace vexil_client::output
