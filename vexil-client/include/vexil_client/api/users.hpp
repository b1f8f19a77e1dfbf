// Reading YouTrack users.
//
// Every function blocks, may be called from any thread and throws api::ApiError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// The owner of the token.
models::User get_user_me(const client::Client& client);

// At most `top` users in YouTrack's order (one request, no paging), filtered by `query` when it
// is given and not empty.
std::vector<models::User> list_users(const client::Client& client, const std::optional<std::string>& query,
                                     std::uint32_t top);

// One user by login or id.
models::User get_user(const client::Client& client, std::string_view login_or_id);

}  // namespace vexil_client::api
