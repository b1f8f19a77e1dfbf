/*
 * Runs an issue search and prints the matches as JSON or as one tab-separated line per issue. The
 * connection is opened first, and the search itself takes any client and stream.
 */
#include "commands/search.hpp"

#include <iostream>
#include <string>

#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/api/search.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::search {

void run(const cli::SearchArgs& args, const Selection& selection) {
  const Connection connection = connect(selection);
  search(args, connection.client, std::cout);
}

void search(const cli::SearchArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  std::string query;
  // Words that arrive as separate arguments are rejoined with single spaces: "state:" and "Open"
  // become "state: Open".
  for (std::size_t i = 0; i < args.query.size(); ++i) {
    if (i > 0) {
      query += ' ';
    }
    query += args.query[i];
  }

  const std::vector<vexil_client::models::Issue> issues = platform::with_context("search", [&] {
    // A given limit leads to a single page request; without one, the general fetch is used.
    return args.top ? vexil_client::api::fetch_issues_page(client, query, args.top, std::nullopt)
                    : vexil_client::api::fetch_issues(client, query);
  });

  std::string text;
  if (args.json) {
    text = platform::json::to_text(issues) + "\n";
  } else if (issues.empty()) {
    text = "No issues match `" + query + "`.\n";
  } else {
    // There is no header or padding, so each line splits cleanly at its first tab.
    for (const auto& issue : issues) {
      text += issue.id_readable;
      text += '\t';
      text += issue.summary;
      text += '\n';
    }
  }
  out << text;
  out.flush();
}

}  // namespace jx::commands::search
