/*
 * Answers MCP tool calls by looking up a route and running its body against a YouTrack client. A
 * ClientSource decides whose client that is: one shared client for stdio, or one per signed-in
 * user taken from the request's principal. run_tool is the common path: it resolves the client,
 * ties it to the call's cancel token, runs the body, lets call_with_reauth renew the grant and
 * repeat once after a 401, and logs the result. Exceptions from a body become error results on the
 * way, so the retry logic sees results only. Tools and their listing are fixed at construction.
 */
#include "vexil_mcp/server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace vexil_mcp::server {
namespace {

using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::server";

// The order in which the router holds the tools (tools/list sorts by name instead).
constexpr std::array<std::string_view, 38> k_router_order = {
    "search_issues",           "get_issue",
    "create_issue",            "update_issue",
    "delete_issue",            "apply_command",
    "get_issue_activities",    "list_issue_custom_fields",
    "list_issue_attachments",  "add_issue_attachment",
    "get_issue_attachment",    "delete_issue_attachment",
    "list_link_types",         "get_issue_timeline",
    "link_issues",             "remove_issue_link",
    "list_issue_links",        "set_issue_schedule",
    "list_comments",           "add_comment",
    "list_work_items",         "add_work_item",
    "delete_work_item",        "list_projects",
    "get_project",             "list_project_states",
    "list_project_vcs_processors", "list_articles",
    "get_article",             "create_article",
    "update_article",          "delete_article",
    "list_boards",             "list_sprints",
    "set_issue_sprint",        "get_current_user",
    "list_users",              "get_user",
};

// internal_error copies the exception's text, and is_unauthorized matches on that text, so a 401
// thrown inside a body still sets off the retry in call_with_reauth.
ToolResult guarded(const std::function<ToolResult(const Client&)>& body, const Client& client) {
  try {
    return body(client);
  } catch (const std::exception& e) {
    return error::internal_error(e);
  } catch (...) {
    return error::internal_error(std::string("unknown error"));
  }
}

// The call's own handle over the same transport, whose requests stop when the call is cancelled
// (notifications/cancelled, or the session shutting down) instead of running to their time limit.
ClientHandle for_call(ClientHandle client, const platform::mcp::RequestContext& context) {
  if (client == nullptr || context.cancel == nullptr) {
    return client;
  }
  // A new Client is made and the given one is left alone, because other calls may be using it with
  // their own cancel tokens.
  return std::make_shared<const Client>(client->with_cancel(context.cancel));
}

}  // namespace

const std::string_view VexilMcpServer::k_instructions =
    "YouTrack MCP server. Tools to search and manage issues (get/create/update/delete, apply commands to change "
    "state/assignee/priority/tags, activity history, custom fields, attachments (list/upload/download/delete), link "
    "types), comments, time-tracking work items, projects (states, VCS), knowledge base articles, agile boards and "
    "sprints, and users. Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN.";

// ---- ClientSource -------------------------------------------------------------------------------

ClientSource::ClientSource(std::variant<ClientHandle, std::shared_ptr<const PerUserSource>> source)
    : m_source(std::move(source)) {}

ClientSource ClientSource::single(ClientHandle client) { return ClientSource(std::move(client)); }

ClientSource ClientSource::per_user(std::shared_ptr<const PerUserSource> state) {
  return ClientSource(std::move(state));
}

// The pointer is to the handle, not the client: non-null means single mode even while the handle
// itself is null, as during the first constructor step.
const ClientHandle* ClientSource::single_client() const noexcept { return std::get_if<ClientHandle>(&m_source); }

const PerUserSource* ClientSource::per_user_state() const noexcept {
  const auto* state = std::get_if<std::shared_ptr<const PerUserSource>>(&m_source);
  return state != nullptr ? state->get() : nullptr;
}

// ---- VexilMcpServer -----------------------------------------------------------------------------

VexilMcpServer::VexilMcpServer(const config::Config& config)
    : VexilMcpServer(ClientSource::single(nullptr), tool_router()) {
  // The delegated constructor has run by now with a null placeholder client. The real client gets
  // the same token that cancel_requests fires, which is how a shutdown reaches its requests.
  m_cancel = std::make_shared<platform::http::CancelToken>();
  m_source = ClientSource::single(std::make_shared<const Client>(config.base_url, config.token, m_cancel));
}

std::unique_ptr<VexilMcpServer> VexilMcpServer::per_user(std::shared_ptr<const PerUserSource> state) {
  return std::make_unique<VexilMcpServer>(ClientSource::per_user(std::move(state)), tool_router());
}

VexilMcpServer::VexilMcpServer(ClientSource source, tools::Router router)
    : m_source(std::move(source)), m_router(std::move(router)), m_listing(m_router.list()) {
  // The listing is sorted by name, so duplicates are neighbours and one pass finds them. It is
  // built from m_router, since the router parameter has been moved from, and so m_router has to be
  // declared ahead of m_listing.
  for (std::size_t i = 1; i < m_listing.size(); ++i) {
    if (m_listing[i].name == m_listing[i - 1].name) {
      std::fputs(fmt::format("tool `{}` is registered twice\n", m_listing[i].name).c_str(), stderr);
      std::abort();
    }
  }
}

tools::Router VexilMcpServer::tool_router() {
  tools::Router router;
  tools::issues::register_tools(router);
  tools::comments::register_tools(router);
  tools::work_items::register_tools(router);
  tools::projects::register_tools(router);
  tools::articles::register_tools(router);
  tools::agile::register_tools(router);
  tools::users::register_tools(router);
  router.order_by(k_router_order);
  return router;
}

platform::mcp::ServerInfo VexilMcpServer::get_info() const {
  platform::mcp::ServerInfo info;
  info.protocol_version = std::string(platform::mcp::k_protocol_version);
  info.tools = true;
  info.name = std::string(k_name);
  info.version = std::string(k_version);
  info.instructions = std::string(k_instructions);
  return info;
}

std::optional<platform::mcp::Tool> VexilMcpServer::get_tool(std::string_view name) const {
  const tools::Route* route = m_router.find(name);
  if (route == nullptr) {
    return std::nullopt;
  }
  return route->descriptor;
}

platform::mcp::ServerInfo VexilMcpServer::server_info() const { return get_info(); }

std::vector<platform::mcp::Tool> VexilMcpServer::list_tools() const { return m_listing; }

ToolResult VexilMcpServer::call_tool(const platform::mcp::ToolCall& call,
                                     const platform::mcp::RequestContext& context) const {
  const tools::Route* route = m_router.find(call.name);
  if (route == nullptr) {
    return error::invalid_params("tool not found");
  }
  // A remote caller must not make the service read its own files: over HTTP an upload carries
  // its bytes.
  if (m_source.per_user_state() != nullptr && call.name == "add_issue_attachment" && call.arguments != nullptr &&
      call.arguments->is_object()) {
    const auto path = call.arguments->find("file_path");
    // An explicit null counts as not given. The check covers the per-user mode alone; over stdio
    // the argument goes through to the tool.
    if (path != call.arguments->end() && !path->is_null()) {
      return error::invalid_params(
          "file_path is not accepted by this server: send the file's bytes base64-encoded in `content`");
    }
  }
  return route->call(*this, call, context);
}

// Returns an error from resolving the client unchanged. The body can run twice, the second time
// with a renewed client, so it must not use up what it captured.
ToolResult VexilMcpServer::run_tool(std::string_view name, const platform::mcp::RequestContext& context,
                                    std::string summary, const std::function<ToolResult(const Client&)>& body) const {
  if (context.cancel != nullptr && context.cancel->cancelled()) {
    // Cancelled while it waited for a worker: its answer will not be sent, so YouTrack is not asked.
    return error::internal_error("cancelled");
  }
  platform::log::Span span("tool", {platform::log::field("name", name)});
  std::variant<ClientHandle, ErrorData> resolved = resolve_client(context, &span);
  if (const ErrorData* failure = std::get_if<ErrorData>(&resolved)) {
    return *failure;
  }
  const ClientHandle client = for_call(std::get<ClientHandle>(std::move(resolved)), context);
  LOG(Level::info, k_target, "tool call started", field("args", summary));
  // The clock starts after the client is resolved, so elapsed_ms leaves that step out but includes
  // a token renewal, the second attempt and the diagnosis.
  const auto start = std::chrono::steady_clock::now();

  ToolResult outcome = call_with_reauth(
      client, [&](const Client& c) { return guarded(body, c); },
      [&] {
        Reauth next = reauth_client(context);
        // The renewed client is obtained by user id alone, so this call's cancel token is added
        // here; otherwise a cancel would not stop the second attempt. The pointer leads into the
        // variant, so the assignment changes what is returned.
        if (ClientHandle* retry = std::get_if<ClientHandle>(&next)) {
          *retry = for_call(std::move(*retry), context);
        }
        return next;
      });
  // Still a 401 after any retry: if the user's scope explains it, that explanation replaces the
  // bare status, and the log below shows it too.
  if (outcome.is_error() && error::is_unauthorized(outcome.error())) {
    if (std::optional<ErrorData> diagnosis = scope_diagnosis(context)) {
      outcome = std::move(*diagnosis);
    }
  }

  const auto elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (outcome.is_error()) {
    LOG(Level::warn, k_target, "tool call failed", field("elapsed_ms", elapsed_ms),
        field("error", outcome.error().message));
  } else {
    LOG(Level::info, k_target, "tool call succeeded", field("elapsed_ms", elapsed_ms));
  }
  return outcome;
}

// Gives either a client or the error to send back. The span may be null, and then no user is
// recorded.
std::variant<ClientHandle, ErrorData> VexilMcpServer::resolve_client(const platform::mcp::RequestContext& context,
                                                                     platform::log::Span* span) const {
  if (const ClientHandle* client = m_source.single_client()) {
    if (span != nullptr) {
      span->record(platform::log::field("user", "single"));
    }
    LOG(Level::debug, k_target, "resolved single stdio client");
    return *client;
  }
  const std::optional<std::int64_t> user_id = principal_user_id(context);
  if (!user_id) {
    LOG(Level::warn, k_target, "no authenticated principal on the request");
    return ErrorData{platform::mcp::code::invalid_request, "no authenticated principal on the request", std::nullopt};
  }
  if (span != nullptr) {
    span->record(platform::log::field("user", *user_id));
  }
  // single_client() was null, so the source holds the per-user alternative; the dereference relies
  // on that.
  return m_source.per_user_state()->client_for_user(*user_id);
}

// NoRetry tells call_with_reauth to keep the first 401. Single mode has a fixed token from the
// configuration, so asking again would gain nothing.
Reauth VexilMcpServer::reauth_client(const platform::mcp::RequestContext& context) const {
  if (m_source.single_client() != nullptr) {
    LOG(Level::debug, k_target, "stdio client has no Hub token to refresh; not retrying");
    return NoRetry{};
  }
  const std::optional<std::int64_t> user_id = principal_user_id(context);
  if (!user_id) {
    return NoRetry{};
  }
  return m_source.per_user_state()->reauth(*user_id);
}

// std::nullopt keeps the 401 as it is; a diagnosis exists in per-user mode only.
std::optional<ErrorData> VexilMcpServer::scope_diagnosis(const platform::mcp::RequestContext& context) const {
  if (m_source.single_client() != nullptr) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> user_id = principal_user_id(context);
  if (!user_id) {
    return std::nullopt;
  }
  return m_source.per_user_state()->scope_diagnosis(*user_id);
}

void VexilMcpServer::cancel_requests() const noexcept {
  // The token is created by the stdio constructor alone; without one there is nothing to cancel.
  if (m_cancel) {
    m_cancel->cancel();
  }
}

// ---- free functions -----------------------------------------------------------------------------

ToolResult call_with_reauth(const ClientHandle& client, const std::function<ToolResult(const Client&)>& body,
                            const std::function<Reauth()>& reauth) {
  // The client must not be null. The body runs once, or twice after a 401 that reauth answers with
  // a new client.
  ToolResult first = body(*client);
  if (!first.is_error() || !error::is_unauthorized(first.error())) {
    return first;
  }
  Reauth next = reauth();
  if (const ClientHandle* retry = std::get_if<ClientHandle>(&next)) {
    // The second result is final, even if it is another 401, so a grant that stays refused cannot
    // cause a loop.
    return body(**retry);
  }
  if (ErrorData* replacement = std::get_if<ErrorData>(&next)) {
    return std::move(*replacement);
  }
  return first;
}

std::optional<std::int64_t> principal_user_id(const platform::mcp::RequestContext& context) {
  // A request without an HTTP part and one without a principal both have no user, and callers
  // treat the two alike.
  if (context.http == nullptr || !context.http->principal) {
    return std::nullopt;
  }
  return context.http->principal->user_id;
}

}  // namespace vexil_mcp::server

namespace vexil_mcp::tools::detail {

ToolResult run_tool(const server::VexilMcpServer& server, std::string_view name,
                    const platform::mcp::RequestContext& context, std::string summary,
                    const std::function<ToolResult(const Client&)>& body) {
  // The summary ends up only in the log of run_tool; the body is borrowed for the length of the
  // call.
  return server.run_tool(name, context, std::move(summary), body);
}

}  // namespace vexil_mcp::tools::detail
