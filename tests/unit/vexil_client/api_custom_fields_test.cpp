/*
 * Checks the custom-field updates and the list call through the `IssueOps` fixture, which queues
 * replies, records requests and captures a thrown error for inspection. An update first posts a
 * default `$type`; only a 400 makes it read the project list, then that project's field settings,
 * and post once more if the settings give a different type. Tests therefore queue replies in that
 * order: POST, projects, settings, second POST. Recorded requests pile up over a whole test, so
 * loops remember the count before each case and work from there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "issue_ops_fixture.hpp"
#include "vexil_client/api/custom_fields.hpp"

namespace {

using namespace issue_ops_test;
namespace api = vexil_client::api;

const std::string k_projects = R"([{"id":"0-7","shortName":"ABC"},{"id":"0-9","shortName":"MY-PROJ"}])";
const std::string k_discovery = "GET /api/admin/projects/0-7/customFields?fields=$type,field(name)";
const std::string k_name_path = "/api/issues/ABC-12?fields=idReadable,customFields(name,value(name))";

std::string state_body(const std::string& type) {
  return R"({"customFields":[{"name":"State","$type":")" + type + R"(","value":{"name":"Fixed"}}]})";
}

// The whole body is compared as text, so key order counts. Only `$type` is a parameter because a
// retry changes nothing else.
std::string priority_body(const std::string& type) {
  return R"({"customFields":[{"name":"Priority","$type":")" + type + R"(","value":{"name":"High"}}]})";
}

using CustomFields = IssueOps;

TEST_F(CustomFields, UpdateStateSucceedsWithOnePost) {
  reply(R"({"idReadable":"ABC-12"})");
  api::update_state(client, "ABC-12", "Fixed");
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST " + k_name_path}));
  EXPECT_EQ(body(0), state_body("StateIssueCustomField"));
}

// The 400 path: discovery decides whether one more POST is made.
TEST_F(CustomFields, BadRequestLooksTheTypeUpAndRetriesAtMostOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // answer of the discovery GET; none when it is not reached
    int settings_status;
    std::optional<int> retry_status;      // status of the second POST, when one is made
    const char* retry_type;               // "$type" of the second POST
    bool fails;
    const char* error_body;  // body of the error that is thrown
  };
  // The second type is built from the configured one by swapping the ending `ProjectCustomField`
  // for `IssueCustomField`: `EnumProjectCustomField` becomes `EnumIssueCustomField`, which differs
  // from the `SingleEnumIssueCustomField` sent first, so a retry follows.
  // `SingleEnumProjectCustomField` gives the same type again, and repeating the request would be
  // pointless. The field name must match in case as well, and a settings answer that cannot be
  // used leaves the first error standing.
  const std::vector<Case> cases = {
      {"configured type maps to another one; retry succeeds",
       R"([{"$type":"EnumProjectCustomField","field":{"name":"Priority"}}])", 200, 200, "EnumIssueCustomField", false, ""},
      {"retry fails too: its failure is reported",
       R"([{"$type":"EnumProjectCustomField","field":{"name":"Priority"}}])", 200, 400, "EnumIssueCustomField", true, "second"},
      {"the first of two entries decides",
       R"([{"$type":"OwnedProjectCustomField","field":{"name":"Priority"}},)"
       R"({"$type":"EnumProjectCustomField","field":{"name":"Priority"}}])",
       200, 200, "OwnedIssueCustomField", false, ""},
      {"derived type equals the default", R"([{"$type":"SingleEnumProjectCustomField","field":{"name":"Priority"}}])",
       200, std::nullopt, "", true, "first"},
      {"field not configured", R"([{"$type":"EnumProjectCustomField","field":{"name":"priority"}}])", 200,
       std::nullopt, "", true, "first"},
      {"type with another ending", R"([{"$type":"EnumBundle","field":{"name":"Priority"}}])", 200, std::nullopt, "",
       true, "first"},
      {"answer is not an array", R"({"$type":"EnumProjectCustomField"})", 200, std::nullopt, "", true, "first"},
      {"discovery read refused", R"({"error":"forbidden"})", 403, std::nullopt, "", true, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    reply("first", 400);
    reply(k_projects);
    reply(*c.settings, c.settings_status);
    if (c.retry_status) {
      reply(*c.retry_status == 200 ? "{}" : "second", *c.retry_status);
    }

    const Failure failure = failure_of([&] { api::update_enum_field(client, "ABC-12", "Priority", "High"); });

    EXPECT_EQ(failure.thrown, c.fails);
    if (c.fails) {
      EXPECT_EQ(failure.status, 400);
      // The caller sees the 400 of the last POST made: `first` without a retry, `second` with one.
      // The 403 of a refused settings read does not replace it.
      EXPECT_EQ(failure.message, "HTTP 400 from " + url(k_name_path) + ": " + c.error_body);
    }
    std::vector<std::string> expected = {"POST " + k_name_path, k_projects_page, k_discovery};
    if (c.retry_status) {
      expected.push_back("POST " + k_name_path);
    }
    const std::vector<std::string> requests = sent();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
              expected);
    EXPECT_EQ(body(before), priority_body("SingleEnumIssueCustomField"));
    if (c.retry_status) {
      // Offset 3 is the second POST: the first is at 0, the project list at 1 and the settings at
      // 2.
      EXPECT_EQ(body(before + 3), priority_body(c.retry_type));
    }
  }
}

TEST_F(CustomFields, StateConfiguredAsStateFieldGetsNoSecondPost) {
  reply("bad state", 400);
  reply(k_projects);
  reply(R"([{"$type":"StateProjectCustomField","field":{"name":"State"}}])");
  const Failure failure = failure_of([&] { api::update_state(client, "ABC-12", "Fixed"); });
  EXPECT_EQ(failure.message, "HTTP 400 from " + url(k_name_path) + ": bad state");
  EXPECT_EQ(server.request_count(), 3U);
}

TEST_F(CustomFields, OtherFailuresEndTheUpdateWithoutDiscovery) {
  // Only a 400 starts the type lookup; for these statuses the one POST is the whole exchange, and
  // its status reaches the caller.
  for (int status : {404, 500, 401}) {
    const std::size_t before = server.request_count();
    reply("nope", status);
    const Failure failure = failure_of([&] { api::update_state(client, "ABC-12", "Fixed"); });
    EXPECT_EQ(failure.status, status);
    EXPECT_EQ(server.request_count(), before + 1);
  }
}

TEST_F(CustomFields, NoProjectForTheIdMeansNoRetry) {
  // No hyphen: not even the project list is read.
  reply("first", 400);
  EXPECT_EQ(failure_of([&] { api::update_state(client, "ABC", "Fixed"); }).status, 400);
  EXPECT_EQ(server.request_count(), 1U);

  // A database id: "2" is no project's short name.
  reply("first", 400);
  // The project list is read because `2` could be a short name; with no match there is no project
  // id to ask settings for.
  reply(k_projects);
  EXPECT_EQ(failure_of([&] { api::update_state(client, "2-15", "Fixed"); }).status, 400);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "POST /api/issues/ABC?fields=idReadable,customFields(name,value(name))",
                        "POST /api/issues/2-15?fields=idReadable,customFields(name,value(name))", k_projects_page}));
}

TEST(ProjectShortFromIssueId, TakesEverythingBeforeTheLastHyphen) {
  // Splitting at the last hyphen keeps short names that contain one: `MY-PROJ-7` gives `MY-PROJ`.
  // What follows the hyphen is not checked, so `ABC-` still gives `ABC`, but an empty front part,
  // as in `-5`, gives nothing.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"ABC-12", "ABC"}, {"MY-PROJ-7", "MY-PROJ"}, {"ABC-", "ABC"}, {"ABC", std::nullopt},
      {"-5", std::nullopt}, {"2-15", "2"}, {"", std::nullopt},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(api::project_short_from_issue_id(id), expected) << id;
  }
}

TEST_F(CustomFields, EstimationAndDateBodies) {
  reply("{}");
  reply("{}");
  reply("{}");
  // Minutes are sent as they are, 90 as `90m` and not as hours and minutes, and 0 is a real value
  // rather than a request to skip the field.
  api::update_estimation(client, "ABC-12", 90);
  api::update_estimation(client, "ABC-12", 0);
  api::set_date_field(client, "ABC 12", "Due Date", "2025-03-01");

  EXPECT_EQ(sent(),
            (std::vector<std::string>{
                "POST /api/issues/ABC-12?fields=idReadable,customFields(name,value(presentation))",
                "POST /api/issues/ABC-12?fields=idReadable,customFields(name,value(presentation))",
                "POST /api/issues/ABC%2012?fields=idReadable,customFields(name,value)"}));
  EXPECT_EQ(body(0), R"({"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField",)"
                     R"("value":{"presentation":"90m","$type":"PeriodValue"}}]})");
  EXPECT_EQ(body(1), R"({"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField",)"
                     R"("value":{"presentation":"0m","$type":"PeriodValue"}}]})");
  // 1740787200000 is midnight UTC at the start of 2025-03-01 in milliseconds: 20148 days after
  // 1970-01-01 times 86400000. A local time zone in the conversion would shift it.
  EXPECT_EQ(body(2), R"({"customFields":[{"name":"Due Date","$type":"DateIssueCustomField","value":1740787200000}]})");
}

TEST_F(CustomFields, RetriedEstimationKeepsThePeriodValueType) {
  // Each update uses up four replies, so the second POSTs are bodies 3 and 7. In the first
  // settings answer `Estimation` comes second, which shows that entries are picked by field name
  // and not by position.
  reply("first", 400);
  reply(k_projects);
  reply(R"([{"$type":"SimpleProjectCustomField","field":{"name":"Due"}},)"
        R"({"$type":"SimpleProjectCustomField","field":{"name":"Estimation"}}])");
  reply("{}");
  reply("first", 400);
  reply(k_projects);
  reply(R"([{"$type":"SimpleProjectCustomField","field":{"name":"Due"}}])");
  reply("{}");

  api::update_estimation(client, "ABC-12", 30);
  api::set_date_field(client, "ABC-12", "Due", "2025-03-01");

  // Only the outer `$type` follows the settings; the inner `PeriodValue` describes the value and
  // stays.
  EXPECT_EQ(body(3), R"({"customFields":[{"name":"Estimation","$type":"SimpleIssueCustomField",)"
                     R"("value":{"presentation":"30m","$type":"PeriodValue"}}]})");
  EXPECT_EQ(body(7), R"({"customFields":[{"name":"Due","$type":"SimpleIssueCustomField","value":1740787200000}]})");
}

TEST_F(CustomFields, UnreadableDateIsRefusedBeforeAnyRequest) {
  // The first has the right shape but no such day exists, the second has the wrong shape, and the
  // third shows that the input is not trimmed.
  for (const char* date : {"2025-02-30", "01/03/2025", " 2025-03-01"}) {
    const Failure failure = failure_of([&] { api::set_date_field(client, "ABC-12", "Due", date); });
    EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
    EXPECT_EQ(failure.message, "expected YYYY-MM-DD, got `" + std::string(date) + "`");
  }
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(CustomFields, ListReadsOnlyTheCustomFields) {
  reply(R"({"idReadable":"ABC-12","customFields":[{"$type":"StateIssueCustomField","name":"State",)"
        R"("value":{"$type":"StateBundleElement","name":"Open"}},{"name":"Due","value":null}]})");
  // An empty array and a missing key both mean no fields, but the explicit null queued further
  // down is a decoding error.
  reply(R"({"customFields":[]})");
  reply(R"({"$type":"Issue"})");

  const std::vector<vexil_client::models::CustomField> fields = api::list_issue_custom_fields(client, "ABC-12");
  ASSERT_EQ(fields.size(), 2U);
  EXPECT_EQ(fields[0].name, "State");
  EXPECT_EQ(fields[0].value.dump(), R"({"$type":"StateBundleElement","name":"Open"})");
  EXPECT_TRUE(fields[1].value.is_null());
  EXPECT_TRUE(api::list_issue_custom_fields(client, "ABC-12").empty());
  EXPECT_TRUE(api::list_issue_custom_fields(client, "ABC-12").empty());
  EXPECT_EQ(sent()[0],
            "GET /api/issues/ABC-12?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))");

  reply(R"({"customFields":null})");
  const Failure failure = failure_of([&] { api::list_issue_custom_fields(client, "ABC-12"); });
  EXPECT_EQ(failure.kind, ApiError::Kind::Client);
  EXPECT_TRUE(failure.message.starts_with("decode response from ")) << failure.message;
  EXPECT_EQ(server.request_count(), 4U);
}

}  // namespace
