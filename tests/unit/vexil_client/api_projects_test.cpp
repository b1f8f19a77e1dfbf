/*
 * Checks the project operations: finding a project by short name, reading its state values, and
 * listing, creating, updating and deleting its VCS processors. Queued replies are used up one per
 * request, so each test must queue them in the exact order in which the operation asks. Callers
 * pass a short name while the paths need an id, which is why the project list is queued ahead of
 * the answer under test. Recorded requests pile up over a whole test, so loops index from a saved
 * count or look at fixed positions. The parser and body builder tests need no server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "issue_ops_fixture.hpp"
#include "vexil_client/api/projects.hpp"

namespace {

using namespace issue_ops_test;
namespace api = vexil_client::api;
using vexil_client::models::Json;

// The 0-7 in the path is the id of ABC in k_projects, so a match also proves that the short name
// was turned into an id.
const std::string k_processors_read =
    "GET /api/admin/projects/0-7?fields=plugins(vcsIntegrationSettings(processors("
    "id,$type,enabled,path,branchSpecification,committers,server(id,url))))";
// ABC is second on purpose: code that took the first project would build paths with 0-1 and fail
// the request checks.
const std::string k_projects = R"([{"id":"0-1","shortName":"XYZ"},{"id":"0-7","shortName":"ABC","name":"Alpha"}])";
// Holds the single processor 71-3; tests that need a missing one ask for 71-9.
const std::string k_processors =
    R"({"plugins":{"vcsIntegrationSettings":{"processors":[)"
    R"({"id":"71-3","$type":"GiteaChangesProcessor","enabled":true,"path":"team/app","branchSpecification":"+:*",)"
    R"("committers":"","server":{"id":"70-1","url":"https://git.example"}}]}}})";

using Projects = IssueOps;

TEST_F(Projects, ListReadsEveryPageInOrder) {
  std::string full = "[";
  // Exactly 100 entries make a full page, which tells the reader to ask for another. The second
  // reply holds one project, and that short page ends the reading at 101.
  for (int i = 0; i < 100; ++i) {
    full += i == 0 ? R"({"id":"0-)" : R"(,{"id":"0-)";
    full += std::to_string(i);
    full += R"(","shortName":"P)";
    full += std::to_string(i);
    full += "\"}";
  }
  full += "]";
  reply(full);
  reply(R"([{"id":"0-100","shortName":"LAST","archived":true,"leader":{"login":"ann"}}])");

  const std::vector<vexil_client::models::Project> projects = api::list_projects(client);

  ASSERT_EQ(projects.size(), 101U);
  EXPECT_EQ(projects.front().short_name, "P0");
  EXPECT_EQ(projects.back().short_name, "LAST");
  EXPECT_TRUE(projects.back().archived);
  ASSERT_TRUE(projects.back().leader.has_value());
  EXPECT_EQ(projects.back().leader->login, "ann");
  // Cutting the last character off the first page's request and adding 100 gives the request
  // expected for the second page.
  const std::string second = k_projects_page.substr(0, k_projects_page.size() - 1) + "100";
  EXPECT_EQ(sent(), (std::vector<std::string>{k_projects_page, second}));
}

TEST_F(Projects, GetMatchesTheShortNameByteForByte) {
  reply(k_projects);
  EXPECT_EQ(api::get_project(client, "ABC").id, "0-7");

  // Neither case nor a trailing space is forgiven, unlike with link verbs. The list is queued
  // again for each name because every lookup reads it anew, and the error quotes the name exactly
  // as given.
  for (const char* name : {"abc", "ABC "}) {
    reply(k_projects);
    const Failure failure = failure_of([&] { api::get_project(client, name); });
    EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
    EXPECT_EQ(failure.message, "project '" + std::string(name) + "' not found");
  }
}

// The field must be named exactly "State" and its bundle must have a value list. In the fourth
// case the first State field has an empty bundle object, so the second one supplies "Done".
// Finding no usable field is not an error and gives an empty result.
TEST_F(Projects, StatesComeFromTheFirstStateFieldWithAValueList) {
  struct Case {
    const char* name;
    const char* fields;
    std::vector<std::string> states;
  };
  const std::vector<Case> cases = {
      {"values in order",
       R"([{"field":{"name":"Priority"},"bundle":{"values":[{"name":"Low"}]}},)"
       R"({"field":{"name":"State"},"bundle":{"values":[{"name":"Open"},{"name":"Fixed","isResolved":true}]}}])",
       {"Open", "Fixed"}},
      {"empty bundle", R"([{"field":{"name":"State"},"bundle":{"values":[]}}])", {}},
      {"no State field", R"([{"field":{"name":"state"},"bundle":{"values":[{"name":"Open"}]}}])", {}},
      {"State without a list is passed over",
       R"([{"field":{"name":"State"},"bundle":{}},{"field":{"name":"State"},"bundle":{"values":[{"name":"Done"}]}}])",
       {"Done"}},
      {"no fields", "[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes two requests, first the project list and then the custom fields of 0-7.
    reply(k_projects);
    reply(c.fields);
    std::vector<std::string> names;
    for (const vexil_client::models::BundleValue& value : api::list_project_states(client, "ABC")) {
      names.push_back(value.name);
    }
    EXPECT_EQ(names, c.states);
  }
  const std::vector<std::string> requests = sent();
  ASSERT_GE(requests.size(), 2U);
  // Index 1 is the second request of the first case, since the list holds the requests of every
  // case so far.
  EXPECT_EQ(requests[1], "GET /api/admin/projects/0-7/customFields?fields=field(name),bundle(values(name,description,isResolved))");
}

TEST_F(Projects, StateValueThatDoesNotDecodeIsRefused) {
  reply(k_projects);
  // A missing `isResolved` is accepted, as "Open" shows in the test above, but an explicit null is
  // refused. The whole call fails; the bad value is not skipped.
  reply(R"([{"field":{"name":"State"},"bundle":{"values":[{"name":"Open","isResolved":null}]}}])");
  const Failure failure = failure_of([&] { api::list_project_states(client, "ABC"); });
  EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
  // Just the prefix is compared, since the text behind it comes from the decoding error.
  EXPECT_TRUE(failure.message.starts_with("decode state value: ")) << failure.message;
}

TEST_F(Projects, ProcessorsAreReadThroughThePluginsProjection) {
  reply(k_projects);
  reply(k_processors);
  const std::vector<vexil_client::models::VcsProcessor> processors = api::list_project_vcs_processors(client, "ABC");
  EXPECT_EQ(sent(), (std::vector<std::string>{k_projects_page, k_processors_read}));
  ASSERT_EQ(processors.size(), 1U);
  EXPECT_EQ(processors[0].id, "71-3");
  EXPECT_EQ(processors[0].server_url, "https://git.example");

  // A project without the plugins member, or with null in place of the list, has no processors;
  // neither counts as a failure.
  for (const char* answer : {R"({"id":"0-7"})", R"({"plugins":{"vcsIntegrationSettings":{"processors":null}}})"}) {
    reply(k_projects);
    reply(answer);
    EXPECT_TRUE(api::list_project_vcs_processors(client, "ABC").empty()) << answer;
  }
}

// Parsing is lenient here, in contrast to state values. A member of the wrong type is treated as
// absent, so the number 7 as id gives an empty string and the text "true" leaves `enabled` false.
TEST(ParseVcsProcessor, TakesOnlyMembersOfTheExpectedType) {
  const vexil_client::models::VcsProcessor full = api::parse_vcs_processor(Json::parse(
      R"({"id":"71-3","$type":"GiteaChangesProcessor","enabled":true,"path":"team/app","branchSpecification":"+:*",)"
      R"("committers":"ann","server":{"id":"70-1","url":"https://git.example"}})"));
  EXPECT_EQ(full.id, "71-3");
  EXPECT_EQ(full.type, "GiteaChangesProcessor");
  EXPECT_TRUE(full.enabled);
  EXPECT_EQ(full.path, "team/app");
  EXPECT_EQ(full.branch_specification, "+:*");
  EXPECT_EQ(full.committers, "ann");
  EXPECT_EQ(full.server_url, "https://git.example");
  EXPECT_EQ(full.server_id, "70-1");

  const vexil_client::models::VcsProcessor odd =
      api::parse_vcs_processor(Json::parse(R"({"id":7,"enabled":"true","path":null,"server":"x"})"));
  EXPECT_EQ(odd.id, "");
  EXPECT_FALSE(odd.enabled);
  EXPECT_EQ(odd.path, "");
  EXPECT_EQ(odd.server_url, "");
  EXPECT_EQ(odd.server_id, "");
  // Even a JSON value that is no object gives a processor with default members and does not throw.
  EXPECT_FALSE(api::parse_vcs_processor(Json("not an object")).enabled);
}

// Comparing the dumped text pins the member order as well as the content. Being given is what
// counts, not the value: `false` is written out, while nullopt leaves the member away, down to an
// empty object.
TEST(VcsProcessorBody, HoldsOnlyGivenMembersInFixedOrder) {
  EXPECT_EQ(api::build_vcs_processor_body("T", "70-1", "team/app", "+:*", true).dump(),
            R"({"$type":"T","server":{"id":"70-1"},"path":"team/app","branchSpecification":"+:*","enabled":true})");
  EXPECT_EQ(api::build_vcs_processor_body(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false).dump(),
            R"({"enabled":false})");
  EXPECT_EQ(api::build_vcs_processor_body(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt).dump(),
            "{}");
  // The project id becomes a path segment, so its space is escaped.
  EXPECT_EQ(api::vcs_processors_path("0-7 x"), "/api/admin/projects/0-7%20x/plugins/vcsIntegrationSettings/processors");
}

TEST_F(Projects, GetProcessorNamesIdAndProjectWhenMissing) {
  reply(k_projects);
  reply(k_processors);
  const Failure failure = failure_of([&] { api::get_project_vcs_processor(client, "ABC", "71-9"); });
  EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
  // The message names the project by the short name the caller used, not by the id 0-7.
  EXPECT_EQ(failure.message, "VCS processor '71-9' not found on project 'ABC'");
}

// Trailing slashes are ignored on both the given and the configured URL, in any number. Letter
// case still counts: the first server differs just in "GIT" and must be passed over, so 70-2 ends
// up in the body.
TEST_F(Projects, CreateFindsTheServerWhateverTrailingSlashes) {
  struct Case {
    const char* given;
    const char* configured;
    const std::optional<std::string> branch;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"https://git.example/", "https://git.example", "+:refs/heads/*",
       R"({"$type":"GiteaChangesProcessor","server":{"id":"70-2"},"path":" team/app","branchSpecification":"+:refs/heads/*","enabled":true})"},
      {"https://git.example", "https://git.example//", std::nullopt,
       R"({"$type":"GiteaChangesProcessor","server":{"id":"70-2"},"path":" team/app","enabled":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Requests add up over the cases, so the second case finds its own three from index 3 on.
    const std::size_t before = server.request_count();
    reply(k_projects);
    reply(std::string(R"([{"id":"70-1","url":"https://GIT.example"},{"id":"70-2","url":")") + c.configured + "\"}]");
    reply(R"({"id":"71-4","$type":"GiteaChangesProcessor","enabled":true,"path":" team/app","server":{"id":"70-2","url":"x"}})");

    const vexil_client::models::VcsProcessor created =
        api::create_project_vcs_processor(client, "ABC", c.given, " team/app", c.branch, true);

    EXPECT_EQ(created.id, "71-4");
    // Comes from the server id in the POST reply, which is what the returned processor is built
    // from.
    EXPECT_EQ(created.server_id, "70-2");
    const std::vector<std::string> requests = sent();
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before + 1], "GET /api/admin/vcsServers?fields=id,url&$top=100&$skip=0");
    EXPECT_EQ(requests[before + 2],
              "POST /api/admin/projects/0-7/plugins/vcsIntegrationSettings/processors"
              "?fields=id,$type,enabled,path,branchSpecification,committers,server(id,url)");
    // The leading space in the path is sent as given. The `$type` is no argument of the call, so
    // the operation supplies it, and without a branch the member is left out.
    EXPECT_EQ(body(before + 2), c.body);
  }
}

TEST_F(Projects, CreateRefusals) {
  // The tab and spaces count as a blank path. That is checked first, so no request goes out at
  // all.
  const Failure blank = failure_of([&] {
    api::create_project_vcs_processor(client, "ABC", "https://git.example", " \t ", std::nullopt, true);
  });
  EXPECT_EQ(blank.message, "path is required");
  EXPECT_EQ(server.request_count(), 0U);

  reply(k_projects);
  reply(R"([{"id":"70-1","url":"https://other.example"}])");
  const Failure unknown = failure_of([&] {
    api::create_project_vcs_processor(client, "ABC", "https://git.example/", "app", std::nullopt, true);
  });
  EXPECT_EQ(unknown.kind, ApiError::Kind::Invalid);
  EXPECT_EQ(unknown.message,
            "VCS server 'https://git.example/' is not configured in YouTrack; add it under Administration > "
            "Integrations > VCS first");
  // Project list and server list were read, and no POST followed. The message above repeats the
  // URL with its trailing slash, as the caller typed it.
  EXPECT_EQ(server.request_count(), 2U);
}

TEST_F(Projects, UpdateChecksTheProcessorThenPostsOnlyWhatIsGiven) {
  // The project list is queued twice because an update reads it twice before it asks for the
  // processors. Leaving one out would hand the processor reply to the wrong request.
  reply(k_projects);
  reply(k_projects);
  reply(R"({"plugins":{"vcsIntegrationSettings":{"processors":[{"id":"71/3"}]}}})");
  reply(R"({"id":"71/3","enabled":false})");

  const vexil_client::models::VcsProcessor updated =
      api::update_project_vcs_processor(client, "ABC", "71/3", std::nullopt, std::nullopt, false);

  EXPECT_EQ(updated.id, "71/3");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        k_projects_page, k_projects_page,
                        "GET /api/admin/projects/0-7?fields=plugins(vcsIntegrationSettings(processors("
                        "id,$type,enabled,path,branchSpecification,committers,server(id,url))))",
                        "POST /api/admin/projects/0-7/plugins/vcsIntegrationSettings/processors/71%2F3"
                        "?fields=id,$type,enabled,path,branchSpecification,committers,server(id,url)"}));
  // Index 3 is the POST, after three reads. Path and branch were nullopt and are absent, so the
  // request does not mention settings the caller left alone.
  EXPECT_EQ(body(3), R"({"enabled":false})");
}

TEST_F(Projects, DeleteOfAnUnknownProcessorSendsNoDelete) {
  reply(k_projects);
  reply(k_projects);
  reply(k_processors);
  const Failure failure = failure_of([&] { api::delete_project_vcs_processor(client, "ABC", "71-9"); });
  EXPECT_EQ(failure.message, "VCS processor '71-9' not found on project 'ABC'");
  // The three requests are the reads; the missing id stops the operation before the DELETE.
  EXPECT_EQ(server.request_count(), 3U);

  reply(k_projects);
  reply(k_projects);
  reply(k_processors);
  // The DELETE is answered with an empty body, which must be accepted.
  reply("");
  api::delete_project_vcs_processor(client, "ABC", "71-3");
  EXPECT_EQ(sent().back(), "DELETE /api/admin/projects/0-7/plugins/vcsIntegrationSettings/processors/71-3");
}

TEST_F(Projects, RequestFailureEndsTheOperation) {
  // The very first read fails, so a single reply is enough. The error is of kind Client and
  // carries the HTTP status, unlike the Invalid errors for names that are not found.
  reply("{\"error\":\"forbidden\"}", 403);
  const Failure failure = failure_of([&] { api::list_project_states(client, "ABC"); });
  EXPECT_EQ(failure.kind, ApiError::Kind::Client);
  EXPECT_EQ(failure.status, 403);
  // substr(4) drops the leading "GET " so that the rest can be turned into a full URL.
  EXPECT_EQ(failure.message, "HTTP 403 from " + url(k_projects_page.substr(4)) + ": {\"error\":\"forbidden\"}");
}

}  // namespace
