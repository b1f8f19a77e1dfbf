// The article tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/articles.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

namespace articles = vexil_mcp::tools::articles;
using namespace tool_test;
using vexil_mcp::tools::log_summary;

// Has no method: the cases append their query and paging to it, and "GET " is put in front when
// the requests are compared. It does not ask for `content`, unlike the fields for a single
// article.
const std::string k_list =
    "/api/articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";
// Starts at the "?" so that it fits behind both the collection path (create) and the path of one
// article (get, update).
const std::string k_full =
    "?fields=id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
// The whole request with its method. The offset is fixed at 0 because k_projects holds a single
// project: a short page, after which no further page is read.
const std::string k_projects_page =
    "GET /api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";
// Creating an article looks up the short name here. The id 0-1 is what must then appear in the
// posted body in place of "KB".
const std::string k_projects = R"([{"id":"0-1","shortName":"KB"}])";
// YouTrack's reply to writes. Its summary differs from the one a test sends in an update, which
// shows where the answer comes from.
const std::string k_article = R"({"id":"227-1","idReadable":"KB-A-1","summary":"Guide"})";

std::string articles_json(int count) {
  // Only the id is set. The other members are left to the tool's defaults, as these records serve
  // to fill a page.
  return numbered_json(count, [](const std::string& n) { return Json{{"id", "227-" + n}}; });
}

using ArticleTools = ToolFixture;

TEST_F(ArticleTools, ListArticlesComposesTheQueryAndPagesOrTakesTop) {
  // One call and the targets it must request, without their method.
  struct Case {
    std::string arguments;
    std::vector<std::string> targets;
  };
  // The project becomes `project: {KB}`, and a query follows it after a space. A blank query is
  // dropped behind a project, but sent as it is without one; an empty query alone adds no `query`
  // parameter. An empty project still filters, as `project: {}`, while a null counts as not given.
  // With `top` there is no `$skip`, and 0 is sent as a real limit.
  const std::vector<Case> cases = {
      {"", {k_list + "&$top=100&$skip=0"}},
      {R"({"project_short_name":"KB","query":"state: open"})",
       {k_list + "&query=project%3A%20%7BKB%7D%20state%3A%20open&$top=100&$skip=0"}},
      {R"({"project_short_name":"KB","query":"   "})", {k_list + "&query=project%3A%20%7BKB%7D&$top=100&$skip=0"}},
      {R"({"project_short_name":"","query":null})", {k_list + "&query=project%3A%20%7B%7D&$top=100&$skip=0"}},
      {R"({"query":"   "})", {k_list + "&query=%20%20%20&$top=100&$skip=0"}},
      {R"({"query":""})", {k_list + "&$top=100&$skip=0"}},
      {R"({"top":5})", {k_list + "&$top=5"}},
      {R"({"top":0,"query":"a"})", {k_list + "&query=a&$top=0"}},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json("[]"));
    // The server keeps the requests of the whole test, so the count before the call marks where
    // this case's own requests begin.
    const std::size_t before = yt.request_count();
    const ToolResult result = call("list_articles", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), "[]");
    std::vector<std::string> requests = sent();
    // Cuts off the requests of earlier cases. Comparing the whole remainder, not just its first
    // entry, also catches a request too many.
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected;
    for (const std::string& target : c.targets) {
      expected.push_back("GET " + target);
    }
    EXPECT_EQ(requests, expected) << c.arguments;
  }
}

TEST_F(ArticleTools, ListArticlesReadsAFullPageAgainAndWritesEveryKey) {
  // The first page is full (100), so the tool reads on at offset 100. The second holds one article
  // and ends the list, which gives 101.
  yt.push({Reply::json(articles_json(100)),
           Reply::json(R"([{"id":"227-9","idReadable":"KB-A-9","summary":"Last","updated":1700000000000,)"
                       R"("parentArticle":{"id":"227-1","idReadable":"KB-A-1","summary":"Guide"},)"
                       R"("project":{"id":"0-1","shortName":"KB","name":"Knowledge"}}])")});
  const ToolResult result = call("list_articles", "{}");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + k_list + "&$top=100&$skip=0",
                                                 "GET " + k_list + "&$top=100&$skip=100"}));
  const Json answer = Json::parse(result.text());
  ASSERT_EQ(answer.size(), 101U);
  // Index 100 is the single article of the second page. Members that YouTrack did not send are
  // still written: an empty `content`, 0 for `created`, false, an empty array or null. As dumped
  // text this also fixes the order of the members.
  EXPECT_EQ(answer[100].dump(),
            R"({"id":"227-9","idReadable":"KB-A-9","summary":"Last","content":"","updated":1700000000000,"created":0,)"
            R"("hasChildren":false,"parentArticle":{"id":"227-1","idReadable":"KB-A-1","summary":"Guide"},)"
            R"("project":{"id":"0-1","shortName":"KB","name":"Knowledge"},"tags":[],"visibility":null,"reporter":null})");
}

TEST_F(ArticleTools, GetArticleEncodesTheIdAndAsksForTheFullArticle) {
  // The first reply leaves out the summary, the times, the parent and the project to show their
  // defaults. `visibility` has to come back as the object it is, with its `$type`.
  yt.push({Reply::json(R"({"id":"227-1","idReadable":"KB-A-1","content":"# Hi","visibility":{"$type":"Unlimited"},)"
                       R"("reporter":{"login":"ann","fullName":"Ann"},"tags":[{"id":"6-1","name":"doc"}]})"),
           Reply::json(k_article)});
  ToolResult result = call("get_article", R"({"id":"KB-A-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), R"({
  "id": "227-1",
  "idReadable": "KB-A-1",
  "summary": "",
  "content": "# Hi",
  "updated": 0,
  "created": 0,
  "hasChildren": false,
  "parentArticle": null,
  "project": null,
  "tags": [
    {
      "id": "6-1",
      "name": "doc"
    }
  ],
  "visibility": {
    "$type": "Unlimited"
  },
  "reporter": {
    "login": "ann",
    "fullName": "Ann"
  }
})");
  // The slash must become %2F: left as it is, it would split the id into two path segments and
  // address another resource.
  result = call("get_article", R"({"id":"a/b c"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/articles/KB-A-1" + k_full, "GET /api/articles/a%2Fb%20c" + k_full}));
}

TEST_F(ArticleTools, CreateArticleResolvesTheProjectAndPostsTheBody) {
  // The arguments of a call and the exact body it must post.
  struct Case {
    std::string arguments;
    std::string body;
  };
  // The summary keeps its outer spaces, so the check for a blank one must not trim what is sent.
  // Missing content is posted as an empty string, whereas an empty `parent_id` counts as none and
  // leaves `parentArticle` out.
  const std::vector<Case> cases = {
      {R"({"project_short_name":"KB","summary":" Guide ","content":"# Hi","parent_id":"KB-A-1"})",
       R"({"project":{"id":"0-1"},"summary":" Guide ","content":"# Hi","parentArticle":{"id":"KB-A-1"}})"},
      {R"({"project_short_name":"KB","summary":"Guide","parent_id":""})",
       R"({"project":{"id":"0-1"},"summary":"Guide","content":""})"},
  };
  for (const Case& c : cases) {
    // Each case needs both replies in this order: the project is looked up again for each call,
    // then the article is posted.
    yt.push({Reply::json(k_projects), Reply::json(k_article)});
    const std::size_t before = yt.request_count();
    const ToolResult result = call("create_article", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(Json::parse(result.text())["idReadable"], "KB-A-1");
    const auto requests = yt.requests();
    // Exactly two more requests. Asserted, because the lines below index into the list.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method + " " + requests[before].target, k_projects_page);
    EXPECT_EQ(requests[before + 1].method + " " + requests[before + 1].target, "POST /api/articles" + k_full);
    // Compared as text, so the order of the members counts. The project is given by its id from
    // the lookup, the parent by the id from the arguments.
    EXPECT_EQ(requests[before + 1].body, c.body);
  }
}

TEST_F(ArticleTools, CreateAndUpdateChecksAreInternalErrors) {
  struct Case {
    std::string tool;
    std::string arguments;
    std::string message;
  };
  // In the first case both the project and the summary are blank, and the error names the project:
  // it is checked first. An explicit null for the summary counts as not given, which leaves the
  // update with nothing to send.
  const std::vector<Case> cases = {
      {"create_article", R"({"project_short_name":" ","summary":""})", "project short name is required"},
      {"create_article", R"({"project_short_name":"KB","summary":"  "})", "article summary is required"},
      {"update_article", R"({"id":"KB-A-1","summary":null})",
       "nothing to update: pass at least one of summary, content"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call(c.tool, c.arguments);
    ASSERT_TRUE(result.is_error()) << c.arguments;
    // -32603 is the JSON-RPC code for an internal error. Arguments that decode but fail a tool's
    // own check get it, not the -32602 of undecodable ones.
    EXPECT_EQ(result.error().code, -32603);
    EXPECT_EQ(result.error().message, c.message);
  }
  // No reply was queued for these cases: the checks come before the project lookup. This has to be
  // tested before the next call, which does send a request.
  EXPECT_EQ(yt.request_count(), 0U);

  yt.push(Reply::json(k_projects));
  // Short names are compared with their case, so "kb" does not find "KB". This can only be known
  // after the lookup.
  const ToolResult result = call("create_article", R"({"project_short_name":"kb","summary":"Guide"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  EXPECT_EQ(result.error().message, "project 'kb' not found");
  // The lookup is the only request: no article is posted for an unknown project.
  EXPECT_EQ(sent(), std::vector<std::string>{k_projects_page});
}

TEST_F(ArticleTools, UpdateArticleSendsOnlyWhatIsGiven) {
  yt.push({Reply::json(k_article), Reply::json(k_article)});
  // An empty summary is a given value, unlike null: it passes the check and is sent, which clears
  // the summary.
  ToolResult result = call("update_article", R"({"id":"KB-A-1","summary":""})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  result = call("update_article", R"({"id":"KB A","summary":"New","content":"Body"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The call sent "New", but the answer shows the "Guide" of YouTrack's reply: the tool answers
  // the article as the server returned it, not its own arguments.
  EXPECT_EQ(Json::parse(result.text())["summary"], "Guide");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/articles/KB-A-1" + k_full);
  // The content was not given, so its key is absent. An empty or null `content` here could
  // overwrite the article's text.
  EXPECT_EQ(requests[0].body, R"({"summary":""})");
  EXPECT_EQ(requests[1].target, "/api/articles/KB%20A" + k_full);
  EXPECT_EQ(requests[1].body, R"({"summary":"New","content":"Body"})");
}

TEST_F(ArticleTools, DeleteArticleAnswersTheIdAsGiven) {
  // A successful deletion has an empty body, so the tool must not need JSON in the reply.
  yt.push({Reply::json(""), Reply::json(""), Reply::json(R"({"error":"Not Found"})", 404)});
  ToolResult result = call("delete_article", R"({"id":"KB-A-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"deleted_article_id\": \"KB-A-1\"\n}");
  result = call("delete_article", R"({"id":"227-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The answer repeats the id from the arguments, here a database id. It does not look up the
  // readable one, and the list of requests below shows no extra read.
  EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"deleted_article_id\": \"227-1\"\n}");
  result = call("delete_article", R"({"id":"a/b"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // The URL in the message has the id in its encoded form, as it was requested.
  EXPECT_EQ(result.error().message, "HTTP 404 from " + yt.base_url() + "/api/articles/a%2Fb: {\"error\":\"Not Found\"}");
  EXPECT_EQ(sent(), (std::vector<std::string>{"DELETE /api/articles/KB-A-1", "DELETE /api/articles/227-1",
                                                 "DELETE /api/articles/a%2Fb"}));
}

TEST_F(ArticleTools, UndecodableArgumentsSendNothing) {
  // `top` is an unsigned 32-bit number: its largest value is 4294967295, so 4294967296 is the
  // first one refused, and it must not wrap round to 0. Arguments that are an array are refused as
  // a whole, with the name of the record that was expected.
  expect_undecodable({
      {"get_article", "", "missing field `id`"},
      {"list_articles", R"({"top":-1})", "invalid value: integer `-1`, expected u32"},
      {"list_articles", R"({"top":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"create_article", R"({"project_short_name":"KB"})", "missing field `summary`"},
      {"update_article", R"({"id":"KB-A-1","content":3})", "invalid type: integer `3`, expected a string"},
      {"list_articles", "[]", "invalid type: sequence, expected struct ListArticlesArgs"},
  });
}

TEST_F(ArticleTools, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  Json list = listed("list_articles");
  EXPECT_EQ(list["description"],
            "List knowledge base articles, optionally filtered by project short name and/or a search query.");
  // Optional arguments admit null beside their type, have null as default, and there is no
  // `required` list. The comparison ignores the order of keys.
  EXPECT_EQ(nlohmann::json::parse(list["inputSchema"].dump()), nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {
      "project_short_name": {"type": ["string", "null"],
                             "description": "Optional project short name to filter by (e.g. `PROJ`).", "default": null},
      "query": {"type": ["string", "null"], "description": "Optional YouTrack search query to filter articles.",
                "default": null},
      "top": {"type": ["integer", "null"], "format": "uint32", "minimum": 0,
              "description": "Maximum number of articles to return.", "default": null}
    }
  })"));
  // Checks the order that the comparison above cannot see, as parsing into nlohmann::json sorts
  // the keys.
  EXPECT_EQ(property_names(list), (std::vector<std::string>{"project_short_name", "query", "top"}));

  Json create = listed("create_article");
  EXPECT_EQ(create["description"],
            "Create a new knowledge base article. Requires the project short name and a summary; content and a "
            "parent article ID are optional.");
  EXPECT_EQ(create["inputSchema"]["required"], Json::array({"project_short_name", "summary"}));
  EXPECT_EQ(create["inputSchema"]["properties"]["parent_id"]["description"],
            "Optional parent article ID to nest this article under.");

  // Tools of which only the description is compared in full; single parts of two of their schemas
  // follow below.
  const struct {
    const char* tool;
    const char* description;
  } others[] = {
      {"get_article", "Get a single knowledge base article by ID, including its content."},
      {"update_article", "Update an existing article's summary and/or content."},
      {"delete_article", "Delete a knowledge base article by ID."},
  };
  for (const auto& other : others) {
    // An unlisted tool gives null here, which fails the comparison, and the tool's name is printed
    // with it.
    EXPECT_EQ(listed(other.tool)["description"], other.description) << other.tool;
  }
  EXPECT_EQ(listed("update_article")["inputSchema"]["required"], Json::array({"id"}));
  EXPECT_EQ(listed("delete_article")["inputSchema"]["properties"]["id"]["description"],
            "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID.");
}

TEST(ArticleToolsLog, SummariesNeverCarryTexts) {
  EXPECT_EQ(log_summary(articles::ArticleIdArgs{"KB-A-1"}), "article_id=KB-A-1");
  EXPECT_EQ(log_summary(articles::ListArticlesArgs{}), "");
  EXPECT_EQ(log_summary(articles::ListArticlesArgs{std::nullopt, std::nullopt, 5}), "top=5");
  // The search query is logged in full, unlike titles and bodies. A `top` of 0 is a given value
  // and is shown; only an absent one is left out.
  EXPECT_EQ(log_summary(articles::ListArticlesArgs{"KB", "state: open", 0}), "project=KB query=state: open top=0");
  // The title does not appear at all, and the content only as a flag. An absent parent leaves its
  // key out.
  EXPECT_EQ(log_summary(articles::CreateArticleArgs{"KB", "secret title", "secret body", std::nullopt}),
            "project=KB has_content=true");
  EXPECT_EQ(log_summary(articles::CreateArticleArgs{"KB", "t", std::nullopt, "KB-A-1"}),
            "project=KB parent_id=KB-A-1 has_content=false");
  // The flag tells whether a value was given, not whether it has text: an empty summary is still
  // `has_summary=true`.
  EXPECT_EQ(log_summary(articles::UpdateArticleArgs{"KB-A-1", "", std::nullopt}),
            "article_id=KB-A-1 has_summary=true has_content=false");
}

}  // namespace
