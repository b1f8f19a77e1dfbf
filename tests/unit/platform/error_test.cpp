/*
 * Fixes the exact text that a chain of nested exceptions is reported as, and the way with_context
 * builds such a chain. Each with_context call wraps whatever its callable throws, so the outermost
 * context becomes the headline and the rest are listed as causes, down to the original failure.
 * The expected strings are compared character by character, so a change in spacing or numbering
 * shows up here.
 */
#include "platform/error.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using platform::Error;
using platform::MessageError;
using platform::report;
using platform::with_context;

// Runs f, which must throw, and gives the report of what it threw.
template <class F>
std::string report_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return report(e);
  }
  // FAIL would not compile here, since it returns without a value from a function that returns a
  // string.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// An error nested under `contexts`, the first being the outermost.
void throw_chain(const std::vector<std::string>& contexts, std::size_t i, const std::string& innermost) {
  if (i == contexts.size()) {
    throw MessageError(innermost);
  }
  // Recursion goes inwards first and wrapping happens on the way out. With contexts {a, b} and
  // innermost x, x is thrown first, then wrapped by b, then by a.
  with_context(contexts[i], [&] { throw_chain(contexts, i + 1, innermost); });
}

TEST(Report, WithoutCausesIsOneLine) {
  EXPECT_EQ(report(MessageError("board 'Team' not found")), "Error: board 'Team' not found\n");
  // A standard exception gets the same form as the platform's own type.
  EXPECT_EQ(report(std::runtime_error("plain")), "Error: plain\n");
}

TEST(Report, SingleCauseIsIndentedByFourWithoutNumber) {
  const std::string text = report_of([] {
    with_context("fetch issues", [] { throw MessageError("HTTP 401 from https://yt.example/api/issues: {}"); });
  });
  EXPECT_EQ(text,
            "Error: fetch issues\n"
            "\n"
            "Caused by:\n"
            "    HTTP 401 from https://yt.example/api/issues: {}\n");
}

TEST(Report, SeveralCausesAreNumberedFromZeroOutermostFirst) {
  const std::string text = report_of([] { throw_chain({"update issue", "apply command", "send"}, 0, "timeout"); });
  EXPECT_EQ(text,
            "Error: update issue\n"
            "\n"
            "Caused by:\n"
            "    0: apply command\n"
            "    1: send\n"
            "    2: timeout\n");
}

TEST(Report, IndexIsRightAlignedInFiveCharacters) {
  // `outer` is the headline, so step 0 to step 10 take indexes 0 to 10 and the root cause takes
  // 11. That crosses from one digit to two, where the padding shrinks from four spaces to three.
  std::vector<std::string> contexts = {"outer"};
  for (int i = 0; i < 11; ++i) {
    contexts.push_back(fmt::format("step {}", i));
  }
  const std::string text = report_of([&] { throw_chain(contexts, 0, "root cause"); });
  EXPECT_NE(text.find("\n    9: step 9\n   10: step 10\n   11: root cause\n"), std::string::npos) << text;
}

TEST(Report, MultiLineCausesContinueUnderTheirText) {
  const std::string single = report_of([] { with_context("load", [] { throw MessageError("line one\nline two"); }); });
  EXPECT_EQ(single,
            "Error: load\n"
            "\n"
            "Caused by:\n"
            "    line one\n"
            "    line two\n");

  const std::string numbered =
      report_of([] { throw_chain({"load", "parse"}, 0, "line one\nline two\nline three"); });
  // Continuation lines are indented by seven columns, the width of `    1: `, so they line up with
  // the text and not with the number.
  EXPECT_EQ(numbered,
            "Error: load\n"
            "\n"
            "Caused by:\n"
            "    0: parse\n"
            "    1: line one\n"
            "       line two\n"
            "       line three\n");
}

TEST(Report, ExplicitCauseOfAPlatformErrorIsFollowed) {
  // The explicit cause itself carries context nested by with_context.
  std::exception_ptr inner;
  try {
    with_context("read body", [] { throw std::runtime_error("connection reset"); });
  } catch (...) {
    // The exception_ptr keeps the exception alive after this handler ends.
    inner = std::current_exception();
  }
  // The causes form one flat list: the message of the attached error comes first, then what is
  // nested inside it.
  const Error error("transport error to https://yt.example/api", inner);
  EXPECT_EQ(report(error),
            "Error: transport error to https://yt.example/api\n"
            "\n"
            "Caused by:\n"
            "    0: read body\n"
            "    1: connection reset\n");
  EXPECT_EQ(platform::causes_of(error), (std::vector<std::string>{"read body", "connection reset"}));
}

TEST(Report, CauseOfUnknownTypeReadsUnknownError) {
  // An int has no what(), yet it must still appear as a cause and not be dropped.
  const std::string text = report_of([] { with_context("run hook", [] { throw 42; }); });
  EXPECT_EQ(text, "Error: run hook\n\nCaused by:\n    unknown error\n");
}

TEST(WithContext, PassesTheResultThroughAndKeepsTheFailureReachable) {
  EXPECT_EQ(with_context("compute", [] { return 7; }), 7);

  try {
    with_context("outer", [] { with_context("inner", [] { throw std::invalid_argument("bad value"); }); });
    FAIL() << "nothing was thrown";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "outer");
    EXPECT_EQ(platform::causes_of(e), (std::vector<std::string>{"inner", "bad value"}));
    // messages_of starts with the outermost message, whereas causes_of starts one level below it.
    EXPECT_EQ(platform::messages_of(std::current_exception()),
              (std::vector<std::string>{"outer", "inner", "bad value"}));
    // A caller can still find the original failure by its type.
    bool reached = false;
    // rethrow_if_nested does nothing when there is no nested exception, so `reached` tells a
    // missing link apart from a passed check.
    try {
      std::rethrow_if_nested(e);
    } catch (const Error& inner) {
      // The second step down yields the original type, so wrapping has not turned it into an
      // Error.
      EXPECT_THROW(std::rethrow_if_nested(inner), std::invalid_argument);
      reached = true;
    }
    EXPECT_TRUE(reached);
  }
}

}  // namespace
