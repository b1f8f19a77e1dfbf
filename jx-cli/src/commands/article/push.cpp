/*
 * Sends an edited article file back to YouTrack, unless the remote copy is newer or nothing
 * changed. The file is split into record and body, the body's digest is compared with the one in
 * the record, and the remote article is fetched for its time and summary. After a successful
 * update the file is rewritten with a head made from the server's answer, so the next push
 * compares against the new state.
 */
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "runtime.hpp"
#include "vexil_client/api/articles.hpp"

namespace jx::commands::article::push {

void run(const cli::ArticlePushArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::string path = args.file.string();
  std::string text = read_article_file(args.file);
  auto [record, read_body] = platform::with_context(fmt::format("parse frontmatter in {}", path),
                                                    [&] { return frontmatter::read_owned(std::move(text)); });
  // Held once, in the form the update takes, and written back afterwards.
  const std::optional<std::string> content(std::move(read_body));
  // A reference into `content`, so that string must stay unmoved until write_back and the final
  // byte count are done.
  const std::string& body = *content;
  if (record.id.empty()) {
    throw platform::MessageError(
        "frontmatter is missing `id:`; cannot push without an article id. Use `jx article create` for new "
        "articles.");
  }
  // A record without a digest counts as changed, so such a file is sent rather than skipped.
  const bool body_unchanged = !record.content_sha256.empty() && frontmatter::sha256_hex(body) == record.content_sha256;
  const bool quiet = runtime::is_quiet();
  // Leaves before the first request: a dry run needs only the local file and does not test for a
  // newer remote edit.
  if (runtime::is_dry_run()) {
    if (!quiet) {
      if (body_unchanged) {
        out << fmt::format("DRY-RUN: body unchanged for {} ({}); would skip POST\n", record.id, path);
      } else {
        out << fmt::format("DRY-RUN: would POST /api/articles/{} with updated content from {}\n", record.id, path);
      }
    }
    out.flush();
    return;
  }
  // Only the remote time and summary are kept: the remote body is not held during the update.
  struct Remote {
    std::int64_t updated = 0;
    std::string summary;
  };
  const Remote remote = platform::with_context(fmt::format("fetch remote article {} for stale check", record.id), [&] {
    vexil_client::models::Article article = vexil_client::api::get_article(client, record.id);
    return Remote{article.updated, std::move(article.summary)};
  });
  // Only a strictly later remote time is refused: with a local snapshot of 1000, a remote 1000
  // passes and 1001 stops the push.
  if (remote.updated > record.updated && !args.ignore_stale) {
    throw platform::MessageError(fmt::format(
        "remote article {} was updated after local snapshot (remote: {}, local: {}); pass --ignore-stale to push "
        "anyway",
        record.id, remote.updated, record.updated));
  }
  // The summary is compared as well, because the digest covers only the body and an edited summary
  // alone must still be sent. This comes after the stale test, so even an unchanged file is
  // refused when the remote is newer.
  if (body_unchanged && record.summary == remote.summary) {
    if (!quiet) {
      out << fmt::format("No changes to push for {} ({}).\n", record.id, path);
    }
    out.flush();
    return;
  }
  const vexil_client::models::Article updated =
      platform::with_context(fmt::format("update article {}", record.id), [&] {
        return vexil_client::api::update_article(client, record.id, record.summary, content);
      });
  write_back(args.file, frontmatter::write_head(frontmatter::ArticleFrontmatter::from_article(updated)), body);
  // Quiet silences the sentence but not the JSON report, which was asked for explicitly.
  if (args.json) {
    platform::json::Json report = platform::json::Json::object();
    report["action"] = "article_push";
    report["id"] = updated.id;
    report["id_readable"] = updated.id_readable;
    report["summary"] = updated.summary;
    report["updated"] = updated.updated;
    report["file"] = path;
    report["ok"] = true;
    out << platform::json::dump(report) << '\n';
  } else if (!quiet) {
    out << fmt::format("Pushed {} ({} bytes) to {}.\n", path, body.size(), updated.id_readable);
  }
  out.flush();
}

}  // namespace jx::commands::article::push
