// The completion scripts of the five shells: generated from the real tree, syntax-checked by the
// shells that are installed, and the bash one exercised.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli.hpp"
#include "cli/completions.hpp"

namespace {

using jx::cli::Shell;

// The tree comes from the same class that parses the command line, so a renamed or added option
// shows up in these scripts with no second list to keep in step.
std::string script(Shell shell) { return jx::cli::generate_completions(shell, jx::cli::Cli::command_tree(), "jx"); }

bool installed(const std::string& program) {
  // The shell started by `std::system` looks the name up itself and returns 0 only when it finds
  // it; the redirections keep the lookup out of the test log.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Ran {
  int status;
  std::string output;
};

// Merges stderr into the captured text, so a shell's complaint can be shown when a check fails.
// The pipe is read to its end before `pclose`, which then waits for the process. The status is -1
// when the pipe could not be opened or the process did not exit normally, for example after a
// signal.
Ran run(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return {-1, ""};
  }
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), n);
  }
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class CompletionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from sharing a directory, which
    // `TearDown` removes with all its content.
    m_dir = std::filesystem::temp_directory_path() / ("jx-completions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string write(Shell shell) {
    std::filesystem::path file = m_dir / ("jx." + std::string(jx::cli::to_string(shell)));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a shell is asked to read it.
    std::ofstream(file) << script(shell);
    return file.string();
  }

  std::filesystem::path m_dir;
};

TEST_F(CompletionsTest, EveryShellGetsTheWholeTree) {
  for (Shell shell : {Shell::bash, Shell::elvish, Shell::fish, Shell::powershell, Shell::zsh}) {
    SCOPED_TRACE(std::string(jx::cli::to_string(shell)));
    std::string text = script(shell);
    for (const char* word : {"auth", "reauth", "group-by", "database-url", "dry-run", "vcs", "latest"}) {
      EXPECT_NE(text.find(word), std::string::npos) << word;
    }
  }
}

TEST_F(CompletionsTest, SyntaxOfInstalledShells) {
  struct Check {
    Shell shell;
    const char* program;
    const char* command;
  };
  for (const Check& check : {Check{Shell::bash, "bash", "bash -n "}, Check{Shell::zsh, "zsh", "zsh -n "},
                             Check{Shell::fish, "fish", "fish --no-execute "}}) {
    SCOPED_TRACE(check.program);
    if (!installed(check.program)) {
      // A shell that is absent is passed over without a mark, so a green result does not prove
      // that all three were checked.
      continue;
    }
    Ran result = run(check.command + write(check.shell));
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

TEST_F(CompletionsTest, BashCompletesSubcommandsOptionsAndValues) {
  if (!installed("bash")) {
    GTEST_SKIP() << "bash is not installed";
  }
  std::string file = write(Shell::bash);
  // Builds the state bash would hand to the completion function and prints its candidates joined
  // by blanks. For `jx auth lo` there are three words, so `COMP_CWORD` is 2. The script stands in
  // single quotes to keep the outer shell from expanding `${...}`, so neither the line nor the
  // path may contain one.
  auto complete = [&](const std::string& line) {
    // COMP_WORDS as bash splits the line; the last word is the one being completed.
    std::string command = "bash -c 'source " + file + "; COMP_WORDS=(" + line +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _jx jx; echo \"${COMPREPLY[*]}\"'";
    return run(command).output;
  };
  EXPECT_EQ(complete("jx au"), "auth\n");
  EXPECT_EQ(complete("jx auth lo"), "login logout\n");
  // The quoted empty pair is a word of its own, so every value of the option is offered; without
  // it the option itself would be completed.
  EXPECT_EQ(complete("jx list --group-by \"\""), "project none\n");
  EXPECT_EQ(complete("jx version update --train l"), "latest\n");
  EXPECT_EQ(complete("jx mcp auth reset --a"), "--all\n");
  EXPECT_EQ(complete("jx list --a"), "--assignee\n");  // the hidden --all is not offered
  EXPECT_EQ(complete("jx --instance w sp"), "sprint\n");
}

TEST_F(CompletionsTest, ZshLoadsAndFishListsCandidates) {
  if (installed("fish")) {
    std::string file = write(Shell::fish);
    Ran result = run("fish -c 'source " + file + "; complete -C \"jx auth \"'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("login\tLog in to a YouTrack instance and persist the credentials"),
              std::string::npos)
        << result.output;
    Ran values = run("fish -c 'source " + file + "; complete -C \"jx list --group-by \"'");
    EXPECT_NE(values.output.find("project"), std::string::npos) << values.output;
  }
  if (installed("zsh")) {
    std::string file = write(Shell::zsh);
    // `-D` keeps compinit from writing a dump file, and the `&&` chain prints ok only if the
    // script loaded and defined `_jx`.
    Ran result = run("zsh -c 'autoload -U compinit && compinit -u -D && source " + file +
                     " && (( $+functions[_jx] )) && echo ok'");
    EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
  }
}

}  // namespace
