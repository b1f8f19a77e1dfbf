// The state database's URL: "sqlite:" or "sqlite://" (any number of them, or none), a path or
// ":memory:", and optional query parameters mode, cache, immutable and vfs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexil_mcp::db {

// How the connections of one pool open the database.
struct ConnectTarget {
  // The SQLite URI filename ("file:..."), opened with SQLITE_OPEN_URI.
  std::string uri;
  // The file's path as decoded from the URL; empty for an in-memory database.
  std::filesystem::path path;
  // A private in-memory database shared by the pool's connections; it lives as long as the pool.
  bool in_memory = false;
  bool read_only = false;
  enum class Cache { unset, private_cache, shared_cache } cache = Cache::unset;
  bool immutable = false;
  std::string vfs;  // empty: SQLite's default
};

// Parses a database URL. Throws platform::Error with the parse error's text:
// "unknown query parameter `{}` while parsing connection URL", "unknown value \"{}\" for `mode`"
// (likewise `cache`, `immutable`), or a percent-decoding error. Each in-memory database gets a
// name unique within the process, so two parses of ":memory:" never share data.
ConnectTarget parse_url(std::string_view url);

// The directory that must exist before the file database of `url` can be created: absent for an
// in-memory database, for a URL that does not parse and for a bare file name.
std::optional<std::filesystem::path> parent_dir_for_url(std::string_view url);

}  // namespace vexil_mcp::db
