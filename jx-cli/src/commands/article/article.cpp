#include "commands/article/article.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <iostream>
#include <variant>

#include <fmt/format.h>

#include "commands/overloaded.hpp"
#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/file_read.hpp"
#include "platform/text.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::article {
namespace {

// Articles are text; anything larger is not one of ours and is not read into memory.
constexpr std::uint64_t k_max_file_bytes = 256ull << 20;

// An article's body passes whole through a few buffers of its size (the answer, the JSON reader's
// own, the text of a request), several of them grown step by step. By default every such buffer
// of more than 128 KiB is mapped afresh and unmapped when freed, so each step faults in new pages,
// which cost more than the copying itself; kept on the heap up to this size, freed buffers are
// reused instead. The process ends with the command, so nothing is held for long.
constexpr int k_heap_allocation_limit = 32 << 20;

void keep_large_buffers_on_heap() { ::mallopt(M_MMAP_THRESHOLD, k_heap_allocation_limit); }

}  // namespace

void run(const cli::ArticleCommands& command, const Selection& selection) {
  keep_large_buffers_on_heap();
  const vexil_config::LoadedConfig active = vexil_config::Config::load_active(selection.config, selection.instance);
  const auto client = [&] { return active.config.client(); };
  std::ostream& out = std::cout;
  std::visit(Overloaded{
                 [&](const cli::ArticleCommands::List& c) { list::run(c.args, client(), out); },
                 [&](const cli::ArticleCommands::Inspect& c) { inspect::run(c.args, client(), out); },
                 [&](const cli::ArticleCommands::Pull& c) { pull::run(c.args, client(), out); },
                 [&](const cli::ArticleCommands::Push& c) { push::run(c.args, client(), out); },
                 [&](const cli::ArticleCommands::Create& c) { create::run(c.args, client(), out); },
                 [&](const cli::ArticleCommands::Delete& c) { delete_::run(c.args, client(), std::cin, out); },
             },
             command.value);
}

std::string display_id(std::string_view id_readable, std::string_view id) {
  return std::string(id_readable.empty() ? id : id_readable);
}

std::string read_article_file(const std::filesystem::path& path) {
  return platform::with_context(fmt::format("read {}", path.string()), [&] {
    std::string text = platform::read_regular_file(path, k_max_file_bytes);
    if (const std::optional<std::size_t> bad = platform::text::invalid_utf8_offset(text)) {
      throw platform::MessageError(fmt::format("stream did not contain valid UTF-8 (byte {})", *bad));
    }
    return text;
  });
}

void write_back(const std::filesystem::path& path, std::string_view head, std::string_view body) {
  platform::with_context(fmt::format("rewrite {}", path.string()), [&] {
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
      target = std::filesystem::canonical(path);
    }
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    }
    platform::AtomicFile file(target, mode);
    file.write(head);
    file.write(body);
    file.commit();
  });
}

}  // namespace jx::commands::article
