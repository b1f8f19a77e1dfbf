/*
 * Exposes user lookups as tools: the current user, a filtered list and a single user by login.
 * Each handler passes its arguments to one vexil_client call and returns the result through
 * util::json, without catching exceptions. The register_tools function binds the handlers to their
 * tool names.
 */
#include "vexil_mcp/tools/users.hpp"

#include "vexil_client/api/users.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::users {

ToolResult get_current_user(const Client& client) { return util::json(vexil_client::api::get_user_me(client)); }

// The default limit applies only when top is absent: a given 5 is passed as 5, and a given 0 is
// passed as 0. The query goes to the client unchanged.
ToolResult list_users(const Client& client, const ListUsersArgs& args) {
  return util::json(vexil_client::api::list_users(client, args.query, args.top.value_or(k_default_top)));
}

ToolResult get_user(const Client& client, const GetUserArgs& args) {
  return util::json(vexil_client::api::get_user(client, args.login));
}

}  // namespace vexil_mcp::tools::users

namespace vexil_mcp::tools {

void users::register_tools(Router& router) {
  router.add<NoArgs>("get_current_user", "Get the current authenticated user.",
                     [](const Client& client, NoArgs) { return get_current_user(client); });
  router.add<ListUsersArgs>("list_users",
                            "List users, optionally filtered by a query string matching login, full name, or email.",
                            [](const Client& client, ListUsersArgs args) { return list_users(client, args); });
  router.add<GetUserArgs>("get_user", "Get a single user by login.",
                          [](const Client& client, GetUserArgs args) { return get_user(client, args); });
}

}  // namespace vexil_mcp::tools
