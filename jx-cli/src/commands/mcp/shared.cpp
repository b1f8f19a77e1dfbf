/*
 * Shared helpers that settle where the state database lives, scan text line by line and run
 * `systemctl --user`. An explicit flag beats the environment variable, which beats a path under
 * HOME. The text helpers work on views and copy nothing. The process helper blocks until its child
 * ends, and turns a failed start, a failed wait, a non-zero exit or a signal into a MessageError,
 * so a normal return means success.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "commands/mcp/operator.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace jx::commands::mcp {

std::optional<std::string> non_empty_variable(const vexil_config::Environment& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (!value || value->empty() || !platform::text::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

std::string resolve_state_db_url(const std::optional<std::string>& flag, const vexil_config::Environment& environment) {
  if (flag && !flag->empty()) {
    return *flag;
  }
  if (std::optional<std::string> url = non_empty_variable(environment, "VEXIL_MCP_DATABASE_URL")) {
    return *url;
  }
  // HOME is taken as the system shows it; only an empty one counts as unset.
  const std::optional<std::string> home = environment("HOME");
  if (home && !home->empty()) {
    return fmt::format("sqlite://{}/.local/share/vexil-cli/vexil-mcp.db", *home);
  }
  throw platform::MessageError("cannot determine the home directory (HOME not set)");
}

std::optional<std::size_t> control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
    // and pass the < 0x20 test.
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      return i;
    }
  }
  return std::nullopt;
}

// Consumes one line from the front of the caller's view: "a\r\n\nb" yields "a", "" and "b",
// leaving the view empty. An exhausted view also yields "", so callers must test for the end
// before calling.
std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

void systemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"systemctl", "--user"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string shown;
  for (std::size_t i = 1; i < words.size(); ++i) {
    shown += (i > 1 ? " " : "") + words[i];
  }
  std::vector<char*> argv;
  // These pointers refer into the strings of `words`, which must not grow or be changed until the
  // spawn call has returned.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Our standard output holds the command's own report; systemctl's chatter goes to stderr.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so `rc` is reported rather than errno.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw platform::MessageError(fmt::format("`systemctl {}` failed ({})", shown,
                                             std::error_code(rc, std::generic_category()).message()));
  }
  int status = 0;
  // A signal can interrupt the wait while the child is still running, so EINTR just waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw platform::MessageError(fmt::format("`systemctl {}` failed (waiting for it: {})", shown,
                                               std::error_code(errno, std::generic_category()).message()));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return;
  }
  const std::string why = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                            : fmt::format("killed by signal {}", WTERMSIG(status));
  throw platform::MessageError(fmt::format("`systemctl {}` failed ({})", shown, why));
}

}  // namespace jx::commands::mcp
