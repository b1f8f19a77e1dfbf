/*
 * Checks the pure helpers of the project commands: the short name of a VCS processor type, the
 * JSON bodies for adding and updating a VCS link, and the text shown for a project leader.
 */
#include "commands/project/project.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

namespace project = jx::commands::project;

// Longer suffixes go first, and one equal to the whole name is passed over. So
// "ProjectVcsChangesProcessor" loses only "VcsChangesProcessor" and gives "Project", while
// "Processor" stays. Case counts.
TEST(ProjectVcs, ShortProcessorTypeCutsTheFirstSuffixShorterThanTheName) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"GiteaChangesProcessor", "Gitea"},
      {"GitHubProjectVcsChangesProcessor", "GitHub"},
      {"ProjectVcsChangesProcessor", "Project"},
      {"VcsChangesProcessor", "Vcs"},
      {"ChangesProcessor", "Changes"},
      {"Processor", "Processor"},
      {"GitLabProcessor", "GitLab"},
      {"giteachangesprocessor", "giteachangesprocessor"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project::short_processor_type(c.name), c.expected) << c.name;
  }
}

// The disabled flag is sent inverted as "enabled", and an absent branch specification leaves its
// member out.
TEST(ProjectVcs, DryRunPayloadsHoldOnlyWhatWasGivenInOrder) {
  jx::cli::ProjectVcsAddArgs add{"ABC", "https://git.example.com/", "a/b", std::nullopt, true, false};
  EXPECT_EQ(platform::json::dump(project::vcs_add_payload(add), false),
            R"({"$type":"GiteaChangesProcessor","server":{"url":"https://git.example.com/"},"path":"a/b","enabled":false})");
  add.branch_spec = "+:refs/heads/*";
  add.disabled = false;
  EXPECT_EQ(platform::json::dump(project::vcs_add_payload(add), false),
            R"({"$type":"GiteaChangesProcessor","server":{"url":"https://git.example.com/"},"path":"a/b","enabled":true,"branchSpecification":"+:refs/heads/*"})");
  jx::cli::ProjectVcsUpdateArgs update{"ABC", "1-2", std::nullopt, std::nullopt, std::nullopt, false};
  EXPECT_EQ(platform::json::dump(project::vcs_update_payload(update), false), "{}");
  // A given false must be sent, unlike an option left out. Members follow the payload's own order:
  // path comes first although it is set last here.
  update.enabled = false;
  update.branch_spec = "x";
  update.path = "p";
  EXPECT_EQ(platform::json::dump(project::vcs_update_payload(update), false),
            R"({"enabled":false,"path":"p","branchSpecification":"x"})");
}

// With only one of login and full name filled, that one stands alone without brackets.
TEST(Project, LeaderDisplay) {
  using vexil_client::models::User;
  EXPECT_EQ(project::leader_display(std::nullopt), "");
  EXPECT_EQ(project::leader_display(User{"1", "alee", "", "", false}), "alee");
  EXPECT_EQ(project::leader_display(User{"1", "", "Ann Lee", "", false}), "Ann Lee");
  EXPECT_EQ(project::leader_display(User{"1", "alee", "Ann Lee", "", false}), "Ann Lee (alee)");
}

}  // namespace
