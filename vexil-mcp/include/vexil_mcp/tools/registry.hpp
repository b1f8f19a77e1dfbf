// Registering MCP tools: argument records, their input schemas and decoding, and tool bodies.
//
// Each tool family (issues, comments, work_items, projects, articles, agile, users) defines
// `void register_tools(Router&)` in its own namespace and file (vexil-mcp/src/tools/<family>.cpp,
// listed in vexil-mcp/src/tools/sources.cmake). The server calls the seven functions when it
// builds its router; the router then orders the routes by the fixed tool table, and tools/list
// shows them sorted by name.
//
// A tool is a name, a description, an argument record and a body. The record is a plain struct
// whose platform::json::Descriptor lists its fields with `arg(...)`: key, member, how the call
// log shows the field (`logged::...`, see vexil_mcp/tools/log_args.hpp), and the description that
// the input schema shows. The member's type gives the JSON Schema kind and the
// decoding rule:
//
//   member type                         schema                                      accepts
//   std::string                         "string"                                    a string
//   std::optional<std::string>          ["string","null"], default null             a string or null
//   std::uint32_t                       "integer", format uint32, minimum 0         0 ... 4294967295
//   std::optional<std::uint32_t>        ["integer","null"], ..., default null       the same or null
//   std::int64_t / optional             "integer", format int64 (["integer","null"]) any i64 (or null)
//   bool / optional                     "boolean" (["boolean","null"])              true/false (or null)
//   std::vector<std::string> / optional "array" of "string" (["array","null"])     an array of strings (or null)
//
// A plain member is required; a std::optional member is optional: missing or null leaves it empty.
// Unknown members of the arguments object are ignored; names match exactly (case-sensitive).
// The first problem ends decoding, and the call answers -32602 "failed to deserialize
// parameters: <problem>", e.g. "missing field `issue_id`", "invalid type: integer `3`, expected a
// string", "invalid value: integer `-1`, expected u32", "duplicate field `top`". The body does not
// run and nothing is logged.
//
// Optional annotations (the fifth argument of `arg`) add to a field's schema, and decoding
// enforces them: `one_of` ("enum": the accepted texts of a text field), `maximum` (integers), and
// `default_json` (a JSON text that replaces "default": null of an optional field; decoding still
// leaves the member empty when the field is absent, the body applies the default).
//
// The call log's argument summary, `log_summary(record)`, follows from the fields' log choices:
// identifiers, names, queries and numbers as values, free texts only as has_/from_ flags. A choice
// that does not fit the member's type (a presence flag of a number, a count of a text) does not
// compile.
//
// The body is called with the REST client of the call and its own copy of the record, on a worker
// thread, possibly concurrently with other calls; it may run twice in one call (a retry after a
// refused token). It returns a ToolResult: the reply text (usually util::json(value)), or an error
// object (error::invalid_params for the body's own argument checks, -32602). An exception that
// escapes the body becomes error::internal_error of it (-32603 with its message): REST errors may
// simply propagate.
//
// Example (the pattern of every family file):
//
//   // vexil-mcp/src/tools/comments.cpp
//   #include "vexil_client/api/issues.hpp"
//   #include "vexil_mcp/tools/registry.hpp"
//   #include "vexil_mcp/tools/util.hpp"
//
//   namespace vexil_mcp::tools::comments {
//
//   struct AddCommentArgs {
//     std::string issue_id;
//     std::string text;
//   };
//
//   }  // namespace vexil_mcp::tools::comments
//
//   template <>
//   struct platform::json::Descriptor<vexil_mcp::tools::comments::AddCommentArgs> {
//     using R = vexil_mcp::tools::comments::AddCommentArgs;
//     static constexpr std::string_view name = "AddCommentArgs";
//     static constexpr auto fields = std::tuple{
//         vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
//                               "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."),
//         vexil_mcp::tools::arg("text", &R::text, vexil_mcp::tools::logged::presence("has_text"),
//                               "Comment text (Markdown).")};
//   };
//
//   namespace vexil_mcp::tools::comments {
//
//   void register_tools(Router& router) {
//     router.add<AddCommentArgs>(
//         "add_comment", "Add a comment to an issue.",
//         [](const Client& client, AddCommentArgs args) -> ToolResult {
//           if (args.text.empty()) {
//             return error::invalid_params("text must not be empty");
//           }
//           vexil_client::api::add_comment(client, args.issue_id, args.text);  // throws on failure
//           return util::json(platform::json::Json{{"ok", true}, {"issue_id", args.issue_id}});
//         });
//   }
//
//   }  // namespace vexil_mcp::tools::comments
//
// A record without fields (`NoArgs`) has `fields = std::tuple{}` and a summary of "". A record
// shared by several tools (IssueIdArgs) is declared once and added under each tool name.
// Records whose descriptor or body other code needs (ProjectRefArgs, SetSprintArgs,
// projects::list_states) go into a header vexil_mcp/tools/<family>.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/json_codec.hpp"
#include "platform/mcp/protocol.hpp"
#include "vexil_client/client.hpp"
#include "vexil_mcp/error.hpp"
#include "vexil_mcp/tools/log_args.hpp"

namespace vexil_mcp::server {
class VexilMcpServer;
}  // namespace vexil_mcp::server

namespace vexil_mcp::tools {

using Client = vexil_client::client::Client;
using Json = platform::json::Json;

// Extra schema members of one field; all are optional.
struct Annotations {
  std::span<const std::string_view> one_of{};  // "enum" of a text field (decoding refuses other texts)
  std::optional<std::int64_t> maximum{};       // "maximum" of an integer field (decoding refuses more)
  std::string_view default_json{};             // JSON text replacing "default": null of an optional field
};

// One field of an argument record: the platform descriptor field plus its log choice and schema
// documentation.
template <class R, class M>
struct ArgField : platform::json::Field<R, M> {
  LogAs log;
  std::string_view description;
  Annotations annotations;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field of an argument record; optional exactly when the member is a std::optional. Descriptors
// are constants, so a log choice that does not fit the member's type stops the build here.
template <class R, class M>
constexpr ArgField<R, M> arg(std::string_view key, M R::*member, LogAs log, std::string_view description,
                             Annotations annotations = {}) {
  using platform::json::Mode;
  using platform::json::Omit;
  constexpr bool optional = is_optional<M>::value;
  if (!util::detail::loggable_as<M>(log.kind) || (log.kind == LogAs::Kind::presence && log.key.empty())) {
    throw "this log choice does not fit the field's type";
  }
  return ArgField<R, M>{
      {key, member, optional ? Mode::optional : Mode::required, optional ? Omit::when_absent : Omit::never},
      log,
      description,
      annotations};
}

// The call log's summary of an argument record, from its descriptor (see log_args.hpp).
template <class R>
std::string log_summary(const R& args) {
  return util::summarize(args, platform::json::Descriptor<R>::fields);
}

namespace detail {

enum class ValueKind { text, u32, i64, boolean, texts };

template <class M>
struct KindOf;
template <>
struct KindOf<std::string> : std::integral_constant<ValueKind, ValueKind::text> {};
template <>
struct KindOf<std::uint32_t> : std::integral_constant<ValueKind, ValueKind::u32> {};
template <>
struct KindOf<std::int64_t> : std::integral_constant<ValueKind, ValueKind::i64> {};
template <>
struct KindOf<bool> : std::integral_constant<ValueKind, ValueKind::boolean> {};
template <>
struct KindOf<std::vector<std::string>> : std::integral_constant<ValueKind, ValueKind::texts> {};
template <class T>
struct KindOf<std::optional<T>> : KindOf<T> {};

struct FieldInfo {
  std::string_view key;
  ValueKind kind;
  bool optional;
  std::string_view description;
  Annotations annotations;
};

// Compiled once in registry.cpp.
std::shared_ptr<const Json> build_input_schema(const std::type_info& type, std::span<const FieldInfo> fields);
const Json& arguments_object(const platform::mcp::ToolCall& call, std::string_view record_name);
// A decoded text outside `one_of`, or an integer above `maximum`: DecodeError.
void check_text(const std::string& text, const Annotations& annotations);
void check_integer(std::int64_t value, const Annotations& annotations);
// -32602 "failed to deserialize parameters: {}".
ErrorData undecodable(const std::exception& error);
// The wrapper of every call (VexilMcpServer::run_tool).
ToolResult run_tool(const server::VexilMcpServer& server, std::string_view name,
                    const platform::mcp::RequestContext& context, std::string summary,
                    const std::function<ToolResult(const Client&)>& body);

template <class M>
void check_annotations(const M& value, const Annotations& annotations) {
  if constexpr (is_optional<M>::value) {
    if (value) {
      check_annotations(*value, annotations);
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    check_text(value, annotations);
  } else if constexpr (std::is_same_v<M, std::uint32_t> || std::is_same_v<M, std::int64_t>) {
    check_integer(static_cast<std::int64_t>(value), annotations);
  }
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(platform::json::Descriptor<R>::fields)>>;
}

template <class R, class M>
FieldInfo info_of(const ArgField<R, M>& f) {
  return FieldInfo{f.key, KindOf<M>::value, is_optional<M>::value, f.description, f.annotations};
}

}  // namespace detail

// The input schema of an argument record: generated on first use, then shared (any thread).
template <class R>
const std::shared_ptr<const Json>& input_schema() {
  static const std::shared_ptr<const Json> schema = [] {
    const auto infos = std::apply(
        [](const auto&... f) { return std::array<detail::FieldInfo, sizeof...(f)>{detail::info_of(f)...}; },
        platform::json::Descriptor<R>::fields);
    return detail::build_input_schema(typeid(R), infos);
  }();
  return schema;
}

// Decodes the arguments of a call into the record with the record codecs, then checks the
// fields' annotations. Throws platform::json::DecodeError.
template <class R>
R decode_arguments(const platform::mcp::ToolCall& call) {
  const Json& object = detail::arguments_object(call, platform::json::Descriptor<R>::name);
  R out = platform::json::Codec<R>::read(object, platform::json::ReadContext{call.document.get()});
  std::apply([&](const auto&... f) { (detail::check_annotations(out.*(f.member), f.annotations), ...); },
             platform::json::Descriptor<R>::fields);
  return out;
}

// One tool: its descriptor and the handler that decodes a call and runs it through the wrapper.
struct Route {
  platform::mcp::Tool descriptor;
  std::function<ToolResult(const server::VexilMcpServer&, const platform::mcp::ToolCall&,
                           const platform::mcp::RequestContext&)>
      call;
};

class Router {
 public:
  // Adds a tool. `body` is callable as ToolResult(const Client&, Args). The name and description
  // are copied. Adding a name twice is a programming error (checked when the server is built).
  template <class Args, class Body>
  requires std::is_invocable_v<const Body&, const Client&, Args>
  void add(std::string_view name, std::string_view description, Body body) {
    std::string tool_name(name);
    Route route;
    route.descriptor = platform::mcp::Tool{tool_name, std::string(description), input_schema<Args>()};
    route.call = [tool_name, body = std::move(body)](const server::VexilMcpServer& server,
                                                     const platform::mcp::ToolCall& call,
                                                     const platform::mcp::RequestContext& context) -> ToolResult {
      std::optional<Args> args;
      try {
        args.emplace(decode_arguments<Args>(call));
      } catch (const platform::json::DecodeError& e) {
        return detail::undecodable(e);
      }
      return detail::run_tool(server, tool_name, context, tools::log_summary(*args),
                              [&](const Client& client) -> ToolResult { return body(client, Args(*args)); });
    };
    m_routes.push_back(std::move(route));
  }

  // The route registered under exactly `name` (case-sensitive), or null.
  const Route* find(std::string_view name) const;

  // The descriptors, sorted by name in ascending byte order.
  std::vector<platform::mcp::Tool> list() const;

  // In router order.
  const std::vector<Route>& routes() const noexcept { return m_routes; }

  // Puts the routes into the order of `names`; routes not named keep their order after them.
  void order_by(std::span<const std::string_view> names);

 private:
  std::vector<Route> m_routes;
};

// The registration functions of the tool families, called in this order by the server.
namespace issues {
void register_tools(Router& router);
}
namespace comments {
void register_tools(Router& router);
}
namespace work_items {
void register_tools(Router& router);
}
namespace projects {
void register_tools(Router& router);
}
namespace articles {
void register_tools(Router& router);
}
namespace agile {
void register_tools(Router& router);
}
namespace users {
void register_tools(Router& router);
}

}  // namespace vexil_mcp::tools
