// The admin console: who gets in, the dashboard's rows and escaping, the forms and their refusals
// (cross-site posts, undecodable forms, blank input), and the sign-in start.
#include "vexil_mcp/web/admin.hpp"

#include "web_flow_fixture.hpp"

namespace {

using namespace web_flow;
namespace admin = vexil_mcp::web::admin;

// Works on the WebFlow database: the administrator stored here is the row that the handlers look
// up when they read the cookie made by root_cookie().
class Admin : public WebFlow {
 protected:
  // Database id of the seeded administrator, known only once SetUp has stored the row.
  std::int64_t root = 0;
  void SetUp() override {
    // Has to run before any request, because it creates the signer that root_cookie() seals with
    // and the state handed to the handlers.
    WebFlow::SetUp();
    // The display name carries angle brackets on purpose: the dashboard must show them escaped,
    // while the database must keep them as they are.
    root = db::upsert_user(pool, "hub-root", "root", std::nullopt, std::string("Root <Admin>"), true).id;
  }
  std::string root_cookie() const { return signed_in(root); }
};

TEST_F(Admin, OnlyASignedInActiveAdministratorGetsIn) {
  const std::int64_t plain = db::upsert_user(pool, "hub-plain", "plain", std::nullopt, std::nullopt, false).id;
  const std::int64_t fallen = db::upsert_user(pool, "hub-fallen", "fallen", std::nullopt, std::nullopt, true).id;
  // The row was stored with the administrator flag, so this case shows that the flag does not help
  // once the account is disabled.
  db::disable_user_and_revoke_tokens(pool, fallen);
  // Each entry is refused for a different reason, yet all must get the same 403 and the same text,
  // so the answer does not reveal which check failed. The unknown user has a properly sealed
  // cookie whose id matches no row.
  const std::vector<std::pair<const char*, std::optional<std::string>>> refused = {
      {"no cookie", std::nullopt},
      {"altered cookie", root_cookie() + "A"},
      {"pending sign-in", pending("s", "/admin")},
      {"unknown user", signed_in(987654)},
      {"not an administrator", signed_in(plain)},
      {"disabled administrator", signed_in(fallen)},
  };
  for (const auto& [name, cookie] : refused) {
    SCOPED_TRACE(name);
    const Response response = admin::dashboard(*state, get("/admin", cookie));
    EXPECT_EQ(response.status, 403);
    EXPECT_NE(response.body.find("Forbidden: administrator access is required."), std::string::npos);
    // A refusal stays a plain 403 and never turns into a redirect to the sign-in.
    EXPECT_FALSE(response.header("Location"));
  }
  const Response page = admin::dashboard(*state, get("/admin", root_cookie()));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("X-Frame-Options").value_or(""), "DENY");
}

TEST_F(Admin, DashboardEscapesWhatUsersCallThemselves) {
  db::upsert_user(pool, "hub-x", "x", std::string("x@<i>.test"), std::string("<script>alert(1)</script>"), false);
  db::add_allowlist_entry(pool, "<b>entry</b>", std::nullopt);
  db::set_setting(pool, "k", "\"quoted\"");
  const Response page = admin::dashboard(*state, get("/admin", root_cookie()));
  ASSERT_EQ(page.status, 200);
  // Absence of the raw markup would also hold if the rows were not listed at all, so the escaped
  // script, name and quotes are looked for as well.
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>entry"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("Root &lt;Admin&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("&quot;quoted&quot;"), std::string::npos);
}

TEST_F(Admin, FormsRefuseCrossSitePostsBeforeAnything) {
  struct Case {
    const char* name;
    std::vector<platform::http_server::Header> headers;
    std::uint16_t status;
  };
  const std::vector<Case> cases = {
      {"another site's origin", {{"Origin", "https://evil.test"}}, 403},
      {"same host, other scheme", {{"Origin", "http://mcp.test"}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"no origin nor referer", {}, 403},
      {"referer of another site", {{"Referer", "https://evil.test/admin"}}, 403},
      {"origin wins over a same-site referer", {{"Origin", "https://evil.test"}, {"Referer", "https://mcp.test/admin"}}, 403},
      {"same-site referer without origin", {{"Referer", "https://mcp.test/admin"}}, 302},
      {"own origin", {{"Origin", "https://mcp.test"}}, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two cases both succeed. Without this removal the entry left by the first of them
    // would satisfy the check for the second, even if the second post added nothing.
    db::remove_allowlist_entry(pool, "eve");
    // Passing c.headers replaces the default Origin that post() would send, which is what makes
    // the case without any header possible.
    const Response response = admin::allowlist_add(*state, post("/admin/allowlist/add", "entry=eve", root_cookie(), c.headers));
    EXPECT_EQ(response.status, c.status);
    // Status and database have to agree: only a 302 may leave the entry behind.
    EXPECT_EQ(db::is_allowlisted(pool, "eve"), c.status == 302);
  }
}

TEST_F(Admin, FormsChangeTheDatabaseAndReturnToTheDashboard) {
  const std::string cookie = root_cookie();
  Response r = admin::allowlist_add(*state, post("/admin/allowlist/add", "entry=++Alice%40Example.test++", cookie));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(location(r), "/admin");
  EXPECT_TRUE(db::is_allowlisted(pool, "Alice@Example.test"));
  // The entry records the display name of the administrator who posted it, unescaped, since
  // escaping belongs to the page and not to the data.
  EXPECT_EQ(db::list_allowlist(pool).front().added_by, "Root <Admin>");

  r = admin::allowlist_remove(*state, post("/admin/allowlist/remove", "entry=Alice%40Example.test", cookie));
  EXPECT_EQ(location(r), "/admin");
  EXPECT_FALSE(db::is_allowlisted(pool, "Alice@Example.test"));

  const std::int64_t victim = db::upsert_user(pool, "hub-v", "v", std::nullopt, std::nullopt, false).id;
  db::insert_oauth_client(pool, "c", std::nullopt, "[]", std::nullopt, std::nullopt);
  // The token has a minute left, so when the lookup below finds nothing the cause is the disabling
  // and not its expiry.
  db::insert_access_token(pool, "h1", "c", victim, std::nullopt, db::now_unix() + 60);
  r = admin::user_disable(*state, post("/admin/users/disable", "user_id=" + std::to_string(victim), cookie));
  EXPECT_EQ(location(r), "/admin");
  EXPECT_EQ(db::get_user_by_id(pool, victim)->status, "disabled");
  EXPECT_FALSE(db::get_valid_access_token(pool, "h1", db::now_unix()));

  // Key and value are treated differently: " k " is stored trimmed as "k", while " v " keeps its
  // blanks because they may be part of the value.
  r = admin::settings_set(*state, post("/admin/settings", "key=+k+&value=+v+", cookie));
  EXPECT_EQ(location(r), "/admin");
  const std::vector<db::Setting> settings = db::list_settings(pool);
  ASSERT_EQ(settings.size(), 1U);
  EXPECT_EQ(settings[0].key, "k");
  EXPECT_EQ(settings[0].value, " v ");

  // Disabling oneself locks oneself out at the next request.
  admin::user_disable(*state, post("/admin/users/disable", "user_id=" + std::to_string(root), cookie));
  // The cookie is still validly sealed and unexpired; access ends because the user's status is
  // read again on each dashboard request.
  EXPECT_EQ(admin::dashboard(*state, get("/admin", cookie)).status, 403);
}

TEST_F(Admin, BadFormsAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    // All form handlers share this signature, so one table can drive them through a plain function
    // pointer.
    Response (*handler)(const vexil_mcp::web::AppState&, const Request&);
    std::string body;
    bool signed_in;
    std::uint16_t status;
  };
  // A form that cannot be decoded gives 422 even without a session, so decoding comes before the
  // administrator check; a well-formed one without a session gives 403. The id 9223372036854775808
  // is one above the largest signed 64-bit value. "+%09+" decodes to space, tab, space, which
  // trims to nothing: that form is readable but blank, hence 400 and not 422.
  const std::vector<Case> cases = {
      {"user id not a number, no session", admin::user_disable, "user_id=12x", false, 422},
      {"user id out of range", admin::user_disable, "user_id=9223372036854775808", true, 422},
      {"no user id", admin::user_disable, "other=1", true, 422},
      {"entry twice", admin::allowlist_add, "entry=a&entry=b", true, 422},
      {"blank entry", admin::allowlist_add, "entry=+%09+", true, 400},
      {"blank key", admin::settings_set, "key=+&value=v", true, 400},
      {"well-formed but signed out", admin::allowlist_add, "entry=x", false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler is called directly, so the path plays no part. The default same-site Origin is
    // sent, which keeps the cross-site check from hiding the refusal under test.
    const Response response = c.handler(*state, post("/admin/x", c.body, c.signed_in ? std::optional(root_cookie()) : std::nullopt));
    EXPECT_EQ(response.status, c.status) << response.body;
  }
  EXPECT_TRUE(db::list_allowlist(pool).empty());
  EXPECT_TRUE(db::list_settings(pool).empty());
  Request json = post("/admin/settings", "{}", root_cookie());
  // Relies on post() adding Content-Type as its first header.
  json.headers[0].value = "application/json";
  EXPECT_EQ(admin::settings_set(*state, json).status, 415);
}

TEST_F(Admin, SignInStartKeepsOnlySafeReturnPaths) {
  // A missing, empty, absolute or scheme-relative path falls back to /admin. The last one decodes
  // to /admin?x=1 and is kept with its query.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/login/start", "/admin"},
      {"/login/start?return_to=", "/admin"},
      {"/login/start?return_to=https%3A%2F%2Fevil.test", "/admin"},
      {"/login/start?return_to=%2F%2Fevil.test", "/admin"},
      {"/login/start?return_to=%2Fadmin%3Fx%3D1", "/admin?x=1"},
  };
  for (const auto& [target, return_to] : cases) {
    SCOPED_TRACE(target);
    const Response response = admin::login_start(*state, get(target));
    ASSERT_EQ(response.status, 302);
    EXPECT_TRUE(location(response).starts_with(hub_server.base_url()));
    // The return path travels in the sealed cookie, so it is read from there and not from the
    // address the browser is sent to.
    EXPECT_EQ(opened(response).return_to, return_to);
  }
  // A repeated parameter is refused outright; neither of the two values is picked.
  EXPECT_EQ(admin::login_start(*state, get("/login/start?return_to=/a&return_to=/b")).status, 400);
  EXPECT_NE(admin::login().body.find("/login/start?return_to=/admin"), std::string::npos);
}

}  // namespace
