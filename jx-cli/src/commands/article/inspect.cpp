/*
 * Fetches one article from YouTrack and prints it either as JSON or as a readable page. On the
 * text path, render turns the optional project, parent and tags into plain strings, hands them to
 * print_field and then shows the content. The request finishes before anything is written, so a
 * failed fetch leaves the output stream untouched.
 */
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "commands/article/lines.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/api/articles.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::article::inspect {
namespace {

constexpr std::size_t k_preview_lines = 20;

}  // namespace

void run(const cli::ArticleInspectArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const vexil_client::models::Article article =
      platform::with_context(fmt::format("inspect article {}", args.article_id),
                             [&] { return vexil_client::api::get_article(client, args.article_id); });
  if (args.json) {
    out << platform::json::to_text(article) << '\n';
  } else {
    render(article, args.full, out);
  }
  out.flush();
}

// The colon is joined to the label before padding, so the values line up in one column: `Internal
// ID:` fills exactly the 12 places. An empty value prints as N/A, which is how render reports a
// missing project, parent or tag list.
void print_field(std::string_view label, std::string_view value, std::ostream& out) {
  out << fmt::format("  {:<12} {}\n", fmt::format("{}:", label), value.empty() ? "N/A" : value);
}

void render(const vexil_client::models::Article& a, bool full, std::ostream& out) {
  out << fmt::format("{}: {}\n\nFields:\n", display_id(a.id_readable, a.id), a.summary);
  std::string project;
  if (a.project) {
    project = a.project->name.empty() ? a.project->short_name
                                      : fmt::format("{} ({})", a.project->name, a.project->short_name);
  }
  std::string parent;
  if (a.parent_article) {
    const std::string id = display_id(a.parent_article->id_readable, a.parent_article->id);
    parent = a.parent_article->summary.empty() ? id : fmt::format("{} ({})", id, a.parent_article->summary);
  }
  std::string tags;
  for (const auto& tag : a.tags) {
    if (!tags.empty()) {
      tags += ", ";
    }
    tags += tag.name;
  }
  print_field("Project", project, out);
  print_field("Parent", parent, out);
  print_field("Updated", vexil_client::output::format_millis(a.updated), out);
  print_field("Created", vexil_client::output::format_millis(a.created), out);
  print_field("Tags", tags, out);
  print_field("Internal ID", a.id, out);
  out << "\nContent:\n";
  if (a.content.empty()) {
    out << "  (empty)\n";
    return;
  }
  const std::vector<std::string_view> lines = content_lines(a.content);
  // Without --full, a content of 25 lines shows 20 and the closing note counts the other 5. With
  // --full both numbers are equal and no note appears.
  const std::size_t shown = full ? lines.size() : std::min(lines.size(), k_preview_lines);
  for (std::size_t i = 0; i < shown; ++i) {
    out << "  " << lines[i] << '\n';
  }
  if (shown < lines.size()) {
    out << fmt::format("  ... ({} more lines, pass --full or `jx article pull` to read the rest)\n",
                       lines.size() - shown);
  }
}

}  // namespace jx::commands::article::inspect
