/*
 * Fetches an article and saves it as a local file: front matter head first, then the body. The
 * target is the --out path or a name built from the article's id. A dry run stops after the fetch,
 * before the disk is examined. Otherwise an existing target is refused unless --overwrite is
 * given, and that flag also picks the writer: a renamed temporary file, or an exclusive create.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "runtime.hpp"
#include "vexil_client/api/articles.hpp"

namespace jx::commands::article::pull {
namespace {

[[noreturn]] void throw_system(int error) {
  throw platform::MessageError(std::system_category().message(error));
}

// Shared by the early test in run and the EEXIST case in write_new_file, so the user reads the
// same message whichever one notices the file.
std::string already_exists(const std::filesystem::path& path) {
  return fmt::format("{} already exists; pass --overwrite to replace it", path.string());
}

// A new file only: never through a symbolic link, never over something that appeared since the
// existence test. A failure removes what was begun, so no half-written file stays behind.
void write_new_file(const std::filesystem::path& path, std::string_view head, std::string_view body) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      throw platform::MessageError(already_exists(path));
    }
    throw_system(errno);
  }
  int error = 0;
  for (const std::string_view text : {head, body}) {
    std::size_t done = 0;
    // A write may take only part of the text, so `done` advances by what was accepted and the rest
    // is offered again. EINTR simply retries; another error ends this loop and also keeps the next
    // text from being started.
    while (error == 0 && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno != EINTR) {
          error = errno;
        }
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  // The descriptor is closed even after a failure, but a close error is recorded only if no
  // earlier one exists, so the first cause is the one reported.
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(path.c_str());
    throw_system(error);
  }
}

}  // namespace

// The id becomes a single path component: `ABC-A-4` gives `ABC-A-4.md`, while an id such as `a/b`
// is refused because it would point into another directory. A null byte would cut the path short
// in system calls, so it is refused too and shown as `\0` in the message.
std::filesystem::path default_out_path(std::string_view id_readable, std::string_view id) {
  const std::string name = display_id(id_readable, id);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    std::string shown;
    for (const char c : name) {
      shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    throw platform::MessageError(
        fmt::format("article id `{}` cannot be used as a file name; pass --out <path>", shown));
  }
  return std::filesystem::path(name + ".md");
}

void run(const cli::ArticlePullArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const vexil_client::models::Article article =
      platform::with_context(fmt::format("fetch article {}", args.article_id),
                             [&] { return vexil_client::api::get_article(client, args.article_id); });
  const std::string shown = display_id(article.id_readable, article.id);
  const std::filesystem::path path = args.out ? *args.out : default_out_path(article.id_readable, article.id);
  const bool quiet = runtime::is_quiet();
  if (runtime::is_dry_run()) {
    if (!quiet) {
      out << fmt::format("DRY-RUN: would write article {} to {}\n", shown, path.string());
    }
    out.flush();
    return;
  }
  std::error_code ec;
  // The link itself is examined, so a dangling symbolic link counts as existing. If the status
  // cannot be read, the path counts as absent and the write reports the actual error.
  const bool exists = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
                      !ec;
  if (exists && !args.overwrite) {
    throw platform::MessageError(already_exists(path));
  }
  const std::string head = frontmatter::write_head(frontmatter::ArticleFrontmatter::from_article(article));
  platform::with_context(fmt::format("write {}", path.string()), [&] {
    if (args.overwrite) {
      // Renamed into place: a symbolic link there is replaced, not written through.
      platform::AtomicFile file(path, 0644);
      file.write(head);
      file.write(article.content);
      file.commit();
    } else {
      write_new_file(path, head, article.content);
    }
  });
  if (!quiet) {
    out << fmt::format("Pulled article {} to {}\n", shown, path.string());
  }
  out.flush();
}

}  // namespace jx::commands::article::pull
