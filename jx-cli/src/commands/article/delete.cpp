/*
 * Deletes one article by id, asking first unless told not to. The dry-run test comes before the
 * question, so a dry run neither prompts nor sends a request.
 */
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "commands/shared.hpp"
#include "platform/error.hpp"
#include "runtime.hpp"
#include "vexil_client/api/articles.hpp"

namespace jx::commands::article::delete_ {

void run(const cli::ArticleDeleteArgs& args, const vexil_client::client::Client& client, std::istream& in,
         std::ostream& out) {
  const bool quiet = runtime::is_quiet();
  if (runtime::is_dry_run()) {
    if (!quiet) {
      out << fmt::format("DRY-RUN: would DELETE /api/articles/{}\n", args.article_id);
    }
    out.flush();
    return;
  }
  // `--yes` is tested first, so with it confirm is not called and `in` is not read. The abort
  // message is printed even in quiet mode.
  if (!args.yes && !confirm(fmt::format("Delete article {}? [y/N] ", args.article_id), in, out)) {
    out << "Aborted.\n";
    out.flush();
    return;
  }
  platform::with_context(fmt::format("delete article {}", args.article_id),
                         [&] { vexil_client::api::delete_article(client, args.article_id); });
  if (!quiet) {
    out << fmt::format("Deleted article {}.\n", args.article_id);
  }
  out.flush();
}

}  // namespace jx::commands::article::delete_
