/*
 * Writes one custom field of an issue at a time and reads an issue's fields back. Each writer
 * supplies a path, a default "$type" and a callback that builds the body for a given type, and
 * `post_with_type_retry` does the sending. When the server answers 400, the retry derives the type
 * from the project's field settings: issue id to project short name, to project id, to the
 * settings entry, to the issue-side type. Nothing is kept between calls, so a later update of the
 * same field starts again from its default type.
 */
#include "vexil_client/api/custom_fields.hpp"

#include <exception>
#include <utility>

#include "platform/percent.hpp"
#include "vexil_client/api/projects.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace vexil_client::api {

namespace {

using models::Json;

// The answer of the custom-fields read: only its "customFields" list.
struct CustomFieldsOnly {
  std::vector<models::CustomField> custom_fields;
};

constexpr std::string_view k_project_suffix = "ProjectCustomField";
constexpr std::string_view k_issue_suffix = "IssueCustomField";

std::string issue_path(std::string_view issue_id) { return "/api/issues/" + platform::percent_encode(issue_id); }

// {"customFields": [{"name": N, "$type": T, "value": V}]}
Json field_update_body(std::string_view name, std::string_view type, Json value) {
  Json entry = Json::object();
  entry["name"] = name;
  entry["$type"] = type;
  entry["value"] = std::move(value);
  Json body = Json::object();
  body["customFields"] = Json::array({std::move(entry)});
  return body;
}

// The type a project field configuration maps to on the issue, when it names one.
std::optional<std::string> issue_type_of(const Json& project_type) {
  // A null or otherwise non-string type means the field's issue-side type is unknown, which ends
  // in no retry.
  if (!project_type.is_string()) {
    return std::nullopt;
  }
  const std::string& text = project_type.get_ref<const std::string&>();
  if (!std::string_view(text).ends_with(k_project_suffix)) {
    return std::nullopt;
  }
  // Swaps the suffix and keeps the prefix: "StateProjectCustomField" has 23 characters, the suffix
  // 18, so the first 5, "State", are kept and the result is "StateIssueCustomField".
  return text.substr(0, text.size() - k_project_suffix.size()) + std::string(k_issue_suffix);
}

std::optional<std::string> find_field_type(const Json& settings, std::string_view field_name) {
  if (!settings.is_array()) {
    return std::nullopt;
  }
  // Entries are compared with the name exactly, including case, and the first match ends the
  // search.
  for (const Json& element : settings) {
    // Stays empty for an entry without a readable name, so such an entry can match only when
    // `field_name` is empty too. That case is why the object check is repeated before "$type" is
    // looked up.
    std::string_view name;
    if (element.is_object()) {
      const auto field = element.find("field");
      if (field != element.end() && field->is_object()) {
        const auto field_name_member = field->find("name");
        if (field_name_member != field->end() && field_name_member->is_string()) {
          name = field_name_member->get_ref<const std::string&>();
        }
      }
    }
    if (name != field_name) {
      continue;
    }
    // The first matching element decides, whatever its "$type" holds.
    if (!element.is_object()) {
      return std::nullopt;
    }
    const auto type = element.find("$type");
    return type == element.end() ? std::nullopt : issue_type_of(*type);
  }
  return std::nullopt;
}

}  // namespace

}  // namespace vexil_client::api

// The specialization has to be declared outside `vexil_client::api` and before
// `list_issue_custom_fields` first decodes a `CustomFieldsOnly`, which is why the namespace is
// closed above and reopened below.
template <>
struct platform::json::Descriptor<vexil_client::api::CustomFieldsOnly> {
  using R = vexil_client::api::CustomFieldsOnly;
  static constexpr std::string_view name = "CustomFieldsOnly";
  static constexpr auto fields = std::tuple{field("customFields", &R::custom_fields, Mode::defaulted)};
};

namespace vexil_client::api {

// Sends at most two posts. The body comes from a callback, not a finished value, because the type
// sits inside it and the second attempt needs it rebuilt.
void post_with_type_retry(const client::Client& client, std::string_view path, std::string_view issue_id,
                          std::string_view field_name, std::string_view default_type,
                          const std::function<models::Json(std::string_view type)>& body_for_type) {
  // Holds the first error beyond its handler, so that discovery can run outside the catch block
  // and the original error can still be thrown afterwards.
  std::exception_ptr first_failure;
  try {
    client.post_ignore(path, body_for_type(default_type));
    return;
  } catch (const client::ClientError& e) {
    // Only a 400 answer can point to a wrong type; any other client error goes straight to the
    // caller without a second attempt.
    if (e.variant() != client::ClientError::Variant::Status || e.status() != 400) {
      throw;
    }
    first_failure = std::current_exception();
  }
  const std::optional<std::string> discovered = discover_issue_field_type(client, issue_id, field_name);
  // A discovered type equal to the default would only repeat the rejected body, so the caller gets
  // the first error instead.
  if (!discovered || *discovered == default_type) {
    std::rethrow_exception(first_failure);
  }
  // An error from this second post reaches the caller as it is; the first one is dropped.
  client.post_ignore(path, body_for_type(*discovered));
}

std::optional<std::string> discover_issue_field_type(const client::Client& client, std::string_view issue_id,
                                                     std::string_view field_name) {
  // An id without a usable project part ends the lookup before any request is made.
  const std::optional<std::string> short_name = project_short_from_issue_id(issue_id);
  if (!short_name) {
    return std::nullopt;
  }
  try {
    const models::Project project = get_project(client, *short_name);
    const Json settings = client.get_json<Json>("/api/admin/projects/" + platform::percent_encode(project.id) +
                                                "/customFields?fields=$type,field(name)");
    return find_field_type(settings, field_name);
  } catch (const std::exception&) {
    // Discovery only decides whether a retry is worth making; without it the first failure stands.
    return std::nullopt;
  }
}

std::optional<std::string> project_short_from_issue_id(std::string_view issue_id) {
  // The last hyphen splits the id, so "MY-APP-7" gives "MY-APP". "DEMO" and "-7" give nothing,
  // while the part after the hyphen is not checked, so "DEMO-" gives "DEMO".
  const std::size_t hyphen = issue_id.rfind('-');
  if (hyphen == std::string_view::npos || hyphen == 0) {
    return std::nullopt;
  }
  return std::string(issue_id.substr(0, hyphen));
}

// The callback captures by reference, which holds because `post_with_type_retry` calls it only
// before returning.
void update_state(const client::Client& client, std::string_view issue_id, std::string_view state) {
  post_with_type_retry(client, issue_path(issue_id) + "?fields=idReadable,customFields(name,value(name))", issue_id,
                       "State", "StateIssueCustomField",
                       [&](std::string_view type) { return field_update_body("State", type, Json{{"name", state}}); });
}

// A field that is not a single enum still gets through when the first post is answered with 400: a
// project type of "StateProjectCustomField", for instance, leads to a second post as
// "StateIssueCustomField" with the same value object.
void update_enum_field(const client::Client& client, std::string_view issue_id, std::string_view field_name,
                       std::string_view value) {
  post_with_type_retry(
      client, issue_path(issue_id) + "?fields=idReadable,customFields(name,value(name))", issue_id, field_name,
      "SingleEnumIssueCustomField",
      [&](std::string_view type) { return field_update_body(field_name, type, Json{{"name", value}}); });
}

void update_estimation(const client::Client& client, std::string_view issue_id, std::uint32_t minutes) {
  // Minutes are not split into hours: 90 becomes "90m".
  const std::string presentation = std::to_string(minutes) + "m";
  post_with_type_retry(client, issue_path(issue_id) + "?fields=idReadable,customFields(name,value(presentation))",
                       issue_id, "Estimation", "PeriodIssueCustomField", [&](std::string_view type) {
                         Json value = Json::object();
                         value["presentation"] = presentation;
                         // The type of the value stays fixed; only the type of the field around it
                         // changes on a retry.
                         value["$type"] = "PeriodValue";
                         return field_update_body("Estimation", type, std::move(value));
                       });
}

void set_date_field(const client::Client& client, std::string_view issue_id, std::string_view field_name,
                    std::string_view date) {
  // The date is parsed before any request, and a parse error is turned into an `ApiError`, so a
  // bad date changes nothing on the server.
  std::int64_t millis = 0;
  try {
    millis = output::parse_ymd_to_ms_utc(date);
  } catch (const output::DateParseError& e) {
    throw ApiError::invalid(e.what());
  }
  post_with_type_retry(client, issue_path(issue_id) + "?fields=idReadable,customFields(name,value)", issue_id,
                       field_name, "DateIssueCustomField",
                       [&](std::string_view type) { return field_update_body(field_name, type, Json(millis)); });
}

std::vector<models::CustomField> list_issue_custom_fields(const client::Client& client, std::string_view issue_id) {
  const std::string path = issue_path(issue_id) +
                           "?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))";
  return client.get_json<CustomFieldsOnly>(path).custom_fields;
}

}  // namespace vexil_client::api
