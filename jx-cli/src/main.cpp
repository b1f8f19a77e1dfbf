// Process entry of `jx`: parse, set up logging and the flags, run the command, report.
//
// Exit statuses: 0 success; 1 a command failed (its error chain is reported on stderr); 2 a usage
// error (printed by the parser); 101 an internal fault, which prints its message instead of
// dumping core.
//
// A command failure is a std::runtime_error: every typed error of the system (platform::Error)
// and the system errors of the standard library (std::system_error, std::filesystem's errors).
// Anything else escaping a command — a logic_error, bad_alloc, bad_variant_access, a JSON library
// type error — means the program itself is wrong, and is reported as an internal fault.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "commands/dispatch.hpp"
#include "platform/error.hpp"
#include "platform/url.hpp"
#include "runtime.hpp"
#include "tracing.hpp"

namespace {

constexpr int k_status_error = 1;
constexpr int k_status_fault = 101;

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) {
      return;  // nowhere left to report to
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void fault(std::string_view message) {
  std::string text = "internal error: ";
  text += message;
  text += '\n';
  write_stderr(text);
  std::_Exit(k_status_fault);
}

// Reached for an exception that leaves a thread or a noexcept function.
[[noreturn]] void on_terminate() noexcept {
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      fault(e.what());
    } catch (...) {
      fault("unknown exception");
    }
  }
  fault("terminate called without an active exception");
}

// A failed assertion prints its own line, then aborts: end with the fault status instead of a core.
extern "C" void on_abort(int) {
  constexpr std::string_view k_message = "internal error: aborted\n";
  write_stderr(k_message);
  std::_Exit(k_status_fault);
}

void install_fault_handlers() {
  std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_handler = on_abort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
}

// Standard output as std::cout writes it: buffered, straight to descriptor 1, and remembering
// why a write failed (a closed pipe, a full disk), so the end of the process can say so.
class StdoutBuffer : public std::streambuf {
 public:
  StdoutBuffer() { setp(m_buffer.data(), m_buffer.data() + m_buffer.size()); }

  // The errno of the first failed write; 0 when every write succeeded.
  int error() const noexcept { return m_error; }

 protected:
  int_type overflow(int_type c) override {
    if (drain() != 0) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain(); }

 private:
  int drain() {
    const char* data = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && m_error == 0) {
      const ssize_t n = ::write(STDOUT_FILENO, data, left);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        m_error = n < 0 ? errno : EIO;
        break;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_error == 0 ? 0 : -1;
  }

  std::array<char, 64 * 1024> m_buffer{};
  int m_error = 0;
};

StdoutBuffer g_stdout;

// A descriptor 0, 1 or 2 closed at start would be handed to the next file or socket the process
// opens, and output meant for the terminal would go there. They are opened on /dev/null instead.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd) {
        fault("cannot open /dev/null for a closed standard descriptor");
      }
    }
  }
}

bool is_server_command(const jx::cli::Commands& command) {
  const auto* mcp = std::get_if<jx::cli::Commands::Mcp>(&command.value);
  return mcp != nullptr && (std::holds_alternative<jx::cli::McpCommands::Serve>(mcp->commands.value) ||
                            std::holds_alternative<jx::cli::McpCommands::Stdio>(mcp->commands.value));
}

int run(int argc, char** argv) {
  jx::cli::Cli cli = jx::cli::Cli::parse(argc, argv);
  try {
    jx::init_tracing(cli.verbose, is_server_command(cli.command));
  } catch (const std::exception& e) {
    fault(e.what());
  }
  jx::runtime::install(cli.quiet, cli.dry_run);
  try {
    jx::commands::dispatch(std::move(cli));
  } catch (const std::runtime_error& e) {
    std::cout.flush();
    write_stderr(platform::url::redact_userinfo(platform::report(e)));
    return k_status_error;
  }
  // A result that did not reach its reader (a full disk, a closed pipe) must not pass for success.
  std::cout.flush();
  if (const int error = g_stdout.error(); error != 0 || !std::cout) {
    write_stderr(fmt::format("Error: write to stdout: {}\n",
                             std::generic_category().message(error != 0 ? error : EIO)));
    return k_status_error;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_descriptors();
  // A reader that went away shows as EPIPE from write, reported like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout.rdbuf(&g_stdout);
  install_fault_handlers();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fault(e.what());
  } catch (...) {
    fault("unknown exception");
  }
}
