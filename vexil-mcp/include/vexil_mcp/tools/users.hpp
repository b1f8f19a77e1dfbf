// The user tools: get_current_user, list_users and get_user.
//
// Every body blocks, may be called from any thread and answers the reply text (pretty JSON). A REST
// failure is thrown as the client's ApiError; the tool wrapper answers it -32603 with its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::users {

// The arguments of get_current_user: none (any arguments object decodes).
struct NoArgs {};

struct GetUserArgs {
  std::string login;
};

struct ListUsersArgs {
  std::optional<std::string> query;  // absent, null or empty: no filter
  std::optional<std::uint32_t> top;  // absent or null: k_default_top
};

inline constexpr std::uint32_t k_default_top = 100;

// The owner of the client's token, as a JSON object.
ToolResult get_current_user(const Client& client);
// At most `top` (default 100) users in YouTrack's order, as a JSON array.
ToolResult list_users(const Client& client, const ListUsersArgs& args);
ToolResult get_user(const Client& client, const GetUserArgs& args);

}  // namespace vexil_mcp::tools::users

template <>
struct platform::json::Descriptor<vexil_mcp::tools::users::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::users::GetUserArgs> {
  using R = vexil_mcp::tools::users::GetUserArgs;
  static constexpr std::string_view name = "GetUserArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("login", &R::login, vexil_mcp::tools::logged::value, "User login to look up.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::users::ListUsersArgs> {
  using R = vexil_mcp::tools::users::ListUsersArgs;
  static constexpr std::string_view name = "ListUsersArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value,
                                       "Query string to filter users (matches login, full name, or email)."),
                 vexil_mcp::tools::arg("top", &R::top, vexil_mcp::tools::logged::value,
                                       "Maximum number of users to return (default 100).")};
};
