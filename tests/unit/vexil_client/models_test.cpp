// The YouTrack records: what each member becomes when missing, null, mistyped or repeated, the
// order and omissions of the output, and round trips.
#include "vexil_client/models.hpp"
#include "vexil_client/models_codec.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace json = platform::json;
using json::DecodeError;
using json::Json;
using namespace vexil_client::models;

// Reads the text as T and writes it back compactly, or gives "error: " and the decode message.
template <class T>
std::string via_text(std::string_view text) {
  // Reading and writing sit in one try block, so a row needs a single expected string whether the
  // record decodes or is refused. An exception other than DecodeError is not turned into text; it
  // escapes and fails the test that made the call.
  try {
    // The second argument, false, asks for output on one line; the pretty-printing test below
    // leaves it out and gets indented text.
    return json::to_text(json::from_text<T>(text), false);
  } catch (const DecodeError& e) {
    // The prefix is part of the contract with the tables: expected strings start with it for
    // refused input, and the round-trip test uses it to skip those rows.
    return std::string("error: ") + e.what();
  }
}

// The same from an already-parsed value (a parsed value cannot repeat a member).
template <class T>
std::string via_value(std::string_view text) {
  // This takes the second route into a record: the text becomes a generic value first and the
  // record is filled from that. Both routes must give the same output and the same messages, which
  // is why a table row has one expected string for the two.
  try {
    return json::to_text(json::from_value<T>(Json::parse(text)), false);
  } catch (const DecodeError& e) {
    return std::string("error: ") + e.what();
  }
}

// Rows are filled by position, so the order of these members must match the tables. The record
// type appears solely as the template argument of the function pointers, which lets rows for
// different records share one array. The views refer to string literals, so nothing here owns
// memory.
struct Case {
  std::string_view what;
  // Must be set in each row, because run() and the round-trip test call it without a null check.
  std::string (*from_text)(std::string_view);
  // nullptr skips the second reading. Rows that expect a duplicate-field error need it, since the
  // repetition is gone once the text has been parsed into a value, and the error could not arise
  // there.
  std::string (*from_value)(std::string_view);  // for the records that are also read from values
  std::string_view input;
  // Compared character by character, so member order and spacing count. A successful output is
  // also fed back in as input by the round-trip test, so it has to be readable as the same record.
  std::string_view expected;  // compact output, or "error: " and the message
};

// What an Author becomes when the input has none of its members: both texts are written empty and
// not left out. The same object appears inside comments, work items, attachments and activities
// that come without an author.
constexpr std::string_view k_empty_author = R"({"login":"","fullName":""})";

// The rows fix how a member treats absence and null. A required one, such as idReadable, refuses
// both. Some texts, such as summary, turn both into "". Others, such as customFields and
// isCurrent, have a default when missing but refuse null. On output, resolved and an empty sprints
// list are left out, while a sprint's start and finish are written as null. Members the record
// doesn't list are dropped, and may even repeat without an error, but a custom field's value is
// kept whole, including its $type.
const Case k_core_cases[] = {
    // Issue
    {"issue members in any order; unlisted ones dropped", via_text<Issue>, via_value<Issue>,
     R"({"customFields":[],"$type":"Issue","description":"d","resolved":1700000000000,"summary":"s","id":"2-1","idReadable":"P-1"})",
     R"({"idReadable":"P-1","summary":"s","description":"d","resolved":1700000000000,"customFields":[]})"},
    {"issue with null summary and no description or custom fields", via_text<Issue>, via_value<Issue>,
     R"({"idReadable":"P-1","summary":null})",
     R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
    {"issue with null resolved is unresolved", via_text<Issue>, via_value<Issue>,
     R"({"idReadable":"P-1","resolved":null,"description":null})",
     R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
    {"issue without idReadable", via_text<Issue>, via_value<Issue>, R"({"summary":"s","customFields":[]})",
     "error: missing field `idReadable`"},
    {"issue with null idReadable", via_text<Issue>, via_value<Issue>, R"({"idReadable":null})",
     "error: invalid type: null, expected a string"},
    {"issue with null customFields", via_text<Issue>, via_value<Issue>, R"({"idReadable":"P-1","customFields":null})",
     "error: invalid type: null, expected a sequence"},
    {"issue with textual resolved", via_text<Issue>, via_value<Issue>, R"({"idReadable":"P-1","resolved":"yes"})",
     R"(error: invalid type: string "yes", expected i64)"},
    {"issue that is a list", via_text<Issue>, via_value<Issue>, R"([{"idReadable":"P-1"}])",
     "error: invalid type: sequence, expected struct Issue"},
    {"custom field that is a number", via_text<Issue>, via_value<Issue>, R"({"idReadable":"P-1","customFields":[3]})",
     "error: invalid type: integer `3`, expected struct CustomField"},
    {"issue with one sprint", via_text<Issue>, via_value<Issue>,
     R"({"idReadable":"P-1","sprints":[{"archived":false,"finish":2,"start":1,"isCurrent":true,"name":"S1","id":"1-1","$type":"Sprint"}]})",
     R"({"idReadable":"P-1","summary":"","description":"","customFields":[],"sprints":[{"id":"1-1","name":"S1","isCurrent":true,"start":1,"finish":2,"archived":false}]})"},
    {"issue with no sprints", via_text<Issue>, via_value<Issue>, R"({"idReadable":"P-1","sprints":[]})",
     R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
    {"issue repeating idReadable", via_text<Issue>, nullptr, R"({"idReadable":"P-1","summary":"s","idReadable":"P-2"})",
     "error: duplicate field `idReadable`"},
    {"custom field repeating name inside an issue", via_text<Issue>, nullptr,
     R"({"idReadable":"P-1","customFields":[{"name":"A","value":1,"name":"B"}],"summary":"s"})",
     "error: duplicate field `name`"},
    {"issue repeating an unlisted member", via_text<Issue>, nullptr, R"({"$type":"Issue","idReadable":"P-1","$type":"X"})",
     R"({"idReadable":"P-1","summary":"","description":"","customFields":[]})"},
    // CustomField
    {"custom field drops its own $type but keeps the value's", via_text<CustomField>, via_value<CustomField>,
     R"({"$type":"StateIssueCustomField","name":"State","value":{"$type":"StateBundleElement","name":"Open"}})",
     R"({"name":"State","value":{"$type":"StateBundleElement","name":"Open"}})"},
    {"custom field without value", via_text<CustomField>, via_value<CustomField>, R"({"name":"Due Date"})",
     R"({"name":"Due Date","value":null})"},
    {"custom field without name", via_text<CustomField>, via_value<CustomField>, R"({"value":"x"})",
     "error: missing field `name`"},
    {"custom field with null name", via_text<CustomField>, via_value<CustomField>, R"({"name":null,"value":"x"})",
     "error: invalid type: null, expected a string"},
    {"multi-value field keeps its objects' member order", via_text<CustomField>, via_value<CustomField>,
     R"({"value":[{"login":"a","fullName":"A","$type":"User"},{"fullName":"B","login":"b"}],"name":"Assignees"})",
     R"({"name":"Assignees","value":[{"login":"a","fullName":"A","$type":"User"},{"fullName":"B","login":"b"}]})"},
    {"simple field values", via_text<CustomField>, via_value<CustomField>, R"({"name":"Due","value":1700000000000})",
     R"({"name":"Due","value":1700000000000})"},
    {"custom field repeating value", via_text<CustomField>, nullptr, R"({"name":"S","value":1,"value":2})",
     "error: duplicate field `value`"},
    // User and Author
    {"user with null email and no banned", via_text<User>, nullptr,
     R"({"id":"1-1","login":"jd","fullName":"J D","email":null})",
     R"({"id":"1-1","login":"jd","fullName":"J D","email":"","banned":false})"},
    {"user with null banned", via_text<User>, nullptr, R"({"login":"jd","banned":null})",
     "error: invalid type: null, expected a boolean"},
    {"user with all members null", via_text<User>, nullptr, R"({"id":null,"login":null,"fullName":null,"email":null})",
     R"({"id":"","login":"","fullName":"","email":"","banned":false})"},
    {"author of nothing", via_text<Author>, nullptr, R"({"$type":"User","name":"J D"})", k_empty_author},
    // BundleValue
    {"bundle value", via_text<BundleValue>, via_value<BundleValue>,
     R"({"$type":"StateBundleElement","isResolved":true,"name":"Fixed"})",
     R"({"name":"Fixed","description":"","isResolved":true})"},
    {"bundle value with null isResolved", via_text<BundleValue>, via_value<BundleValue>,
     R"({"name":"Fixed","isResolved":null})", "error: invalid type: null, expected a boolean"},
    // Sprint
    {"sprint without start and finish", via_text<Sprint>, via_value<Sprint>, R"({"id":"1-1","name":"S"})",
     R"({"id":"1-1","name":"S","isCurrent":false,"start":null,"finish":null,"archived":false})"},
    {"sprint without name", via_text<Sprint>, via_value<Sprint>, R"({"id":"1-1"})", "error: missing field `name`"},
    {"sprint with null isCurrent", via_text<Sprint>, via_value<Sprint>, R"({"id":"1-1","name":"S","isCurrent":null})",
     "error: invalid type: null, expected a boolean"},
    {"sprint repeating id", via_text<Sprint>, nullptr, R"({"id":"1-1","name":"S","id":"1-2"})",
     "error: duplicate field `id`"},
    // AgileBoard
    {"board", via_text<AgileBoard>, nullptr, R"({"$type":"Agile","sprints":[{"id":"x"}],"name":"Team","id":"108-1"})",
     R"({"id":"108-1","name":"Team"})"},
    {"board without id", via_text<AgileBoard>, nullptr, R"({"name":"Team"})", "error: missing field `id`"},
    // Project
    {"project without leader", via_text<Project>, nullptr, R"({"id":"0-1","shortName":"P"})",
     R"({"id":"0-1","shortName":"P","name":"","description":"","archived":false,"leader":null})"},
    {"project with null leader", via_text<Project>, nullptr, R"({"id":"0-1","shortName":"P","leader":null})",
     R"({"id":"0-1","shortName":"P","name":"","description":"","archived":false,"leader":null})"},
    {"project with a leader", via_text<Project>, nullptr,
     R"({"leader":{"login":"jd","$type":"User"},"shortName":"P","id":"0-1","name":"Proj","archived":true})",
     R"({"id":"0-1","shortName":"P","name":"Proj","description":"","archived":true,"leader":{"id":"","login":"jd","fullName":"","email":"","banned":false}})"},
    {"project without shortName", via_text<Project>, nullptr, R"({"id":"0-1","name":"Proj"})",
     "error: missing field `shortName`"},
    {"project with a textual leader", via_text<Project>, nullptr, R"({"id":"0-1","shortName":"P","leader":"jd"})",
     R"(error: invalid type: string "jd", expected struct User)"},
};

// Similar members differ between records here, so a change to one must not be copied to another
// unchecked. Null tags in an article become [], yet null issues in a link are refused. Null text
// in a comment becomes "", yet in a work item it is an error. A missing time is null in a comment
// but 0 in an article, a work item or an attachment. For example, {"id":"4-1"} as a comment gives
// "created":null, while {"text":"t"} as a full work item gives "date":0.
const Case k_further_cases[] = {
    // Articles
    {"article of nothing", via_text<Article>, nullptr, R"({})",
     R"({"id":"","idReadable":"","summary":"","content":"","updated":0,"created":0,"hasChildren":false,"parentArticle":null,"project":null,"tags":[],"visibility":null,"reporter":null})"},
    {"article with null tags and texts", via_text<Article>, nullptr,
     R"({"tags":null,"summary":null,"content":null,"visibility":null,"reporter":null})",
     R"({"id":"","idReadable":"","summary":"","content":"","updated":0,"created":0,"hasChildren":false,"parentArticle":null,"project":null,"tags":[],"visibility":null,"reporter":null})"},
    {"article with null updated", via_text<Article>, nullptr, R"({"id":"1","updated":null})",
     "error: invalid type: null, expected i64"},
    {"article with null hasChildren", via_text<Article>, nullptr, R"({"hasChildren":null})",
     "error: invalid type: null, expected a boolean"},
    {"article keeps its visibility member for member", via_text<Article>, nullptr,
     R"({"idReadable":"KB-A-1","visibility":{"$type":"LimitedVisibility","permittedUsers":[{"login":"a"}]},"reporter":{"login":"jd","fullName":"J D"},"parentArticle":{"idReadable":"KB-A-0","id":null},"project":{"shortName":"KB","$type":"Project"},"tags":[{"name":"howto","id":"6-1"}],"hasChildren":true,"updated":2,"created":1})",
     R"({"id":"","idReadable":"KB-A-1","summary":"","content":"","updated":2,"created":1,"hasChildren":true,"parentArticle":{"id":"","idReadable":"KB-A-0","summary":""},"project":{"id":"","shortName":"KB","name":""},"tags":[{"id":"6-1","name":"howto"}],"visibility":{"$type":"LimitedVisibility","permittedUsers":[{"login":"a"}]},"reporter":{"login":"jd","fullName":"J D"}})"},
    {"article repeating tags", via_text<Article>, nullptr, R"({"tags":[],"tags":null})", "error: duplicate field `tags`"},
    // Comments
    {"comment of only an id", via_text<IssueComment>, nullptr, R"({"id":"4-1"})",
     R"({"id":"4-1","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})"},
    {"comment with null text and times", via_text<IssueComment>, nullptr,
     R"({"text":null,"created":null,"updated":7,"id":"4-1","author":{"fullName":"J D","login":"jd"}})",
     R"({"id":"4-1","created":null,"updated":7,"text":"","author":{"login":"jd","fullName":"J D"}})"},
    {"comment without id", via_text<IssueComment>, nullptr, R"({"text":"t"})", "error: missing field `id`"},
    {"comment with null author", via_text<IssueComment>, nullptr, R"({"id":"4-1","author":null})",
     "error: invalid type: null, expected struct Author"},
    // Work items
    {"work item through a narrow projection", via_text<WorkItem>, nullptr,
     R"({"duration":{"minutes":60},"author":{"login":"jd"},"date":5})",
     R"({"date":5,"duration":{"minutes":60,"presentation":""},"author":{"login":"jd","fullName":""},"text":""})"},
    {"work item with null text", via_text<WorkItem>, nullptr, R"({"text":null})",
     "error: invalid type: null, expected a string"},
    {"work item with null duration", via_text<WorkItem>, nullptr, R"({"duration":null})",
     "error: invalid type: null, expected struct WorkDuration"},
    {"work duration with null minutes", via_text<WorkItem>, nullptr, R"({"duration":{"minutes":null}})",
     "error: invalid type: null, expected i64"},
    {"full work item of only a text", via_text<WorkItemFull>, nullptr, R"({"text":"t","$type":"IssueWorkItem"})",
     R"({"id":"","date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":"t"})"},
    {"full work item with null id", via_text<WorkItemFull>, nullptr, R"({"id":null})",
     "error: invalid type: null, expected a string"},
    // Attachments
    {"attachment without size", via_text<Attachment>, nullptr,
     R"({"id":"8-1","name":"a.png","mimeType":"image/png","url":"/api/files/8-1?sign=x"})",
     R"({"id":"8-1","name":"a.png","url":"/api/files/8-1?sign=x","size":0,"mimeType":"image/png","created":0,"author":{"login":"","fullName":""}})"},
    {"attachment without id", via_text<Attachment>, nullptr, R"({"name":"a.png"})", "error: missing field `id`"},
    {"attachment with null mimeType", via_text<Attachment>, nullptr, R"({"id":"8-1","mimeType":null})",
     "error: invalid type: null, expected a string"},
    // Link types and links
    {"link type without optional texts, null directed", via_text<IssueLinkType>, nullptr,
     R"({"name":"Relates","directed":null,"localizedName":null})", R"({"name":"Relates","directed":false})"},
    {"link type with every member", via_text<IssueLinkType>, nullptr,
     R"({"directed":true,"targetToSource":"depends on","sourceToTarget":"is required for","localizedName":"Abh\u00e4ngig","name":"Depend"})",
     "{\"name\":\"Depend\",\"localizedName\":\"Abh\xC3\xA4ngig\",\"sourceToTarget\":\"is required for\","
     "\"targetToSource\":\"depends on\",\"directed\":true}"},
    {"link without id, with a verb from YouTrack", via_text<IssueLink>, via_value<IssueLink>,
     R"({"direction":"OUTWARD","verb":"ignored","linkType":{"name":"Depend","directed":true,"sourceToTarget":"is required for"},"issues":[{"idReadable":"P-2","summary":"Other"}]})",
     R"({"direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"is required for","directed":true},"issues":[{"idReadable":"P-2","summary":"Other","description":"","customFields":[]}]})"},
    {"link with id, without direction and link type", via_text<IssueLink>, via_value<IssueLink>,
     R"({"issues":[],"id":"91-1s"})", R"({"id":"91-1s","linkType":{"name":"","directed":false},"issues":[]})"},
    {"link with null link type", via_text<IssueLink>, via_value<IssueLink>, R"({"linkType":null})",
     "error: invalid type: null, expected struct IssueLinkType"},
    {"link with null issues", via_text<IssueLink>, via_value<IssueLink>, R"({"issues":null})",
     "error: invalid type: null, expected a sequence"},
    {"link to an issue without idReadable", via_text<IssueLink>, via_value<IssueLink>, R"({"issues":[{"summary":"s"}]})",
     "error: missing field `idReadable`"},
    {"link repeating direction", via_text<IssueLink>, nullptr, R"({"direction":"INWARD","direction":"OUTWARD"})",
     "error: duplicate field `direction`"},
    // Activities
    {"activity of only an id", via_text<Activity>, nullptr, R"({"id":"7-1"})",
     R"({"id":"7-1","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":""},"field":null,"added":null,"removed":null})"},
    {"activity whose field has no custom field", via_text<Activity>, nullptr,
     R"({"id":"7-1","field":{"name":"summary"},"category":{"id":null},"added":"new","removed":"old","timestamp":9})",
     R"({"id":"7-1","timestamp":9,"author":{"login":"","fullName":""},"category":{"id":""},"field":{"name":"summary","customField":null},"added":"new","removed":"old"})"},
    {"activity keeps added values as they came", via_text<Activity>, nullptr,
     R"({"id":"7-1","added":[{"$type":"StateBundleElement","name":"Fixed"}],"removed":[],"field":{"name":"State","customField":{"name":"State","id":"3"}},"category":{"id":"CustomFieldCategory"}})",
     R"({"id":"7-1","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":"CustomFieldCategory"},"field":{"name":"State","customField":{"name":"State"}},"added":[{"$type":"StateBundleElement","name":"Fixed"}],"removed":[]})"},
    {"activity without id", via_text<Activity>, nullptr, R"({"timestamp":1})", "error: missing field `id`"},
    {"activity with null category", via_text<Activity>, nullptr, R"({"id":"7-1","category":null})",
     "error: invalid type: null, expected struct ActivityCategory"},
    {"activity with null timestamp", via_text<Activity>, nullptr, R"({"id":"7-1","timestamp":null})",
     "error: invalid type: null, expected i64"},
};

// Takes one row through the reader from text and, where the row has one, the reader from a value.
// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows all the
// broken rows.
void run(const Case& c) {
  // The description is the sole clue to which row failed, since all rows of a table report this
  // same source line.
  EXPECT_EQ(c.from_text(c.input), c.expected) << c.what;
  if (c.from_value != nullptr) {
    // The suffix separates this failure from the one above, because both print the same
    // description and expected text.
    EXPECT_EQ(c.from_value(c.input), c.expected) << c.what << " (from a parsed value)";
  }
}

// A new row in the core table is picked up here and by the round-trip test with no further
// registration.
TEST(ModelsTest, CoreRecordsReadAndWriteByTheirModes) {
  for (const Case& c : k_core_cases) {
    run(c);
  }
}

// Kept apart from the core table so that a failure names the group of records it belongs to; the
// checks applied to a row are the same.
TEST(ModelsTest, FurtherRecordsReadAndWriteByTheirModes) {
  for (const Case& c : k_further_cases) {
    run(c);
  }
}

// The table rows compare compact output, so this is where the indented layout is pinned: two
// spaces per level, with nested objects and lists opened over several lines.
TEST(ModelsTest, IssueIsWrittenPrettyInDeclaredOrder) {
  // The input puts customFields first, idReadable last and value before name, so output that
  // merely echoed the input order would fail. It also has no description, which must still come
  // out as an empty string.
  const Issue issue = json::from_text<Issue>(
      R"({"customFields":[{"$type":"SingleEnumIssueCustomField","value":{"$type":"EnumBundleElement","name":"Major"},"name":"Priority"},)"
      R"({"name":"Assignee","value":null}],"resolved":1700000000000,"summary":"Crash","idReadable":"P-7"})");
  // The $type of the Priority field itself is gone, while the $type inside its value stays,
  // because the value is carried over as it came.
  EXPECT_EQ(json::to_text(issue),
            "{\n"
            "  \"idReadable\": \"P-7\",\n"
            "  \"summary\": \"Crash\",\n"
            "  \"description\": \"\",\n"
            "  \"resolved\": 1700000000000,\n"
            "  \"customFields\": [\n"
            "    {\n"
            "      \"name\": \"Priority\",\n"
            "      \"value\": {\n"
            "        \"$type\": \"EnumBundleElement\",\n"
            "        \"name\": \"Major\"\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Assignee\",\n"
            "      \"value\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  // The value form keeps the same order, for embedding in larger answers.
  const Json value = json::to_value(issue);
  // Ties the two writers together: dumping the generic value must give the same characters as
  // writing the record directly, indentation included. A member added to one form but not the
  // other would show up here.
  EXPECT_EQ(json::dump(value), json::to_text(issue));
  // The value has to keep insertion order. An object sorted by key would begin with customFields,
  // and answers that embed the record would then list its members differently from the direct
  // text.
  EXPECT_EQ(value.begin().key(), "idReadable");
}

// The verb goes one way: it is ignored on reading and written once code has filled it in. The test
// walks through both states on a single link object.
TEST(ModelsTest, LinkVerbIsWrittenOnlyOnceSet) {
  IssueLink link = json::from_text<IssueLink>(
      R"({"id":"91-1","verb":"from YouTrack","direction":"INWARD","linkType":{"name":"Depend"},"issues":[]})");
  // The input does contain a verb, so this shows that the reader drops it like an unlisted member
  // and leaves the optional empty.
  EXPECT_FALSE(link.verb.has_value());
  // An empty verb leaves no trace in the output, not even a null. The link type likewise omits its
  // unset texts but still writes directed with its default, false.
  EXPECT_EQ(json::to_text(link, false),
            R"({"id":"91-1","direction":"INWARD","linkType":{"name":"Depend","directed":false},"issues":[]})");
  // Setting the optional is enough to make the member appear, and its place is fixed between
  // linkType and issues.
  link.verb = "depends on";
  EXPECT_EQ(json::to_text(link, false),
            R"({"id":"91-1","direction":"INWARD","linkType":{"name":"Depend","directed":false},"verb":"depends on","issues":[]})");
}

// These records are built in code rather than read from text, so the test sets members directly
// and compares what is written before and after the optional ones are filled.
TEST(ModelsTest, WriteOnlyRecordsLeaveOutTheirEmptyMembers) {
  VcsProcessor processor;
  processor.id = "140-3";
  processor.enabled = true;
  processor.path = "team/app";
  processor.branch_specification = "+:refs/heads/*";
  processor.server_url = "https://git.example";
  // Being empty is not by itself a reason to be left out: committers is written as "", while the
  // type and the server id, not yet set, are absent. The C++ names also change on the way, so
  // branch_specification is written as branchSpecification.
  EXPECT_EQ(json::to_text(processor, false),
            R"({"id":"140-3","enabled":true,"path":"team/app","branchSpecification":"+:refs/heads/*","committers":"","serverUrl":"https://git.example"})");
  // The type is written under the key $type and lands directly after id, not at the end, although
  // it is set last here. Output order follows the record and not the order of assignment.
  processor.type = "GiteaChangesProcessor";
  processor.server_id = "139-1";
  EXPECT_EQ(json::to_text(processor, false),
            R"({"id":"140-3","$type":"GiteaChangesProcessor","enabled":true,"path":"team/app","branchSpecification":"+:refs/heads/*","committers":"","serverUrl":"https://git.example","serverId":"139-1"})");

  // Filled by position: link type, direction, verb, targets. The nullopt holds the place of the
  // verb, so moving a member in the struct would change what these values mean. Unlike the
  // processor, this record writes its keys with underscores, as in link_type.
  IssueLinkSummary summary{"Relates", "BOTH", std::nullopt, {"P-2", "P-3"}};
  EXPECT_EQ(json::to_text(summary, false), R"({"link_type":"Relates","direction":"BOTH","targets":["P-2","P-3"]})");
  // Once set, the verb is written before targets, matching its position in the initializer above.
  summary.verb = "relates to";
  EXPECT_EQ(json::to_text(summary, false),
            R"({"link_type":"Relates","direction":"BOTH","verb":"relates to","targets":["P-2","P-3"]})");
}

// The second element covers two kinds of absence at once: its id is null and its url is missing.
// Both must end up as empty strings, without the error that a board or a project gives for a
// missing id.
TEST(ModelsTest, VcsServerReadsNullTolerantly) {
  const std::vector<VcsServer> servers = json::from_text<std::vector<VcsServer>>(
      R"([{"$type":"GiteaServer","url":"https://git.example","id":"139-1"},{"id":null}])");
  // ASSERT stops the test here if the list is short, because the lines below index both elements
  // and would otherwise read past the end.
  ASSERT_EQ(servers.size(), 2U);
  EXPECT_EQ(servers[0].id, "139-1");
  EXPECT_EQ(servers[0].url, "https://git.example");
  EXPECT_EQ(servers[1].id, "");
  EXPECT_EQ(servers[1].url, "");
}

// Checks that lists and optionals wrap the record rules without altering them: each element gets
// its own defaults, and errors from inside come out with the same wording as for a single record.
TEST(ModelsTest, ListsAndOptionalRecords) {
  // The first sprint gets archived as false by default, while the second has it set to true, so a
  // value carried from one element to the next would be noticed.
  EXPECT_EQ(via_text<std::vector<Sprint>>(R"([{"id":"1","name":"a"},{"id":"2","name":"b","archived":true}])"),
            R"([{"id":"1","name":"a","isCurrent":false,"start":null,"finish":null,"archived":false},)"
            R"({"id":"2","name":"b","isCurrent":false,"start":null,"finish":null,"archived":true}])");
  EXPECT_EQ(via_text<std::vector<AgileBoard>>("[]"), "[]");
  // One bad element fails the whole list; the valid first board is not returned, and the message
  // doesn't say which element was at fault.
  EXPECT_EQ(via_text<std::vector<AgileBoard>>(R"([{"id":"1","name":"a"},{"id":"2"}])"), "error: missing field `name`");
  // A single object is not taken as a list of one. The message calls a JSON object a map, so the
  // wording here must be kept as it is.
  EXPECT_EQ(via_text<std::vector<AgileBoard>>(R"({"id":"1","name":"a"})"),
            "error: invalid type: map, expected a sequence");
  // The optional is what makes null acceptable at the top level. A plain nested record, such as
  // the duration of a work item, refuses null with an "expected struct" message.
  EXPECT_EQ(via_text<std::optional<Project>>("null"), "null");
  EXPECT_EQ(via_text<std::optional<Project>>(R"({"id":"0-1","shortName":"P"})"),
            R"({"id":"0-1","shortName":"P","name":"","description":"","archived":false,"leader":null})");
  // Lists work through the parsed-value route as well, with the same defaults filled in as in the
  // tables.
  EXPECT_EQ(via_value<std::vector<Issue>>(R"([{"idReadable":"P-1"}])"),
            R"([{"idReadable":"P-1","summary":"","description":"","customFields":[]}])");
}

// Broken JSON must surface as the same exception type as a wrong member, so a caller needs a
// single handler for both.
TEST(ModelsTest, SyntaxErrorsAreDecodeErrors) {
  // In turn: no text at all, an object left open, a comma before the closing brace, extra
  // characters after a complete value, and a byte, 0xFF, that cannot occur in valid UTF-8.
  for (const std::string_view text : {"", "{", R"({"idReadable":"P-1",})", R"({"idReadable":"P-1"} trailing)",
                                      "{\"idReadable\":\"P-\xFF\"}"}) {
    // The exception type alone is checked. The wording of syntax errors is left open, unlike the
    // decode messages in the tables, which are compared in full.
    EXPECT_THROW(json::from_text<Issue>(text), DecodeError) << text;
  }
}

// Written output read back gives the same output: nothing is lost or reordered on the way.
TEST(ModelsTest, RoundTripsAreStable) {
  // Chosen to hold what tends to get lost between reading and writing: escaped tabs, quotes and
  // newlines, a non-ASCII letter, a negative time, a fraction, nulls, and nested objects and lists
  // inside custom field values.
  const std::string_view issues =
      R"([{"idReadable":"P-1","summary":"Tab\tand \"quotes\" and \u00e9","description":"multi\nline","resolved":-5,)"
      R"("customFields":[{"name":"Estimation","value":{"$type":"PeriodValue","minutes":480,"presentation":"1d"}},)"
      R"({"name":"Tags","value":[{"name":"a"},{"name":"b"}]},{"name":"Score","value":-1.25},{"name":"Empty","value":null}],)"
      R"("sprints":[{"id":"1","name":"S","isCurrent":true,"start":0,"finish":null}]}])";
  // The first pass brings the input into the written form, for example with indentation added. The
  // comparison therefore starts from this result and not from the original text, which may differ
  // from it in layout and escapes.
  const std::string once = json::to_text(json::from_text<std::vector<Issue>>(issues));
  EXPECT_EQ(json::to_text(json::from_text<std::vector<Issue>>(once)), once);

  // The two arrays have different lengths and so different types; viewing each as a span lets one
  // loop go over both.
  for (const std::span<const Case> table : {std::span<const Case>(k_core_cases), std::span<const Case>(k_further_cases)}) {
    for (const Case& c : table) {
      // With a start position of 0, rfind can match at the very beginning or not at all, so this
      // is a prefix test. Rows that expect an error are passed over, as their expected string is a
      // message and not JSON.
      if (c.expected.rfind("error: ", 0) != 0) {
        // Here the expected output serves as the input and must reproduce itself. An issue read
        // with a null summary is written with "summary":"", and reading that empty text must give
        // "" again, so filled-in defaults have to be acceptable to the reader too.
        EXPECT_EQ(c.from_text(c.expected), c.expected) << c.what;
      }
    }
  }
}

}  // namespace
