// The HTML pages of the service: an error page, the admin sign-in page, the consent page and the
// admin console.
//
// Each page is a record whose fields are its only variable parts. Every field is inserted through
// the HTML escaper (& < > " '), numbers included; nothing is inserted unescaped. Rendering is a
// pure function of the record: any thread may render any page at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexil_mcp::web::templates {

// A complete HTML answer (or, when rendering failed, the plain-text 500).
struct Response {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
};

struct ErrorTemplate {
  std::uint16_t status = 500;
  std::string message;
};

struct LoginTemplate {
  std::string start_url;
};

struct HiddenField {
  std::string name;
  std::string value;
};

struct ConsentTemplate {
  std::string client_name;
  std::string scope;
  std::vector<HiddenField> hidden;
  std::string redirect_uri{};  // where the answer goes, shown so the user can judge it; empty: not shown
};

struct AllowlistRow {
  std::string entry;     // a Hub login or e-mail
  std::string added_by;  // empty when unknown
};

struct UserRow {
  std::string identity;
  std::string email;
  std::string name;
  std::string status;  // "active" offers the disable form
  std::int64_t user_id = 0;
  std::int64_t sessions = 0;
  bool is_admin = false;
};

struct SettingRow {
  std::string key;
  std::string value;
};

struct AdminTemplate {
  std::string admin_label;
  std::vector<AllowlistRow> allowlist;
  std::vector<UserRow> users;
  std::vector<SettingRow> settings;
};

// The five characters & < > " ' replaced by their entities; everything else unchanged.
std::string escape_html(std::string_view text);

// The page with `status` and Content-Type "text/html; charset=utf-8". Should writing the page
// fail, logs "template render failed" at ERROR and answers 500 "Internal Server Error" as plain
// text instead.
Response render(std::uint16_t status, const ErrorTemplate& page);
Response render(std::uint16_t status, const LoginTemplate& page);
Response render(std::uint16_t status, const ConsentTemplate& page);
Response render(std::uint16_t status, const AdminTemplate& page);

// An ErrorTemplate with this status and message, rendered with the same status.
Response error_page(std::uint16_t status, std::string message);

}  // namespace vexil_mcp::web::templates
