/*
 * Routes a parsed issue subcommand to its handler and reads message bodies for handlers that
 * accept them. The configuration is loaded first, then the command variant is visited with a Route
 * that carries the configuration and standard output. The body reader takes its text from an
 * argument, a file or standard input, and checks the encoding of what it read itself.
 */
#include "commands/issue/issue.hpp"

#include <iostream>
#include <iterator>
#include <variant>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/file_read.hpp"
#include "platform/text.hpp"

namespace jx::commands::issue {
namespace {

// Every alternative has its own overload, so a subcommand added to the grammar and not routed
// here does not compile.
struct Route {
  using C = cli::IssueCommands;
  // Both members are references, so a Route must not outlive the configuration and stream it was
  // built from.
  const Config& config;
  std::ostream& out;

  void operator()(const C::Create& c) const { create::run(c.args, config, out); }
  void operator()(const C::Update& c) const { update::run(c.args, config, out); }
  // The one handler that is also given standard input here, as it may have to ask for
  // confirmation.
  void operator()(const C::Delete& c) const { delete_::run(c.args, config, out, std::cin); }
  void operator()(const C::Comment& c) const { comment::run(c.args, config, out); }
  void operator()(const C::Inspect& c) const { inspect::run(config, c.args, out); }
  void operator()(const C::History& c) const { history::run(c.args, config, out); }
  // Falls back to Set without a compile-time check: a third sprint command would still compile,
  // and std::get would throw when it was chosen.
  void operator()(const C::Sprint& c) const {
    if (const auto* show = std::get_if<cli::IssueSprintCommands::Show>(&c.commands.value)) {
      sprint_show::run(show->args, config, out);
    } else {
      sprint_set::run(std::get<cli::IssueSprintCommands::Set>(c.commands.value).args, config, out);
    }
  }
  void operator()(const C::Tag& c) const { tag::run(c.commands, config, out); }
  // Linking and unlinking share a handler, and the flag selects removal.
  void operator()(const C::Link& c) const { link::run_link_inner(config, c.args, false, out); }
  void operator()(const C::Unlink& c) const { link::run_link_inner(config, c.args, true, out); }
  void operator()(const C::Attachment& c) const { attachment::run(config, c.commands, out); }
  void operator()(const C::Apply& c) const { apply::run(c.args, config, out); }
  void operator()(const C::GetField& c) const { get_field::run(c.args, config, out); }
  void operator()(const C::SetField& c) const { set_field::run(c.args, config, out); }
  void operator()(const C::SetState& c) const { set_state::run(c.args, config, out); }
  void operator()(const C::SetEstimation& c) const { set_estimation::run(c.args, config, out); }
  void operator()(const C::DailySync& c) const { daily_sync::run(c.args, config, out); }
  void operator()(const C::Timeline& c) const { timeline::run(config, c.args, out); }
  void operator()(const C::Schedule& c) const { schedule::run(c.args, config, out); }
};

// Fails with the position of the first byte that is not UTF-8.
void require_utf8(std::string_view text) {
  if (const std::optional<std::size_t> offset = platform::text::invalid_utf8_offset(text)) {
    throw platform::MessageError(fmt::format("invalid utf-8 sequence at byte offset {}", *offset));
  }
}

}  // namespace

// `active` must stay alive until the visit returns, since Route refers to the configuration inside
// it. A failed load throws before any handler starts.
void run(cli::IssueCommands command, const Selection& selection) {
  // Before anything of the subcommand is looked at, under --dry-run too.
  const vexil_config::LoadedConfig active = Config::load_active(selection.config, selection.instance);
  std::visit(Route{active.config, std::cout}, command.value);
}

// With neither argument the result is nullopt, so a caller can tell "no body" from an empty one.
// The direct text is returned without the UTF-8 check, which covers only bytes read here.
std::optional<std::string> read_text_arg(const std::optional<std::string>& text, const std::optional<std::string>& file) {
  if (!file) {
    return text;
  }
  if (*file == "-") {
    return platform::with_context("read body from stdin", [] {
      // Reads the raw bytes up to the end of input, white space and final newline included. Input
      // without bytes gives an empty string, not nullopt.
      std::string body{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      if (std::cin.bad()) {
        throw platform::MessageError("standard input could not be read");
      }
      require_utf8(body);
      return body;
    });
  }
  // Opened once and judged by its descriptor, so a directory or a FIFO fails instead of blocking.
  std::string bytes = platform::with_context(fmt::format("read body file '{}'", *file),
                                             [&] { return platform::read_regular_file(*file); });
  // Checked under a context of its own, so the error tells a badly encoded file from one that
  // could not be read.
  platform::with_context(fmt::format("body file '{}' is not valid UTF-8", *file), [&] { require_utf8(bytes); });
  return bytes;
}

}  // namespace jx::commands::issue
