// Setting one custom field of an issue, and reading an issue's custom fields.
//
// Each value sent names the field's type in "$type", and the type YouTrack accepts depends on
// the project's configuration. An update is sent with a default type first; when YouTrack
// answers 400, the field's configured type is looked up in the project's settings and the
// update is sent once more with the type derived from it. Never a third attempt.
//
// Every function blocks, may be called from any thread and throws api::ApiError unless said
// otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// POSTs body_for_type(default_type) to `path`. On HTTP 400 it asks discover_issue_field_type for
// the field's type and, when that gives a type other than `default_type`, POSTs
// body_for_type(that type) once; that attempt's outcome is the result. Otherwise the first
// failure is thrown unchanged.
void post_with_type_retry(const client::Client& client, std::string_view path, std::string_view issue_id,
                          std::string_view field_name, std::string_view default_type,
                          const std::function<models::Json(std::string_view type)>& body_for_type);

// The issue-field type ("...IssueCustomField") derived from the configuration of `field_name` in
// the issue's project. Never throws: any failure gives nullopt.
std::optional<std::string> discover_issue_field_type(const client::Client& client, std::string_view issue_id,
                                                     std::string_view field_name);

// Everything before the last "-" of a readable id (MY-PROJ-7 gives MY-PROJ); nullopt without a
// "-" or when it is the first character.
std::optional<std::string> project_short_from_issue_id(std::string_view issue_id);

// Sets the State field to the state named `state`.
void update_state(const client::Client& client, std::string_view issue_id, std::string_view state);

// Sets a single-value enumeration field to the value named `value`.
void update_enum_field(const client::Client& client, std::string_view issue_id, std::string_view field_name,
                       std::string_view value);

// Sets the Estimation field to `minutes` (0 is sent as 0m; refusing it is the caller's business).
void update_estimation(const client::Client& client, std::string_view issue_id, std::uint32_t minutes);

// Sets a date field to midnight UTC of `date` (YYYY-MM-DD). An unreadable date is refused with
// ApiError::invalid "expected YYYY-MM-DD, got `<date>`" before any request.
void set_date_field(const client::Client& client, std::string_view issue_id, std::string_view field_name,
                    std::string_view date);

// The issue's custom fields in YouTrack's order (empty when the answer has none).
std::vector<models::CustomField> list_issue_custom_fields(const client::Client& client, std::string_view issue_id);

}  // namespace vexil_client::api
