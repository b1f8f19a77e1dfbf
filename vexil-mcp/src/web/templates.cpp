/*
 * Renders the HTML pages for errors, sign-in, consent and administration. Each render overload
 * copies its page struct into Mustache values and passes them, with that page's content template,
 * to write_page, which puts the shared head and tail around the content and renders the whole as
 * one template. The names set in a render overload must match the tags in its template. If
 * rendering fails, the reason is logged and the caller gets a plain-text 500 response instead of a
 * page.
 */
#include "vexil_mcp/web/templates.hpp"

#include <exception>
#include <string>
#include <utility>

#include <kainjow/mustache.hpp>

#include "platform/log.hpp"

namespace vexil_mcp::web::templates {
namespace {

using kainjow::mustache::data;
using kainjow::mustache::mustache;
using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web::templates";

// Every page shares this frame; `title` and the page's content are filled in. Only {{ }} tags
// are used (never {{{ }}} or {{& }}), so every value passes through escape_html.
constexpr std::string_view k_head =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>{{title}} - vexil-mcp</title>\n"
    "<style>\n"
    ":root { color-scheme: light dark; }\n"
    "body { font-family: system-ui, -apple-system, Segoe UI, Roboto, sans-serif; line-height: 1.5; margin: 0; "
    "padding: 2rem; max-width: 60rem; margin-inline: auto; }\n"
    "h1 { font-size: 1.5rem; }\n"
    "h2 { font-size: 1.15rem; margin-top: 2rem; border-bottom: 1px solid #8884; padding-bottom: 0.25rem; }\n"
    "table { border-collapse: collapse; width: 100%; margin: 0.5rem 0; }\n"
    "th, td { text-align: left; padding: 0.4rem 0.6rem; border-bottom: 1px solid #8883; }\n"
    "th { font-weight: 600; }\n"
    "form.inline { display: inline; margin: 0; }\n"
    "input[type=text] { padding: 0.3rem 0.4rem; min-width: 12rem; }\n"
    "button { padding: 0.35rem 0.75rem; cursor: pointer; }\n"
    ".muted { color: #8889; }\n"
    ".row-actions form { margin: 0; }\n"
    ".card { border: 1px solid #8884; border-radius: 0.5rem; padding: 1.5rem; margin-top: 1rem; }\n"
    ".primary { font-weight: 600; }\n"
    "code { background: #8882; padding: 0.05rem 0.3rem; border-radius: 0.25rem; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n";

// Closes the main, body and html elements that k_head leaves open, so the two must change
// together.
constexpr std::string_view k_tail =
    "</main>\n"
    "</body>\n"
    "</html>\n";

constexpr std::string_view k_error_content =
    "<h1>{{status}}</h1>\n"
    "<div class=\"card\"><p>{{message}}</p></div>\n";

constexpr std::string_view k_login_content =
    "<h1>vexil-mcp</h1>\n"
    "<div class=\"card\">\n"
    "<p>Sign in with your YouTrack Hub account to continue.</p>\n"
    "<p><a class=\"primary\" href=\"{{start_url}}\">Sign in with YouTrack Hub &rarr;</a></p>\n"
    "<p class=\"muted\">Access is limited to allowlisted accounts.</p>\n"
    "</div>\n";

// A form sent with GET replaces the query string of its action, so whatever /authorize needs again
// has to travel in the hidden inputs. Both buttons are named consent and the browser sends only
// the one pressed, so the answer arrives as consent=granted or consent=denied.
constexpr std::string_view k_consent_content =
    "<h1>Authorize access</h1>\n"
    "<div class=\"card\">\n"
    "<p><span class=\"primary\">{{client_name}}</span> is requesting access to act on your behalf via vexil-mcp.</p>\n"
    "<p class=\"muted\">Scope: <code>{{scope}}</code></p>\n"
    "{{#has_redirect}}<p class=\"muted\">You will be sent back to: <code>{{redirect_uri}}</code></p>\n{{/has_redirect}}"
    "<form method=\"get\" action=\"/authorize\">\n"
    "{{#hidden}}<input type=\"hidden\" name=\"{{name}}\" value=\"{{value}}\">\n{{/hidden}}"
    "<button type=\"submit\" name=\"consent\" value=\"granted\" class=\"primary\">Authorize</button>\n"
    "<button type=\"submit\" name=\"consent\" value=\"denied\">Deny</button>\n"
    "</form>\n"
    "</div>\n";

// A {{#list}} section repeats for each row, and the {{^list}} section after it shows only when
// there are no rows. The colspan values 3, 7 and 2 equal the column counts of their tables and
// must follow when a column is added. Inside a row, Mustache looks up a name in the row first and
// then in the page, so a row value left unset could pick up a page value of the same name.
constexpr std::string_view k_admin_content =
    "<h1>vexil-mcp admin</h1>\n"
    "<p class=\"muted\">Signed in as <span class=\"primary\">{{admin_label}}</span></p>\n"
    "<h2>Allowlist</h2>\n"
    "<form class=\"inline\" method=\"post\" action=\"/admin/allowlist/add\">\n"
    "<input type=\"text\" name=\"entry\" placeholder=\"hub login or email\" required>\n"
    "<button type=\"submit\">Add</button>\n"
    "</form>\n"
    "<table>\n"
    "<thead><tr><th>Login / email</th><th>Added by</th><th></th></tr></thead>\n"
    "<tbody>\n"
    "{{#allowlist}}<tr><td><code>{{entry}}</code></td><td class=\"muted\">{{added_by}}</td>"
    "<td class=\"row-actions\"><form class=\"inline\" method=\"post\" action=\"/admin/allowlist/remove\">"
    "<input type=\"hidden\" name=\"entry\" value=\"{{entry}}\"><button type=\"submit\">Remove</button></form></td>"
    "</tr>\n{{/allowlist}}"
    "{{^allowlist}}<tr><td colspan=\"3\" class=\"muted\">No allowlist entries.</td></tr>\n{{/allowlist}}"
    "</tbody>\n"
    "</table>\n"
    "<h2>Users</h2>\n"
    "<table>\n"
    "<thead><tr><th>Identity</th><th>Email</th><th>Name</th><th>Admin</th><th>Status</th><th>Sessions</th><th></th>"
    "</tr></thead>\n"
    "<tbody>\n"
    "{{#users}}<tr><td><code>{{identity}}</code></td><td>{{email}}</td><td>{{name}}</td><td>{{admin}}</td>"
    "<td>{{status}}</td><td>{{sessions}}</td><td class=\"row-actions\">"
    "{{#active}}<form class=\"inline\" method=\"post\" action=\"/admin/users/disable\">"
    "<input type=\"hidden\" name=\"user_id\" value=\"{{user_id}}\"><button type=\"submit\">Disable &amp; revoke"
    "</button></form>{{/active}}"
    "{{^active}}<span class=\"muted\">disabled</span>{{/active}}"
    "</td></tr>\n{{/users}}"
    "{{^users}}<tr><td colspan=\"7\" class=\"muted\">No users yet.</td></tr>\n{{/users}}"
    "</tbody>\n"
    "</table>\n"
    "<h2>Settings</h2>\n"
    "<form class=\"inline\" method=\"post\" action=\"/admin/settings\">\n"
    "<input type=\"text\" name=\"key\" placeholder=\"key\" required>\n"
    "<input type=\"text\" name=\"value\" placeholder=\"value\">\n"
    "<button type=\"submit\">Set</button>\n"
    "</form>\n"
    "<table>\n"
    "<thead><tr><th>Key</th><th>Value</th></tr></thead>\n"
    "<tbody>\n"
    "{{#settings}}<tr><td><code>{{key}}</code></td><td>{{value}}</td></tr>\n{{/settings}}"
    "{{^settings}}<tr><td colspan=\"2\" class=\"muted\">No settings.</td></tr>\n{{/settings}}"
    "</tbody>\n"
    "</table>\n";

// Uses no template, so it still works when the template engine is what failed.
Response plain_internal_error() {
  return Response{500, "text/plain; charset=utf-8", "Internal Server Error"};
}

// Writes one page: the frame around `content`, values from `values`.
Response write_page(std::uint16_t status, std::string_view content, const data& values) {
  try {
    std::string text;
    text.reserve(k_head.size() + content.size() + k_tail.size());
    text.append(k_head).append(content).append(k_tail);
    mustache page{text};
    // Replaces the library's own escaping, and must be set before render is called.
    page.set_custom_escape(escape_html);
    std::string body;
    // A template that does not parse makes the object invalid instead of throwing, so this is
    // tested before rendering.
    if (page.is_valid()) {
      body = page.render(values);
    }
    // Tested again because rendering can record an error of its own; the partly built body is then
    // dropped.
    if (!page.is_valid()) {
      LOG(Level::error, k_target, "template render failed", field("error", page.error_message()));
      return plain_internal_error();
    }
    return Response{status, "text/html; charset=utf-8", std::move(body)};
  } catch (const std::exception& e) {
    LOG(Level::error, k_target, "template render failed", field("error", std::string_view(e.what())));
    return plain_internal_error();
  }
}

// A list for a section of the page: one item a row, its values set by `fill(item, row)`.
template <typename Row, typename Fill>
data rows_of(const std::vector<Row>& rows, Fill fill) {
  // Created as a list even when there are no rows: an empty list is what brings up fallback lines
  // such as "No users yet."
  data list{data::type::list};
  for (const Row& row : rows) {
    data item;
    fill(item, row);
    list.push_back(item);
  }
  return list;
}

data text(std::string_view value) {
  return data(std::string(value));
}

}  // namespace

// Works in one pass over the input, so the & of an entity just written is not escaped again: <b>
// becomes &lt;b&gt;. Escaping the result a second time would show the entities to the reader.
// Bytes of multi-byte UTF-8 characters pass through unchanged, since the five special characters
// are all ASCII.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Quotes matter because the templates also put values inside double-quoted attributes, where
      // a bare quote would end the attribute.
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The `status` argument becomes the HTTP status, while the title and heading show page.status. The
// two can differ here; error_page passes one number for both.
Response render(std::uint16_t status, const ErrorTemplate& page) {
  data values;
  values.set("title", text(std::to_string(page.status)));
  values.set("status", text(std::to_string(page.status)));
  values.set("message", text(page.message));
  return write_page(status, k_error_content, values);
}

Response render(std::uint16_t status, const LoginTemplate& page) {
  data values;
  values.set("title", text("Sign in"));
  values.set("start_url", text(page.start_url));
  return write_page(status, k_login_content, values);
}

Response render(std::uint16_t status, const ConsentTemplate& page) {
  data values;
  values.set("title", text("Authorize"));
  values.set("client_name", text(page.client_name));
  values.set("scope", text(page.scope));
  // A separate flag lets the template leave out the whole "You will be sent back to" line when
  // there is no redirect URI, instead of printing it with an empty address.
  values.set("has_redirect", page.redirect_uri.empty() ? data::type::bool_false : data::type::bool_true);
  values.set("redirect_uri", text(page.redirect_uri));
  // Fields become list items in the order given, so a name that occurs twice produces two inputs.
  values.set("hidden", rows_of(page.hidden, [](data& item, const HiddenField& hidden_field) {
    item.set("name", text(hidden_field.name));
    item.set("value", text(hidden_field.value));
  }));
  return write_page(status, k_consent_content, values);
}

Response render(std::uint16_t status, const AdminTemplate& page) {
  data values;
  values.set("title", text("Admin"));
  values.set("admin_label", text(page.admin_label));

  values.set("allowlist", rows_of(page.allowlist, [](data& item, const AllowlistRow& row) {
    item.set("entry", text(row.entry));
    item.set("added_by", text(row.added_by));
  }));
  values.set("users", rows_of(page.users, [](data& item, const UserRow& row) {
    item.set("identity", text(row.identity));
    item.set("email", text(row.email));
    item.set("name", text(row.name));
    item.set("admin", text(row.is_admin ? "yes" : "no"));
    item.set("status", text(row.status));
    item.set("sessions", text(std::to_string(row.sessions)));
    // The Mustache data type has no number kind, so ids and counts are turned into text first.
    item.set("user_id", text(std::to_string(row.user_id)));
    // Only the exact text "active" brings up the disable button. With any other status the last
    // column reads "disabled", while the Status column still shows the stored text.
    item.set("active", data(row.status == "active"));
  }));
  values.set("settings", rows_of(page.settings, [](data& item, const SettingRow& row) {
    item.set("key", text(row.key));
    item.set("value", text(row.value));
  }));
  return write_page(status, k_admin_content, values);
}

// The message may hold any text, since it is escaped when the page is rendered.
Response error_page(std::uint16_t status, std::string message) {
  return render(status, ErrorTemplate{status, std::move(message)});
}

}  // namespace vexil_mcp::web::templates
