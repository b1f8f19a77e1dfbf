// Command lines of `jx issue` against the IssueCommands value they parse into, or the exit they
// end with. Expected values are whole records, compared field by field in declaration order.
#include <gtest/gtest.h>

#include <boost/pfr.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "command_line.hpp"

namespace {

using namespace command_line_test;
using jx::cli::Commands;
using jx::cli::IssueCommands;
using IssueGrammarTest = CommandLineTest;
using C = IssueCommands;

// ---- a readable rendering of any record: aggregates, variants, optionals, lists, scalars

template <class T>
struct is_optional : std::false_type {};
// Partial specialisations such as this one match the wrapper whatever it holds, so render can test
// for an optional, a vector or a variant without naming the inner type.
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

// Picks one branch at compile time from the exact type and calls itself for contained values. The
// order matters: bool is also an arithmetic type, so its test has to precede the arithmetic one,
// or flags would print as 1 and 0. A type that matches no branch lands in the last one, which
// hands it to Boost.PFR as an aggregate, so a new non-aggregate field type needs a branch of its
// own.
template <class T>
void render(std::ostringstream& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // The quotes keep an empty string visible and keep list items apart: {"a", "b"} renders as
    // ["a", "b"], while the single item "a, b" renders as ["a, b"].
    out << '"' << value << '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Unary plus promotes character-sized integers to int, so a one-byte counter prints as a
    // number and not as a character.
    out << +value;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out << "path(" << value.string() << ")";
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      render(out, *value);
    } else {
      // A distinct word separates an option that was not given from one given as an empty string,
      // which renders as "".
      out << "absent";
    }
  } else if constexpr (is_vector<T>::value) {
    out << '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      out << (i == 0 ? "" : ", ");
      render(out, value[i]);
    }
    out << ']';
  } else if constexpr (is_variant<T>::value) {
    // The index goes into the text because two alternatives can hold records with identical
    // fields. Without it, a link parsed as an unlink would render the same and the comparison
    // would pass.
    out << '#' << value.index();
    std::visit([&out](const auto& alternative) { render(out, alternative); }, value);
  } else {
    out << '{';
    // PFR passes each field with its position and knows no field names, so the rendering is purely
    // positional. The position serves here only to leave out the comma before the first field.
    boost::pfr::for_each_field(value, [&out](const auto& field, std::size_t i) {
      out << (i == 0 ? "" : ", ");
      render(out, field);
    });
    out << '}';
  }
}

// Turning both sides into text lets EXPECT_EQ compare records that need no operator== of their
// own, and a failure prints the two values in readable form.
template <class T>
std::string rendered(const T& value) {
  std::ostringstream out;
  render(out, value);
  return out.str();
}

// One accepted command line, written without the leading "jx", and the complete command value it
// must produce.
struct Parsed {
  std::string line;
  IssueCommands expected;
};

// Parses each row and compares only the issue command inside the result, so global options such as
// quiet have to be checked elsewhere. Failures are non-fatal: a bad row is reported and the loop
// moves on to the next.
void expect_records(const std::vector<Parsed>& rows) {
  for (const Parsed& row : rows) {
    // Adds the command line to every failure reported in this iteration; without it a mismatch
    // would not say which row it came from.
    SCOPED_TRACE("jx " + row.line);
    std::variant<Cli, Exit> result = parse_line(row.line);
    // An exit here means that a line expected to parse was refused. Its status and text are
    // reported, and the row is skipped because there is no Cli to read.
    if (const Exit* exit = std::get_if<Exit>(&result)) {
      ADD_FAILURE() << "exit " << exit->status << ":\n" << exit->text;
      continue;
    }
    // The exit case has already left the iteration, so std::get finds a Cli. get_if then yields
    // null if a command other than issue was parsed, which the next check reports instead of
    // throwing.
    const auto* issue = std::get_if<Commands::Issue>(&std::get<Cli>(result).command.value);
    if (issue == nullptr) {
      ADD_FAILURE() << "another command was parsed";
      continue;
    }
    EXPECT_EQ(rendered(issue->commands), rendered(row.expected));
  }
}

TEST_F(IssueGrammarTest, CreateUpdateDeleteComment) {
  // The outer braces fill the command variant, the next pair the chosen alternative, and the
  // innermost the argument record. Members left out of a designated initialiser fall back to their
  // defaults, so each row also asserts that options it does not mention are absent, false or
  // empty. An empty value is kept: --project '' gives "", not a missing project. After "--", words
  // such as -y are plain comment text.
  expect_records({
      {"issue create --project ABC --summary 'Fix login'",
       C{C::Create{{.project = "ABC", .summary = "Fix login"}}}},
      {"issue create --summary S --project '' --description D --type Bug --assignee me --json",
       C{C::Create{{.project = "",
                    .summary = "S",
                    .description = "D",
                    .issue_type = "Bug",
                    .assignee = "me",
                    .json = true}}}},
      {"issue create --project ABC --summary S --description-file -",
       C{C::Create{{.project = "ABC", .summary = "S", .description_file = "-"}}}},
      {"issue update ABC-1", C{C::Update{{.issue_id = "ABC-1"}}}},
      {"issue update ABC-1 --state 'In Progress' --priority '' --type Task --assignee unassigned --summary T "
       "--description-file notes.md --json",
       C{C::Update{{.issue_id = "ABC-1",
                    .summary = "T",
                    .description_file = "notes.md",
                    .state = "In Progress",
                    .priority = "",
                    .issue_type = "Task",
                    .assignee = "unassigned",
                    .json = true}}}},
      {"issue update ABC-1 --description=' two  blanks '",
       C{C::Update{{.issue_id = "ABC-1", .description = " two  blanks "}}}},
      {"issue delete ABC-1", C{C::Delete{{.issue_id = "ABC-1"}}}},
      {"issue delete ABC-1 -y", C{C::Delete{{.issue_id = "ABC-1", .yes = true}}}},
      {"issue delete -y ABC-1", C{C::Delete{{.issue_id = "ABC-1", .yes = true}}}},
      {"issue delete ABC-1 --yes", C{C::Delete{{.issue_id = "ABC-1", .yes = true}}}},
      {"issue comment ABC-1 looks good to me",
       C{C::Comment{{.issue_id = "ABC-1", .text = {"looks", "good", "to", "me"}}}}},
      {"issue comment ABC-1 'looks good to me'", C{C::Comment{{.issue_id = "ABC-1", .text = {"looks good to me"}}}}},
      {"issue comment ABC-1", C{C::Comment{{.issue_id = "ABC-1"}}}},
      {"issue comment ABC-1 --comment-file - --json",
       C{C::Comment{{.issue_id = "ABC-1", .comment_file = "-", .json = true}}}},
      {"issue comment ABC-1 -- --verbose -y", C{C::Comment{{.issue_id = "ABC-1", .text = {"--verbose", "-y"}}}}},
  });
  // Conflicting options are tried in both orders, since the refusal must not depend on which comes
  // first. In "--state In Progress" the option takes only "In"; "Progress" is then a second
  // positional, and ABC-1 has already filled the single one that update accepts.
  expect_exits({
      {"issue create --project ABC", "the following required arguments were not provided:\n  --summary <SUMMARY>"},
      {"issue create --summary S", "--project <PROJECT>"},
      {"issue create --project A --summary S --description d --description-file f", "cannot be used with"},
      {"issue create --project A --summary S --description-file f --description d", "cannot be used with"},
      {"issue update ABC-1 --description d --description-file -", "cannot be used with"},
      {"issue update ABC-1 --description-file - --description d", "cannot be used with"},
      {"issue create --project A --project B --summary S", "cannot be used multiple times"},
      {"issue create --project A --summary S extra", "unexpected argument 'extra' found"},
      {"issue update ABC-1 --state In Progress", "unexpected argument 'Progress' found"},
      {"issue update ABC-1 --summary", "a value is required for '--summary <SUMMARY>' but none was supplied"},
      {"issue update", "<ISSUE_ID>"},
      {"issue delete ABC-1 --json", "unexpected argument '--json' found"},
      {"issue delete ABC-1 -y -y", "cannot be used multiple times"},
      {"issue delete ABC-1 ABC-2", "unexpected argument 'ABC-2' found"},
      {"issue comment ABC-1 text --comment-file f", "cannot be used with"},
      {"issue comment ABC-1 --comment-file f text", "cannot be used with"},
      {"issue comment", "<ISSUE_ID>"},
  });
}

TEST_F(IssueGrammarTest, InspectHistorySprint) {
  using S = jx::cli::IssueSprintCommands;
  // The limit of 100 is written out even where the line has no --limit, because the parser
  // supplies it. Repeated --category options append to the list, but a comma does not split:
  // "CommentsCategory,LinksCategory" stays one element. Dates pass through as text, so 2026-13-45
  // is accepted at this stage. 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit
  // value.
  expect_records({
      {"issue inspect ABC-1 --json", C{C::Inspect{{.issue_id = "ABC-1", .json = true}}}},
      {"issue history ABC-1", C{C::History{{.issue_id = "ABC-1", .limit = 100}}}},
      {"issue history ABC-1 --category CommentsCategory --category LinksCategory",
       C{C::History{{.issue_id = "ABC-1", .categories = {"CommentsCategory", "LinksCategory"}, .limit = 100}}}},
      {"issue history ABC-1 --category CommentsCategory,LinksCategory",
       C{C::History{{.issue_id = "ABC-1", .categories = {"CommentsCategory,LinksCategory"}, .limit = 100}}}},
      {"issue history ABC-1 --limit 0", C{C::History{{.issue_id = "ABC-1", .limit = 0}}}},
      {"issue history ABC-1 --limit +5", C{C::History{{.issue_id = "ABC-1", .limit = 5}}}},
      {"issue history ABC-1 --limit=18446744073709551615",
       C{C::History{{.issue_id = "ABC-1", .limit = 18446744073709551615u}}}},
      {"issue history ABC-1 --since 'last tuesday' --until 2026-13-45 --json",
       C{C::History{
           {.issue_id = "ABC-1", .since = "last tuesday", .until = "2026-13-45", .limit = 100, .json = true}}}},
      {"issue sprint show ABC-1", C{C::Sprint{{S::Show{{.issue_id = "ABC-1"}}}}}},
      {"issue sprint set ABC-1 ABC-2 --board Main",
       C{C::Sprint{{S::Set{{.issue_ids = {"ABC-1", "ABC-2"}, .board = "Main"}}}}}},
      {"issue sprint set --sprint 'Sprint 7' ABC-1 --json",
       C{C::Sprint{{S::Set{{.issue_ids = {"ABC-1"}, .sprint = "Sprint 7", .json = true}}}}}},
  });
  // The word -5 is consumed as the value of --limit and then fails as an unsigned number, so the
  // message names the option. Numbers are not trimmed, which is why ' 5' is refused although +5
  // parses. 18446744073709551616 is one past the largest value accepted above. A group without a
  // subcommand, such as "issue sprint", ends with its help text.
  expect_exits({
      {"issue history ABC-1 --limit -5", "invalid value '-5' for '--limit <LIMIT>'"},
      {"issue history ABC-1 --limit 1.5", "invalid value '1.5' for '--limit <LIMIT>'"},
      {"issue history ABC-1 --limit ten", "invalid value 'ten' for '--limit <LIMIT>'"},
      {"issue history ABC-1 --limit ' 5'", "invalid value"},
      {"issue history ABC-1 --limit ''", "cannot parse integer from empty string"},
      {"issue history ABC-1 --limit 18446744073709551616", "number too large to fit in target type"},
      {"issue history ABC-1 --limit 1 --limit 2", "cannot be used multiple times"},
      {"issue history ABC-1 --since a --since b", "cannot be used multiple times"},
      {"issue history ABC-1 --json --json", "cannot be used multiple times"},
      {"issue history", "<ISSUE_ID>"},
      {"issue inspect ABC-1 ABC-2", "unexpected argument 'ABC-2' found"},
      {"issue inspect ABC-1 -y", "unexpected argument '-y' found"},
      {"issue sprint set --board Main", "the following required arguments were not provided:\n  <ISSUE_IDS>..."},
      {"issue sprint show ABC-1 ABC-2", "unexpected argument 'ABC-2' found"},
      {"issue sprint show", "<ISSUE_ID>"},
      {"issue sprint", "Show or update sprint membership for an issue\n\nUsage: jx issue sprint [OPTIONS] <COMMAND>"},
      {"issue sprint list", "unrecognized subcommand 'list'"},
  });
}

TEST_F(IssueGrammarTest, TagLinkAttachmentApply) {
  using T = jx::cli::IssueTagCommands;
  using A = jx::cli::IssueAttachmentCommands;
  // Without --type a link gets "relates", while --type '' keeps the empty string and does not fall
  // back to that default. In "apply -c state Done ABC-1" the option takes one word, so Done
  // becomes the first issue id. The attachment path is only recorded: a file that does not exist
  // still parses.
  expect_records({
      {"issue tag add ABC-1 wip", C{C::Tag{{T::Add{{.issue_id = "ABC-1", .tag = "wip"}}}}}},
      {"issue tag remove ABC-1 '' --json", C{C::Tag{{T::Remove{{.issue_id = "ABC-1", .tag = "", .json = true}}}}}},
      {"issue link ABC-1 ABC-12",
       C{C::Link{{.issue_id = "ABC-1", .link_type = "relates", .target_id = "ABC-12"}}}},
      // Same record, other variant: unlink must not come back as link.
      {"issue unlink ABC-1 ABC-12 --type 'depends on'",
       C{C::Unlink{{.issue_id = "ABC-1", .link_type = "depends on", .target_id = "ABC-12"}}}},
      {"issue link --type '' ABC-1 ABC-12 --json",
       C{C::Link{{.issue_id = "ABC-1", .link_type = "", .target_id = "ABC-12", .json = true}}}},
      {"issue link ABC-1 ABC-12 --type='subtask of'",
       C{C::Link{{.issue_id = "ABC-1", .link_type = "subtask of", .target_id = "ABC-12"}}}},
      {"issue attachment list ABC-1 --json", C{C::Attachment{{A::List{{.issue_id = "ABC-1", .json = true}}}}}},
      {"issue attachment add ABC-1 ./no/such/file.png",
       C{C::Attachment{{A::Add{{.issue_id = "ABC-1", .file = "./no/such/file.png"}}}}}},
      {"issue attachment get ABC-1 'report 1.pdf'",
       C{C::Attachment{{A::Get{{.issue_id = "ABC-1", .name = "report 1.pdf"}}}}}},
      {"issue attachment get ABC-1 a.pdf --output /tmp/out",
       C{C::Attachment{{A::Get{{.issue_id = "ABC-1", .name = "a.pdf", .output = "/tmp/out"}}}}}},
      {"issue attachment remove ABC-1 7-12",
       C{C::Attachment{{A::Remove{{.issue_id = "ABC-1", .attachment_id = "7-12"}}}}}},
      {"issue apply ABC-1 ABC-12 -c 'state Done'",
       C{C::Apply{{.issue_ids = {"ABC-1", "ABC-12"}, .command = "state Done"}}}},
      {"issue apply -c state Done ABC-1", C{C::Apply{{.issue_ids = {"Done", "ABC-1"}, .command = "state"}}}},
      {"issue apply ABC-1 --command=", C{C::Apply{{.issue_ids = {"ABC-1"}, .command = ""}}}},
  });
  // In "--type depends on ABC-12" the option takes "depends", "on" fills the target id, and ABC-12
  // is left with no position to fill. --output and <FILE> refuse an empty string, unlike
  // --command= and --type '' above, which keep it.
  expect_exits({
      {"issue link ABC-1 --type depends on ABC-12", "unexpected argument 'ABC-12' found"},
      {"issue link ABC-1", "<TARGET_ID>"},
      {"issue unlink ABC-1 ABC-2 --type a --type b", "cannot be used multiple times"},
      {"issue apply -c x", "the following required arguments were not provided:\n  <ISSUE_IDS>..."},
      {"issue apply ABC-1", "--command <COMMAND>"},
      {"issue apply ABC-1 -c", "a value is required for '--command <COMMAND>' but none was supplied"},
      {"issue attachment get ABC-1 a --output ''", "a value is required for '--output <OUTPUT>'"},
      {"issue attachment get ABC-1 a --output=", "a value is required for '--output <OUTPUT>'"},
      {"issue attachment add ABC-1 ''", "a value is required for '<FILE>'"},
      {"issue attachment add ABC-1 f --json", "unexpected argument '--json' found"},
      {"issue attachment get ABC-1 a --json", "unexpected argument '--json' found"},
      {"issue attachment remove ABC-1 7-12 --json", "unexpected argument '--json' found"},
      {"issue apply ABC-1 -c x --json", "unexpected argument '--json' found"},
      {"issue attachment remove ABC-1", "<ATTACHMENT_ID>"},
      {"issue tag add ABC-1", "<TAG>"},
      {"issue tag add ABC-1 a b", "unexpected argument 'b' found"},
      {"issue tag", "Add or remove a tag on an issue\n\nUsage: jx issue tag [OPTIONS] <COMMAND>"},
      {"issue attachment", "Manage attachments on an issue\n\nUsage: jx issue attachment [OPTIONS] <COMMAND>"},
      {"issue tag nothing", "unrecognized subcommand 'nothing'"},
  });
}

TEST_F(IssueGrammarTest, FieldsStateEstimationDailySync) {
  // The trailing words of set-field and set-state are collected into a list, one element per word.
  // A state of '' is a list holding one empty string, which is enough to satisfy the required
  // argument. For daily-sync, --minutes=0 is a present zero and --comment= a present empty string,
  // both distinct from leaving the option out. 4294967295 is 2^32 - 1, the largest minute count
  // accepted.
  expect_records({
      {"issue get-field ABC-1 'AI Agent' --json",
       C{C::GetField{{.issue_id = "ABC-1", .field = "AI Agent", .json = true}}}},
      {"issue set-field ABC-1 Priority Needs Review",
       C{C::SetField{{.issue_id = "ABC-1", .field = "Priority", .value = {"Needs", "Review"}}}}},
      // An unquoted two-word field name: its second word starts the value.
      {"issue set-field ABC-1 AI Agent Yes",
       C{C::SetField{{.issue_id = "ABC-1", .field = "AI", .value = {"Agent", "Yes"}}}}},
      {"issue set-state ABC-1 In Progress --json",
       C{C::SetState{{.issue_id = "ABC-1", .state = {"In", "Progress"}, .json = true}}}},
      {"issue set-state ABC-1 -- -blocked", C{C::SetState{{.issue_id = "ABC-1", .state = {"-blocked"}}}}},
      {"issue set-state ABC-1 ''", C{C::SetState{{.issue_id = "ABC-1", .state = {""}}}}},
      {"issue set-estimation ABC-1 0", C{C::SetEstimation{{.issue_id = "ABC-1", .minutes = 0}}}},
      {"issue set-estimation ABC-1 4294967295 --json",
       C{C::SetEstimation{{.issue_id = "ABC-1", .minutes = 4294967295u, .json = true}}}},
      {"issue daily-sync ABC-1", C{C::DailySync{{.issue_id = "ABC-1"}}}},
      {"issue daily-sync ABC-1 --minutes 30 --work 'fixed the build' --comment= --state Done",
       C{C::DailySync{
           {.issue_id = "ABC-1", .minutes = 30, .comment = "", .state = "Done", .work = "fixed the build"}}}},
      {"issue daily-sync --minutes=0 ABC-1", C{C::DailySync{{.issue_id = "ABC-1", .minutes = 0}}}},
  });
  // get-field takes a single word as the name, so the unquoted "AI Agent" fails here, while
  // set-field accepts it by moving the second word into the value. A leading dash is treated
  // differently by position: a bare -5 is read as an unknown option, but -1 after --minutes is
  // taken as its value and fails as a number.
  expect_exits({
      {"issue set-field ABC-1 Priority", "the following required arguments were not provided:\n  <VALUE>..."},
      {"issue set-state ABC-1", "<STATE>..."},
      {"issue get-field ABC-1 AI Agent", "unexpected argument 'Agent' found"},
      {"issue get-field ABC-1", "<FIELD>"},
      {"issue set-state ABC-1 -blocked", "unexpected argument '-blocked' found"},
      {"issue set-estimation ABC-1 4294967296", "invalid value '4294967296' for '<MINUTES>'"},
      {"issue set-estimation ABC-1 1.5", "invalid value '1.5' for '<MINUTES>'"},
      {"issue set-estimation ABC-1 abc", "invalid value 'abc' for '<MINUTES>'"},
      {"issue set-estimation ABC-1 -5", "unexpected argument '-5' found"},
      {"issue set-estimation ABC-1", "<MINUTES>"},
      {"issue set-estimation ABC-1 30 60", "unexpected argument '60' found"},
      {"issue daily-sync ABC-1 --json", "unexpected argument '--json' found"},
      {"issue daily-sync ABC-1 --state a --state b", "cannot be used multiple times"},
      {"issue daily-sync ABC-1 --minutes 4294967296", "invalid value '4294967296' for '--minutes <MINUTES>'"},
      {"issue daily-sync ABC-1 --minutes -1", "invalid value '-1' for '--minutes <MINUTES>'"},
      {"issue daily-sync ABC-1 --work", "a value is required for '--work <WORK>' but none was supplied"},
      {"issue daily-sync", "<ISSUE_ID>"},
  });
}

TEST_F(IssueGrammarTest, TimelineAndSchedule) {
  // Wraps a bare argument record in the two outer layers, so the rows below state only the
  // arguments.
  auto timeline = [](jx::cli::IssueTimelineArgs args) { return C{C::Timeline{std::move(args)}}; };
  // Every default in place.
  jx::cli::IssueTimelineArgs defaults{.start_field = "Start date",
                                      .estimation_field = "Estimation",
                                      .due_field = "Due date",
                                      .assignee_field = "Assignee",
                                      .dependency_link = "depends on",
                                      .aggregation_link = "parent for",
                                      .minutes_per_day = 480};
  // Builds an expected record as the defaults plus the change a row makes. Taking a std::function
  // with a fixed parameter type lets the rows pass generic lambdas, whose auto& becomes
  // IssueTimelineArgs&.
  auto with = [&defaults](const std::function<void(jx::cli::IssueTimelineArgs&)>& change) {
    // A fresh copy per call keeps one row's change from leaking into the next.
    jx::cli::IssueTimelineArgs args = defaults;
    change(args);
    return args;
  };
  // The gantt row expects a Timeline value, because the alias leaves no trace in the result. Zero
  // and negative minutes per day are accepted by the grammar, down to the 64-bit minimum. That
  // minimum comes from numeric_limits because C++ reads -9223372036854775808 as a minus applied to
  // 9223372036854775808, which is too large for a signed 64-bit literal.
  expect_records({
      {"issue timeline", timeline(defaults)},
      {"issue timeline ABC-1 ABC-2",
       timeline(with([](auto& a) { a.issue_ids = {"ABC-1", "ABC-2"}; }))},
      {"issue gantt ABC-1", timeline(with([](auto& a) { a.issue_ids = {"ABC-1"}; }))},
      {"issue timeline -q 'project: ABC #Unresolved' --json", timeline(with([](auto& a) {
         a.query = "project: ABC #Unresolved";
         a.json = true;
       }))},
      {"issue timeline --query=", timeline(with([](auto& a) { a.query = ""; }))},
      {"issue timeline ABC-1 --minutes-per-day 0", timeline(with([](auto& a) {
         a.issue_ids = {"ABC-1"};
         a.minutes_per_day = 0;
       }))},
      {"issue timeline --minutes-per-day=-60", timeline(with([](auto& a) { a.minutes_per_day = -60; }))},
      {"issue timeline --minutes-per-day=-9223372036854775808",
       timeline(with([](auto& a) { a.minutes_per_day = std::numeric_limits<std::int64_t>::min(); }))},
      {"issue timeline ABC-1 --dependency-link 'is required for' --aggregation-link 'subtask of' --start-field S "
       "--estimation-field E --due-field D --assignee-field A",
       timeline(with([](auto& a) {
         a.issue_ids = {"ABC-1"};
         a.start_field = "S";
         a.estimation_field = "E";
         a.due_field = "D";
         a.assignee_field = "A";
         a.dependency_link = "is required for";
         a.aggregation_link = "subtask of";
       }))},
      {"issue schedule ABC-1",
       C{C::Schedule{{.issue_id = "ABC-1", .start_field = "Start date", .due_field = "Due date"}}}},
      {"issue schedule ABC-1 --start-date tomorrow --due-date 2026-03-01 --start-field Begin --due-field End --json",
       C{C::Schedule{{.issue_id = "ABC-1",
                      .start_date = "tomorrow",
                      .due_date = "2026-03-01",
                      .start_field = "Begin",
                      .due_field = "End",
                      .json = true}}}},
  });
  // Issue ids and a query exclude each other, whichever comes first and in both spellings of the
  // option. 9223372036854775808 is 2^63, one past the signed maximum. For schedule, -q is the
  // global quiet flag and takes no value, so in "-q x" the x is a surplus positional.
  expect_exits({
      {"issue timeline ABC-1 -q x", "cannot be used with"},
      {"issue timeline -q x ABC-1", "cannot be used with"},
      {"issue timeline ABC-1 --query x", "cannot be used with"},
      {"issue timeline -q", "a value is required for '--query <QUERY>' but none was supplied"},
      {"issue timeline --minutes-per-day 7.5", "invalid value '7.5' for '--minutes-per-day <MINUTES_PER_DAY>'"},
      {"issue timeline --minutes-per-day 9223372036854775808", "number too large to fit in target type"},
      {"issue timeline --json --json", "cannot be used multiple times"},
      {"issue timeline --start-field a --start-field b", "cannot be used multiple times"},
      {"issue timeline --start-date 2026-01-01", "unexpected argument '--start-date' found"},
      {"issue schedule", "<ISSUE_ID>"},
      {"issue schedule ABC-1 ABC-2", "unexpected argument 'ABC-2' found"},
      {"issue schedule ABC-1 --due-date a --due-date b", "cannot be used multiple times"},
      {"issue schedule ABC-1 -q x", "unexpected argument 'x' found"},
  });
}

// The word after the option is read as an option, not as a negative value; only "=" attaches it.
TEST_F(IssueGrammarTest, NegativeMinutesPerDayNeedsTheEqualsForm) {
  // The same number is accepted as --minutes-per-day=-60 in TimelineAndSchedule, so the refusal
  // comes from the spacing and not from the range.
  expect_exits({{"issue timeline --minutes-per-day -60", "-60"}});
}

// On timeline the short -q means --query, while elsewhere it is the global quiet flag, so the
// meaning depends on whether it stands before or after the subcommand name. Rows with the long
// --quiet show that both can be used on one line.
TEST_F(IssueGrammarTest, GlobalOptionsAndTheTimelineQuery) {
  struct Row {
    std::string line;
    bool quiet;
    // An empty optional means that -q must not have been taken as a query.
    std::optional<std::string> query;
  };
  for (const Row& row : std::vector<Row>{
           {"issue timeline -q 'project: ABC'", false, "project: ABC"},
           {"issue timeline --quiet -q x", true, "x"},
           {"issue gantt -q x --quiet", true, "x"},
           {"-q issue timeline ABC-1", true, std::nullopt},
           {"issue -q timeline ABC-1", true, std::nullopt},
       }) {
    SCOPED_TRACE("jx " + row.line);
    std::variant<Cli, Exit> result = parse_line(row.line);
    // The streamed message is evaluated only when the assertion fails, which is the one case where
    // the variant holds an Exit; on success std::get<Exit> would throw. The assertion is fatal
    // because the lines below read the Cli.
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<Exit>(result).text;
    const Cli& cli = std::get<Cli>(result);
    EXPECT_EQ(cli.quiet, row.quiet);
    // Each std::get throws if the line parsed into another command, which gtest reports as a
    // failure. The reference points into result, which lives until the end of the iteration.
    const auto& args = std::get<C::Timeline>(std::get<Commands::Issue>(cli.command.value).commands.value).args;
    EXPECT_EQ(args.query, row.query);
  }

  // Elsewhere in the subtree -q is the global quiet flag, and globals stand anywhere.
  std::variant<Cli, Exit> result = parse_line("issue set-state ABC-1 Fixed --dry-run -q --instance work -vv");
  ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<Exit>(result).text;
  const Cli& cli = std::get<Cli>(result);
  EXPECT_TRUE(cli.dry_run);
  EXPECT_TRUE(cli.quiet);
  EXPECT_EQ(cli.instance, "work");
  // The flag is counted, so -vv gives 2.
  EXPECT_EQ(cli.verbose, 2);
  // The state takes a list of words, yet it must stop at the first option: --dry-run and the rest
  // may not end up in it.
  EXPECT_EQ(std::get<C::SetState>(std::get<Commands::Issue>(cli.command.value).commands.value).args.state,
            std::vector<std::string>{"Fixed"});

  // On timeline a repeated -q is a repeated query, while a repeated --quiet is reported under its
  // own name.
  expect_exits({
      {"issue timeline -q x -q y", "cannot be used multiple times"},
      {"issue timeline --quiet --quiet", "the argument '--quiet' cannot be used multiple times"},
  });
}

TEST_F(IssueGrammarTest, GroupHelp) {
  // The expected text is a fragment of the output: "issue timeline -h" appears twice with
  // different texts. Help asked for through the gantt alias shows the usage under the name
  // timeline. The six blanks before --quiet check that it is listed there without a short form,
  // since -q belongs to --query on that command.
  expect_exits({
      {"issue", "Inspect and modify issues\n\nUsage: jx issue [OPTIONS] <COMMAND>"},
      {"issue --json", "unexpected argument '--json' found"},
      {"issue nothing", "unrecognized subcommand 'nothing'"},
      {"issue -h", "[aliases: gantt]", 0, false},
      {"issue help gantt", "Usage: jx issue timeline [OPTIONS] [ISSUE_IDS]...", 0, false},
      {"issue gantt --help", "  -q, --query <QUERY>", 0, false},
      {"issue timeline -h", "      --quiet", 0, false},
      {"issue timeline -h", "[default: 480]", 0, false},
      {"issue history -h", "      --limit <LIMIT>", 0, false},
      {"issue history -h", "[default: 100]", 0, false},
      {"issue history -h", "--category <CATEGORIES>", 0, false},
      {"issue link -h", "--type <LINK_TYPE>", 0, false},
      {"issue create -h", "--type <ISSUE_TYPE>", 0, false},
      {"issue delete -h", "  -y, --yes", 0, false},
      {"issue help attachment get", "Usage: jx issue attachment get [OPTIONS] <ISSUE_ID> <NAME>", 0, false},
  });
  // The subcommands in help order, then the implicit `help`.
  std::string help = std::get<Exit>(parse_line("issue --help")).text;
  // Position from which the next name is searched. It only moves forward, so the loop checks order
  // as well as presence.
  std::size_t at = 0;
  for (const char* name : {"create", "update", "delete", "comment", "inspect", "history", "sprint", "tag", "link",
                           "unlink", "attachment", "apply", "get-field", "set-field", "set-state", "set-estimation",
                           "daily-sync", "timeline", "schedule", "help"}) {
    // The line break and two blanks in front, with a blank behind, tie the match to the start of a
    // help entry. Otherwise "link" would also be found inside "unlink", and "tag" inside a
    // description.
    std::size_t found = help.find("\n  " + std::string(name) + " ", at);
    // This has to stop the test: npos + 1 wraps round to 0, so going on would restart the search
    // at the top and lose the order check.
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order in:\n" << help;
    at = found + 1;
  }
  // -h and --help print the same text: no command of the subtree has a long about.
  EXPECT_EQ(std::get<Exit>(parse_line("issue set-field -h")).text,
            std::get<Exit>(parse_line("issue set-field --help")).text);
}

// Matches that lack what the grammar requires (fed from elsewhere than a parse of the tree).
TEST_F(IssueGrammarTest, MappingErrors) {
  using jx::cli::grammar::Arg;
  using jx::cli::grammar::Matches;
  using jx::cli::grammar::ValueType;
  // Builds a slot for a single positional text argument. With nullopt the slot exists but holds no
  // value, which is how the rows below imitate a required argument that was never filled.
  auto text = [](std::string_view id, std::optional<std::string> value) {
    std::optional<Matches::Value> v;
    if (value) {
      v = *value;
    }
    return Matches::Slot{id, Arg::Kind::positional, ValueType::text, false, v};
  };
  // Builds the matches of one command and hangs the matches of its subcommand beneath it. Nested
  // calls create the innermost command first and move it into its parent, so "issue attachment
  // remove" is written as three nested calls.
  auto level = [](std::string name, std::vector<Matches::Slot> slots, std::optional<Matches> sub) {
    Matches m(std::move(name), std::move(slots));
    if (sub) {
      m.set_subcommand(std::move(*sub));
    }
    return m;
  };
  // Returns the mapping error as text, or "mapped" if none was thrown, so an unexpected success
  // shows up as a plain mismatch. Other exception types are not caught and fail the test directly.
  auto message = [](Matches issue) {
    try {
      jx::cli::map_issue(issue);
    } catch (const jx::cli::grammar::MappingError& e) {
      return std::string(e.what());
    }
    return std::string("mapped");
  };

  EXPECT_EQ(message(level("issue", {}, std::nullopt)), "a subcommand is required but one was not provided");
  EXPECT_EQ(message(level("issue", {}, level("bogus", {}, std::nullopt))), "the subcommand 'bogus' wasn't recognized");
  // The missing subcommand is now one level down, in the sprint group; the message is the same as
  // for issue itself and does not name the group.
  EXPECT_EQ(message(level("issue", {}, level("sprint", {}, std::nullopt))),
            "a subcommand is required but one was not provided");
  EXPECT_EQ(message(level("issue", {}, level("tag", {}, level("rename", {}, std::nullopt)))),
            "the subcommand 'rename' wasn't recognized");
  // The slot is there but empty. The message uses the slot's id, attachment_id, and not the
  // <ATTACHMENT_ID> form of the command-line errors.
  EXPECT_EQ(message(level("issue", {},
                          level("attachment", {},
                                level("remove", {text("issue_id", "ABC-1"), text("attachment_id", std::nullopt)},
                                      std::nullopt)))),
            "the following required argument was not provided: attachment_id");
  // A flag slot without a value is an error and is not read as false. The matches passed to
  // map_issue therefore need an explicit value for a flag the user left out.
  EXPECT_EQ(message(level("issue", {},
                          level("delete", {text("issue_id", "ABC-1"),
                                           Matches::Slot{"yes", Arg::Kind::flag, ValueType::boolean, false, {}}},
                                std::nullopt))),
            "the following required argument was not provided: yes");
  // A missing list is an empty list, not an error.
  Matches apply = level("issue", {},
                        level("apply",
                              {Matches::Slot{"issue_ids", Arg::Kind::positional, ValueType::text, true, {}},
                               Matches::Slot{"command", Arg::Kind::option, ValueType::text, false, std::string("x")}},
                              std::nullopt));
  // Called without the message helper because the mapped value itself is needed; a MappingError
  // here would escape and fail the test. The command slot carries "x" so that the empty id list is
  // the only thing left out.
  IssueCommands value = jx::cli::map_issue(apply);
  EXPECT_TRUE(std::get<C::Apply>(value.value).args.issue_ids.empty());
}

}  // namespace
