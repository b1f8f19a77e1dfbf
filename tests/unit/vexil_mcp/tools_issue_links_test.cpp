// The link tools driven through the server's router against a scripted YouTrack, and the fold of
// link summaries into linked-issue counts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"
#include "vexil_mcp/tools/issues.hpp"

namespace {

using namespace tool_test;
using IssueTools = ToolFixture;
namespace issues = vexil_mcp::tools::issues;
using vexil_client::models::IssueLinkSummary;

// Runs the link tools against scripted link slots, where a slot is one direction of one link type
// together with the issues linked through it. A change goes through three requests: read the slots
// to find the one that matches the given link type, post to it or delete from it, then read the
// slots again for the counts in the answer. The failure tests stop that sequence at each stage and
// check how many requests went out. Listing links, listing link types and the fold into counts are
// tested separately.
const std::string k_slots_query =
    "/links?fields=id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary)";
const std::string k_types = "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed";

// The slots of A-1: Depends (outward and inward), Relates (one issue), Subtask (no issues).
const std::string k_slots = R"([
  {"id":"92-1s","direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on",
   "targetToSource":"is required for","directed":true},"issues":[{"idReadable":"A-7"}]},
  {"id":"92-1t","direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on",
   "targetToSource":"is required for","directed":true},"issues":[{"idReadable":"A-8"},{"idReadable":"A-9"}]},
  {"id":"43-0","direction":"BOTH","linkType":{"name":"Relates","localizedName":"Verwandt","sourceToTarget":"relates to",
   "targetToSource":"relates to","directed":false},"issues":[{"idReadable":"B-1"}]},
  {"id":"92-3s","direction":"OUTWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for",
   "targetToSource":"subtask of","directed":true},"issues":[]}
])";

// What k_slots folds into: one key for each verb with the number of its issues. The Subtask slot
// has no issues and so gives no key here.
const std::string k_counts = R"({"depends on":1,"is required for":2,"relates to":1})";

TEST_F(IssueTools, LinkIssuesPostsToTheMatchedSlotThenReadsTheCounts) {
  struct Case {
    std::string link_type;
    std::string slot;
  };
  // An INWARD slot shows targetToSource as its own verb, and the others show sourceToTarget. Own
  // verbs win over far-side ones: "is required for" is also the far side of 92-1s, which comes
  // first in the list, yet 92-1t must be picked.
  const std::vector<Case> cases = {
      {" DEPENDS On\t", "92-1s"},    // own-side verb, spaces and case ignored
      {"is required for", "92-1t"},  // the inward verb picks the inward slot
      {"subtask of", "92-3s"},       // far-side verb when no slot shows it on its own side
      {"verwandt", "43-0"},          // localized link-type name
  };
  for (const Case& c : cases) {
    // One reply for each step: the slots, the empty answer to the change, and the slots again for
    // the counts.
    yt.push({Reply::json(k_slots), Reply::json(""), Reply::json(k_slots)});
    // The server keeps its requests across the loop, so each case indexes from the count before
    // its own call.
    const std::size_t before = yt.request_count();
    const ToolResult result =
        call("link_issues", Json{{"issue_id", "A-1"}, {"link_type", c.link_type}, {"target_issue_id", "B 2"}}.dump());
    ASSERT_FALSE(result.is_error()) << result.error().message;
    const auto requests = yt.requests();
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before].method + " " + requests[before].target, "GET /api/issues/A-1" + k_slots_query);
    EXPECT_EQ(requests[before + 1].method + " " + requests[before + 1].target,
              "POST /api/issues/A-1/links/" + c.slot + "/issues");
    // The target id goes into a JSON body here, so its space stays as it is, unlike an id placed
    // in a path.
    EXPECT_EQ(requests[before + 1].body, R"({"idReadable":"B 2"})");
    EXPECT_EQ(requests[before + 2].target, "/api/issues/A-1" + k_slots_query);
    // The link type is echoed as the caller typed it, spaces and case included. The comparison is
    // on text, so the counts are added last to match the order of the keys.
    Json expected = Json{{"ok", true}, {"issue_id", "A-1"}, {"link_type", c.link_type}, {"target_issue_id", "B 2"}};
    expected["linkedIssueCounts"] = Json::parse(k_counts);
    EXPECT_EQ(result.text(), expected.dump(2));
  }
}

// Matching also works by the type's plain name. Issue, slot and target ids each hold a space or a
// slash, and each must be encoded to stay one path segment in the DELETE.
TEST_F(IssueTools, RemoveIssueLinkDeletesTheTargetFromTheSlotWithEncodedIds) {
  // The last reply has no slots at all, so the counts in the answer are an empty object.
  yt.push({Reply::json(R"([{"id":"9 2/1","direction":"OUTWARD","linkType":{"name":"Depend",
             "sourceToTarget":"depends on","targetToSource":"is required for"},"issues":[{"idReadable":"A/2"}]}])"),
           Reply::json(""), Reply::json("[]")});
  const ToolResult result =
      call("remove_issue_link", R"({"issue_id":"A 1","link_type":"Depend","target_issue_id":"A/2"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/issues/A%201" + k_slots_query,
                                              "DELETE /api/issues/A%201/links/9%202%2F1/issues/A%2F2",
                                              "GET /api/issues/A%201" + k_slots_query}));
  EXPECT_EQ(result.text(),
            "{\n  \"ok\": true,\n  \"issue_id\": \"A 1\",\n  \"link_type\": \"Depend\",\n"
            "  \"target_issue_id\": \"A/2\",\n  \"linkedIssueCounts\": {}\n}");
}

TEST_F(IssueTools, AnUnknownLinkTypeFailsWithTheSortedVerbsAndChangesNothing) {
  struct Case {
    std::string slots;
    std::string message;
  };
  // The message offers the verbs of both sides, without repeats and in byte order, which puts "Zz"
  // before "ab". Empty and absent verbs are left out, and when none remain the list reads
  // "(none)". The rejected type is quoted untrimmed.
  const std::vector<Case> cases = {
      {k_slots,
       "link type ' blocks ' not found; available verbs: depends on, is required for, parent for, "
       "relates to, subtask of"},
      {R"([{"id":"1","linkType":{"name":"Zed","sourceToTarget":"zz","targetToSource":"Zz"},"issues":[]},
           {"id":"2","linkType":{"name":"Alpha","sourceToTarget":"ab"},"issues":[]}])",
       "link type ' blocks ' not found; available verbs: Zz, ab, zz"},
      {R"([{"id":"1","linkType":{"name":"Plain","sourceToTarget":""},"issues":[]}])",
       "link type ' blocks ' not found; available verbs: (none)"},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json(c.slots));
    const std::size_t before = yt.request_count();
    const ToolResult result =
        call("link_issues", R"({"issue_id":"A-1","link_type":" blocks ","target_issue_id":"A-2"})");
    EXPECT_EQ(error_of(result).code, -32603);
    EXPECT_EQ(error_of(result).message, c.message);
    EXPECT_EQ(yt.request_count(), before + 1) << "only the slot read";
  }
}

// A type that is blank after trimming could match no real slot, so both changing tools refuse it
// before they read any. The code is -32603 here, not the invalid params code.
TEST_F(IssueTools, ABlankLinkTypeIsRefusedBeforeAnyRequest) {
  for (const std::string tool : {"link_issues", "remove_issue_link"}) {
    for (const std::string link_type : {"", "   "}) {
      const ToolResult result =
          call(tool, Json{{"issue_id", "A-1"}, {"link_type", link_type}, {"target_issue_id", "A-2"}}.dump());
      EXPECT_EQ(error_of(result).code, -32603);
      EXPECT_EQ(error_of(result).message, "link type must not be empty");
    }
  }
  EXPECT_EQ(yt.request_count(), 0U);
}

// Only two replies are queued, and two requests must be seen: once the change is refused there is
// nothing new to count.
TEST_F(IssueTools, ARefusedChangeLeavesTheCountsUnread) {
  yt.push({Reply::json(k_slots), Reply::json(R"({"error":"no"})", 403)});
  const ToolResult result =
      call("link_issues", R"({"issue_id":"A-1","link_type":"relates to","target_issue_id":"B-2"})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message,
            "HTTP 403 from " + url("/api/issues/A-1/links/43-0/issues") + ": {\"error\":\"no\"}");
  EXPECT_EQ(yt.request_count(), 2U);
}

// The link has already been posted when the second slot read fails. The call still reports an
// error, so an error from this tool does not prove that nothing changed.
TEST_F(IssueTools, ACountsReadFailureFailsTheCallAfterTheChange) {
  yt.push({Reply::json(k_slots), Reply::json(""), Reply::json(R"({"error":"gone"})", 404)});
  const ToolResult result =
      call("link_issues", R"({"issue_id":"A-1","link_type":"relates to","target_issue_id":"B-2"})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message,
            "HTTP 404 from " + url("/api/issues/A-1" + k_slots_query) + ": {\"error\":\"gone\"}");
  EXPECT_EQ(sent().at(1), "POST /api/issues/A-1/links/43-0/issues");
}

// Covers the gaps in slot data. A missing direction is reported as OUTWARD and takes the
// sourceToTarget verb. An empty verb is kept as "", while an absent one leaves the key out. A slot
// without issues disappears.
TEST_F(IssueTools, ListIssueLinksDropsEmptySlotsAndKeepsAnEmptyVerb) {
  yt.push(Reply::json(R"([
    {"id":"1","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},
     "issues":[{"idReadable":"A-7"}]},
    {"id":"2","direction":"INWARD","linkType":{"name":"Odd","sourceToTarget":"odd","targetToSource":""},
     "issues":[{"idReadable":"A-8"},{"idReadable":"A-9"}]},
    {"id":"3","direction":"OUTWARD","linkType":{"name":"Bare"},"issues":[{"idReadable":"A-5"}]},
    {"id":"4","direction":"OUTWARD","linkType":{"name":"Empty","sourceToTarget":"x"},"issues":[]}
  ])"));
  const ToolResult result = call("list_issue_links", R"({"issue_id":"A-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/issues/A-1" + k_slots_query});
  const Json expected = Json::parse(R"([
    {"link_type":"Depend","direction":"OUTWARD","verb":"depends on","targets":["A-7"]},
    {"link_type":"Odd","direction":"INWARD","verb":"","targets":["A-8","A-9"]},
    {"link_type":"Bare","direction":"OUTWARD","targets":["A-5"]}
  ])");
  EXPECT_EQ(result.text(), expected.dump(2));
}

// The fold works on summaries alone, with no server. Two types that share a verb land on one key,
// here 2 + 1 = 3 for "depends on", while an empty or absent verb falls back to the type's name.
TEST(LinkedIssueCounts, KeyedByVerbOrTypeNameInByteOrder) {
  const std::vector<IssueLinkSummary> summaries = {
      {"Relates", "BOTH", "relates to", {"B-1"}},
      {"Depend", "OUTWARD", "depends on", {"A-2", "A-3"}},
      {"Needs", "OUTWARD", "depends on", {"A-4"}},  // another type with the same verb adds up
      {"Odd", "INWARD", "", {"A-5"}},               // empty verb: the type's name
      {"Zeta", "OUTWARD", std::nullopt, {"A-6"}},   // absent verb: the type's name
      {"Some", "OUTWARD", "bar", {}},               // a key with nothing linked still shows
  };
  // Byte order sorts capitals before small letters, so "Odd" and "Zeta" come ahead of "bar".
  EXPECT_EQ(issues::build_linked_issue_counts(summaries).dump(),
            R"({"Odd":1,"Zeta":1,"bar":0,"depends on":3,"relates to":1})");
  // No summaries must still give an object, not null, so that the field keeps its type.
  EXPECT_EQ(issues::build_linked_issue_counts({}).dump(), "{}");
}

// A full page of 100 means there may be more, so a second page is read from offset 100. That page
// has one entry, fewer than 100, and ends the reading.
TEST_F(IssueTools, ListLinkTypesReadsEveryPage) {
  Json full = Json::array();
  for (int i = 0; i < 100; ++i) {
    full.push_back({{"name", std::string("T").append(std::to_string(i))}, {"directed", false}});
  }
  yt.push(
      {Reply::json(full.dump()), Reply::json(R"([{"name":"Depend","localizedName":null,"sourceToTarget":"depends on",
                           "targetToSource":"is required for","directed":null,"id":"1"}])")});
  const ToolResult result = call("list_link_types");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + k_types + "&$top=100&$skip=0",
                                              "GET " + k_types + "&$top=100&$skip=100"}));
  const Json answer = Json::parse(result.text());
  ASSERT_EQ(answer.size(), 101U);
  EXPECT_EQ(answer[0].dump(), R"({"name":"T0","directed":false})");
  // The null localizedName is dropped, a null directed turns into false, and the id that was not
  // asked for does not get through.
  EXPECT_EQ(answer[100].dump(),
            R"({"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":false})");
}

}  // namespace
