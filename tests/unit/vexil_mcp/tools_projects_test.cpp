// The project tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/projects.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

namespace projects = vexil_mcp::tools::projects;
using namespace tool_test;
using vexil_mcp::tools::log_summary;

// The requests are compared as whole strings, so the order of the names in the field list matters
// as much as the names themselves.
const std::string k_projects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
// Projects are read in pages of 100, and $skip is the number of entries already read. Looking up
// one project by its short name starts with this same request.
const std::string k_first_page = "GET " + k_projects + "&$top=100&$skip=0";
// Appended to the path of one resolved project. The nesting of the parentheses mirrors the nesting
// of the objects in the reply.
const std::string k_vcs_fields =
    "?fields=plugins(vcsIntegrationSettings(processors(id,$type,enabled,path,branchSpecification,committers,"
    "server(id,url))))";
// The first project is complete. The second leaves out description and leader to exercise the
// defaults, and has a space in its id to show that the id is encoded when it becomes part of a
// path: "0 2" turns into 0%202.
const std::string k_two_projects =
    R"([{"id":"0-1","shortName":"PROJ","name":"Project","description":"Main","archived":false,)"
    R"("leader":{"id":"1-1","login":"ann","fullName":"Ann","email":"ann@example.com","banned":false}},)"
    R"({"id":"0 2","shortName":"OLD","name":"Old","archived":true}])";

// Builds a page of a chosen size from minimal projects. The size is what matters to the paging
// test: 100 fills a page exactly.
std::string projects_json(int count) {
  return numbered_json(count, [](const std::string& n) { return Json{{"id", "0-" + n}, {"shortName", "P" + n}}; });
}

using ProjectTools = ToolFixture;

// The tool takes no arguments, and the unknown key "limit" is ignored instead of being refused or
// cutting the list to three.
TEST_F(ProjectTools, ListProjectsWritesEveryProjectWithLeaderOrNull) {
  // Two projects are fewer than the page size of 100, so this single reply ends the listing and no
  // second one is queued.
  yt.push(Reply::json(k_two_projects));
  const ToolResult result = call("list_projects", R"({"limit":3})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The comparison is on the full text, so it fixes key order and two-space indentation as well. A
  // missing description becomes an empty string, whereas a missing leader becomes null and not an
  // object of empty fields.
  EXPECT_EQ(result.text(), R"([
  {
    "id": "0-1",
    "shortName": "PROJ",
    "name": "Project",
    "description": "Main",
    "archived": false,
    "leader": {
      "id": "1-1",
      "login": "ann",
      "fullName": "Ann",
      "email": "ann@example.com",
      "banned": false
    }
  },
  {
    "id": "0 2",
    "shortName": "OLD",
    "name": "Old",
    "description": "",
    "archived": true,
    "leader": null
  }
])");
  EXPECT_EQ(sent(), std::vector<std::string>{k_first_page});
}

TEST_F(ProjectTools, ListProjectsPagesUntilAShortPage) {
  // The first call uses two of these replies and the second call uses the last one, so the order
  // of the queue has to match the order of the calls.
  yt.push({Reply::json(projects_json(100)), Reply::json("[]"), Reply::json("[]")});
  ToolResult result = call("list_projects", "");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(Json::parse(result.text()).size(), 100U);
  // A full page of 100 cannot tell whether more follows, so a second request with $skip=100 goes
  // out. Its empty answer is shorter than a page and ends the loop with 100 projects in total.
  EXPECT_EQ(sent(), (std::vector<std::string>{k_first_page, "GET " + k_projects + "&$top=100&$skip=100"}));

  // An empty object is accepted just like the empty argument text of the first call.
  result = call("list_projects", "{}");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "[]");
}

TEST_F(ProjectTools, GetProjectMatchesTheShortNameExactly) {
  yt.push(Reply::json(k_two_projects));
  ToolResult result = call("get_project", R"({"short_name":"OLD"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The resolved project is the second in the list, so a lookup that simply took the first entry
  // would fail here.
  EXPECT_EQ(Json::parse(result.text())["id"], "0 2");

  // Names differing in case, carrying a leading space or empty all miss: nothing is trimmed or
  // folded before the comparison. The message quotes the name as it was given, so " PROJ" keeps
  // its space.
  for (const std::string name : {"proj", " PROJ", ""}) {
    // The project list is not kept between calls. Each lookup asks for it again and needs its own
    // reply.
    yt.push(Reply::json(k_two_projects));
    result = call("get_project", Json{{"short_name", name}}.dump());
    ASSERT_TRUE(result.is_error()) << name;
    EXPECT_EQ(result.error().code, -32603);
    EXPECT_EQ(result.error().message, "project '" + name + "' not found");
  }
  // One successful lookup plus three failed ones, with one page each.
  EXPECT_EQ(yt.request_count(), 4U);
}

TEST_F(ProjectTools, FailedProjectPageIsAnInternalErrorWithTheClientText) {
  // The lookup's own page request fails, so the error must be passed on and not be turned into
  // "project 'PROJ' not found".
  yt.push(Reply::json(R"({"error":"Forbidden"})", 403));
  const ToolResult result = call("get_project", R"({"short_name":"PROJ"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // The text holds the status, the full URL with its paging parameters and the reply body
  // unchanged. The base URL comes from the scripted server, as it is not a fixed value in the
  // test.
  EXPECT_EQ(result.error().message,
            "HTTP 403 from " + yt.base_url() + k_projects + "&$top=100&$skip=0: {\"error\":\"Forbidden\"}");
}

TEST_F(ProjectTools, ListVcsProcessorsReadsTheResolvedProjectsSettings) {
  // The first reply turns the short name into an id, the second holds that project's settings. The
  // processors are one complete entry, one with an empty $type, a non-boolean "enabled" and no
  // server, and finally a bare number in place of an object.
  yt.push({Reply::json(k_two_projects),
           Reply::json(R"({"plugins":{"vcsIntegrationSettings":{"processors":[)"
                       R"({"id":"9-1","$type":"GiteaChangesProcessor","enabled":true,"path":"org/repo",)"
                       R"("branchSpecification":"+:refs/heads/*","committers":"dev","server":{"id":"5-1","url":"https://git.test/"}},)"
                       R"({"id":"9-2","$type":"","enabled":"yes","path":"other"},)"
                       R"(7]}}})")});
  const ToolResult result = call("list_project_vcs_processors", R"({"short_name":"OLD"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{k_first_page, "GET /api/admin/projects/0%202" + k_vcs_fields}));
  // Odd entries are kept with defaults instead of failing the call: "yes" reads as false, and the
  // number 7 becomes an entry with empty texts. $type and serverId are left out when there is
  // nothing to show, while serverUrl is written even when empty.
  EXPECT_EQ(result.text(), R"([
  {
    "id": "9-1",
    "$type": "GiteaChangesProcessor",
    "enabled": true,
    "path": "org/repo",
    "branchSpecification": "+:refs/heads/*",
    "committers": "dev",
    "serverUrl": "https://git.test/",
    "serverId": "5-1"
  },
  {
    "id": "9-2",
    "enabled": false,
    "path": "other",
    "branchSpecification": "",
    "committers": "",
    "serverUrl": ""
  },
  {
    "id": "",
    "enabled": false,
    "path": "",
    "branchSpecification": "",
    "committers": "",
    "serverUrl": ""
  }
])");
}

TEST_F(ProjectTools, ListVcsProcessorsWithoutProcessorListIsAnEmptyArray) {
  // Two ways to have no list: the outer "plugins" object is absent, or the path exists and ends in
  // null. Both count as no processors and not as an error.
  for (const std::string settings : {R"({})", R"({"plugins":{"vcsIntegrationSettings":{"processors":null}}})"}) {
    yt.push({Reply::json(k_two_projects), Reply::json(settings)});
    const ToolResult result = call("list_project_vcs_processors", R"({"short_name":"PROJ"})");
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), "[]") << settings;
  }
  // Index 1 is the settings request of the first round, after the project page at index 0. It uses
  // the id 0-1 and not the short name PROJ.
  EXPECT_EQ(sent().at(1), "GET /api/admin/projects/0-1" + k_vcs_fields);
}

// The body of the issue tool list_project_states.
TEST_F(ProjectTools, ListStatesAnswersTheStateValues) {
  // Of the two custom fields, just the one named "State" supplies values, so "High" from Priority
  // must not show up. The null description of "Open" comes out as an empty string.
  yt.push({Reply::json(k_two_projects),
           Reply::json(R"([{"field":{"name":"Priority"},"bundle":{"values":[{"name":"High"}]}},)"
                       R"({"field":{"name":"State"},"bundle":{"values":[{"name":"Open","description":null,"isResolved":false},)"
                       R"({"name":"Done","description":"Finished","isResolved":true}]}}])")});
  // The function is called directly here and not through the router, so the test has to supply the
  // client itself.
  const Client client(yt.base_url(), "perm:t");
  const ToolResult result = projects::list_states(client, projects::ProjectRefArgs{"OLD"});
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), R"([
  {
    "name": "Open",
    "description": "",
    "isResolved": false
  },
  {
    "name": "Done",
    "description": "Finished",
    "isResolved": true
  }
])");
  EXPECT_EQ(sent().at(1),
            "GET /api/admin/projects/0%202/customFields?fields=field(name),bundle(values(name,description,isResolved))");
}

TEST_F(ProjectTools, UndecodableArgumentsSendNothing) {
  // An empty argument text gives the same message as an empty object. A repeated key is an error
  // too, even though many JSON readers would quietly keep the last value.
  expect_undecodable({
      {"get_project", "{}", "missing field `short_name`"},
      {"get_project", "", "missing field `short_name`"},
      {"get_project", R"({"short_name":5})", "invalid type: integer `5`, expected a string"},
      {"list_project_vcs_processors", R"({"short_name":"A","short_name":"B"})", "duplicate field `short_name`"},
  });
}

TEST_F(ProjectTools, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  Json list = listed("list_projects");
  EXPECT_EQ(list["description"],
            "List all projects, including short name, name, description, archived status, and leader.");
  // Comparing the dumped text fixes the key order and shows that a tool without arguments has no
  // "properties" key at all.
  EXPECT_EQ(list["inputSchema"].dump(), R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");

  Json get = listed("get_project");
  EXPECT_EQ(get["description"], "Get a single project by its short name.");
  // Both sides are parsed into nlohmann::json, which sorts object keys, so this compares content
  // regardless of key order.
  EXPECT_EQ(nlohmann::json::parse(get["inputSchema"].dump()), nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {"short_name": {"type": "string", "description": "Project short name (e.g. `PROJ`)."}},
    "required": ["short_name"]
  })"));

  EXPECT_EQ(listed("list_project_vcs_processors")["description"],
            "List the VCS integration processors configured on a project.");
  // One schema per record: the tools sharing ProjectRefArgs share it.
  const auto vcs = server.get_tool("list_project_vcs_processors");
  // ASSERT ends the test here if the tool is not registered; going on would dereference an empty
  // optional.
  ASSERT_TRUE(vcs.has_value());
  EXPECT_EQ(vcs->input_schema, server.get_tool("get_project").value().input_schema);
}

TEST(ProjectToolsLog, Summaries) {
  EXPECT_EQ(log_summary(projects::NoArgs{}), "");
  // The leading space survives in the log, which helps to explain a lookup that failed because of
  // it.
  EXPECT_EQ(log_summary(projects::ProjectRefArgs{" proj"}), "short_name= proj");
}

}  // namespace
