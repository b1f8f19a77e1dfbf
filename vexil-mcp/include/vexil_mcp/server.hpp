// The MCP server handler of both serving modes, and the wrapper that every tool call runs through.
//
// VexilMcpServer describes the server (initialize), lists its tools and dispatches tool calls.
// The two modes differ only in where a call's REST client comes from (ClientSource): one shared
// client in the stdio server, a client per call from the caller's stored Hub token in the
// multi-user HTTP service. Every call runs through run_tool: log span "tool" (name, user),
// argument summary, client resolution, "tool call started", the body (run again once with a new
// client when YouTrack refused a per-user token), the Hub-scope diagnosis of a persisting refusal,
// then "tool call succeeded" or "tool call failed" with the elapsed milliseconds.
//
// After construction a server is only read: any thread may call it, calls run concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/log.hpp"
#include "platform/mcp/protocol.hpp"
#include "vexil_client/client.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/error.hpp"
#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::server {

using Client = vexil_client::client::Client;
using ClientHandle = std::shared_ptr<const Client>;

// The outcome of re-authenticating after YouTrack refused a token: a new client to retry with, no
// retry (the refusal stands), or an error object that replaces it.
struct NoRetry {};
using Reauth = std::variant<ClientHandle, NoRetry, ErrorData>;

// What the multi-user HTTP service gives the wrapper: REST clients from the users' stored Hub
// tokens. Its implementation logs its own events and must be safe for concurrent calls.
class PerUserSource {
 public:
  virtual ~PerUserSource() = default;

  // A client for the user's stored Hub token, refreshed first when it expires within 30 seconds;
  // or the error object the call answers with (-32603).
  virtual std::variant<ClientHandle, ErrorData> client_for_user(std::int64_t user_id) const = 0;
  // YouTrack refused the user's token: force one Hub refresh and build a new client.
  virtual Reauth reauth(std::int64_t user_id) const = 0;
  // A replacement for a refusal that persists, when the stored token's audience explains it.
  virtual std::optional<ErrorData> scope_diagnosis(std::int64_t user_id) const = 0;
};

// Where each call's REST client comes from.
class ClientSource {
 public:
  // One shared client for every call (stdio).
  static ClientSource single(ClientHandle client);
  // A client per call from the caller's Hub token (the HTTP service's shared state).
  static ClientSource per_user(std::shared_ptr<const PerUserSource> state);

  // Null unless single / per-user.
  const ClientHandle* single_client() const noexcept;
  const PerUserSource* per_user_state() const noexcept;

 private:
  explicit ClientSource(std::variant<ClientHandle, std::shared_ptr<const PerUserSource>> source);
  std::variant<ClientHandle, std::shared_ptr<const PerUserSource>> m_source;
};

class VexilMcpServer final : public platform::mcp::Handler {
 public:
  static constexpr std::string_view k_name = "vexil-mcp";
  static constexpr std::string_view k_version = "0.2.2";
  static const std::string_view k_instructions;

  // Single mode: one REST client from the configuration's base URL and token.
  explicit VexilMcpServer(const config::Config& config);
  // Per-user mode: the HTTP service builds one per MCP session around its shared state.
  static std::unique_ptr<VexilMcpServer> per_user(std::shared_ptr<const PerUserSource> state);
  // Any source with any router (the modes above use tool_router()).
  VexilMcpServer(ClientSource source, tools::Router router);

  // The router of all tools, in the fixed tool order.
  static tools::Router tool_router();

  // The initialize answer: protocol revision, the tools capability, name, version, instructions.
  platform::mcp::ServerInfo get_info() const;
  // The descriptor registered under exactly `name`, or nothing.
  std::optional<platform::mcp::Tool> get_tool(std::string_view name) const;

  // platform::mcp::Handler. Listing is sorted by name; an unknown tool is -32602 "tool not found".
  platform::mcp::ServerInfo server_info() const override;
  std::vector<platform::mcp::Tool> list_tools() const override;
  ToolResult call_tool(const platform::mcp::ToolCall& call, const platform::mcp::RequestContext& context) const override;

  // The wrapper of every call; `summary` is the record's log_summary. An exception escaping the
  // body becomes error::internal_error of it.
  ToolResult run_tool(std::string_view name, const platform::mcp::RequestContext& context, std::string summary,
                      const std::function<ToolResult(const Client&)>& body) const;
  // The call's client, or the error object to answer with. Records `user` on `span` when given.
  std::variant<ClientHandle, ErrorData> resolve_client(const platform::mcp::RequestContext& context,
                                                       platform::log::Span* span = nullptr) const;
  Reauth reauth_client(const platform::mcp::RequestContext& context) const;
  std::optional<ErrorData> scope_diagnosis(const platform::mcp::RequestContext& context) const;

  // Shutdown: REST requests in flight stop soon, later ones fail at once (single mode).
  void cancel_requests() const noexcept;

 private:
  ClientSource m_source;
  tools::Router m_router;
  std::vector<platform::mcp::Tool> m_listing;  // sorted by name
  std::shared_ptr<platform::http::CancelToken> m_cancel;
};

// Runs the body once; when it answers a refused token (error::is_unauthorized), asks `reauth`
// once: a new client runs the body again and that result stands, whatever it is; no retry keeps
// the first error; an error object replaces it.
ToolResult call_with_reauth(const ClientHandle& client, const std::function<ToolResult(const Client&)>& body,
                            const std::function<Reauth()>& reauth);

// The user id of the principal that the HTTP service's bearer check attached to the request;
// nothing on stdio or when none was attached.
std::optional<std::int64_t> principal_user_id(const platform::mcp::RequestContext& context);

}  // namespace vexil_mcp::server
