/*
 * Checks how issues are created, updated, deleted, commented on and changed by command, mostly by
 * comparing exact paths and bodies. Creation checks its input, reads the project list to turn the
 * short name into an id, then posts; the other calls send one request each. Replies must be queued
 * before the call in that order, and the recorded requests count on through a test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "issue_ops_fixture.hpp"
#include "vexil_client/api/issues.hpp"

namespace {

using namespace issue_ops_test;
namespace api = vexil_client::api;

const std::string k_projects = R"([{"id":"0-1","shortName":"XYZ"},{"id":"0-7","shortName":"ABC"}])";
const std::string k_issue_fields = "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
const std::string k_created = R"({"idReadable":"ABC-12","summary":"Fix login","customFields":[{"name":"Type","value":{"name":"Task"}}]})";

using Issues = IssueOps;

TEST_F(Issues, CreateRefusesBlankInputBeforeAnyRequest) {
  struct Case {
    const char* summary;
    const char* project;
    const char* message;
  };
  // Blank means white space in the Unicode sense too, such as U+00A0, U+3000 and U+2003. The
  // summary is checked first, so the row with both values blank reports only the summary.
  const std::vector<Case> cases = {
      {" ", "", "summary is required"},
      {"\t\u00A0\u3000", "ABC", "summary is required"},
      {"Fix", " ", "project short name is required"},
      {"Fix", "\u2003", "project short name is required"},
  };
  for (const Case& c : cases) {
    const Failure failure = failure_of([&] { api::create_issue(client, {c.project, c.summary, "", {}, {}}); });
    EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
    EXPECT_EQ(failure.message, c.message) << c.summary << "|" << c.project;
  }
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(Issues, CreateLooksTheProjectUpByteForByte) {
  // A project name that is not blank is looked up as given: ` ABC` keeps its space and `abc` its
  // case, so neither finds `ABC`. Each call reads the project list afresh, so each needs its own
  // reply.
  for (const char* project : {" ABC", "abc"}) {
    reply(k_projects);
    const Failure failure = failure_of([&] { api::create_issue(client, {project, "Fix", "", {}, {}}); });
    EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
    EXPECT_EQ(failure.message, "project '" + std::string(project) + "' not found");
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{k_projects_page, k_projects_page}));
}

TEST_F(Issues, CreateSendsTrimmedCustomFieldsOnlyWhenGiven) {
  struct Case {
    const char* name;
    api::CreateIssueRequest request;
    const char* body;
  };
  // The summary is sent untrimmed while type and assignee are trimmed. Either of these two is left
  // out when blank or absent, and with neither left there is no `customFields` key. An empty
  // description is left out as well. `0-7` is the id of `ABC`, the second project in the list.
  const std::vector<Case> cases = {
      {"type and assignee",
       {"ABC", " Fix login ", "", std::string("  Task "), std::string("jdoe")},
       R"({"project":{"id":"0-7"},"summary":" Fix login ","customFields":[)"
       R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Task"}},)"
       R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jdoe"}}]})"},
      {"blank type, absent assignee",
       {"ABC", "Fix", "Steps:\n1.", std::string(" "), std::nullopt},
       R"({"project":{"id":"0-7"},"summary":"Fix","description":"Steps:\n1."})"},
      {"assignee only",
       {"ABC", "Fix", "", std::string(""), std::string("\tann\n")},
       R"({"project":{"id":"0-7"},"summary":"Fix","customFields":[)"
       R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"ann"}}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    reply(k_projects);
    reply(k_created);
    const vexil_client::models::Issue issue = api::create_issue(client, c.request);
    EXPECT_EQ(issue.id_readable, "ABC-12");
    ASSERT_EQ(issue.custom_fields.size(), 1U);
    const std::vector<std::string> requests = sent();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before], k_projects_page);
    EXPECT_EQ(requests[before + 1], "POST /api/issues" + k_issue_fields);
    EXPECT_EQ(body(before + 1), c.body);
  }
}

TEST_F(Issues, UpdateSendsGivenValuesEvenWhenEmpty) {
  struct Case {
    std::optional<std::string> summary;
    std::optional<std::string> description;
    const char* body;
  };
  // Here an empty string differs from an absent value: it is sent, so a description can be set to
  // empty, while creation drops it. With both absent the POST is still made, with an empty object.
  const std::vector<Case> cases = {
      {std::nullopt, std::string(""), R"({"description":""})"},
      {std::nullopt, std::nullopt, "{}"},
      {std::string("New"), std::string("Text"), R"({"summary":"New","description":"Text"})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    reply(k_created);
    EXPECT_EQ(api::update_issue(client, "ABC-12", cases[i].summary, cases[i].description).summary, "Fix login");
    // One request per case, so the case number is also the request number.
    EXPECT_EQ(sent()[i], "POST /api/issues/ABC-12" + k_issue_fields);
    EXPECT_EQ(body(i), cases[i].body);
  }
}

TEST_F(Issues, IdsAreEncodedInPathsAndSentUnchangedInBodies) {
  reply("");
  api::delete_issue(client, "ABC 1");
  reply(R"({"id":"4-1","text":"hi"})");
  api::add_comment(client, "ABC 1", "Looks \"good\"");
  reply("");
  // Commands name their issues in the body, where the id keeps its space; in a path it becomes
  // `%20`. Neither an empty issue list nor an empty command is refused.
  api::apply_command(client, {"A-1", "ABC 1"}, "State Fixed");
  reply("");
  api::apply_command(client, {}, "tag x");
  reply("");
  api::apply_command_one(client, "B-2", "");

  EXPECT_EQ(sent(), (std::vector<std::string>{"DELETE /api/issues/ABC%201",
                                              "POST /api/issues/ABC%201/comments?fields=id,text",
                                              "POST /api/commands", "POST /api/commands", "POST /api/commands"}));
  EXPECT_EQ(body(1), R"({"text":"Looks \"good\""})");
  EXPECT_EQ(body(2), R"({"query":"State Fixed","issues":[{"idReadable":"A-1"},{"idReadable":"ABC 1"}]})");
  EXPECT_EQ(body(3), R"({"query":"tag x","issues":[]})");
  EXPECT_EQ(body(4), R"({"query":"","issues":[{"idReadable":"B-2"}]})");
}

TEST_F(Issues, RefusalIsSentOnceAndPassedOn) {
  // The calls are wrapped so that each runs only after its own reply is queued. The target serves
  // as the expected URL in the message, with the query included where the call has one.
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"/api/issues/ABC-1", [&] { api::delete_issue(client, "ABC-1"); }},
      {"/api/issues/ABC-1/comments?fields=id,text", [&] { api::add_comment(client, "ABC-1", "x"); }},
      {"/api/commands", [&] { api::apply_command_one(client, "ABC-1", "State Fixed"); }},
      {"/api/issues/ABC-1" + k_issue_fields, [&] { api::update_issue(client, "ABC-1", std::string("x"), {}); }},
  };
  for (const auto& [target, operation] : operations) {
    const std::size_t before = server.request_count();
    reply(R"({"error":"no access"})", 403);
    const Failure failure = failure_of(operation);
    EXPECT_EQ(failure.kind, ApiError::Kind::Client);
    EXPECT_EQ(failure.message, "HTTP 403 from " + url(target) + R"(: {"error":"no access"})");
    // One request more than before means no retry after the refusal.
    EXPECT_EQ(server.request_count(), before + 1);
  }
}

}  // namespace
