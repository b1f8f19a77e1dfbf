#include "commands/open.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <iostream>
#include <system_error>

#include "platform/error.hpp"

extern char** environ;

namespace jx::commands::open {

void run(const cli::OpenArgs& args, const Selection& selection) {
  const vexil_config::LoadedConfig active = vexil_config::Config::load_active(selection.config, selection.instance);
  open(args, active.config.url, std::cout);
}

void open(const cli::OpenArgs& args, std::string_view base_url, std::ostream& out) {
  if (base_url.empty()) {
    throw platform::MessageError("url not set; run 'jx auth login --base-url <url>'");
  }
  const std::string url = issue_url(base_url, args.issue_id);
  if (args.browser) {
    spawn_browser(url);
  }
  out << url << '\n';
  out.flush();
}

std::string issue_url(std::string_view base_url, std::string_view issue_id) {
  while (!base_url.empty() && base_url.back() == '/') {
    base_url.remove_suffix(1);
  }
  std::string url(base_url);
  url += "/issue/";
  url += issue_id;
  return url;
}

void spawn_browser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The launcher's own chatter must not mix into our standard output, which holds the result.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    const std::string reason = std::error_code(rc, std::generic_category()).message();
    throw platform::MessageError("spawn start " + url, std::make_exception_ptr(platform::MessageError(reason)));
  }
  // Not waited for: the browser's outcome is not ours to report. The process is reaped by init
  // once jx exits, a moment later.
}

}  // namespace jx::commands::open
