/*
 * Checks issue search: reading one page, reading all pages, and adding each issue's sprints with
 * one further request per issue. fetch_issues collects every page before it asks for sprints,
 * while fetch_issues_all finishes the sprints of a page before it requests the next and logs its
 * progress. A failed search ends the call, but a failed sprint read just leaves that issue without
 * sprints and logs a warning. Short tests queue fixed replies; the paging tests install a handler
 * that computes each answer from the request.
 */
#include "vexil_client/api/search.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/log.hpp"
#include "scripted_server.hpp"
#include "vexil_client/error.hpp"

namespace {

namespace api = vexil_client::api;
using test_support::LogCapture;
using test_support::Reply;
using vexil_client::models::Json;

// Ends right where the escaped query starts, so tests append to it. It also serves as the prefix
// that tells searches from sprint requests.
const std::string k_search = "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,"
                             "name)),assignee(fullName,login)&query=";

// The number given after `key` in a request target ("$skip=" -> 200), or -1.
long number_after(const std::string& target, const std::string& key) {
  const auto at = target.find(key);
  // stol stops at the first character that is no digit, so "$top=25&$skip=0" gives 25 for "$top=".
  return at == std::string::npos ? -1 : std::stol(target.substr(at + key.size()));
}

// Answers searches over `total` issues A-0, A-1, ... by $top/$skip, and every sprint request with [].
Reply paged_issues(const test_support::RecordedRequest& request, long total) {
  // Must come first, since sprint requests carry no $top or $skip to read.
  if (request.target.find("/sprints?") != std::string::npos) {
    return Reply::json("[]");
  }
  const long top = number_after(request.target, "$top=");
  const long skip = number_after(request.target, "$skip=");
  Json page = Json::array();
  // The page is cut at `total`: with 230 issues, skip 200 and top 100 it holds 30. A skip equal to
  // the total gives an empty page.
  for (long i = skip; i < total && i < skip + top; ++i) {
    page.push_back({{"idReadable", "A-" + std::to_string(i)}});
  }
  return Reply::json(page.dump());
}

class SearchTest : public ::testing::Test {
 protected:
  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "secret-token"};
};

TEST_F(SearchTest, PageFillsSprintsAndSurvivesAFailedSprintRead) {
  // Has to exist before the call, or the warning would not be captured.
  const LogCapture log("vexil_client::api=info", platform::log::Format::json);
  // One search reply, then one sprint reply per issue in the order of the page. The 404 therefore
  // falls on A/2.
  server.push({
      Reply::json(R"([{"$type":"Issue","idReadable":"A-1","summary":"one","customFields":[]},
                      {"idReadable":"A/2","summary":"two"}])"),
      Reply::json(R"([{"id":"1-1","name":"Sprint 1","isCurrent":true}])"),
      Reply::json(R"({"error":"Not Found"})", 404),
  });
  const std::vector<vexil_client::models::Issue> issues = api::fetch_issues_page(client, "#Unresolved for:me", {}, {});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, k_search + "%23Unresolved%20for%3Ame");
  EXPECT_EQ(requests[1].target, "/api/issues/A-1/sprints?fields=id,name");
  EXPECT_EQ(requests[2].target, "/api/issues/A%2F2/sprints?fields=id,name");

  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].id_readable, "A-1");
  ASSERT_EQ(issues[0].sprints.size(), 1u);
  EXPECT_EQ(issues[0].sprints[0].name, "Sprint 1");
  EXPECT_TRUE(issues[0].sprints[0].is_current);
  // The issue whose sprint read failed is still returned, with an empty list.
  EXPECT_TRUE(issues[1].sprints.empty());

  const std::vector<Json> events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "WARN");
  EXPECT_EQ(events[0]["fields"]["message"], "could not fetch sprints for issue; continuing");
  EXPECT_EQ(events[0]["fields"]["issue"], "A/2");
  // rfind with position 0 tests for a prefix; the path and body that follow are not compared.
  EXPECT_EQ(events[0]["fields"]["error"].get<std::string>().rfind("HTTP 404 from " + server.base_url(), 0), 0u);
}

TEST_F(SearchTest, PageSendsOnlyTheBoundsGiven) {
  struct Case {
    std::optional<std::uint32_t> top, skip;
    std::string suffix;
  };
  // An absent bound and a zero bound differ: a skip of 0 is sent because it was given, while an
  // empty optional adds nothing to the request.
  const Case cases[] = {
      {{}, {}, ""},
      {{}, 40, "&$skip=40"},
      {25, {}, "&$top=25"},
      {25, 0, "&$top=25&$skip=0"},
  };
  for (const Case& c : cases) {
    server.push(Reply::json("[]"));
    api::fetch_issues_page(client, "x y", c.top, c.skip);
    EXPECT_EQ(server.requests().back().target, k_search + "x%20y" + c.suffix);
  }
}

TEST_F(SearchTest, FailedSearchFailsWithTheClientError) {
  server.push(Reply::json("denied", 401));
  try {
    api::fetch_issues_page(client, "q", {}, {});
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::Client);
    EXPECT_EQ(std::string(error.what()), "HTTP 401 from " + server.base_url() + k_search + "q: denied");
  }
  // The error stops the call at the search itself, so no sprint request follows.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(SearchTest, FetchIssuesReadsAllPagesThenTheSprints) {
  // Exactly 100 issues fill one page, so a second search is needed to learn that there are no
  // more.
  server.handle([](const test_support::RecordedRequest& r) { return paged_issues(r, 100); });
  const auto issues = api::fetch_issues(client, "project: A");
  EXPECT_EQ(issues.size(), 100u);

  const auto requests = server.requests();
  // Two searches and 100 sprint reads. Having the second search at index 1 shows that paging
  // finishes before any sprint is read.
  ASSERT_EQ(requests.size(), 102u);
  EXPECT_EQ(requests[0].target, k_search + "project%3A%20A&$top=100&$skip=0");
  EXPECT_EQ(requests[1].target, k_search + "project%3A%20A&$top=100&$skip=100");
  EXPECT_EQ(requests[2].target, "/api/issues/A-0/sprints?fields=id,name");
  EXPECT_EQ(requests[101].target, "/api/issues/A-99/sprints?fields=id,name");
}

TEST_F(SearchTest, FetchAllPagesAndLogsEachPage) {
  struct Case {
    long total;
    std::vector<long> skips;
    std::vector<long> lengths;
  };
  // The middle case ends on a page boundary and needs a final empty page; the last one stops after
  // a single empty page.
  const Case cases[] = {
      {230, {0, 100, 200}, {100, 100, 30}},
      {100, {0, 100}, {100, 0}},
      {0, {0}, {0}},
  };
  for (const Case& c : cases) {
    // A fresh server per case keeps the recorded requests and positions starting from zero.
    test_support::ScriptedServer local;
    const vexil_client::client::Client local_client(local.base_url(), "t");
    local.handle([&](const test_support::RecordedRequest& r) { return paged_issues(r, c.total); });
    const LogCapture log("vexil_client::api=info", platform::log::Format::json);

    const auto issues = api::fetch_issues_all(local_client, "q", 100);
    ASSERT_EQ(issues.size(), static_cast<std::size_t>(c.total));
    if (c.total > 0) {
      EXPECT_EQ(issues.back().id_readable, "A-" + std::to_string(c.total - 1));
    }

    // Each page's sprints are read before the next page is asked for.
    std::vector<long> search_skips;
    std::size_t position = 0;
    for (const auto& request : local.requests()) {
      if (request.target.rfind(k_search, 0) == 0) {
        EXPECT_EQ(number_after(request.target, "$top="), 100);
        search_skips.push_back(number_after(request.target, "$skip="));
        if (search_skips.size() > 1) {
          // Before a later search there must be one sprint read for each issue already fetched,
          // plus the earlier searches. With 230 issues the third search has skip 200 and so sits
          // at position 200 + 3 - 1 = 202.
          EXPECT_EQ(position, static_cast<std::size_t>(search_skips.back()) + search_skips.size() - 1);
        }
      }
      ++position;
    }
    EXPECT_EQ(search_skips, c.skips);

    const std::vector<Json> events = log.events();
    // One event per page, an empty page included, and one closing event with the total.
    ASSERT_EQ(events.size(), c.skips.size() + 1);
    for (std::size_t i = 0; i < c.skips.size(); ++i) {
      EXPECT_EQ(events[i]["level"], "INFO");
      EXPECT_EQ(events[i]["fields"]["message"], "fetched issue page");
      EXPECT_EQ(events[i]["fields"]["skip"], c.skips[i]);
      EXPECT_EQ(events[i]["fields"]["page_size"], 100);
      EXPECT_EQ(events[i]["fields"]["page_len"], c.lengths[i]);
    }
    EXPECT_EQ(events.back()["fields"]["message"], "issue search complete");
    EXPECT_EQ(events.back()["fields"]["total"], c.total);
  }
}

TEST_F(SearchTest, FetchAllUsesTheGivenPageSize) {
  // Five issues at two per page give pages of 2, 2 and 1, and the short third page ends the
  // search.
  server.handle([](const test_support::RecordedRequest& r) { return paged_issues(r, 5); });
  EXPECT_EQ(api::fetch_issues_all(client, "q", 2).size(), 5u);
  std::vector<std::string> searches;
  for (const auto& request : server.requests()) {
    if (request.target.rfind(k_search, 0) == 0) {
      searches.push_back(request.target.substr(k_search.size()));
    }
  }
  EXPECT_EQ(searches, (std::vector<std::string>{"q&$top=2&$skip=0", "q&$top=2&$skip=2", "q&$top=2&$skip=4"}));
}

TEST_F(SearchTest, FetchAllRefusesPageSizeZero) {
  try {
    // A page size of zero could not move $skip forward, so it is refused before anything is sent.
    api::fetch_issues_all(client, "q", 0);
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
    EXPECT_STREQ(error.what(), "page size must be at least 1");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SearchTest, FetchAllDropsEverythingWhenAPageFails) {
  server.handle([](const test_support::RecordedRequest& r) {
    // With two issues per page this is the second page. Sprint requests have no $skip, give -1
    // here and are answered as usual, so the first page succeeds and its issues are still lost to
    // the exception.
    if (number_after(r.target, "$skip=") == 2) {
      return Reply::json("gone", 410);
    }
    return paged_issues(r, 10);
  });
  EXPECT_THROW(api::fetch_issues_all(client, "q", 2), vexil_client::client::ClientError);
}

}  // namespace
