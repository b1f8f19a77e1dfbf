// The pure pieces of the `jx issue` handlers: value summaries, sizes, verb resolution, the update
// command, the delete answer and the timeline table.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/issue/issue.hpp"
#include "platform/error.hpp"

namespace {

using Json = nlohmann::ordered_json;
using vexil_client::models::IssueLinkType;
namespace issue = jx::commands::issue;

// The cases pin the order in which summarize decides. null, an empty array and an empty string
// become "-", but a string of blanks becomes an empty result, so the dash is chosen before
// whitespace is collapsed. In an object a filled shortName beats localizedName and name, and an
// empty member is passed over while a later one has text. An object with no usable member is shown
// as its JSON text.
TEST(IssueHistory, SummarizesChangedValues) {
  struct Case {
    const char* json;
    std::string expected;
  };
  const std::string long_text = std::string(200, 'x');
  const Case cases[] = {
      {"null", "-"},
      {"[]", "-"},
      {R"([{"name":"a"},{"name":"b"}])", "a, b"},
      {R"({"name":"","text":"the text"})", "the text"},
      {R"({"shortName":"ABC","localizedName":"L","name":"N"})", "ABC"},
      {R"({"localizedName":"","name":"N"})", "N"},
      {R"({"presentation":"1h"})", "1h"},
      {R"("   ")", ""},  // not empty before the blanks are dropped
      {R"("")", "-"},
      {R"("line one\nline  two")", "line one line two"},
      {"42", "42"},
      {R"([{"name":""},{"text":""}])", ", {\"text\":\"\"}"},  // an empty name is the name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(issue::history::summarize(Json::parse(c.json)), c.expected) << c.json;
  }
  // The cut counts the dots: 57 characters plus "..." make 60, so a 200 character text never
  // exceeds that width.
  const std::string shortened = issue::history::summarize(Json(long_text));
  EXPECT_EQ(shortened, std::string(57, 'x') + "...");
  EXPECT_EQ(issue::history::default_categories().size(), 11U);
}

// The unit is picked before rounding, so 1048575 bytes stay in KB and print as 1024.00 although
// one more byte gives 1.00 MB. 1152 bytes are exactly 1.125 KB and the tie rounds to the even
// digit, 1.12. GB is the largest unit, hence 5120.00 GB, and a negative size prints as zero.
TEST(IssueAttachment, FormatsSizes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.00 KB"},          {1152, "1.12 KB"},
      {1536, "1.50 KB"},    {1048575, "1024.00 KB"},   {1048576, "1.00 MB"},       {1073741824, "1.00 GB"},
      {5497558138880, "5120.00 GB"}, {-5, "0 B"},      {1183, "1.16 KB"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(issue::attachment::format_size(bytes), expected) << bytes;
  }
}

TEST(IssueAttachment, JudgesLocalNames) {
  for (const std::string name : {"report.pdf", ".hidden", "a..b", "x\\y"}) {
    EXPECT_TRUE(issue::attachment::is_safe_local_name(name)) << name;
  }
  // The explicit length 3 keeps the NUL byte inside the last name. Built from the literal alone,
  // the string would end at "a", which is an acceptable name, and the case would test nothing.
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("/etc/passwd"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(issue::attachment::is_safe_local_name(name)) << name;
  }
}

// Keeps an absent verb (nullopt) apart from one that is present but empty, because the tests below
// need both forms.
IssueLinkType type(std::string name, std::optional<std::string> out, std::optional<std::string> in) {
  IssueLinkType t;
  t.name = std::move(name);
  t.source_to_target = std::move(out);
  t.target_to_source = std::move(in);
  return t;
}

// Input is trimmed and compared without regard to ASCII case, and the result is the verb in its
// stored spelling, not the typed one. So "blocks" returns "Blocks", and a match on a type's name
// returns that type's outward verb, as "depend" gives "depends on".
TEST(IssueLink, ResolvesTheVerbAsStored) {
  const std::vector<IssueLinkType> types{
      type("Depend", "depends on", "is required for"),
      type("Relates", "relates to", "relates to"),
      type("Parent", "parent for", "depends on"),  // an inward verb equal to an earlier outward one
      type("Duplicate", "", "is duplicated by"),
      type("Café", "É verb", std::nullopt),
      type("blocks", "Blocks", "is blocked by"),
  };
  struct Case {
    std::string input;
    // An empty expectation means that the lookup must throw.
    std::string expected;
  };
  const Case cases[] = {
      {"  DEPENDS on ", "depends on"},
      {"is REQUIRED for", "is required for"},
      {"depend", "depends on"},        // by name
      {"duplicate", "duplicate"},      // by name, no outward verb: the name in lower case
      {"blocks", "Blocks"},            // a verb before any name
      {"é verb", ""},                  // no folding outside ASCII
      {"CAFÉ", ""},
      {"café", "É verb"},
  };
  for (const Case& c : cases) {
    if (c.expected.empty()) {
      EXPECT_THROW(issue::link::resolve_link_verb(c.input, types), platform::Error) << c.input;
    } else {
      EXPECT_EQ(issue::link::resolve_link_verb(c.input, types), c.expected) << c.input;
    }
  }
  // The inward verb of an earlier type wins over the outward verb of a later one.
  const std::vector<IssueLinkType> ordered{type("A", "x", "shared"), type("B", "shared", "y")};
  EXPECT_EQ(issue::link::resolve_link_verb("shared", ordered), "shared");
  // Here "needs" is both the name of the first type and the inward verb of the second. The result
  // is "needs" and not "a", so the verbs of every type are tried before the first name is.
  const std::vector<IssueLinkType> by_name_first{type("needs", "a", "b"), type("Other", "c", "needs")};
  EXPECT_EQ(issue::link::resolve_link_verb("needs", by_name_first), "needs");
  EXPECT_EQ(issue::link::resolve_link_verb("Duplicate", {type("Duplicate", std::nullopt, "d")}), "duplicate");
  // Matching folds only ASCII letters, but the name returned in place of a missing verb is lowered
  // beyond ASCII as well: "ÉTAT" must be typed exactly and comes back as "état".
  EXPECT_EQ(issue::link::resolve_link_verb("ÉTAT", {type("ÉTAT", std::nullopt, std::nullopt)}), "état");
}

TEST(IssueLink, ListsOutwardVerbsWhenNothingMatches) {
  // Turns the outcome into text, so that a call that fails to throw shows up as "no error" in the
  // comparison.
  const auto message = [](std::string_view input, const std::vector<IssueLinkType>& types) {
    try {
      issue::link::resolve_link_verb(input, types);
    } catch (const platform::Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The list holds outward verbs only, without duplicates and in byte order, which puts "Blocks"
  // before "relates". Missing verbs are left out, and the input is quoted with its blanks although
  // matching ignores them.
  EXPECT_EQ(message(" nope ", {type("b", "relates", "x"), type("a", "Blocks", "y"), type("c", "relates", ""),
                               type("d", std::nullopt, "z")}),
            "link type ' nope ' not found; available: Blocks, relates");
  EXPECT_EQ(message("nope", {}), "link type 'nope' not found; available: (none)");
  // Blank input is rejected with its own message, even when there are types to offer.
  EXPECT_EQ(message(" \t", {type("a", "b", "c")}), "link type must not be empty");
}

// The same args object is filled step by step, so each expectation builds on the fields set before
// it. Unset and empty fields add nothing, and the assignee comes last as "for".
TEST(IssueUpdate, BuildsTheFieldCommand) {
  jx::cli::IssueUpdateArgs args;
  EXPECT_EQ(issue::update::build_field_command(args), "");
  args.state = "In Progress";
  args.assignee = "me";
  EXPECT_EQ(issue::update::build_field_command(args), "state In Progress for me");
  args.priority = "";
  // The value is not trimmed: its own blanks join the separators, which gives two spaces on each
  // side of Bug.
  args.issue_type = " Bug ";
  EXPECT_EQ(issue::update::build_field_command(args), "state In Progress type  Bug  for me");
  // A value with braces that reads like a second field must be refused instead of being written
  // into the command.
  args.priority = "x} State {Fixed";
  EXPECT_THROW(issue::update::build_field_command(args), platform::Error);
}

// Only an object whose "$type" is a string yields a type. A number there, an array around the
// object, or null gives an empty string, not an exception.
TEST(IssueGetField, ReadsTheValueType) {
  EXPECT_EQ(issue::get_field::value_type(Json::parse(R"({"$type":"EnumBundleElement","name":"x"})")), "EnumBundleElement");
  EXPECT_EQ(issue::get_field::value_type(Json::parse(R"({"$type":7})")), "");
  EXPECT_EQ(issue::get_field::value_type(Json::parse(R"([{"$type":"User"}])")), "");
  EXPECT_EQ(issue::get_field::value_type(Json()), "");
}

TEST(IssueTimeline, DrawsTheTable) {
  EXPECT_EQ(issue::timeline::join_or_dash({}), "-");
  EXPECT_EQ(issue::timeline::join_or_dash({"A-1", "A-2"}), "A-1, A-2");
  vexil_client::models::Timeline timeline;
  // Leaves every optional member unset, so its row shows "-" in all columns but the first two.
  vexil_client::models::TimelineEntry bare;
  bare.id = "A-1";
  bare.summary = "line\nbreak";
  vexil_client::models::TimelineEntry full;
  full.id = "A-2";
  full.summary = std::string(60, 's');
  full.start_date = "2026-03-01";
  full.end_date = "2026-03-03";
  full.estimation_minutes = -5;
  // Set but empty differs from unset: this cell stays blank, while the bare entry shows "-".
  full.assignee = "";
  full.dependencies = {"A-1"};
  full.parent = "A-9";
  full.children = {"A-3", "A-4"};
  timeline.entries = {bare, full};
  // Summaries are cut to 40 characters, 37 plus the dots, which also fixes the width of that
  // column.
  const std::string s37 = std::string(37, 's') + "...";
  const std::string border =
      "+-----+------------------------------------------+------------+------------+-----------+----------+------------+"
      "--------+----------+";
  EXPECT_EQ(issue::timeline::render_table(timeline),
            border + "\n"
            "| ID  | SUMMARY                                  | START      | END        | EST (MIN) | ASSIGNEE | DEPENDS ON | "
            "PARENT | CHILDREN |\n"
            "+" + std::string(border.size() - 2, '=') + "+\n"
            "| A-1 | line break                               | -          | -          | -         | -        | -          | "
            "-      | -        |\n"
            "|-----+------------------------------------------+------------+------------+-----------+----------+------------+"
            "--------+----------|\n"
            "| A-2 | " + s37 + " | 2026-03-01 | 2026-03-03 | -5        |          | A-1        | A-9    | A-3, A-4 |\n"
            "+-----+------------------------------------------+------------+------------+-----------+----------+------------+"
            "--------+----------+\n");
}

}  // namespace

namespace {

vexil_client::models::CustomField custom_field(std::string name, Json value) {
  vexil_client::models::CustomField field;
  field.name = std::move(name);
  field.value = std::move(value);
  return field;
}

// Each gathered piece is chosen to reach a fallback of the renderer, and the whole text is
// compared, so spacing and section order count too.
TEST(IssueInspect, RendersTheReportFromWhatWasGathered) {
  vexil_client::models::IssueInspect inspect;
  inspect.issue.id_readable = "ABC-1";
  inspect.issue.summary = "Summary";
  inspect.issue.custom_fields = {
      custom_field("priority", Json::parse(R"({"name":"Major"})")),  // not "Priority": names match exactly
      custom_field("Assignee(s)", Json::parse(R"([{"fullName":"Ann"},{"fullName":"Bo"}])")),
      custom_field("State", Json::parse(R"({"name":"Open"})")),
  };
  vexil_client::models::IssueComment undated;
  undated.text = "no   date";
  undated.author.login = "ann";
  inspect.comments = {undated};
  vexil_client::models::WorkItem minutes_only;
  minutes_only.duration.minutes = 90;
  minutes_only.text = "a";
  vexil_client::models::WorkItem nothing;
  // A date of 0 prints as unknown-date, just like an unset one. With no duration either, the two
  // spaces around the empty duration remain.
  nothing.date = 0;
  nothing.text = "b";
  inspect.work_items = {minutes_only, nothing};
  vexil_client::models::IssueLink named;
  // With an empty type name the inward verb labels the link. The link after it has neither and
  // falls back to "linked".
  named.link_type.name = "";
  named.link_type.target_to_source = "is part of";
  vexil_client::models::Issue linked;
  linked.id_readable = "ABC-2";
  linked.summary = "Other";
  linked.resolved = 5;
  named.issues = {linked};
  vexil_client::models::IssueLink bare;
  // The first link already holds its own copy, so clearing the date here removes "[resolved]" from
  // the second line only.
  linked.resolved.reset();
  bare.issues = {linked};
  // A link without issues prints no line, even though its type has a name.
  vexil_client::models::IssueLink empty_slot;
  empty_slot.link_type.name = "Relates";
  inspect.links = {named, bare, empty_slot};
  inspect.warnings = {"sprints: HTTP 500 from x: y"};

  std::ostringstream out;
  issue::inspect::render(inspect, out);
  EXPECT_EQ(out.str(),
            "ABC-1: Summary\n"
            "\nDescription:\n  (none)\n"
            "\nFields:\n"
            "  Type:        N/A\n"
            "  State:       Open\n"
            "  Priority:    N/A\n"
            "  Assignee:    Ann, Bo\n"
            "  Estimation:  N/A\n"
            "  Spent time:  N/A\n"
            "\nSprints:\n  (none)\n"
            "\nRecent comments:\n  - - ann: no date\n"
            "\nRecent work items:\n"
            "  - unknown-date 1h 30m unknown: a\n"
            "  - unknown-date  unknown: b\n"
            "\nLinks:\n"
            "  - is part of: ABC-2 Other [resolved]\n"
            "  - linked: ABC-2 Other\n"
            "\nWarnings:\n  - sprints: HTTP 500 from x: y\n");

  std::ostringstream line;
  issue::inspect::print_field("Spent time", "", line);
  EXPECT_EQ(line.str(), "  Spent time:  N/A\n");
}

}  // namespace
