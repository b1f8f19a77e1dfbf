/*
 * Checks how an issue's web address is joined from base and id, and that an empty base is refused
 * with a hint to log in.
 */
#include "commands/open.hpp"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace {

namespace open = jx::commands::open;

// Nothing is percent-encoded: blank, slash and question mark pass through. A base of slashes alone
// shrinks to nothing.
TEST(OpenCommand, IssueUrlDropsTrailingSlashesAndKeepsTheIdAsTyped) {
  struct Case {
    const char* base;
    const char* id;
    const char* expected;
  };
  const Case cases[] = {
      {"https://yt.example", "ABC-1", "https://yt.example/issue/ABC-1"},
      {"https://yt.example/youtrack///", "abc-1", "https://yt.example/youtrack/issue/abc-1"},
      {"///", "X-1", "/issue/X-1"},
      {"https://yt.example", "a b/c?d", "https://yt.example/issue/a b/c?d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open::issue_url(c.base, c.id), c.expected);
  }
}

TEST(OpenCommand, MissingUrlFailsBeforeTheBrowserIsConsidered) {
  jx::cli::OpenArgs args;
  args.issue_id = "ABC-1";
  // Even with the browser asked for, the missing address must be the error reported.
  args.browser = true;
  std::ostringstream out;
  try {
    open::open(args, "", out);
    FAIL() << "no error";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "url not set; run 'jx auth login --base-url <url>'");
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
