/*
 * Creates an article from a local Markdown file and ties the file to it. The file is split into
 * optional frontmatter and body; project, parent and summary are then settled, with the
 * command-line option ahead of the file's record. All of this happens before the dry-run test, so
 * a dry run reports the same input errors as a real one. After the upload the file is rewritten
 * with frontmatter built from the server's answer.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "commands/article/lines.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"
#include "vexil_client/api/articles.hpp"

namespace jx::commands::article::create {
namespace {

// The first heading is looked for only near the top of the body.
constexpr std::size_t k_heading_lines = 50;

bool has_non_space(std::string_view text) { return !platform::text::trim(text).empty(); }

}  // namespace

// An empty option counts as not given and falls through to the record, which is null when the file
// has no frontmatter.
std::string resolve_project(const std::optional<std::string>& option, const frontmatter::ArticleFrontmatter* record) {
  if (option && !option->empty()) {
    return *option;
  }
  if (record && !record->project.empty()) {
    return record->project;
  }
  throw platform::MessageError(
      "project short name is required: pass --project or set `project:` in the file's frontmatter");
}

std::optional<std::string> resolve_parent(const std::optional<std::string>& option,
                                          const frontmatter::ArticleFrontmatter* record) {
  if (option && !option->empty()) {
    return option;
  }
  if (record && !record->parent.empty()) {
    return record->parent;
  }
  // Unlike a missing project this is no error; the empty value is handed on to create_article.
  return std::nullopt;
}

std::string resolve_summary(const std::optional<std::string>& option, const frontmatter::ArticleFrontmatter* record,
                            std::string_view body) {
  // Blank text counts as missing here, yet an accepted option or record is returned untrimmed.
  if (option && has_non_space(*option)) {
    return *option;
  }
  if (record && has_non_space(record->summary)) {
    return record->summary;
  }
  for (const std::string_view line : content_lines(body, k_heading_lines)) {
    const std::string_view text = platform::text::trim_start(line);
    // Only a level-one heading counts, since `## Part` does not start with "# ". A line `  #
    // Release notes  ` gives "Release notes", and a bare `# ` lets the search go on.
    if (text.starts_with("# ")) {
      if (const std::string_view title = platform::text::trim(text.substr(2)); !title.empty()) {
        return std::string(title);
      }
    }
  }
  throw platform::MessageError(
      "article summary is required: pass --summary, set `summary:` in the file's frontmatter, or start the body "
      "with a `# Heading` line");
}

void run(const cli::ArticleCreateArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::string path = args.file.string();
  std::string text = read_article_file(args.file);
  std::optional<frontmatter::ArticleFrontmatter> record;
  std::string body;
  // Blanks are skipped only for this test; read gets the text unchanged and demands the fence at
  // its very start, so a file with an empty line before `---` is refused instead of being uploaded
  // with its frontmatter as body.
  if (platform::text::trim_start(text).starts_with("---")) {
    auto [parsed, rest] = platform::with_context(fmt::format("parse frontmatter in {}", path),
                                                 [&] { return frontmatter::read(text); });
    record = std::move(parsed);
    body = std::move(rest);
  } else {
    body = std::move(text);
  }
  const frontmatter::ArticleFrontmatter* from_file = record ? &*record : nullptr;
  const std::string project = resolve_project(args.project, from_file);
  const std::optional<std::string> parent = resolve_parent(args.parent, from_file);
  const std::string summary = resolve_summary(args.summary, from_file, body);
  const bool quiet = runtime::is_quiet();

  if (runtime::is_dry_run()) {
    if (!quiet) {
      out << fmt::format("DRY-RUN: would POST /api/articles for project '{}' with summary '{}'\n", project, summary);
    }
    out.flush();
    return;
  }
  const vexil_client::models::Article created = platform::with_context(
      "create article", [&] { return vexil_client::api::create_article(client, project, summary, body, parent); });
  // Needs the answer of the upload, since the ids, `updated` and the content hash come from it;
  // the body written is the local one, without the old frontmatter.
  write_back(args.file, frontmatter::write_head(frontmatter::ArticleFrontmatter::from_article(created)), body);

  if (args.json) {
    platform::json::Json report = platform::json::Json::object();
    report["action"] = "article_create";
    report["id"] = created.id;
    report["id_readable"] = created.id_readable;
    report["summary"] = created.summary;
    report["project"] = project;
    report["file"] = path;
    report["ok"] = true;
    out << platform::json::dump(report) << '\n';
  } else if (!quiet) {
    out << fmt::format("Created article {}: {} (frontmatter written back to {})\n",
                       display_id(created.id_readable, created.id), created.summary, path);
  }
  out.flush();
}

}  // namespace jx::commands::article::create
