/*
 * Drives the agile board and sprint calls through a real client against a ScriptedServer. Each
 * test queues the replies in the order the calls are expected to ask for them, makes the call,
 * then checks both the result and the requests that were recorded. The order matters, because a
 * reply goes to whichever request comes next. Calls that must be refused are checked by the number
 * of requests that got out.
 */
#include "vexil_client/api/agile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "vexil_client/error.hpp"

namespace {

namespace api = vexil_client::api;
using test_support::Reply;
using vexil_client::models::Json;

// The boards list as the client asks for it. The scripted list is shorter than the page size of
// 100, so a lookup takes one request.
const std::string k_boards = "/api/agiles?fields=id,name&$top=100&$skip=0";
// Two names differ only in case, to catch a lookup that ignores it. The id "1/3" holds a slash,
// which has to appear as %2F in a path.
const std::string k_two_boards = R"([{"id":"1-1","name":"Team"},{"id":"1-2","name":"team"},{"id":"1/3","name":"Ops"}])";

// One page of sprints: sprints_json(100, 2) holds "Sprint 100" and "Sprint 101" with ids s100 and
// s101. A count of 0 gives an empty list.
std::string sprints_json(int from, int count) {
  Json list = Json::array();
  for (int i = from; i < from + count; ++i) {
    const std::string number = std::to_string(i);
    list.push_back({{"id", std::string("s").append(number)}, {"name", std::string("Sprint ").append(number)}});
  }
  return list.dump();
}

class AgileTest : public ::testing::Test {
 protected:
  // Declared before the client, whose initializer needs the server's port.
  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "secret-token"};

  std::vector<std::string> targets() const { return server.sent(); }
};

TEST_F(AgileTest, ResolveBoardMatchesNamesExactly) {
  // Two copies, because each resolve_board() call fetches the list again.
  server.push({Reply::json(k_two_boards), Reply::json(k_two_boards)});
  EXPECT_EQ(api::resolve_board(client, "team"), "1-2");
  try {
    // The trailing space must not be trimmed away to match "Team".
    api::resolve_board(client, "Team ");
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::BoardNotFound);
    EXPECT_STREQ(error.what(), "board 'Team ' not found");
  }
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + k_boards, "GET " + k_boards}));
}

TEST_F(AgileTest, ListSprintsReadsEveryPageOfTheResolvedBoard) {
  struct Case {
    int total;
    std::vector<std::string> skips;
  };
  // Paging stops at the first page with fewer than 100 entries: 250 is read as 100, 100 and 50. A
  // total of exactly 100 needs a second request, which comes back empty, and 3 fits in one.
  const Case cases[] = {{250, {"0", "100", "200"}}, {100, {"0", "100"}}, {3, {"0"}}};
  for (const Case& c : cases) {
    // A new server for each case, so its log holds only that case's requests.
    test_support::ScriptedServer local;
    const vexil_client::client::Client local_client(local.base_url(), "t");
    local.push(Reply::json(k_two_boards));
    // The `<=` queues the empty page that a total of 100 needs: from 0 gives 100 entries, from 100
    // gives none.
    for (int from = 0; from <= c.total; from += 100) {
      local.push(Reply::json(sprints_json(from, std::min(100, c.total - from))));
    }
    const auto sprints = api::list_sprints(local_client, "Ops");
    ASSERT_EQ(sprints.size(), static_cast<std::size_t>(c.total));
    EXPECT_EQ(sprints.back().name, "Sprint " + std::to_string(c.total - 1));

    const auto requests = local.requests();
    // The extra request is the board lookup, which also shifts the page requests by one below.
    ASSERT_EQ(requests.size(), c.skips.size() + 1);
    for (std::size_t i = 0; i < c.skips.size(); ++i) {
      EXPECT_EQ(requests[i + 1].target,
                "/api/agiles/1%2F3/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=" + c.skips[i]);
    }
  }
}

// The issue id goes into the path encoded, its space as %20, and no board is looked up first.
TEST_F(AgileTest, ListIssueSprints) {
  server.push(Reply::json(R"([{"id":"1","name":"S","isCurrent":false,"start":10,"finish":20,"archived":true}])"));
  const auto sprints = api::list_issue_sprints(client, "A 1");
  ASSERT_EQ(sprints.size(), 1u);
  EXPECT_TRUE(sprints[0].archived);
  EXPECT_EQ(sprints[0].finish, 20);
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET /api/issues/A%201/sprints?fields=id,name,isCurrent,start,finish,archived"}));
}

// An absent value leaves its member out, while an empty name is kept as given. Negative times pass
// unchanged.
TEST(BuildSprintBody, MembersInOrderOnlyWhenGiven) {
  EXPECT_EQ(api::build_sprint_body({}, {}, {}).dump(), "{}");
  EXPECT_EQ(api::build_sprint_body({}, {}, 1700000000000).dump(), R"({"finish":1700000000000})");
  EXPECT_EQ(api::build_sprint_body("S 1", -5, {}).dump(), R"({"name":"S 1","start":-5})");
  EXPECT_EQ(api::build_sprint_body("", 1, 2).dump(), R"({"name":"","start":1,"finish":2})");
}

TEST_F(AgileTest, CreateSprintPostsToTheResolvedBoard) {
  server.push({Reply::json(k_two_boards),
               Reply::json(R"({"id":"9","name":"S 9","isCurrent":false,"start":100,"finish":null,"archived":false})")});
  const auto sprint = api::create_sprint(client, "Ops", "S 9", 100, {});
  EXPECT_EQ(sprint.id, "9");
  EXPECT_EQ(sprint.start, 100);
  // A null in the answer is read as no value.
  EXPECT_FALSE(sprint.finish.has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/agiles/1%2F3/sprints?fields=id,name,isCurrent,start,finish,archived");
  // The finish that was not given is left out of the body, not sent as null.
  EXPECT_EQ(requests[1].body, R"({"name":"S 9","start":100})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST_F(AgileTest, CreateSprintOnUnknownBoardSendsNoPost) {
  server.push(Reply::json(k_two_boards));
  EXPECT_THROW(api::create_sprint(client, "Nope", "S", {}, {}), api::ApiError);
  // The one request is the board lookup.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(AgileTest, SprintWritesRefuseEmptyRequestsBeforeAnyRequest) {
  // Returns the error's text, or a marker when nothing was thrown, so that a call wrongly accepted
  // shows up as a failed comparison.
  const auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const api::ApiError& e) {
      EXPECT_EQ(e.kind(), api::ApiError::Kind::Invalid);
      return e.what();
    }
    return "(no error)";
  };
  for (const std::string_view name : {"", " ", "\t \n"}) {
    EXPECT_EQ(message([&] { api::create_sprint(client, "Ops", name, 1, 2); }), "sprint name is required");
  }
  EXPECT_EQ(message([&] { api::update_sprint(client, "Ops", "S 1", {}, {}, {}); }),
            "nothing to update: pass at least one of --name, --start, --finish");
  // No reply was scripted: the checks must come before even the board lookup.
  EXPECT_EQ(server.request_count(), 0u);
}

// The decoy "sprint 1" comes first in the list, so a match that ignores case would post to the id
// "a". The start is not given and must be missing from the body.
TEST_F(AgileTest, UpdateSprintFindsTheSprintByExactName) {
  server.push({Reply::json(k_two_boards), Reply::json(R"([{"id":"a","name":"sprint 1"},{"id":"b/1","name":"Sprint 1"}])"),
               Reply::json(R"({"id":"b/1","name":"Renamed"})")});
  const auto sprint = api::update_sprint(client, "Team", "Sprint 1", "Renamed", {}, 5);
  EXPECT_EQ(sprint.name, "Renamed");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET " + k_boards,
                           "GET /api/agiles/1-1/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=0",
                           "POST /api/agiles/1-1/sprints/b%2F1?fields=id,name,isCurrent,start,finish,archived",
                       }));
  EXPECT_EQ(server.requests()[2].body, R"({"name":"Renamed","finish":5})");
}

TEST_F(AgileTest, UpdateSprintUnknownNameIsSprintNotFound) {
  server.push({Reply::json(k_two_boards), Reply::json(R"([{"id":"a","name":"Sprint 1"}])")});
  try {
    api::update_sprint(client, "Team", "Sprint 2", "Renamed", {}, {});
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::SprintNotFound);
    EXPECT_STREQ(error.what(), "sprint 'Sprint 2' not found on board 'Team'");
  }
  // The board and sprint lookups only; no update was posted.
  EXPECT_EQ(server.request_count(), 2u);
}

// Both issues travel in one request, and the board and sprint go by name inside the command text,
// so there is no lookup. Braces mark where each name begins and ends, as names may hold spaces.
TEST_F(AgileTest, SetIssuesSprintAppliesOneCommand) {
  server.push(Reply::json("{}"));
  api::set_issues_sprint(client, {"A-1", "B 2"}, "Team A", "Sprint 3");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/commands");
  EXPECT_EQ(requests[0].body,
            R"({"query":"Board {Team A} {Sprint 3}","issues":[{"idReadable":"A-1"},{"idReadable":"B 2"}]})");
}

TEST_F(AgileTest, SetIssuesSprintValidatesBeforeSending) {
  struct Case {
    std::vector<std::string> ids;
    std::string board, sprint, message;
  };
  // Rows with several faults fix the order of the checks: the first lacks board, sprint and ids
  // but must report the board, and the third must report the sprint before the ids. The no-break
  // space in the second counts as blank. Braces are refused because they would end a name early in
  // the command.
  const Case cases[] = {
      {{}, "  ", "", "board name is required"},
      {{"A-1"}, "\t\u00a0", "S", "board name is required"},
      {{}, "Team", "", "sprint name is required"},
      {{"A-1"}, "Team", " \n", "sprint name is required"},
      {{}, "Team", "S", "at least one issue id is required"},
      {{"A-1"}, "Team", "S} Fixed {x", "sprint name 'S} Fixed {x' must not contain '{' or '}'"},
      {{"A-1"}, "Te{am", "S", "board name 'Te{am' must not contain '{' or '}'"},
  };
  for (const Case& c : cases) {
    try {
      api::set_issues_sprint(client, c.ids, c.board, c.sprint);
      // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const api::ApiError& error) {
      EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
