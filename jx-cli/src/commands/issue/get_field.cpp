/*
 * Prints one custom field of an issue, picked by name from the full list fetched for that issue.
 * Plain output is the presentation text alone on its line; JSON output puts the stored value and
 * its type beside that text.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/custom_fields.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::issue::get_field {

// An array or a null also gives "", so a value made of several objects reports no type of its own.
std::string value_type(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    const auto found = value.find("$type");
    if (found != value.end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  return "";
}

void run(const cli::IssueGetFieldArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::vector<vexil_client::models::CustomField> fields = platform::with_context(
      "fetch custom fields", [&] { return vexil_client::api::list_issue_custom_fields(client, args.issue_id); });
  // Points into `fields`, so the vector must stay alive and unchanged while `match` is in use.
  const vexil_client::models::CustomField* match = nullptr;
  for (const vexil_client::models::CustomField& field : fields) {
    // The comparison is exact, case included, and the first of several equal names wins.
    if (field.name == args.field) {
      match = &field;
      break;
    }
  }
  if (match == nullptr) {
    throw platform::MessageError(fmt::format("custom field '{}' not found on {}", args.field, args.issue_id));
  }
  const std::string shown = vexil_client::output::custom_field_value_presentation(*match);
  if (args.json) {
    Json result = Json::object();
    result["field"] = match->name;
    // Keeps an unset field as JSON null, so a reader can tell it from a field whose text merely
    // looks empty.
    result["value"] = match->value.is_null() ? Json(nullptr) : Json(shown);
    result["type"] = value_type(match->value);
    result["raw"] = match->value;
    print_json(out, result);
  } else {
    out << shown << '\n';
    out.flush();
  }
}

}  // namespace jx::commands::issue::get_field
