// `jx article`: knowledge-base articles, listed, inspected, created and deleted, and kept in
// step with local Markdown files (front_matter.hpp) by pull and push.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/article.hpp"
#include "commands/article/front_matter.hpp"
#include "commands/shared.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace jx::commands::article {

// Loads the active instance and runs the subcommand; each handler builds its client first.
void run(const cli::ArticleCommands& command, const Selection& selection);

// The readable id, or the database id when the readable id is empty.
std::string display_id(std::string_view id_readable, std::string_view id);

// The whole file as UTF-8 text. Throws "read <path>" over the reason (cannot be opened, not a
// regular file, too large, not valid UTF-8).
std::string read_article_file(const std::filesystem::path& path);

// Replaces the file's content through a temporary file renamed over it (a symbolic link is
// followed to the file it names), keeping its permission bits. The content is `head` followed by
// `body`. Throws "rewrite <path>".
void write_back(const std::filesystem::path& path, std::string_view head, std::string_view body);

namespace list {
void run(const cli::ArticleListArgs& args, const vexil_client::client::Client& client, std::ostream& out);
}

namespace inspect {
void run(const cli::ArticleInspectArgs& args, const vexil_client::client::Client& client, std::ostream& out);
// The text view of one article; only the first 20 content lines unless `full`.
void render(const vexil_client::models::Article& article, bool full, std::ostream& out);
// "  <label>:" padded to 12, a blank and the value ("N/A" when empty).
void print_field(std::string_view label, std::string_view value, std::ostream& out);
}  // namespace inspect

namespace create {
void run(const cli::ArticleCreateArgs& args, const vexil_client::client::Client& client, std::ostream& out);
std::string resolve_project(const std::optional<std::string>& option, const frontmatter::ArticleFrontmatter* record);
std::optional<std::string> resolve_parent(const std::optional<std::string>& option,
                                          const frontmatter::ArticleFrontmatter* record);
std::string resolve_summary(const std::optional<std::string>& option, const frontmatter::ArticleFrontmatter* record,
                            std::string_view body);
}  // namespace create

namespace delete_ {
void run(const cli::ArticleDeleteArgs& args, const vexil_client::client::Client& client, std::istream& in,
         std::ostream& out);
}

namespace pull {
void run(const cli::ArticlePullArgs& args, const vexil_client::client::Client& client, std::ostream& out);
// "<display id>.md" in the current directory; refused when the id cannot be a file name there.
std::filesystem::path default_out_path(std::string_view id_readable, std::string_view id);
}  // namespace pull

namespace push {
void run(const cli::ArticlePushArgs& args, const vexil_client::client::Client& client, std::ostream& out);
}

}  // namespace jx::commands::article
