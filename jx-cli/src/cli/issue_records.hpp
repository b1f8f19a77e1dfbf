// Typed argument records of the `jx issue` subtree.
//
// A member's name is the id of the argument that fills it; members stand in declaration order.
// Texts hold the argument exactly as typed (no trimming, an empty text is allowed); an optional
// member is absent when its option was not given; a list keeps the words in command-line order,
// unjoined. The records are plain values, moved whole to the issue command handler, which does
// every check the grammar leaves open (empty values, zero minutes, a comment without body, ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace jx::cli {

// ---- create, update, delete, comment

struct IssueCreateArgs {
  std::string project{};
  std::string summary{};
  std::optional<std::string> description{};
  // A file name as typed, or "-" for standard input; the handler opens it.
  std::optional<std::string> description_file{};
  std::optional<std::string> issue_type{};
  std::optional<std::string> assignee{};
  bool json = false;
};

struct IssueUpdateArgs {
  std::string issue_id{};
  std::optional<std::string> summary{};
  std::optional<std::string> description{};
  std::optional<std::string> description_file{};
  std::optional<std::string> state{};
  std::optional<std::string> priority{};
  std::optional<std::string> issue_type{};
  std::optional<std::string> assignee{};
  bool json = false;
};

struct IssueDeleteArgs {
  std::string issue_id{};
  bool yes = false;
};

struct IssueCommentArgs {
  std::string issue_id{};
  std::vector<std::string> text{};
  std::optional<std::string> comment_file{};
  bool json = false;
};

// ---- inspect, history, sprint

struct IssueInspectArgs {
  std::string issue_id{};
  bool json = false;
};

struct IssueHistoryArgs {
  std::string issue_id{};
  // Empty when no --category was given; the handler then uses its own set.
  std::vector<std::string> categories{};
  std::optional<std::string> since{};
  std::optional<std::string> until{};
  std::uint64_t limit = 0;
  bool json = false;
};

struct IssueSprintShowArgs {
  std::string issue_id{};
  bool json = false;
};

struct IssueSprintSetArgs {
  std::vector<std::string> issue_ids{};
  std::optional<std::string> board{};
  std::optional<std::string> sprint{};
  bool json = false;
};

struct IssueSprintCommands {
  struct Show {
    IssueSprintShowArgs args;
  };
  struct Set {
    IssueSprintSetArgs args;
  };
  std::variant<Show, Set> value{};
};

// ---- tag, link, unlink, attachment, apply

struct IssueTagAddArgs {
  std::string issue_id{};
  std::string tag{};
  bool json = false;
};

struct IssueTagRemoveArgs {
  std::string issue_id{};
  std::string tag{};
  bool json = false;
};

struct IssueTagCommands {
  struct Add {
    IssueTagAddArgs args;
  };
  struct Remove {
    IssueTagRemoveArgs args;
  };
  std::variant<Add, Remove> value{};
};

// Serves both `link` and `unlink`.
struct IssueLinkArgs {
  std::string issue_id{};
  std::string link_type{};
  std::string target_id{};
  bool json = false;
};

struct IssueAttachmentListArgs {
  std::string issue_id{};
  bool json = false;
};

struct IssueAttachmentAddArgs {
  std::string issue_id{};
  std::filesystem::path file{};  // never empty
};

struct IssueAttachmentGetArgs {
  std::string issue_id{};
  std::string name{};
  std::optional<std::filesystem::path> output{};  // never empty when present
};

struct IssueAttachmentRemoveArgs {
  std::string issue_id{};
  std::string attachment_id{};
};

struct IssueAttachmentCommands {
  struct List {
    IssueAttachmentListArgs args;
  };
  struct Add {
    IssueAttachmentAddArgs args;
  };
  struct Get {
    IssueAttachmentGetArgs args;
  };
  struct Remove {
    IssueAttachmentRemoveArgs args;
  };
  std::variant<List, Add, Get, Remove> value{};
};

struct IssueApplyArgs {
  std::vector<std::string> issue_ids{};
  std::string command{};
};

// ---- get-field, set-field, set-state, set-estimation, daily-sync

struct IssueGetFieldArgs {
  std::string issue_id{};
  std::string field{};
  bool json = false;
};

struct IssueSetFieldArgs {
  std::string issue_id{};
  std::string field{};
  std::vector<std::string> value{};  // the words, unjoined
  bool json = false;
};

struct IssueSetStateArgs {
  std::string issue_id{};
  std::vector<std::string> state{};  // the words, unjoined
  bool json = false;
};

struct IssueSetEstimationArgs {
  std::string issue_id{};
  std::uint32_t minutes = 0;
  bool json = false;
};

struct IssueDailySyncArgs {
  std::string issue_id{};
  std::optional<std::uint32_t> minutes{};
  std::optional<std::string> comment{};
  std::optional<std::string> state{};
  std::optional<std::string> work{};
};

// ---- timeline, schedule

struct IssueTimelineArgs {
  std::vector<std::string> issue_ids{};
  std::optional<std::string> query{};
  std::string start_field{};
  std::string estimation_field{};
  std::string due_field{};
  std::string assignee_field{};
  std::string dependency_link{};
  std::string aggregation_link{};
  std::int64_t minutes_per_day = 0;
  bool json = false;
};

struct IssueScheduleArgs {
  std::string issue_id{};
  std::optional<std::string> start_date{};
  std::optional<std::string> due_date{};
  std::string start_field{};
  std::string due_field{};
  bool json = false;
};

// ---- the group

// The value of `jx issue`: one alternative per subcommand, in help order. Each alternative is
// its own type, so `link` and `unlink` stay apart although they carry the same record.
struct IssueCommands {
  struct Create {
    IssueCreateArgs args;
  };
  struct Update {
    IssueUpdateArgs args;
  };
  struct Delete {
    IssueDeleteArgs args;
  };
  struct Comment {
    IssueCommentArgs args;
  };
  struct Inspect {
    IssueInspectArgs args;
  };
  struct History {
    IssueHistoryArgs args;
  };
  struct Sprint {
    IssueSprintCommands commands;
  };
  struct Tag {
    IssueTagCommands commands;
  };
  struct Link {
    IssueLinkArgs args;
  };
  struct Unlink {
    IssueLinkArgs args;
  };
  struct Attachment {
    IssueAttachmentCommands commands;
  };
  struct Apply {
    IssueApplyArgs args;
  };
  struct GetField {
    IssueGetFieldArgs args;
  };
  struct SetField {
    IssueSetFieldArgs args;
  };
  struct SetState {
    IssueSetStateArgs args;
  };
  struct SetEstimation {
    IssueSetEstimationArgs args;
  };
  struct DailySync {
    IssueDailySyncArgs args;
  };
  struct Timeline {
    IssueTimelineArgs args;
  };
  struct Schedule {
    IssueScheduleArgs args;
  };
  std::variant<Create, Update, Delete, Comment, Inspect, History, Sprint, Tag, Link, Unlink, Attachment,
               Apply, GetField, SetField, SetState, SetEstimation, DailySync, Timeline, Schedule>
      value;
};

}  // namespace jx::cli
