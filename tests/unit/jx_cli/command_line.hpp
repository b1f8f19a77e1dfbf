// Shared by the command-line grammar suites: splitting a line into words, parsing it as `jx`
// does, a fixture that keeps the instance-selection variables out of the way, and the check of
// lines that end in an exit.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "environment.hpp"

namespace command_line_test {

using jx::cli::Cli;
using jx::cli::grammar::Exit;

// Splits a line at blanks; single quotes group words (an empty pair gives an empty word).
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  bool have = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) {
        out.push_back(current);
      }
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) {
    out.push_back(current);
  }
  return out;
}

// The words of `line` parsed as the command line of `jx`.
inline std::variant<Cli, Exit> parse_line(const std::string& line) {
  jx::cli::grammar::ParseSettings settings;
  return Cli::try_parse(words(line), settings);
}

// Environment variables of the instance selection, unset for each test and restored after.
class CommandLineTest : public ::testing::Test {
 private:
  const test_support::ScopedEnv m_config{"VEXIL_CLI_CONFIG", std::nullopt};
  const test_support::ScopedEnv m_instance{"VEXIL_CLI_INSTANCE", std::nullopt};
};

// A line that ends in an exit: its status, stream and a part of its text.
struct Refused {
  std::string line;
  std::string message;  // a part of the text
  int status = 2;
  bool to_stderr = true;
};

inline void expect_exits(const std::vector<Refused>& rows) {
  for (const Refused& row : rows) {
    SCOPED_TRACE("jx " + row.line);
    std::variant<Cli, Exit> result = parse_line(row.line);
    const Exit* exit = std::get_if<Exit>(&result);
    if (exit == nullptr) {
      ADD_FAILURE() << "parsed without error";
      continue;
    }
    EXPECT_EQ(exit->status, row.status);
    EXPECT_EQ(exit->to_stderr, row.to_stderr);
    EXPECT_NE(exit->text.find(row.message), std::string::npos) << exit->text;
  }
}

}  // namespace command_line_test
