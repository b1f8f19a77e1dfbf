/*
 * Builds JSON input schemas from field descriptions, checks incoming tool arguments, and looks up
 * and orders the registered routes. A faulty record declaration aborts the process with a message
 * on stderr, while faulty arguments from a caller throw, and undecodable turns such an exception
 * into an invalid-params error. Router keeps its routes in m_routes: find and order_by work on
 * that sequence itself, while list sorts a copy.
 */
#include "vexil_mcp/tools/registry.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace vexil_mcp::tools {
namespace detail {
namespace {

using platform::json::DecodeError;

// Gives a readable type name for messages and falls back to the raw type.name() when demangling
// fails. The buffer from __cxa_demangle is malloc'd, so it is copied into name before being
// released with free, which accepts the null left by a failure.
std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

[[noreturn]] void invalid_schema(const std::type_info& type, std::string_view reason) {
  // A programming error in a record declaration: no caller could do anything sensible with it.
  std::fputs(fmt::format("Invalid input schema for `{}`: {}\n", type_name(type), reason).c_str(), stderr);
  std::abort();
}

Json kind_type(ValueKind kind) {
  switch (kind) {
    case ValueKind::text: return "string";
    case ValueKind::u32:
    case ValueKind::i64: return "integer";
    case ValueKind::boolean: return "boolean";
    case ValueKind::texts: return "array";
  }
  // Reached only when kind holds a value that has no case above.
  return "string";
}

// Checks that the annotations fit the field before building its schema. For example, an optional
// u32 with maximum 100 and no default gives type ["integer","null"], format uint32, minimum 0,
// maximum 100 and default null.
Json property_schema(const std::type_info& type, const FieldInfo& field) {
  const Annotations& more = field.annotations;
  const bool integer = field.kind == ValueKind::u32 || field.kind == ValueKind::i64;
  if (!more.one_of.empty() && field.kind != ValueKind::text) {
    invalid_schema(type, fmt::format("`{}`: one_of needs a text field", field.key));
  }
  if (more.maximum && !integer) {
    invalid_schema(type, fmt::format("`{}`: maximum needs an integer field", field.key));
  }
  if (!more.default_json.empty() && !field.optional) {
    invalid_schema(type, fmt::format("`{}`: a required field has no default", field.key));
  }
  Json schema = Json::object();
  schema["description"] = std::string(field.description);
  schema["type"] = field.optional ? Json::array({kind_type(field.kind), "null"}) : kind_type(field.kind);
  if (field.kind == ValueKind::u32) {
    schema["format"] = "uint32";
    schema["minimum"] = 0;
  } else if (field.kind == ValueKind::i64) {
    schema["format"] = "int64";
  }
  if (more.maximum) {
    schema["maximum"] = *more.maximum;
  }
  if (field.kind == ValueKind::texts) {
    schema["items"] = Json{{"type", "string"}};
  }
  if (!more.one_of.empty()) {
    Json values = Json::array();
    for (const std::string_view value : more.one_of) {
      values.push_back(std::string(value));
    }
    // An enum limits the value whatever the type says, so null must be listed as well or an
    // explicit null for an optional field would fail the schema.
    if (field.optional) {
      values.push_back(nullptr);
    }
    schema["enum"] = std::move(values);
  }
  if (field.optional) {
    if (more.default_json.empty()) {
      schema["default"] = nullptr;
    } else {
      try {
        // The default is JSON text, so a string default must carry its own quotes: "open" with
        // quotes parses, a bare open aborts.
        schema["default"] = Json::parse(more.default_json);
      } catch (const std::exception& e) {
        invalid_schema(type, fmt::format("`{}`: default is not JSON: {}", field.key, e.what()));
      }
    }
  }
  return schema;
}

}  // namespace

// Describes a record as an object schema, aborting on an empty or repeated key. Optional fields
// are left out of required, and properties and required are omitted altogether when they would be
// empty, as for a record with no fields.
std::shared_ptr<const Json> build_input_schema(const std::type_info& type, std::span<const FieldInfo> fields) {
  Json schema = Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["type"] = "object";
  Json properties = Json::object();
  Json required = Json::array();
  for (const FieldInfo& field : fields) {
    if (field.key.empty() || properties.contains(field.key)) {
      invalid_schema(type, fmt::format("field `{}` is empty or declared twice", field.key));
    }
    properties[std::string(field.key)] = property_schema(type, field);
    if (!field.optional) {
      required.push_back(std::string(field.key));
    }
  }
  if (!properties.empty()) {
    schema["properties"] = std::move(properties);
  }
  if (!required.empty()) {
    schema["required"] = std::move(required);
  }
  if (!schema["type"].is_string() || schema["type"] != "object") {
    invalid_schema(type, "the root is not an object schema");
  }
  return std::make_shared<const Json>(std::move(schema));
}

// The session refuses a message with a key repeated anywhere else, so one left here lies within
// the arguments: refused whether or not the record lists that key.
static void refuse_any_duplicate(const platform::mcp::ToolCall& call) {
  if (call.document != nullptr && call.document->first_duplicate()) {
    platform::json::detail::throw_duplicate_field(call.document->first_duplicate()->key);
  }
}

// Returns the call's arguments by reference, so call's arguments must outlive the use of the
// result. Absent or null arguments count as an empty object, held in a static so that reference
// stays valid too. Duplicate keys are refused first, and any other non-object throws; record_name
// only serves that message.
const Json& arguments_object(const platform::mcp::ToolCall& call, std::string_view record_name) {
  static const Json empty = Json::object();
  refuse_any_duplicate(call);
  if (call.arguments == nullptr || call.arguments->is_null()) {
    return empty;
  }
  if (!call.arguments->is_object()) {
    platform::json::detail::throw_invalid_type(*call.arguments, fmt::format("struct {}", record_name));
  }
  return *call.arguments;
}

// An empty one_of accepts any text; otherwise the match is exact, including case. With open and
// closed allowed, done throws "unknown variant `done`, expected one of `open`, `closed`".
void check_text(const std::string& text, const Annotations& annotations) {
  if (!annotations.one_of.empty() &&
      std::find(annotations.one_of.begin(), annotations.one_of.end(), text) == annotations.one_of.end()) {
    std::string expected;
    for (const std::string_view allowed : annotations.one_of) {
      expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", allowed);
    }
    throw DecodeError(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
  }
}

// Checks only the upper bound, which is inclusive: with maximum 100, 100 passes and 101 throws.
void check_integer(std::int64_t value, const Annotations& annotations) {
  if (annotations.maximum && value > *annotations.maximum) {
    throw DecodeError(fmt::format("invalid value: integer `{}`, expected at most {}", value, *annotations.maximum));
  }
}

ErrorData undecodable(const std::exception& error) {
  return error::invalid_params(fmt::format("failed to deserialize parameters: {}", error.what()));
}

}  // namespace detail

// Scans in the current route order and returns null for an unknown name. The pointer refers to an
// element of m_routes, so do not keep it across order_by, which moves the elements.
const Route* Router::find(std::string_view name) const {
  for (const Route& route : m_routes) {
    if (route.descriptor.name == name) {
      return &route;
    }
  }
  return nullptr;
}

// Returns copies of the descriptors sorted by name, so neither registration order nor order_by
// shows in the result, except between equal names.
std::vector<platform::mcp::Tool> Router::list() const {
  std::vector<platform::mcp::Tool> tools;
  tools.reserve(m_routes.size());
  for (const Route& route : m_routes) {
    tools.push_back(route.descriptor);
  }
  std::stable_sort(tools.begin(), tools.end(),
                   [](const platform::mcp::Tool& a, const platform::mcp::Tool& b) { return a.name < b.name; });
  return tools;
}

// Ranks a route by its first position in names; unlisted routes all rank names.size() and go last.
// The stable sort keeps their relative order: routes a, c, b, d with names b, a have ranks 1, 2,
// 0, 2 and end as b, a, c, d.
void Router::order_by(std::span<const std::string_view> names) {
  const auto rank = [&](const Route& route) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), route.descriptor.name) - names.begin());
  };
  std::stable_sort(m_routes.begin(), m_routes.end(),
                   [&](const Route& a, const Route& b) { return rank(a) < rank(b); });
}

}  // namespace vexil_mcp::tools
