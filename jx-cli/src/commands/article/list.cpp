/*
 * Splits article content into lines for the text views, and prints the articles that match a
 * project and query. The listing makes its request first, then writes the result as JSON, as a
 * sentence when nothing matched, or as a table with one row per article.
 */
#include <ostream>
#include <vector>

#include "commands/article/article.hpp"
#include "commands/article/lines.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "presentation.hpp"
#include "vexil_client/api/articles.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::article {

// The returned views point into `content`, so the caller must keep that text alive. For "a\r\nb\n"
// the first pass cuts "a\r" and drops the carriage return, the second adds "b", and `start` then
// equals the size, so no empty third line follows.
std::vector<std::string_view> content_lines(std::string_view content, std::size_t limit) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < content.size() && lines.size() < limit) {
    const std::size_t newline = content.find('\n', start);
    std::string_view line = content.substr(start, newline == std::string_view::npos ? newline : newline - start);
    if (newline != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (newline == std::string_view::npos) {
      break;
    }
    start = newline + 1;
  }
  return lines;
}

}  // namespace jx::commands::article

namespace jx::commands::article::list {

void run(const cli::ArticleListArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::vector<vexil_client::models::Article> articles = platform::with_context("list articles", [&] {
    return vexil_client::api::list_articles(client, args.project, args.query, args.top);
  });
  // JSON is tested before emptiness, so a script gets JSON even when there are no articles.
  if (args.json) {
    out << platform::json::to_text(articles) << '\n';
  } else if (articles.empty()) {
    out << "No articles.\n";
  } else {
    presentation::Table table({"ID", "SUMMARY", "PROJECT", "PARENT", "UPDATED"});
    for (const auto& a : articles) {
      table.add_row({display_id(a.id_readable, a.id), a.summary, a.project ? a.project->short_name : "",
                     a.parent_article ? display_id(a.parent_article->id_readable, a.parent_article->id) : "",
                     vexil_client::output::format_millis(a.updated)});
    }
    out << table.render();
  }
  out.flush();
}

}  // namespace jx::commands::article::list
