/*
 * Checks the two read paths of the inspect API against a scripted server. `inspect_issue` reads
 * the issue, comments, work items, sprints and links, in that order; failing to read the issue
 * throws, while a failure in a later read leaves its list empty and adds a warning.
 * `list_issue_activities` pages through activities up to a limit and lets a failed request throw.
 * Queued replies follow the order of the reads, so one request more or fewer would hand the later
 * reads the wrong answers.
 */
#include "vexil_client/api/inspect.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models_codec.hpp"

namespace {

namespace api = vexil_client::api;
using test_support::Reply;
using vexil_client::models::Json;

const std::string k_issue =
    "?fields=idReadable,summary,description,customFields(name,value(login,fullName,presentation,name,minutes))";
// Ends in `$skip=` so that a test can add the offset of the page it expects; sprints and links
// below are read without paging.
const std::string k_comments = "/comments?fields=id,created,updated,text,author(login,fullName)&$top=100&$skip=";
const std::string k_work =
    "/timeTracking/workItems?fields=date,duration(minutes,presentation),author(login,fullName),text&$top=100&$skip=";
const std::string k_sprints = "/sprints?fields=id,name,isCurrent,start,finish,archived";
const std::string k_links =
    "/links?fields=direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary,resolved)";
const std::string k_activities =
    "/activities?fields=id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";

class InspectTest : public ::testing::Test {
 protected:
  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "secret-token"};

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      out.push_back(r.target);
    }
    return out;
  }
};

TEST_F(InspectTest, GathersEverythingInOrder) {
  server.push({
      Reply::json(R"({"idReadable":"A-1","summary":"s","description":null,"customFields":[{"name":"State","value":{"name":"Open"}}]})"),
      Reply::json(R"([{"id":"c1","created":5,"text":"hi","author":{"login":"ann"}}])"),
      Reply::json(R"([{"date":9,"duration":{"minutes":30,"presentation":"30m"},"text":"w"}])"),
      Reply::json(R"([{"id":"s1","name":"Sprint 1","isCurrent":true}])"),
      Reply::json(R"([{"direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for",
                      "targetToSource":"subtask of","directed":true},"issues":[{"idReadable":"P-1","summary":"p"}]},
                     {"linkType":{"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to"},
                      "issues":[]}])"),
  });
  const vexil_client::models::IssueInspect inspect = api::inspect_issue(client, "ABC 1");

  const std::string base = "/api/issues/ABC%201";
  EXPECT_EQ(targets(), (std::vector<std::string>{base + k_issue, base + k_comments + "0", base + k_work + "0",
                                                 base + k_sprints, base + k_links}));
  const Json written = platform::json::to_value(inspect);
  // Gaps in the replies are filled in by type: a null description and missing author names become
  // empty strings, `archived` and `directed` become false, a missing direction becomes `OUTWARD`,
  // while missing times stay null. The verb depends on the direction: the `INWARD` link takes
  // `targetToSource`, so it reads `subtask of` and not `parent for`.
  EXPECT_EQ(written.dump(),
            R"({"issue":{"idReadable":"A-1","summary":"s","description":"","customFields":[{"name":"State","value":{"name":"Open"}}]},)"
            R"("comments":[{"id":"c1","created":5,"updated":null,"text":"hi","author":{"login":"ann","fullName":""}}],)"
            R"("workItems":[{"date":9,"duration":{"minutes":30,"presentation":"30m"},"author":{"login":"","fullName":""},"text":"w"}],)"
            R"("sprints":[{"id":"s1","name":"Sprint 1","isCurrent":true,"start":null,"finish":null,"archived":false}],)"
            R"("links":[{"direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of","directed":true},)"
            R"("verb":"subtask of","issues":[{"idReadable":"P-1","summary":"p","description":"","customFields":[]}]},)"
            R"({"direction":"OUTWARD","linkType":{"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to","directed":false},)"
            R"("verb":"relates to","issues":[]}],)"
            R"("warnings":[]})");
}

TEST_F(InspectTest, MissingIssueStopsBeforeAnyOtherRead) {
  server.push(Reply::json(R"({"error":"Not Found"})", 404));
  try {
    api::inspect_issue(client, "A-404");
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::Client);
    EXPECT_EQ(std::string(error.what()),
              "HTTP 404 from " + server.base_url() + "/api/issues/A-404" + k_issue + R"(: {"error":"Not Found"})");
  }
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(InspectTest, EachFailedReadBecomesOneWarning) {
  // Only the sprints fail.
  server.push({Reply::json(R"({"idReadable":"A-1"})"), Reply::json("[]"), Reply::json("[]"),
                Reply::json("forbidden", 403), Reply::json("[]")});
  // The links are still read after the sprints fail. If that reply stayed queued, the second half
  // of this test would start with it.
  vexil_client::models::IssueInspect inspect = api::inspect_issue(client, "A-1");
  ASSERT_EQ(inspect.warnings.size(), 1u);
  EXPECT_EQ(inspect.warnings[0],
            "sprints: HTTP 403 from " + server.base_url() + "/api/issues/A-1" + k_sprints + ": forbidden");
  EXPECT_EQ(inspect.issue.id_readable, "A-1");

  // Everything optional fails: warnings in read order, lists empty, the links body not an array.
  server.push({Reply::json(R"({"idReadable":"A-1"})"), Reply::json("no", 400), Reply::json("[{]"),
               Reply::json(R"({"not":"a list"})"), Reply::json(R"({"also":"not"})")});
  // Only the comments fail by status. The work items are not valid JSON, and sprints and links are
  // valid JSON but objects where an array is expected; these three are reported as decoding
  // errors.
  inspect = api::inspect_issue(client, "A-1");
  ASSERT_EQ(inspect.warnings.size(), 4u);
  EXPECT_EQ(inspect.warnings[0].rfind("comments: HTTP 400 from ", 0), 0u) << inspect.warnings[0];
  EXPECT_EQ(inspect.warnings[1].rfind("work items: decode response from ", 0), 0u) << inspect.warnings[1];
  EXPECT_EQ(inspect.warnings[2].rfind("sprints: decode response from ", 0), 0u) << inspect.warnings[2];
  EXPECT_EQ(inspect.warnings[3].rfind("links: decode response from " + server.base_url() + "/api/issues/A-1" +
                                          k_links + ": ",
                                      0),
            0u)
      << inspect.warnings[3];
  EXPECT_TRUE(inspect.comments.empty() && inspect.work_items.empty() && inspect.sprints.empty() &&
              inspect.links.empty());
}

TEST_F(InspectTest, MalformedLinkEntryIsSkipped) {
  server.push({Reply::json(R"({"idReadable":"A-1"})"), Reply::json("[]"), Reply::json("[]"), Reply::json("[]"),
               Reply::json(R"([{"direction":"OUTWARD","linkType":{"name":"A"},"issues":[]},
                              {"linkType":null,"issues":[]},
                              {"linkType":{"name":"C"},"issues":[{"idReadable":"C-1"}]}])")});
  // One bad entry costs only itself. The number in the warning is its position from 0 in the
  // server's answer, so 1 is the entry with the null `linkType`, and the entry after it moves up
  // to index 1 of the result.
  const auto inspect = api::inspect_issue(client, "A-1");
  ASSERT_EQ(inspect.links.size(), 2u);
  EXPECT_EQ(inspect.links[0].link_type.name, "A");
  EXPECT_EQ(inspect.links[1].direction, "OUTWARD");
  ASSERT_EQ(inspect.warnings.size(), 1u);
  EXPECT_EQ(inspect.warnings[0].rfind("links: skipped entry 1: ", 0), 0u) << inspect.warnings[0];
  EXPECT_GT(inspect.warnings[0].size(), std::string("links: skipped entry 1: ").size());
}

TEST_F(InspectTest, HundredCommentsTakeASecondPage) {
  // A page of exactly 100 may have more behind it, so a second one is fetched and the empty answer
  // ends the list. Target 0 is the issue and 1 the first page, which puts `$skip=100` at 2.
  Json hundred = Json::array();
  for (int i = 0; i < 100; ++i) {
    hundred.push_back({{"id", std::string("c").append(std::to_string(i))}});
  }
  server.push({Reply::json(R"({"idReadable":"A-1"})"), Reply::json(hundred.dump()), Reply::json("[]"),
               Reply::json("[]"), Reply::json("[]"), Reply::json("[]")});
  const auto inspect = api::inspect_issue(client, "A-1");
  EXPECT_EQ(inspect.comments.size(), 100u);
  EXPECT_EQ(targets()[2], "/api/issues/A-1" + k_comments + "100");
  EXPECT_TRUE(inspect.warnings.empty());
}

TEST_F(InspectTest, ActivitiesFilterAndWindow) {
  struct Case {
    std::vector<std::string> categories;
    std::optional<std::int64_t> start, end;
    std::string filters;
  };
  // Absent filters leave no parameter behind, and the end of the window can be given without a
  // start. Categories form one value with the comma encoded as `%2C`, and a negative start is
  // passed on as it is.
  const Case cases[] = {
      {{}, {}, {}, ""},
      {{"CommentsCategory", "LinksCategory"}, {}, {}, "&categories=CommentsCategory%2CLinksCategory"},
      {{"CustomFieldCategory"}, -5, 1700000000000, "&categories=CustomFieldCategory&start=-5&end=1700000000000"},
      {{}, {}, 7, "&end=7"},
  };
  for (const Case& c : cases) {
    server.push(Reply::json(R"([{"id":"1-1","timestamp":3,"category":{"id":"CommentsCategory"},"added":[{"text":"x"}]}])"));
    const auto activities = api::list_issue_activities(client, "A 1", c.categories, c.start, c.end, 10);
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].category.id, "CommentsCategory");
    // The limit of 10 does not shrink the page: `$top` stays 100, and the filters come before the
    // paging parameters.
    EXPECT_EQ(server.requests().back().target,
              "/api/issues/A%201" + k_activities + c.filters + "&$top=100&$skip=0");
  }
}

TEST_F(InspectTest, ActivitiesStopAtTheLimit) {
  struct Case {
    std::size_t limit;
    std::vector<std::string> skips;
    std::size_t returned;
  };
  // The server below holds 260 activities. A limit of 150 needs two pages, and their 200 entries
  // are cut to 150; a limit of 100 is met by the first page, so no second is asked for; 0 still
  // costs one request. With 1000 the third page brings 60, and a short page ends the list.
  const Case cases[] = {
      {150, {"0", "100"}, 150},
      {100, {"0"}, 100},
      {0, {"0"}, 0},
      {1000, {"0", "100", "200"}, 260},
  };
  for (const Case& c : cases) {
    test_support::ScriptedServer local;
    const vexil_client::client::Client local_client(local.base_url(), "t");
    local.handle([](const test_support::RecordedRequest& r) {
      // `$skip` is the last parameter, so all that follows the 6 characters of `$skip=` is the
      // offset.
      const long skip = std::stol(r.target.substr(r.target.find("$skip=") + 6));
      Json page = Json::array();
      for (long i = skip; i < 260 && i < skip + 100; ++i) {
        page.push_back({{"id", std::to_string(i)}});
      }
      return Reply::json(page.dump());
    });
    const auto activities = api::list_issue_activities(local_client, "A-1", {}, {}, {}, c.limit);
    ASSERT_EQ(activities.size(), c.returned);
    if (c.returned > 0) {
      // Ids equal positions, so the last id shows that the cut falls at the end of the list. An
      // empty result has no last element, hence the guard.
      EXPECT_EQ(activities.back().id, std::to_string(c.returned - 1));
    }
    std::vector<std::string> skips;
    for (const auto& r : local.requests()) {
      skips.push_back(r.target.substr(r.target.find("$skip=") + 6));
    }
    EXPECT_EQ(skips, c.skips) << "limit " << c.limit;
  }
}

TEST_F(InspectTest, ActivitiesFailOnAnyPage) {
  server.push({Reply::json(R"([{"id":"1"}])"), Reply::json("x", 404)});
  // A single entry ends the first call after one page, which leaves the 404 for the second call.
  // There it is thrown, not turned into a warning as in `inspect_issue`.
  EXPECT_NO_THROW(api::list_issue_activities(client, "A-1", {}, {}, {}, 5));
  EXPECT_THROW(api::list_issue_activities(client, "A-1", {}, {}, {}, 5), vexil_client::client::ClientError);
}

}  // namespace
