// The local article file: a YAML front matter block between two "---" lines, one empty line, then
// the Markdown body byte for byte.
//
//   ---
//   id: 226-4
//   id_readable: ABC-A-4
//   summary: Getting started
//   project: ABC
//   parent: ''
//   tags: []
//   updated: 1752660000000
//   content_sha256: 9f86d08...
//   ---
//
//   # Getting started
//
// The block holds the article's identity and a snapshot of the remote state (last update time,
// digest of the body), which push uses to refuse overwriting a newer remote edit and to skip
// sending an unchanged file. read() undoes write(). Pure functions: no disk, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexil_client/models.hpp"

namespace jx::commands::article::frontmatter {

struct ArticleFrontmatter {
  std::string id;           // database id, used in REST paths
  std::string id_readable;  // readable id
  std::string summary;
  std::string project;  // short name; empty without a project
  std::string parent;   // database id of the parent; empty without one
  std::vector<std::string> tags;
  std::int64_t updated = 0;    // remote last update at the snapshot, epoch milliseconds
  std::string content_sha256;  // lower-case hex SHA-256 of the body at the snapshot

  // The snapshot of an article as YouTrack returned it.
  static ArticleFrontmatter from_article(const vexil_client::models::Article& article);

  bool operator==(const ArticleFrontmatter&) const = default;
};

// Splits a whole file into its record and body. Throws platform::Error: "missing opening `---`
// frontmatter fence; file was not produced by `jx article pull`", "missing closing `---`
// frontmatter fence", or "parse YAML frontmatter" over the YAML reader's message (syntax, a value
// of the wrong type, a key given twice).
std::pair<ArticleFrontmatter, std::string> read(std::string_view text);

// read() of a text that is given away: the body keeps the text's storage, so a large file is not
// held twice.
std::pair<ArticleFrontmatter, std::string> read_owned(std::string text);

// The whole file for the record and body. Throws platform::Error "serialize frontmatter" when a
// text of the record is not valid UTF-8.
std::string write(const ArticleFrontmatter& record, std::string_view body);

// The file up to the body: the fences, the YAML block and the empty line. write() is this
// followed by the body; writing the two parts one after the other spares a copy of a large body.
std::string write_head(const ArticleFrontmatter& record);

// The YAML block alone (each line ending in a line feed), without the fences.
std::string emit_yaml(const ArticleFrontmatter& record);

// The SHA-256 of exactly these bytes, 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace jx::commands::article::frontmatter
