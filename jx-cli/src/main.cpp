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
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/cli.hpp"
#include "commands/dispatch.hpp"
#include "platform/error.hpp"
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
    write_stderr(platform::report(e));
    return k_status_error;
  }
  // A result that did not reach its reader (a full disk) must not pass for success.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) {
    fault("failed printing to stdout");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  install_fault_handlers();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fault(e.what());
  } catch (...) {
    fault("unknown exception");
  }
}
