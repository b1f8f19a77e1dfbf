/*
 * Serves the admin console: a login page, the redirect that starts sign-in at Hub, a dashboard,
 * and four forms that change the allowlist, users and settings. The dashboard and the forms pass
 * through require_admin, which reads the user from the database again on each request. Forms share
 * run_form, and their writes go through store_then_dashboard. Helpers return either a value or a
 * finished Response, which the caller must return at once when it holds one. Database failures are
 * logged and reach the browser as a plain 500 page.
 */
#include "vexil_mcp/web/admin.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/mcp/http.hpp"
#include "platform/text.hpp"
#include "vexil_mcp/web/hub_callback.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/session.hpp"
#include "vexil_mcp/web/templates.hpp"

namespace vexil_mcp::web::admin {
namespace {

using platform::http_server::Request;
using platform::http_server::Responder;
using platform::http_server::Response;
using platform::log::Level;
using Form = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view k_target = "vexil_mcp::web::admin";

// Turns a rendered template into an HTTP response. The two framing headers stop other sites from
// embedding the console, and no-store keeps pages with user data out of caches, so new HTML pages
// should be built through here as well.
Response from_page(const templates::Response& page) {
  Response r;
  r.status = page.status;
  r.body = page.body;
  r.headers.push_back({"Content-Type", page.content_type});
  r.headers.push_back({"X-Frame-Options", "DENY"});
  r.headers.push_back({"Content-Security-Policy", "frame-ancestors 'none'"});
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

Response error_page(std::uint16_t status, std::string message) {
  return from_page(templates::error_page(status, std::move(message)));
}

// Answers in plain text rather than through an HTML template, so the headers set by from_page are
// not added.
Response unprocessable(std::string_view reason) {
  return Response::text(422, fmt::format("Failed to deserialize form body: {}", reason));
}

// The decoded form of a POST from the console's own origin, or the refusal to send.
std::variant<Form, Response> console_form(const AppState& state, const Request& request) {
  // The origin is checked before the body is decoded, so a cross-site post gets 403 whatever its
  // form contains.
  if (!same_origin(state, request)) {
    LOG(Level::warn, k_target, "admin form refused: not posted from the console's origin");
    return error_page(403, "Forbidden: cross-site form submission refused.");
  }
  return platform::http_server::form_body(request);
}

// A required single field, or the 422 naming it.
std::variant<std::string, Response> required(const Form& form, std::string_view name) {
  std::optional<std::string> value;
  try {
    // A throw from single_field becomes a 422 carrying its message, and no value becomes a
    // missing-field 422. An empty string passes, so handlers that need real text must check for it
    // after trimming.
    value = platform::http_server::single_field(form, name);
  } catch (const std::exception& e) {
    return unprocessable(e.what());
  }
  if (!value) {
    return unprocessable(fmt::format("missing field `{}`", name));
  }
  return std::move(*value);
}

}  // namespace

Response forbidden() { return error_page(403, "Forbidden: administrator access is required."); }

// The context and error report go only to the log; the browser sees a generic message. It is also
// handed to begin_sign_in as its error handler, so its signature must fit that use.
Response internal_error(std::string_view context, const std::exception& error) {
  LOG(Level::error, k_target, context, field("error", platform::report(error)));
  return error_page(500, "Internal Server Error");
}

// Picks the display name, then the email, then the Hub user ID, which is not optional and so ends
// the chain. Presence decides, not content: a display name that is present but empty is still
// used.
std::string user_label(const db::User& user) {
  if (user.display_name) {
    return *user.display_name;
  }
  if (user.email) {
    return *user.email;
  }
  return user.hub_user_id;
}

// Compares the request's origin with that of public_base_url and refuses whenever either cannot be
// determined. If the configured URL yields no origin, every console form is therefore refused.
bool same_origin(const AppState& state, const Request& request) {
  const std::optional<std::string> own = platform::mcp::origin_of(state.config.public_base_url);
  if (!own) {
    return false;
  }
  std::optional<std::string_view> claimed = request.header("Origin");
  // Referer is consulted only when Origin is absent, so a matching Referer cannot rescue a request
  // whose Origin differs.
  if (!claimed) {
    claimed = request.header("Referer");
  }
  if (!claimed) {
    return false;
  }
  const std::optional<std::string> origin = platform::mcp::origin_of(*claimed);
  return origin && *origin == *own;
}

// Returns the signed-in administrator or the response to send instead. The session supplies only a
// user ID; the admin flag and status come from the database, so demoting or disabling someone
// takes effect on their next request even while their session lasts. Refusals share one 403 page,
// and the log tells the reasons apart.
std::variant<db::User, Response> require_admin(const AppState& state, const Request& request) {
  const std::optional<session::BrowserSession> browser = hub_callback::browser_session(state, request);
  if (!browser || !browser->user_id) {
    LOG(Level::warn, k_target, "admin access denied: no authenticated session");
    return forbidden();
  }
  const std::int64_t user_id = *browser->user_id;
  std::optional<db::User> user;
  try {
    user = db::get_user_by_id(*state.pool, user_id);
  } catch (const std::exception& e) {
    return internal_error("loading admin user", e);
  }
  if (!user) {
    LOG(Level::warn, k_target, "admin access denied: unknown user", field("user_id", user_id));
    return forbidden();
  }
  // Both conditions must hold: an admin whose status is anything but "active" is refused.
  if (!user->is_admin || user->status != "active") {
    LOG(Level::warn, k_target, "admin access denied: not an active admin", field("user_id", user_id),
        field("is_admin", user->is_admin), field("status", user->status));
    return forbidden();
  }
  return std::move(*user);
}

// Needs no session, as this is where a visitor without one begins. The link leads to login_start
// and asks to come back to /admin.
Response login() {
  templates::LoginTemplate page;
  page.start_url = "/login/start?return_to=/admin";
  return from_page(templates::render(200, page));
}

Response login_start(const AppState& state, const Request& request) {
  auto parsed = hub_callback::query_params(request, {"return_to"});
  if (Response* refusal = std::get_if<Response>(&parsed)) {
    return std::move(*refusal);
  }
  // Only one parameter name was requested, so its value is at index 0.
  const std::optional<std::string>& return_to = std::get<std::vector<std::optional<std::string>>>(parsed)[0];
  // The return path comes from the query string, so it is used only if is_safe_local_path accepts
  // it; a missing or rejected path becomes /admin, which keeps the sign-in from ending in a
  // redirect to another site.
  std::variant<hub_callback::PendingSignIn, Response> pending = hub_callback::begin_sign_in(
      state, return_to && hub_callback::is_safe_local_path(*return_to) ? *return_to : std::string("/admin"),
      internal_error);
  if (Response* refusal = std::get_if<Response>(&pending)) {
    return std::move(*refusal);
  }
  const hub_callback::PendingSignIn& sign_in = std::get<hub_callback::PendingSignIn>(pending);
  LOG(Level::info, k_target, "admin login started; redirecting to Hub");
  // The sealed session travels as a cookie on the same response that sends the browser to Hub.
  return hub_callback::redirect_with_cookie(sign_in.hub_url, sign_in.sealed_session);
}

// Builds the whole page before sending any of it, so a failure in any query gives a 500 page and
// never a partly filled dashboard.
Response dashboard(const AppState& state, const Request& request) {
  std::variant<db::User, Response> checked = require_admin(state, request);
  if (Response* refusal = std::get_if<Response>(&checked)) {
    return std::move(*refusal);
  }
  templates::AdminTemplate page;
  page.admin_label = user_label(std::get<db::User>(checked));
  try {
    for (const db::AllowlistEntry& entry : db::list_allowlist(*state.pool)) {
      page.allowlist.push_back({entry.hub_login_or_email, entry.added_by.value_or("")});
    }
  } catch (const std::exception& e) {
    return internal_error("listing allowlist", e);
  }
  // Read once, so the sessions of all users are counted against the same moment.
  const std::int64_t now = db::now_unix();
  std::vector<db::User> users;
  try {
    users = db::list_users(*state.pool);
  } catch (const std::exception& e) {
    return internal_error("listing users", e);
  }
  for (const db::User& user : users) {
    templates::UserRow row;
    row.identity = user.hub_user_id;
    row.email = user.email.value_or("");
    row.name = user.display_name.value_or("");
    row.status = user.status;
    row.user_id = user.id;
    row.is_admin = user.is_admin;
    try {
      // Runs one query per listed user, so the cost of the page grows with the number of users.
      row.sessions = db::count_active_access_tokens(*state.pool, user.id, now);
    } catch (const std::exception& e) {
      return internal_error("counting sessions", e);
    }
    page.users.push_back(std::move(row));
  }
  try {
    for (const db::Setting& setting : db::list_settings(*state.pool)) {
      page.settings.push_back({setting.key, setting.value});
    }
  } catch (const std::exception& e) {
    return internal_error("listing settings", e);
  }
  return from_page(templates::render(200, page));
}

namespace {

// The common frame of the four forms: origin check and form decoding, then `read` (the form's own
// fields: a refusal or their values), then the admin check, then `apply(values, admin)`. The
// fields are checked before the admin, so a malformed form is answered 422 to anyone.
template <class Read, class Apply>
Response run_form(const AppState& state, const Request& request, Read read, Apply apply) {
  std::variant<Form, Response> form = console_form(state, request);
  if (Response* refusal = std::get_if<Response>(&form)) {
    return std::move(*refusal);
  }
  // The variant returned by read must hold the form's values first and Response second, because
  // std::get<0> below takes the values by position. The value type cannot itself be Response,
  // since looking up the refusal by type needs it to occur once.
  auto values = read(std::get<Form>(form));
  if (Response* refusal = std::get_if<Response>(&values)) {
    return std::move(*refusal);
  }
  std::variant<db::User, Response> checked = require_admin(state, request);
  if (Response* refusal = std::get_if<Response>(&checked)) {
    return std::move(*refusal);
  }
  // Reached only when origin, fields and admin have all passed, so apply can write without
  // repeating those checks.
  return apply(std::get<0>(values), std::get<db::User>(checked));
}

Response to_dashboard() { return hub_callback::redirect_with_cookie("/admin", std::nullopt); }

// One console change: back to the dashboard when it is stored, 500 (with `step` in the log) when not.
template <typename Write>
Response store_then_dashboard(std::string_view step, Write&& write) {
  try {
    std::forward<Write>(write)();
  } catch (const std::exception& e) {
    return internal_error(step, e);
  }
  return to_dashboard();
}

std::variant<std::string, Response> entry_field(const Form& form) { return required(form, "entry"); }

// Reads a whole decimal number: "42" and "+42" both give 42. Empty text, a leading space, trailing
// characters as in "42x", and values beyond 64 bits such as 9223372036854775808 are answered 422.
std::variant<std::int64_t, Response> user_id_field(const Form& form) {
  std::variant<std::string, Response> text = required(form, "user_id");
  if (Response* refusal = std::get_if<Response>(&text)) {
    return std::move(*refusal);
  }
  const std::string& digits = std::get<std::string>(text);
  std::int64_t user_id = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  // from_chars does not accept a plus sign, so one is skipped by hand; a lone "+" then leaves
  // nothing to parse and is refused.
  if (first != last && *first == '+') {
    ++first;
  }
  const auto [end, ec] = std::from_chars(first, last, user_id);
  // from_chars stops quietly at the first character it cannot use, so end must equal last to prove
  // that the whole text was read.
  if (digits.empty() || first == last || ec != std::errc() || end != last) {
    return unprocessable("field `user_id` is not a 64-bit integer");
  }
  return user_id;
}

// The value stays optional so that a form without it is still accepted; settings_set then stores
// an empty string.
struct SettingFields {
  std::string key;
  std::optional<std::string> value;
};

std::variant<SettingFields, Response> setting_fields(const Form& form) {
  std::variant<std::string, Response> key = required(form, "key");
  if (Response* refusal = std::get_if<Response>(&key)) {
    return std::move(*refusal);
  }
  SettingFields fields{std::move(std::get<std::string>(key)), std::nullopt};
  try {
    fields.value = platform::http_server::single_field(form, "value");
  } catch (const std::exception& e) {
    return unprocessable(e.what());
  }
  return fields;
}

}  // namespace

// Trims the entry before storing it, so " ann " is saved as "ann", and answers 400 if nothing
// remains. The admin's label is passed along with the entry.
Response allowlist_add(const AppState& state, const Request& request) {
  return run_form(state, request, entry_field, [&](const std::string& entry, const db::User& admin) -> Response {
    const std::string trimmed(platform::text::trim(entry));
    if (trimmed.empty()) {
      return error_page(400, "Allowlist entry must not be empty");
    }
    return store_then_dashboard("adding allowlist entry",
                                [&] { db::add_allowlist_entry(*state.pool, trimmed, user_label(admin)); });
  });
}

// Trims in the same way as allowlist_add; otherwise " ann " would not match an entry stored as
// "ann".
Response allowlist_remove(const AppState& state, const Request& request) {
  return run_form(state, request, entry_field, [&](const std::string& entry, const db::User&) -> Response {
    const std::string trimmed(platform::text::trim(entry));
    return store_then_dashboard("removing allowlist entry",
                                [&] { db::remove_allowlist_entry(*state.pool, trimmed); });
  });
}

// Disabling and token revocation are requested through a single database call, so there is no step
// between them here that could fail on its own.
Response user_disable(const AppState& state, const Request& request) {
  return run_form(state, request, user_id_field, [&](std::int64_t user_id, const db::User&) -> Response {
    return store_then_dashboard("disabling user", [&] { db::disable_user_and_revoke_tokens(*state.pool, user_id); });
  });
}

// Only the key is trimmed and must not be blank. The value is stored as sent, including
// surrounding spaces, and an empty or missing value is saved as an empty string.
Response settings_set(const AppState& state, const Request& request) {
  return run_form(state, request, setting_fields, [&](const SettingFields& fields, const db::User&) -> Response {
    const std::string trimmed(platform::text::trim(fields.key));
    if (trimmed.empty()) {
      return error_page(400, "Setting key must not be empty");
    }
    return store_then_dashboard("saving setting",
                                [&] { db::set_setting(*state.pool, trimmed, fields.value.value_or("")); });
  });
}

// The lambdas keep the raw pointer s, so the AppState must outlive the router. Changes to stored
// console data are registered under POST, where run_form checks the origin; a new form should
// follow the same route. The paths /login/start and /admin are also written out in login,
// login_start and to_dashboard, so they must be changed together.
void add_routes(platform::http_server::Router& router, const AppState* s) {
  router.add("GET", "/login", [](Request&, Responder r) { r.send(login()); });
  router.add("GET", "/login/start", [s](Request& request, Responder r) { r.send(login_start(*s, request)); });
  router.add("GET", "/admin", [s](Request& request, Responder r) { r.send(dashboard(*s, request)); });
  router.add("POST", "/admin/allowlist/add", [s](Request& request, Responder r) { r.send(allowlist_add(*s, request)); });
  router.add("POST", "/admin/allowlist/remove",
             [s](Request& request, Responder r) { r.send(allowlist_remove(*s, request)); });
  router.add("POST", "/admin/users/disable", [s](Request& request, Responder r) { r.send(user_disable(*s, request)); });
  router.add("POST", "/admin/settings", [s](Request& request, Responder r) { r.send(settings_set(*s, request)); });
}

}  // namespace vexil_mcp::web::admin
