// The admin console: sign-in through Hub (/login, /login/start), the dashboard (/admin) and its
// four forms (allowlist add/remove, user disable, settings).
//
// Every console request reads the signed-in user's row again: only an active administrator gets
// through, so disabling an account or clearing its admin flag takes effect on the next request.
// A form POST must come from the console's own origin (Origin, or Referer when Origin is absent),
// so another site cannot make an administrator's browser change anything.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_server.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/mod.hpp"

namespace vexil_mcp::web::admin {

// The administrator's row, or the answer to send instead (403 page, 500 page).
std::variant<db::User, platform::http_server::Response> require_admin(const AppState& state,
                                                                       const platform::http_server::Request& request);

// The 403 page "Forbidden: administrator access is required.".
platform::http_server::Response forbidden();

// Logs `context` at ERROR with the failure and answers the 500 page.
platform::http_server::Response internal_error(std::string_view context, const std::exception& error);

// Display name, else e-mail, else Hub user id.
std::string user_label(const db::User& user);

// True when the request's Origin (or, without one, its Referer) has the public base URL's origin.
bool same_origin(const AppState& state, const platform::http_server::Request& request);

platform::http_server::Response login();
platform::http_server::Response login_start(const AppState& state, const platform::http_server::Request& request);
platform::http_server::Response dashboard(const AppState& state, const platform::http_server::Request& request);
platform::http_server::Response allowlist_add(const AppState& state, const platform::http_server::Request& request);
platform::http_server::Response allowlist_remove(const AppState& state,
                                                 const platform::http_server::Request& request);
platform::http_server::Response user_disable(const AppState& state, const platform::http_server::Request& request);
platform::http_server::Response settings_set(const AppState& state, const platform::http_server::Request& request);

// Mounts the routes above; `state` must outlive the router.
void add_routes(platform::http_server::Router& router, const AppState* state);

}  // namespace vexil_mcp::web::admin
