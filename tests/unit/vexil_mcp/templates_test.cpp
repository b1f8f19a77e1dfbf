// The HTML pages: their texts, their forms and the escaping of every inserted value.
#include "vexil_mcp/web/templates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vexil_mcp::web::templates;

// Contains all five characters that escape_html replaces, so one value covers both element text
// and quoted attributes.
constexpr const char* k_hostile = R"(<script>alert('x')</script> & "q")";
// Spelled out by hand instead of calling escape_html, so that a mistake in that function cannot
// cancel itself out in the page tests.
constexpr const char* k_hostile_escaped = "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; &quot;q&quot;";

// Advances by one character after a match, so overlapping matches count separately: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// Checks the frame shared by the pages, so each test needs to look only at its own content. On a
// wrong doctype only the first 40 characters are printed, to keep the failure message short.
void expect_html(const Response& response, std::uint16_t status) {
  EXPECT_EQ(response.status, status);
  EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(response.body.starts_with("<!DOCTYPE html>")) << response.body.substr(0, 40);
  EXPECT_NE(response.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(response.body.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(response.body.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)"),
            std::string::npos);
  EXPECT_NE(response.body.find(":root { color-scheme: light dark; }"), std::string::npos);
  EXPECT_NE(response.body.find("<body>\n<main>"), std::string::npos);
}

TEST(EscapeHtml, ReplacesExactlyFiveCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The second row fails if "&" is replaced after the others, since "&lt;" would then become
  // "&amp;lt;". The third shows that text that already looks escaped is escaped again, so it is
  // displayed exactly as given. Line breaks, non-ASCII letters and template braces pass through.
  const Case cases[] = {
      {"plain text, line\nbreak and é", "plain text, line\nbreak and é"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#x27;"},
      {"&amp;", "&amp;amp;"},
      {"{{title}}", "{{title}}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_html(c.in), c.out) << c.in;
  }
}

// The one status argument has to appear in three places: the response status, the title and the
// heading.
TEST(ErrorPage, ShowsTheStatusAsTitleHeadingAndResponseStatus) {
  const Response page = error_page(403, "You are not an administrator.");
  expect_html(page, 403);
  EXPECT_NE(page.body.find("<title>403 - vexil-mcp</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>403</h1>"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<div class="card"><p>You are not an administrator.</p></div>)"), std::string::npos);
}

TEST(ErrorPage, EscapesTheMessage) {
  const Response page = error_page(400, k_hostile);
  EXPECT_NE(page.body.find(k_hostile_escaped), std::string::npos);
  // Looking for the raw tag as well catches a page that inserts the message a second time without
  // escaping.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
}

TEST(LoginPage, LinksToTheStartUrl) {
  // The URL holds both an ampersand and double quotes. An unescaped quote would end the href
  // attribute early and cut the link short.
  const Response page = render(200, LoginTemplate{"/login/start?return_to=/admin&x=\"1\""});
  expect_html(page, 200);
  EXPECT_NE(page.body.find("<title>Sign in - vexil-mcp</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>vexil-mcp</h1>"), std::string::npos);
  EXPECT_NE(page.body.find("<p>Sign in with your YouTrack Hub account to continue.</p>"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<a class="primary" href="/login/start?return_to=/admin&amp;x=&quot;1&quot;">)"
                           "Sign in with YouTrack Hub &rarr;</a>"),
            std::string::npos);
  EXPECT_NE(page.body.find(R"(<p class="muted">Access is limited to allowlisted accounts.</p>)"), std::string::npos);
}

// The hostile text is used both as the visible application name and as the state value, so
// escaping is checked in element text and inside an attribute.
TEST(ConsentPage, CarriesTheHiddenFieldsInOrderAndBothButtons) {
  ConsentTemplate consent{k_hostile, "offline_access", {}};
  consent.hidden = {{"response_type", "code"},
                    {"client_id", "c-1"},
                    {"redirect_uri", "http://127.0.0.1:9/cb?a=1&b=\"2\""},
                    {"state", k_hostile}};
  const Response page = render(200, consent);
  expect_html(page, 200);
  EXPECT_NE(page.body.find("<title>Authorize - vexil-mcp</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>Authorize access</h1>"), std::string::npos);
  EXPECT_NE(page.body.find(std::string(R"(<p><span class="primary">)") + k_hostile_escaped +
                           "</span> is requesting access to act on your behalf via vexil-mcp.</p>"),
            std::string::npos);
  EXPECT_NE(page.body.find(R"(<p class="muted">Scope: <code>offline_access</code></p>)"), std::string::npos);
  // The position of each element is kept so that the order can be checked as a chain of
  // comparisons.
  const std::size_t form = page.body.find(R"(<form method="get" action="/authorize">)");
  const std::size_t response_type = page.body.find(R"(<input type="hidden" name="response_type" value="code">)");
  const std::size_t client_id = page.body.find(R"(<input type="hidden" name="client_id" value="c-1">)");
  const std::size_t redirect = page.body.find(
      R"(<input type="hidden" name="redirect_uri" value="http://127.0.0.1:9/cb?a=1&amp;b=&quot;2&quot;">)");
  const std::size_t state =
      page.body.find(std::string(R"(<input type="hidden" name="state" value=")") + k_hostile_escaped + "\">");
  const std::size_t granted =
      page.body.find(R"(<button type="submit" name="consent" value="granted" class="primary">Authorize</button>)");
  const std::size_t denied = page.body.find(R"(<button type="submit" name="consent" value="denied">Deny</button>)");
  const std::size_t form_end = page.body.find("</form>");
  // find returns npos, the largest size_t, for absent text. An absent hidden field or button fails
  // the comparison where it stands on the left. The form is asserted first, because the later
  // positions mean nothing without it.
  ASSERT_NE(form, std::string::npos);
  EXPECT_LT(form, response_type);
  EXPECT_LT(response_type, client_id);
  EXPECT_LT(client_id, redirect);
  EXPECT_LT(redirect, state);
  EXPECT_LT(state, granted);
  EXPECT_LT(granted, denied);
  EXPECT_LT(denied, form_end);
  // Needed on its own: the end tag is the last link of the chain, and an absent one would compare
  // greater than everything and pass.
  EXPECT_NE(form_end, std::string::npos);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
}

// With an empty hidden list the decision can still be submitted, as the buttons do not depend on
// the fields.
TEST(ConsentPage, WithoutHiddenFieldsStillHasBothButtonsInTheForm) {
  const Response page = render(200, ConsentTemplate{"An application", "offline_access", {}});
  const std::size_t form = page.body.find(R"(<form method="get" action="/authorize">)");
  const std::size_t granted = page.body.find(R"(value="granted")");
  const std::size_t denied = page.body.find(R"(value="denied")");
  const std::size_t form_end = page.body.find("</form>");
  EXPECT_LT(form, granted);
  EXPECT_LT(granted, denied);
  EXPECT_LT(denied, form_end);
  // Counted over the whole body, so no hidden input may appear outside the form either.
  EXPECT_EQ(count(page.body, "type=\"hidden\""), 0U);
}

TEST(AdminPage, EmptyListsShowTheirPlaceholderRows) {
  const Response page = render(200, AdminTemplate{"alice", {}, {}, {}});
  expect_html(page, 200);
  EXPECT_NE(page.body.find("<title>Admin - vexil-mcp</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>vexil-mcp admin</h1>"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<p class="muted">Signed in as <span class="primary">alice</span></p>)"),
            std::string::npos);
  // Each placeholder cell spans its whole table: 3, 7 and 2 columns, matching the header cells
  // checked at the end of this test.
  EXPECT_NE(page.body.find(R"(<td colspan="3" class="muted">No allowlist entries.</td>)"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<td colspan="7" class="muted">No users yet.</td>)"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<td colspan="2" class="muted">No settings.</td>)"), std::string::npos);
  // The three forms of the console.
  EXPECT_NE(page.body.find(R"(<form class="inline" method="post" action="/admin/allowlist/add">)"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<input type="text" name="entry" placeholder="hub login or email" required>)"),
            std::string::npos);
  EXPECT_NE(page.body.find(R"(<form class="inline" method="post" action="/admin/settings">)"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<input type="text" name="key" placeholder="key" required>)"), std::string::npos);
  // Unlike the key, the value is not marked required, so the browser lets a setting be submitted
  // with an empty value.
  EXPECT_NE(page.body.find(R"(<input type="text" name="value" placeholder="value">)"), std::string::npos);
  // The unnamed last header belongs to the column that holds the row's button.
  EXPECT_NE(page.body.find("<th>Login / email</th><th>Added by</th><th></th>"), std::string::npos);
  EXPECT_NE(page.body.find("<th>Identity</th><th>Email</th><th>Name</th><th>Admin</th><th>Status</th>"
                           "<th>Sessions</th><th></th>"),
            std::string::npos);
  EXPECT_NE(page.body.find("<th>Key</th><th>Value</th>"), std::string::npos);
}

TEST(AdminPage, RowsShowTheirValuesEscaped) {
  AdminTemplate admin;
  admin.admin_label = k_hostile;
  admin.allowlist = {{"bob@example.com", "alice"}, {k_hostile, ""}};
  // The initialiser order differs from the column order. After the status come the user id, the
  // session count and the administrator flag, so alice's 1 appears only in the hidden user_id
  // field, while her 2 fills the Sessions cell.
  admin.users = {{"alice", "a@example.com", "Alice <A>", "active", 1, 2, true},
                 {"bob", "", k_hostile, "disabled", 2, 0, false},
                 {"carol", "", "", "suspended", 3, 0, false}};
  admin.settings = {{"hub.note", k_hostile}};
  const Response page = render(200, admin);
  expect_html(page, 200);
  const std::string& body = page.body;
  // The hostile text goes into the administrator label, an allowlist entry, a user name and a
  // setting, so this one search covers all four.
  EXPECT_EQ(body.find("<script>"), std::string::npos);

  EXPECT_NE(body.find(std::string(R"(<span class="primary">)") + k_hostile_escaped + "</span>"), std::string::npos);
  EXPECT_NE(body.find(R"(<tr><td><code>bob@example.com</code></td><td class="muted">alice</td>)"
                      R"(<td class="row-actions"><form class="inline" method="post" action="/admin/allowlist/remove">)"
                      R"(<input type="hidden" name="entry" value="bob@example.com"><button type="submit">Remove</button>)"
                      "</form></td></tr>"),
            std::string::npos);
  // The entry is written twice per row, as visible text and as the value the remove form posts.
  // Escaping the second does not alter what is sent, because the browser decodes it before
  // submitting.
  EXPECT_NE(body.find(std::string(R"(<input type="hidden" name="entry" value=")") + k_hostile_escaped + "\">"),
            std::string::npos);
  EXPECT_NE(body.find(std::string("<code>") + k_hostile_escaped + "</code>"), std::string::npos);

  // An active administrator: "yes", the stored status, the disable form with the user id.
  EXPECT_NE(body.find("<tr><td><code>alice</code></td><td>a@example.com</td><td>Alice &lt;A&gt;</td><td>yes</td>"
                      "<td>active</td><td>2</td><td class=\"row-actions\"><form class=\"inline\" method=\"post\" "
                      "action=\"/admin/users/disable\"><input type=\"hidden\" name=\"user_id\" value=\"1\">"
                      "<button type=\"submit\">Disable &amp; revoke</button></form></td></tr>"),
            std::string::npos);
  // Any status other than "active" shows the muted word instead of the form, and the stored text.
  EXPECT_NE(body.find("<td>no</td><td>disabled</td><td>0</td><td class=\"row-actions\">"
                      "<span class=\"muted\">disabled</span></td>"),
            std::string::npos);
  // The status cell keeps the stored word "suspended", while the action cell says "disabled" for
  // anything that is not active.
  EXPECT_NE(body.find("<td>no</td><td>suspended</td><td>0</td><td class=\"row-actions\">"
                      "<span class=\"muted\">disabled</span></td>"),
            std::string::npos);
  // Three users are listed but only alice is active, so exactly one disable form may exist.
  EXPECT_EQ(count(body, "action=\"/admin/users/disable\""), 1U);
  EXPECT_NE(body.find(std::string("<tr><td><code>hub.note</code></td><td>") + k_hostile_escaped + "</td></tr>"),
            std::string::npos);
  // The placeholders must disappear once their lists have rows.
  EXPECT_EQ(body.find("No allowlist entries."), std::string::npos);
  EXPECT_EQ(body.find("No users yet."), std::string::npos);
  EXPECT_EQ(body.find("No settings."), std::string::npos);
}

TEST(AdminPage, ListsKeepTheGivenOrder) {
  AdminTemplate admin;
  // Given in reverse alphabetical order, so a page that sorted its entries would fail.
  admin.allowlist = {{"zed", ""}, {"amy", ""}};
  const Response page = render(200, admin);
  EXPECT_LT(page.body.find("<code>zed</code>"), page.body.find("<code>amy</code>"));
}

// An inserted value must not be scanned for tags again. If it were, {{title}} could be replaced by
// the page title and the empty {{#x}} section could vanish from the message.
TEST(Pages, ValuesThatLookLikeTemplateTagsStayText) {
  const Response page = error_page(500, "{{title}} {{#x}}{{/x}}");
  EXPECT_NE(page.body.find("<p>{{title}} {{#x}}{{/x}}</p>"), std::string::npos);
}

}  // namespace
