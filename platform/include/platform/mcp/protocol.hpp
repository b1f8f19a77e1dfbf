// The Model Context Protocol as this system serves it: JSON-RPC 2.0 messages, the server side of
// the lifecycle (initialize, initialized, ping) and of tools (tools/list, tools/call).
//
// A server is a Handler: it describes itself, lists its tools and answers tool calls. A Session
// (session.hpp) speaks the protocol for one client on top of a Handler, whatever carries the
// messages; the stdio transport (stdio.hpp) is one carrier, the streamable HTTP transport another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/http_header.hpp"
#include "platform/json_record.hpp"

namespace platform::http {
class CancelToken;
}  // namespace platform::http

namespace platform::mcp {

using Json = json::Json;

// The latest protocol revision this server speaks.
inline constexpr std::string_view k_protocol_version = "2025-11-25";
// Every revision it speaks, newest first. A tools-only server behaves alike in all of them, so the
// initialize answer names the client's revision when it is one of these, else the latest.
inline constexpr std::string_view k_protocol_versions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

// JSON-RPC 2.0 error codes.
namespace code {
inline constexpr std::int32_t parse_error = -32700;
inline constexpr std::int32_t invalid_request = -32600;
inline constexpr std::int32_t method_not_found = -32601;
inline constexpr std::int32_t invalid_params = -32602;
inline constexpr std::int32_t internal_error = -32603;
}  // namespace code

// The error member of a JSON-RPC response.
struct ErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;  // left out when absent

  friend bool operator==(const ErrorObject&, const ErrorObject&) = default;
};

// What a tool call answers: the text of one text content item, or a JSON-RPC error.
class ToolResult {
 public:
  ToolResult(std::string text) : m_value(std::move(text)) {}  // NOLINT: implicit by design
  ToolResult(const char* text) : m_value(std::string(text)) {}  // NOLINT
  ToolResult(ErrorObject error) : m_value(std::move(error)) {}  // NOLINT

  bool is_error() const noexcept { return m_value.index() == 1; }
  const std::string& text() const { return std::get<0>(m_value); }
  const ErrorObject& error() const { return std::get<1>(m_value); }

 private:
  std::variant<std::string, ErrorObject> m_value;
};

// A tool as tools/list shows it.
struct Tool {
  std::string name;
  std::string description;
  std::shared_ptr<const Json> input_schema;  // a JSON Schema object; shared, never changed
};

// The server's part of the initialize answer.
struct ServerInfo {
  std::string protocol_version{k_protocol_version};
  bool tools = false;  // announce the tools capability (as an empty object)
  std::string name;
  std::string version;
  std::optional<std::string> instructions;
};

// The authenticated caller of an HTTP request, attached by the bearer check.
struct Principal {
  std::int64_t user_id = 0;  // the service's local user id
  std::string client_id;     // the OAuth client the token was issued to
  std::string scope;
};

// The parts of the HTTP request that carried a message (HTTP transport only).
struct HttpRequestParts {
  std::string method;
  std::string target;  // path and query
  std::vector<http::Header> headers;
  std::optional<Principal> principal;
};

// Where a request came from. Transports fill `http`; the session fills `id` and `cancel`.
struct RequestContext {
  Json id;                                       // the JSON-RPC id of the request
  std::shared_ptr<const HttpRequestParts> http;  // null on stdio
  // Fired when the client cancels the call or the session shuts down; give it to the requests
  // the call makes so that they stop.
  std::shared_ptr<const http::CancelToken> cancel;
};

// One tools/call request. `arguments` points into `document` (null when the request has none).
struct ToolCall {
  std::string name;
  const Json* arguments = nullptr;
  std::shared_ptr<const json::Document> document;  // tells duplicated keys apart
};

// The server behind a session. After construction it is only read, so any thread may call it
// at any time; call_tool runs concurrently for concurrent requests.
class Handler {
 public:
  virtual ~Handler() = default;

  virtual ServerInfo server_info() const = 0;
  // Every tool in one page, in the order to show. The list must not change during a session.
  virtual std::vector<Tool> list_tools() const = 0;
  // A tool's reply text or error. An exception escaping it answers -32603 with its message.
  virtual ToolResult call_tool(const ToolCall& call, const RequestContext& context) const = 0;
};

// The handshake failed: the client never completed `initialize`.
//   connection_closed            "connection closed: {context}" (input ended first)
//   expected_initialize_request  "expected initialize request, but received: {context}"
//   transport                    "transport error: {context}"
//   cancelled                    "cancelled"
class InitializeError : public Error {
 public:
  enum class Kind { connection_closed, expected_initialize_request, transport, cancelled };

  InitializeError(Kind kind, std::string context);

  Kind kind() const noexcept { return m_kind; }
  const std::string& context() const noexcept { return m_context; }

 private:
  Kind m_kind;
  std::string m_context;
};

// One JSON-RPC message as sent: a compact JSON text without a line end. Invalid UTF-8 in texts
// is replaced, never thrown.
std::string encode_result(const Json& id, Json result);
std::string encode_error(const Json& id, const ErrorObject& error);

}  // namespace platform::mcp
