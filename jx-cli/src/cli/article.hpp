// `jx article`: Knowledge Base articles, pulled to and pushed from Markdown files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

// Filled by position in map_article, as are the other records here, so reordering fields means
// changing the mapping too.
struct ArticleListArgs {
  std::optional<std::string> project;
  std::optional<std::string> query;
  // Absent when --top is not given, which differs from an explicit 0.
  std::optional<std::uint32_t> top;
  bool json = false;
};

struct ArticleInspectArgs {
  std::string article_id;
  bool full = false;
  bool json = false;
};

struct ArticlePullArgs {
  std::string article_id;
  // Absent without --out; the help then promises ./<id>.md.
  std::optional<std::filesystem::path> out;
  bool overwrite = false;
};

struct ArticlePushArgs {
  std::filesystem::path file;
  bool ignore_stale = false;
  bool json = false;
};

struct ArticleCreateArgs {
  std::filesystem::path file;
  // Absent means not on the command line, where the help lets the frontmatter supply the value.
  // The same goes for `parent` and `summary`.
  std::optional<std::string> project;
  std::optional<std::string> parent;
  std::optional<std::string> summary;
  bool json = false;
};

struct ArticleDeleteArgs {
  std::string article_id;
  bool yes = false;
};

struct ArticleCommands {
  struct List {
    ArticleListArgs args;
  };
  struct Inspect {
    ArticleInspectArgs args;
  };
  struct Pull {
    ArticlePullArgs args;
  };
  struct Push {
    ArticlePushArgs args;
  };
  struct Create {
    ArticleCreateArgs args;
  };
  struct Delete {
    ArticleDeleteArgs args;
  };
  // A default-constructed value holds List, the first alternative, so it does not mark "no command
  // chosen".
  std::variant<List, Inspect, Pull, Push, Create, Delete> value;
};

grammar::Command article_command();
// Throws grammar::MappingError.
ArticleCommands map_article(grammar::Matches& matches);

}  // namespace jx::cli
