/*
 * Checks the user and article calls by what they put on the wire and how they read the answers.
 * Each test queues replies in the order the calls will use them, runs the calls, then compares the
 * whole list of sent requests, so an extra, lost or reordered request fails the test. Request
 * bodies are looked up by their position in that same list. Input that is refused must leave the
 * request count unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "issue_ops_fixture.hpp"
#include "vexil_client/api/articles.hpp"
#include "vexil_client/api/users.hpp"

namespace {

using namespace issue_ops_test;
namespace api = vexil_client::api;

const std::string k_user_fields = "?fields=id,login,fullName,email,banned";
// Asked for when reading, creating or updating a single article, so each of these returns the same
// full article.
const std::string k_article_fields =
    "?fields=id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
// Listing asks for less than a single read: the content, tags, visibility and reporter are left
// out, so listed articles don't carry their text.
const std::string k_list_path =
    "/api/"
    "articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";
const std::string k_article = R"({"id":"9-4","idReadable":"ABC-A-4","summary":"Guide","content":"Text","updated":5})";

using Users = IssueOps;

TEST_F(Users, PathsAndQueries) {
  // An explicit null for the email must read as an empty string, and the next reply leaves the
  // member out altogether; neither may fail the decoding.
  reply(R"({"id":"1-1","login":"me","fullName":"Me","email":null})");
  reply(R"({"id":"1-2","login":"jo doe"})");
  reply("[]");
  reply("[]");
  reply(R"([{"login":"john"},{"login":"jane","banned":true}])");

  const vexil_client::models::User me = api::get_user_me(client);
  const vexil_client::models::User jo = api::get_user(client, "jo doe");
  api::list_users(client, std::nullopt, 50);
  // An empty search text is treated like none: no "query" parameter is sent, just the limit.
  api::list_users(client, std::string(""), 100);
  const std::vector<vexil_client::models::User> users = api::list_users(client, std::string("john smith"), 5);

  EXPECT_EQ(me.full_name, "Me");
  EXPECT_EQ(me.email, "");
  EXPECT_EQ(jo.login, "jo doe");
  ASSERT_EQ(users.size(), 2U);
  EXPECT_TRUE(users[1].banned);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/users/me" + k_user_fields,
                        "GET /api/users/jo%20doe" + k_user_fields,
                        "GET /api/users" + k_user_fields + "&$top=50",
                        "GET /api/users" + k_user_fields + "&$top=100",
                        "GET /api/users" + k_user_fields + "&$top=5&query=john%20smith",
                    }));
}

using Articles = IssueOps;

// A project becomes a search term in braces, {ABC}, placed before the caller's query. With a limit
// there is one request without $skip; without one, pages of 100 are read.
TEST_F(Articles, ListComposesTheQueryAndPagesOnlyWithoutTop) {
  struct Case {
    std::optional<std::string> project;
    std::optional<std::string> query;
    std::optional<std::uint32_t> top;
    std::string suffix;  // what follows the list path
  };
  // A blank query next to a project is dropped, so no trailing space follows the braces. Any other
  // query is sent untrimmed: " release " keeps both spaces as %20.
  const std::vector<Case> cases = {
      {"ABC", "release", std::nullopt, "&query=project%3A%20%7BABC%7D%20release&$top=100&$skip=0"},
      {"ABC", " \t", std::nullopt, "&query=project%3A%20%7BABC%7D&$top=100&$skip=0"},
      {"ABC", std::nullopt, 10, "&query=project%3A%20%7BABC%7D&$top=10"},
      {std::nullopt, " release ", std::nullopt, "&query=%20release%20&$top=100&$skip=0"},
      {std::nullopt, std::nullopt, 5, "&$top=5"},
      {std::nullopt, std::nullopt, std::nullopt, "&$top=100&$skip=0"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A single article is a short page, so even the paging cases end after one request.
    reply(R"([{"id":"9-1","summary":"One"}])");
    const std::vector<vexil_client::models::Article> articles =
        api::list_articles(client, cases[i].project, cases[i].query, cases[i].top);
    ASSERT_EQ(articles.size(), 1U);
    EXPECT_EQ(articles[0].summary, "One");
    // Indexing by the case number works because each case sends exactly one request and the list
    // keeps growing over the loop.
    EXPECT_EQ(sent()[i], "GET " + k_list_path + cases[i].suffix);
  }
}

TEST_F(Articles, ListWithoutTopReadsEveryPage) {
  // Builds a full page of 100 articles by hand, with a comma before each but the first. A full
  // page forces a second request, and the empty one ends the reading without adding anything.
  std::string full = "[";
  for (int i = 0; i < 100; ++i) {
    full += i == 0 ? R"({"id":"9-)" : R"(,{"id":"9-)";
    full += std::to_string(i);
    full += "\"}";
  }
  full += "]";
  reply(full);
  reply("[]");
  EXPECT_EQ(api::list_articles(client, std::nullopt, std::nullopt, std::nullopt).size(), 100U);
  EXPECT_EQ(sent().back(), "GET " + k_list_path + "&$top=100&$skip=100");
}

TEST_F(Articles, GetUpdateAndDelete) {
  reply(k_article);
  reply(k_article);
  reply(k_article);
  // The failed delete has an empty body, which leaves the error message ending in a colon and a
  // space.
  reply("", 404);

  EXPECT_EQ(api::get_article(client, "ABC-A-4").content, "Text");
  // An absent summary is left out of the body, so the server keeps the old one.
  EXPECT_EQ(api::update_article(client, "ABC A 4", std::nullopt, std::string("New text")).id, "9-4");
  // An empty summary, unlike an absent one, is sent as it is.
  api::update_article(client, "9-4", std::string(""), std::string("x"));
  const Failure missing = failure_of([&] { api::delete_article(client, "ABC-A-404"); });

  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/articles/ABC-A-4" + k_article_fields,
                                              "POST /api/articles/ABC%20A%204" + k_article_fields,
                                              "POST /api/articles/9-4" + k_article_fields,
                                              "DELETE /api/articles/ABC-A-404"}));
  EXPECT_EQ(body(1), R"({"content":"New text"})");
  EXPECT_EQ(body(2), R"({"summary":"","content":"x"})");
  EXPECT_EQ(missing.message, "HTTP 404 from " + url("/api/articles/ABC-A-404") + ": ");

  // With neither value given there is nothing to send, so the call is refused locally and the
  // count stays at four.
  const Failure nothing = failure_of([&] { api::update_article(client, "9-4", std::nullopt, std::nullopt); });
  EXPECT_EQ(nothing.kind, ApiError::Kind::Invalid);
  EXPECT_EQ(nothing.message, "nothing to update: pass at least one of summary, content");
  EXPECT_EQ(server.request_count(), 4U);
}

TEST_F(Articles, CreateChecksInputThenResolvesTheProject) {
  struct Refusal {
    const char* project;
    const char* summary;
    const char* message;
  };
  // The project is checked before the summary, as the first row shows with both blank. The last
  // row holds a no-break space, which counts as blank too.
  for (const Refusal& r : std::vector<Refusal>{{" ", " ", "project short name is required"},
                                               {"", "Guide", "project short name is required"},
                                               {"ABC", "\u00A0", "article summary is required"}}) {
    const Failure failure = failure_of([&] { api::create_article(client, r.project, r.summary, "", std::nullopt); });
    EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
    EXPECT_EQ(failure.message, r.message);
  }
  EXPECT_EQ(server.request_count(), 0U);

  // Creation needs the project's internal id, so each attempt reads the projects first and posts
  // second.
  reply(R"([{"id":"0-7","shortName":"ABC"}])");
  reply(k_article);
  reply(R"([{"id":"0-7","shortName":"ABC"}])");
  reply(k_article);
  reply(R"([{"id":"0-7","shortName":"ABC"}])");

  // The leading space of the summary is checked as text but sent untouched, and an empty parent id
  // means no parent.
  EXPECT_EQ(api::create_article(client, "ABC", " Guide", "", std::string("")).id_readable, "ABC-A-4");
  api::create_article(client, "ABC", "Guide", "Body", std::string("ABC-A-1"));
  // Short names are matched by exact case: "abc" doesn't find "ABC", and nothing is posted after
  // the lookup.
  const Failure unknown = failure_of([&] { api::create_article(client, "abc", "Guide", "", std::nullopt); });

  EXPECT_EQ(unknown.message, "project 'abc' not found");
  EXPECT_EQ(sent(), (std::vector<std::string>{k_projects_page, "POST /api/articles" + k_article_fields,
                                              k_projects_page, "POST /api/articles" + k_article_fields,
                                              k_projects_page}));
  // Bodies 1 and 3 are the two posts, since 0 and 2 are the project reads. Empty content is still
  // sent, whereas an empty parent leaves "parentArticle" out.
  EXPECT_EQ(body(1), R"({"project":{"id":"0-7"},"summary":" Guide","content":""})");
  EXPECT_EQ(body(3), R"({"project":{"id":"0-7"},"summary":"Guide","content":"Body","parentArticle":{"id":"ABC-A-1"}})");
}

}  // namespace
