// Reading a secret from the terminal without showing it.
//
//   std::string token = platform::terminal::read_secret_line("API token: ");
//
// The prompt goes to the controlling terminal and the line comes from it: standard input and
// output are never used, so a redirected stdin cannot supply the secret and a redirected stdout
// never receives the prompt. Echo is off while the line is typed; the Enter that ends it is
// answered with a line break on the terminal.
//
// The terminal's settings are put back on every way out: return, exception, and the signals a
// user sends while typing. SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the terminal and are then
// re-raised with the disposition they had before, so Ctrl-C still ends the process as it would
// have; SIGTSTP, SIGTTIN and SIGTTOU restore the terminal and suspend the process, and reading
// starts over (prompt again, echo off) when it continues. A signal the process ignored stays ignored.
//
// Signal dispositions are process-wide, so one read runs at a time: concurrent calls wait.
#pragma once

#include <string>
#include <string_view>

namespace platform::terminal {

// Shows `prompt` on /dev/tty and reads one line from it with echo off. Returns the line without
// its line break; an end of input (Ctrl-D at the start of a line) ends the line early. Throws
// platform::Error: "open /dev/tty" when the process has no controlling terminal, and the errors
// of the descriptor form below; the system error is attached as cause.
std::string read_secret_line(std::string_view prompt);

// The same on a terminal that is already open (read and write). Throws platform::Error:
// "read terminal settings" (not a terminal), "turn off echo", "write prompt", "read from terminal",
// "line longer than <n> bytes", "interrupted by signal <NAME>" (when a terminating signal was
// caught by a handler of the caller's own and the process goes on).
std::string read_secret_line(int fd, std::string_view prompt);

}  // namespace platform::terminal
