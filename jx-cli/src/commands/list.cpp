/*
 * Fetches the issues that match a query and prints them as a table or a JSON array. run() connects
 * and hands the client and the configured board to list(), which chooses the query, fetches,
 * groups and writes. Grouping comes before the choice of output, so the table and the JSON show
 * the same order. The output is built in full before it reaches the stream, so a failed
 * serialization prints nothing.
 */
#include "commands/list.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "platform/log.hpp"
#include "presentation.hpp"
#include "vexil_client/api/search.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"
#include "vexil_client/query.hpp"

namespace jx::commands::list {
namespace {

constexpr std::string_view k_target = "jx::commands::list";

using vexil_client::models::Issue;

// Returns a view into `text`, so the result lives no longer than the caller's string. For " a b "
// the first kept index is 1 and the last is 3, which gives the length 3 and "a b".
std::string_view trim(std::string_view text) {
  constexpr std::string_view k_space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(k_space);
  if (first == std::string_view::npos) {
    return {};
  }
  // A non-blank character is known to exist here, so find_last_not_of cannot return npos.
  return text.substr(first, text.find_last_not_of(k_space) - first + 1);
}

std::string or_default(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

// `names` lists the accepted names of one field, so that a column can cover projects that name it
// differently.
std::string field_text(const Issue& issue, const std::vector<std::string>& names) {
  return vexil_client::output::custom_field_presentation(issue.custom_fields, names);
}

std::string sprint_names(const Issue& issue) {
  std::string names;
  for (const auto& sprint : issue.sprints) {
    if (!names.empty()) {
      names += ", ";
    }
    names += sprint.name;
  }
  return names;
}

}  // namespace

void run(const cli::ListArgs& args, const Selection& selection) {
  const Connection connection = connect(selection);
  list(args, connection.client, connection.active.config.board_name, std::cout);
}

std::string choose_query(const cli::ListArgs& args, std::string_view board) {
  if (args.query) {
    // A usable raw query replaces the filters altogether: sprint, assignee, type, board and the
    // resolved setting are then not looked at.
    const std::string_view raw = trim(*args.query);
    if (!raw.empty()) {
      return std::string(raw);
    }
  }
  // An empty board is turned into "no value", so that the query builder can tell a missing board
  // from a named one.
  std::optional<std::string> board_name;
  if (!board.empty()) {
    board_name = std::string(board);
  }
  return vexil_client::query::build_query(args.sprint, args.assignee, args.issue_type, board_name,
                                          args.include_resolved);
}

void list(const cli::ListArgs& args, const vexil_client::client::Client& client, std::string_view board,
          std::ostream& out) {
  const std::string query = choose_query(args, board);
  LOG(platform::log::Level::debug, k_target, "issue query", field("query", query));

  std::vector<Issue> issues;
  // Everything is fetched only when neither limit is given. One of them is enough to switch to a
  // single page, and the other is passed on unset.
  if (!args.top && !args.skip) {
    issues = platform::with_context("fetch issues", [&] { return vexil_client::api::fetch_issues_all(client, query); });
  } else {
    issues = platform::with_context("fetch issues page", [&] {
      return vexil_client::api::fetch_issues_page(client, query, args.top, args.skip);
    });
  }
  // Only the fetched issues are sorted, so with --top or --skip the grouping applies within that
  // page and not across all matches.
  apply_grouping(issues, args.group_by);

  if (args.json) {
    std::string text = platform::with_context("serialize issues as JSON", [&] {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (nlohmann::ordered_json& object : flatten_issues_for_json(issues, args.custom_fields)) {
        array.push_back(std::move(object));
      }
      return platform::json::dump(array, true);
    });
    text += '\n';
    out << text;
  } else {
    render_issues_table(issues, out);
  }
  out.flush();
}

std::string_view project_prefix(std::string_view issue_id) {
  // The last hyphen counts, so a prefix may contain hyphens itself: "AB-C-12" gives "AB-C".
  const std::size_t hyphen = issue_id.rfind('-');
  return hyphen == std::string_view::npos ? issue_id : issue_id.substr(0, hyphen);
}

std::uint64_t issue_number(std::string_view issue_id) {
  const std::size_t hyphen = issue_id.rfind('-');
  if (hyphen == std::string_view::npos) {
    return 0;
  }
  std::string_view digits = issue_id.substr(hyphen + 1);
  // std::from_chars does not accept a leading plus, so one is removed by hand: "AB-+7" gives 7,
  // while "AB-++7" gives 0.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  std::uint64_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
  // The whole rest must be digits. "AB-12x" stops at the x and gives 0, and a number beyond 64
  // bits sets `ec` and gives 0 as well.
  if (digits.empty() || ec != std::errc{} || ptr != end) {
    return 0;
  }
  return number;
}

void apply_grouping(std::vector<Issue>& issues, cli::ListGroupBy group_by) {
  if (group_by != cli::ListGroupBy::project) {
    return;
  }
  // Each issue's key is worked out once; the issues themselves move only once, into their places.
  struct Key {
    // A view into the issue's own id, so the issues must stay where they are until the sort is
    // done. The loop that moves them reads nothing but `index`.
    std::string_view project;
    std::uint64_t number;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    keys.push_back(Key{project_prefix(issues[i].id_readable), issue_number(issues[i].id_readable), i});
  }
  // string_view compares bytes as unsigned char, which is the order wanted ("ABC" < "abc").
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.project != b.project) {
      return a.project < b.project;
    }
    // Numbers are compared by value, so AB-9 comes before AB-10. Equal keys, such as two ids
    // without a usable number, keep the order in which they were fetched.
    return a.number < b.number;
  });
  std::vector<Issue> ordered;
  ordered.reserve(issues.size());
  for (const Key& key : keys) {
    ordered.push_back(std::move(issues[key.index]));
  }
  issues = std::move(ordered);
}

void render_issues_table(const std::vector<Issue>& issues, std::ostream& out) {
  static const std::vector<std::string> k_type{"Type"};
  static const std::vector<std::string> k_state{"State"};
  static const std::vector<std::string> k_estimation{"Estimation"};
  static const std::vector<std::string> k_spent{"Spent time"};
  // Two spellings of the same field are accepted for this column.
  static const std::vector<std::string> k_assignee{"Assignee", "Assignee(s)"};
  presentation::Table table({"#", "ID", "Type", "Status", "Estimation", "Spent Time", "Sprint", "Assignee", "Title"});
  std::size_t number = 0;
  for (const Issue& issue : issues) {
    std::vector<std::string> row;
    // A row has nine cells, in the order of the headings above; a new column changes both lists
    // and this count.
    row.reserve(9);
    // Counts from 1 in the order given, so after grouping it is a position in the output and not a
    // property of the issue.
    row.push_back(std::to_string(++number));
    row.push_back(issue.id_readable);
    row.push_back(or_default(field_text(issue, k_type), "N/A"));
    row.push_back(or_default(field_text(issue, k_state), "N/A"));
    row.push_back(or_default(field_text(issue, k_estimation), "N/A"));
    row.push_back(or_default(field_text(issue, k_spent), "N/A"));
    row.push_back(or_default(sprint_names(issue), "N/A"));
    row.push_back(or_default(field_text(issue, k_assignee), "unassigned"));
    row.push_back(issue.summary);
    table.add_row(std::move(row));
  }
  // The plural is used for every count but one: "0 issues", "1 issue", "2 issues".
  out << table.render() << fmt::format("{} issue{}\n", issues.size(), issues.size() == 1 ? "" : "s");
}

std::vector<nlohmann::ordered_json> flatten_issues_for_json(const std::vector<Issue>& issues,
                                                            bool include_custom_fields) {
  std::vector<nlohmann::ordered_json> objects;
  objects.reserve(issues.size());
  for (const Issue& issue : issues) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["idReadable"] = issue.id_readable;
    object["summary"] = issue.summary;
    for (const auto& custom_field : issue.custom_fields) {
      const std::string& name = custom_field.name;
      // The fixed members keep their meaning whatever the project calls its fields.
      if (name.empty() || name == "summary" || name == "sprints" || name == "customFields" || name == "idReadable") {
        continue;
      }
      // A field name that occurs twice in an issue ends up as one member holding the later value.
      object[name] = vexil_client::output::custom_field_value_presentation(custom_field);
    }
    // Set for each issue, even when it has no sprints, and placed after the custom fields because
    // ordered_json keeps insertion order.
    object["sprints"] = platform::json::to_value(issue.sprints);
    if (include_custom_fields) {
      object["customFields"] = platform::json::to_value(issue.custom_fields);
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace jx::commands::list
