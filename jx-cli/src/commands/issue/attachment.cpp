/*
 * Lists, uploads, downloads and deletes the attachments of an issue. The dispatcher at the end
 * picks the operation, and each one builds its own client from the configuration. Listing and
 * downloading share one fetch helper, because a download finds its target by name in the issue's
 * list, while a deletion goes by attachment id. Upload and deletion return before their request in
 * a dry run.
 */
#include <cmath>
#include <filesystem>
#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "presentation.hpp"
#include "vexil_client/api/attachments.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::issue::attachment {
namespace {

// The path as people read it: bytes that are not UTF-8 shown as U+FFFD.
std::string display(const std::filesystem::path& path) { return platform::text::utf8_lossy(path.native()); }

// The caller supplies the context, so a failed fetch tells whether it served a listing or the
// search for a download.
std::vector<vexil_client::models::Attachment> read_list(const vexil_client::client::Client& client,
                                                        std::string_view issue_id, std::string_view context) {
  return platform::with_context(context, [&] { return vexil_client::api::list_attachments(client, issue_id); });
}

}  // namespace

// Picks the largest unit that the size reaches, in steps of 1024: 1023 gives "1023 B" and 1536
// gives "1.50 KB". The unit is chosen before rounding, so 1048575 stays below the MB limit and
// prints as "1024.00 KB". Negative sizes print as "0 B".
std::string format_size(std::int64_t bytes) {
  constexpr std::int64_t k_kib = 1024;
  constexpr std::int64_t k_mib = k_kib * 1024;
  constexpr std::int64_t k_gib = k_mib * 1024;
  const std::int64_t n = bytes < 0 ? 0 : bytes;
  // fmt prints the shortest correctly rounded decimal, so an exact halfway value keeps the even digit.
  if (n < k_kib) {
    return fmt::format("{} B", n);
  }
  if (n < k_mib) {
    return fmt::format("{:.2f} KB", static_cast<double>(n) / static_cast<double>(k_kib));
  }
  if (n < k_gib) {
    return fmt::format("{:.2f} MB", static_cast<double>(n) / static_cast<double>(k_mib));
  }
  return fmt::format("{:.2f} GB", static_cast<double>(n) / static_cast<double>(k_gib));
}

// Accepts a name that is a single path component: with no slash and neither "." nor "..", it
// cannot leave the current directory. A NUL is refused because it would cut the name short in
// system calls. Dots inside a longer name, as in "a..b", are allowed.
bool is_safe_local_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void list(const Config& config, const cli::IssueAttachmentListArgs& args, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::vector<vexil_client::models::Attachment> attachments =
      read_list(client, args.issue_id, "list attachments");
  if (args.json) {
    // Tested before the empty case, so --json gives JSON even when there are no attachments.
    out << platform::json::to_text(attachments) << '\n';
  } else if (attachments.empty()) {
    out << fmt::format("No attachments on {}.\n", args.issue_id);
  } else {
    presentation::Table table({"ID", "NAME", "SIZE", "CREATED"});
    for (const vexil_client::models::Attachment& attachment : attachments) {
      table.add_row({attachment.id, attachment.name, format_size(attachment.size),
                     vexil_client::output::format_millis(attachment.created)});
    }
    out << table.render();
  }
  out.flush();
}

void add(const Config& config, const cli::IssueAttachmentAddArgs& args, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  std::error_code error;
  // The error_code overload reports a missing or unreachable path as false instead of throwing, so
  // these cases share the message below. Symbolic links are followed, so a link to a regular file
  // passes.
  if (!std::filesystem::is_regular_file(args.file, error)) {
    throw platform::MessageError(fmt::format("{} is not a regular file", display(args.file)));
  }
  if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would attach {} to {}.\n", display(args.file), args.issue_id));
    return;
  }
  // The file is opened once and judged by its descriptor; the check above only answers early.
  const std::vector<vexil_client::models::Attachment> created =
      platform::with_context(fmt::format("upload {}", display(args.file)),
                             [&] { return vexil_client::api::upload_attachment(client, args.issue_id, args.file); });
  // Prefers the name that the server reports for the first created attachment, and falls back to
  // the local path when the reply lists none.
  const std::string name = created.empty() ? display(args.file) : created.front().name;
  say(out, fmt::format("Attached {} to {}.\n", name, args.issue_id));
}

void get(const Config& config, const cli::IssueAttachmentGetArgs& args, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::vector<vexil_client::models::Attachment> attachments =
      read_list(client, args.issue_id, "list attachments to find target");
  // Points into the attachments vector, which must stay alive and unchanged until the last use of
  // target.
  const vexil_client::models::Attachment* target = nullptr;
  for (const vexil_client::models::Attachment& attachment : attachments) {
    // The match is exact, and the first hit in list order wins, so a later attachment with the
    // same name cannot be reached here.
    if (attachment.name == args.name) {
      target = &attachment;
      break;
    }
  }
  if (target == nullptr) {
    throw platform::MessageError(fmt::format("no attachment named `{}` on {}", args.name, args.issue_id));
  }
  // Without --output the server's name becomes a file in the current directory; a name that
  // could point anywhere else is refused rather than rewritten.
  if (!args.output && !is_safe_local_name(target->name)) {
    throw platform::MessageError(
        fmt::format("attachment name `{}` is not a safe file name; pass --output <path>", target->name));
  }
  // A path given with --output is used as it stands; the name check above covers only names that
  // come from the server.
  const std::filesystem::path destination = args.output ? *args.output : std::filesystem::path(target->name);
  // The download completes in memory before the destination is touched, so a failed transfer
  // writes no file.
  const vexil_client::client::DownloadedFile file = platform::with_context(
      fmt::format("download {}", target->url), [&] { return vexil_client::api::download_attachment(client, target->url); });
  // Written beside the destination and renamed over it, so a failure leaves any old file whole.
  platform::with_context(fmt::format("write {}", display(destination)),
                         [&] { platform::write_file_atomically(destination, file.bytes, 0644); });
  out << fmt::format("Saved {} ({} bytes) to {}.\n", target->name, file.bytes.size(), display(destination));
  out.flush();
}

void remove(const Config& config, const cli::IssueAttachmentRemoveArgs& args, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would remove attachment {} from {}.\n", args.attachment_id, args.issue_id));
    return;
  }
  platform::with_context(fmt::format("delete attachment {}", args.attachment_id), [&] {
    vexil_client::api::delete_attachment(client, args.issue_id, args.attachment_id);
  });
  say(out, fmt::format("Removed attachment {} from {}.\n", args.attachment_id, args.issue_id));
}

// Turns the active alternative into a call at compile time. The final branch takes whatever is not
// List, Add or Get, so a new alternative needs its own branch above it; otherwise it would be
// passed to remove, or fail to compile if its arguments do not fit.
void run(const Config& config, const cli::IssueAttachmentCommands& command, std::ostream& out) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cli::IssueAttachmentCommands::List>) {
          list(config, c.args, out);
        } else if constexpr (std::is_same_v<C, cli::IssueAttachmentCommands::Add>) {
          add(config, c.args, out);
        } else if constexpr (std::is_same_v<C, cli::IssueAttachmentCommands::Get>) {
          get(config, c.args, out);
        } else {
          remove(config, c.args, out);
        }
      },
      command.value);
}

}  // namespace jx::commands::issue::attachment
