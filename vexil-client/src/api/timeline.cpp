/*
 * Turns issues fetched over REST into timeline entries with dates, an assignee, dependencies and a
 * place in the hierarchy. A selector is first resolved to issue ids; build_timeline then fetches
 * each id with its own GET and passes the raw issue to timeline_entry_from_issue, which does no
 * I/O and takes the field and link names from the config. An exception from one request leaves the
 * loop, so the caller gets the whole timeline or nothing. Entries keep the order of the ids, and a
 * repeated id is fetched and listed again.
 */
#include "vexil_client/api/timeline.hpp"

#include <limits>

#include "platform/percent.hpp"
#include "platform/text.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace vexil_client::api {
namespace {

struct IdOnly {
  std::string id_readable;
};

}  // namespace
}  // namespace vexil_client::api

// Specialized in platform::json's own terms, outside vexil_client::api, and ahead of the first use
// of fetch_all_pages<IdOnly>; that is why the namespaces close and reopen around it.
template <>
struct platform::json::Descriptor<vexil_client::api::IdOnly> {
  using R = vexil_client::api::IdOnly;
  static constexpr std::string_view name = "IdOnly";
  static constexpr auto fields = std::tuple{
      field("idReadable", &R::id_readable, Mode::required),
  };
};

namespace vexil_client::api {

namespace {

// What timeline_entry_from_issue reads has to be requested here: fullName feeds the assignee,
// minutes the estimation, and both verbs of the link type are needed to tell a parent from a
// child.
constexpr std::string_view k_timeline_issue_fields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

constexpr std::int64_t k_day_ms = 86'400'000;

// The value of the first field named exactly `name`, or null.
const models::Json* field_value(const RawTimelineIssue& issue, std::string_view name) {
  for (const models::CustomField& field : issue.custom_fields) {
    if (field.name == name) {
      return &field.value;
    }
  }
  return nullptr;
}

// A JSON integer within int64; fractions and larger integers count as absent.
std::optional<std::int64_t> as_int64(const models::Json& value) {
  // Unsigned goes first because is_number_integer is also true for unsigned values, and
  // 9223372036854775808 would then wrap to a negative number instead of counting as absent.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// An instant given as a bare integer or as an object whose "value" is one.
std::optional<std::int64_t> instant(const models::Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (std::optional<std::int64_t> bare = as_int64(*value)) {
    return bare;
  }
  if (value->is_object()) {
    const auto it = value->find("value");
    if (it != value->end()) {
      return as_int64(*it);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> estimation_minutes(const models::Json* value) {
  if (value == nullptr || !value->is_object()) {
    return std::nullopt;
  }
  const auto it = value->find("minutes");
  return it == value->end() ? std::nullopt : as_int64(*it);
}

// start + ceil(minutes / minutes_per_day) days; saturates instead of overflowing, which puts the
// end beyond any date that can be shown.
std::int64_t computed_end(std::int64_t start, std::int64_t minutes, std::int64_t minutes_per_day) {
  // A configured day below one minute counts as one minute, which also keeps the division away
  // from zero.
  const std::int64_t per_day = minutes_per_day < 1 ? 1 : minutes_per_day;
  // Rounds up without adding to minutes first, which could overflow: 500 minutes at 480 a day give
  // 1 + 1 = 2 days, and 480 give exactly 1.
  const std::int64_t days = minutes / per_day + (minutes % per_day != 0 ? 1 : 0);
  std::int64_t span = 0;
  std::int64_t end = 0;
  if (__builtin_mul_overflow(days, k_day_ms, &span) || __builtin_add_overflow(start, span, &end)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return end;
}

}  // namespace

std::vector<std::string> resolve_timeline_ids(const client::Client& client, const TimelineSelector& selector) {
  // Given ids are returned as they are, without asking the server whether they exist.
  if (selector.kind == TimelineSelector::Kind::ids) {
    return selector.ids;
  }
  const std::vector<IdOnly> found =
      fetch_all_pages<IdOnly>(client, "/api/issues?fields=idReadable&query=" + platform::percent_encode(selector.query));
  std::vector<std::string> ids;
  ids.reserve(found.size());
  for (const IdOnly& issue : found) {
    ids.push_back(issue.id_readable);
  }
  return ids;
}

models::Timeline build_timeline(const client::Client& client, const std::vector<std::string>& ids,
                                const models::TimelineConfig& config) {
  models::Timeline timeline;
  timeline.entries.reserve(ids.size());
  for (const std::string& id : ids) {
    const RawTimelineIssue issue = client.get_json<RawTimelineIssue>(
        "/api/issues/" + platform::percent_encode(id) + "?fields=" + std::string(k_timeline_issue_fields));
    timeline.entries.push_back(timeline_entry_from_issue(issue, config));
  }
  return timeline;
}

models::TimelineEntry timeline_entry_from_issue(const RawTimelineIssue& issue, const models::TimelineConfig& config) {
  models::TimelineEntry entry;
  entry.id = issue.id_readable;
  entry.summary = issue.summary;

  const std::optional<std::int64_t> start = instant(field_value(issue, config.start_date_field));
  const std::optional<std::int64_t> due = instant(field_value(issue, config.due_date_field));
  entry.estimation_minutes = estimation_minutes(field_value(issue, config.estimation_field));

  if (const models::Json* assignee = field_value(issue, config.assignee_field)) {
    const std::vector<std::string> names = output::extract_assignee_names(*assignee);
    // With no usable name the assignee stays unset rather than becoming an empty string.
    if (!names.empty()) {
      std::string joined = names.front();
      for (std::size_t i = 1; i < names.size(); ++i) {
        joined += ", " + names[i];
      }
      entry.assignee = std::move(joined);
    }
  }

  std::optional<std::int64_t> end;
  // A stored due date wins over the estimation and needs no start. Otherwise the end is computed,
  // which takes both a start and an estimation of at least one minute; failing that, the entry has
  // no end.
  if (due) {
    end = due;
    entry.end_date_stored = true;
  } else if (entry.estimation_minutes && *entry.estimation_minutes >= 1 && start) {
    end = computed_end(*start, *entry.estimation_minutes, config.minutes_per_day);
    entry.end_date_stored = false;
  }
  if (start) {
    entry.start_date = output::format_ymd_utc(*start);
  }
  if (end) {
    entry.end_date = output::format_ymd_utc(*end);
  }

  // Link verbs are compared in ASCII lower case, while the custom fields above must match their
  // configured names exactly.
  const std::string dependency = platform::text::ascii_lower(config.dependency_link);
  const std::string aggregation = platform::text::ascii_lower(config.aggregation_link);
  for (const models::IssueLink& link : issue.links) {
    const std::string outward = platform::text::ascii_lower(link.link_type.source_to_target.value_or(""));
    const std::string inward = platform::text::ascii_lower(link.link_type.target_to_source.value_or(""));
    // The verb as read from this issue. A link without a direction, or with one other than INWARD,
    // reads outward.
    const std::string& verb = link.direction && *link.direction == "INWARD" ? inward : outward;
    if (verb == dependency) {
      for (const models::Issue& linked : link.issues) {
        entry.dependencies.push_back(linked.id_readable);
      }
    }
    // With aggregation "parent for" and a type "parent for" / "subtask of", an outward link has
    // the verb "parent for" and lists children. An inward one has the verb "subtask of", so the
    // linked issue is the parent; the first one found is kept.
    if (outward == aggregation || inward == aggregation) {
      if (verb == aggregation) {
        for (const models::Issue& linked : link.issues) {
          entry.children.push_back(linked.id_readable);
        }
      } else if (!entry.parent && !link.issues.empty()) {
        entry.parent = link.issues.front().id_readable;
      }
    }
  }
  return entry;
}

}  // namespace vexil_client::api
