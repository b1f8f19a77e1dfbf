/*
 * Reads user records, asking for the same fields in each request so that a models::User is filled
 * alike whichever call produced it. list_users sends one request bounded by top and does not walk
 * further pages.
 */
#include "vexil_client/api/users.hpp"

#include "platform/percent.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {
// Opens the query string, so later parameters are joined with '&'.
constexpr std::string_view k_user_fields = "?fields=id,login,fullName,email,banned";
}  // namespace

models::User get_user_me(const client::Client& client) {
  return client.get_json<models::User>("/api/users/me" + std::string(k_user_fields));
}

std::vector<models::User> list_users(const client::Client& client, const std::optional<std::string>& query,
                                     std::uint32_t top) {
  std::string path = "/api/users" + std::string(k_user_fields) + "&$top=" + std::to_string(top);
  // An empty query counts as none.
  if (query && !query->empty()) {
    path += "&query=" + platform::percent_encode(*query);
  }
  return client.get_json<std::vector<models::User>>(path);
}

models::User get_user(const client::Client& client, std::string_view login_or_id) {
  return client.get_json<models::User>("/api/users/" + platform::percent_encode(login_or_id) +
                                       std::string(k_user_fields));
}

}  // namespace vexil_client::api
