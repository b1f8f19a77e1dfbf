/*
 * Turns a connection URL into a ConnectTarget with the path, the open flags and the "file:" URI
 * for SQLite. parse_url strips the scheme, splits path from query, decodes the path, applies the
 * parameters from left to right and builds the URI last, because "mode=memory" can still discard
 * the path. parent_dir_for_url finds the directory of a file database and returns nothing for
 * in-memory databases and for URLs that do not parse. The one piece of shared state is the counter
 * that numbers in-memory databases.
 */
#include "vexil_mcp/db/url.hpp"

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/percent.hpp"
#include "platform/text.hpp"

namespace vexil_mcp::db {
namespace {

using platform::MessageError;

using platform::percent_decode;

// Removes every leading occurrence of `prefix`.
std::string_view strip_all(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) {
    text.remove_prefix(prefix.size());
  }
  return text;
}

// Bytes that may stand unescaped in the path of an SQLite URI filename.
bool uri_plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string uri_escape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    // Without the cast a byte above 0x7F could be negative where char is signed; with it 0xC3
    // becomes %C3, and a space becomes %20.
    const auto c = static_cast<unsigned char>(ch);
    if (uri_plain(c)) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string unique_memory_name() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("vexil-mcp-memory-{}", counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

ConnectTarget parse_url(std::string_view url) {
  std::string_view rest = strip_all(strip_all(url, "sqlite://"), "sqlite:");
  std::string_view database = rest;
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    // The split comes before decoding, so a "%3F" in the path stays part of the file name instead
    // of starting the query.
    database = rest.substr(0, q);
    query = rest.substr(q + 1);
  }

  ConnectTarget target;
  // "file::memory:" is SQLite's own spelling of an in-memory database; it never names a file.
  target.in_memory = database == ":memory:" || database == "file::memory:";
  if (!target.in_memory) {
    std::string decoded = percent_decode(database, false);
    if (!platform::text::is_valid_utf8(decoded)) {
      throw MessageError("database path is not valid UTF-8 after percent-decoding");
    }
    if (decoded.find('\0') != std::string::npos) {
      throw MessageError("database path contains a NUL byte after percent-decoding");
    }
    target.path = decoded;
  }

  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) {
      continue;
    }
    const std::size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq), true);
    const std::string value = eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1), true);
    // A repeated parameter overwrites the earlier one, so "mode=ro&mode=rw" ends up writable;
    // "mode=memory" is different, because no later mode resets in_memory.
    if (name == "mode") {
      if (value == "ro") {
        target.read_only = true;
      } else if (value == "rw" || value == "rwc") {
        target.read_only = false;
      } else if (value == "memory") {
        target.in_memory = true;
      } else {
        throw MessageError(fmt::format("unknown value \"{}\" for `mode`", platform::text::utf8_lossy(value)));
      }
    } else if (name == "cache") {
      if (value == "private") {
        target.cache = ConnectTarget::Cache::private_cache;
      } else if (value == "shared") {
        target.cache = ConnectTarget::Cache::shared_cache;
      } else {
        throw MessageError(fmt::format("unknown value \"{}\" for `cache`", platform::text::utf8_lossy(value)));
      }
    } else if (name == "immutable") {
      if (value == "true" || value == "1") {
        target.immutable = true;
      } else if (value == "false" || value == "0") {
        target.immutable = false;
      } else {
        throw MessageError(fmt::format("unknown value \"{}\" for `immutable`", platform::text::utf8_lossy(value)));
      }
    } else if (name == "vfs") {
      target.vfs = value;
    } else {
      throw MessageError(fmt::format("unknown query parameter `{}` while parsing connection URL",
                                     platform::text::utf8_lossy(name)));
    }
  }

  if (target.in_memory) {
    // The memdb VFS shares a database between the connections that name it with a leading "/",
    // and, unlike a shared cache, waits on locks with the busy timeout like a file does.
    target.path.clear();
    target.read_only = false;
    target.immutable = false;
    // The URI below names its own VFS, so one given in the query must not stay alongside it.
    target.vfs.clear();
    // Each parse takes a fresh number, so parsing ":memory:" twice gives two separate databases;
    // connections that should share one must use the URI of the same target.
    target.uri = fmt::format("file:/{}?vfs=memdb", unique_memory_name());
    return target;
  }
  const std::string path = target.path.string();
  target.uri = path.starts_with('/') ? "file://" + uri_escape(path) : "file:" + uri_escape(path);
  if (target.immutable) {
    target.uri += "?immutable=1";
  }
  return target;
}

std::optional<std::filesystem::path> parent_dir_for_url(std::string_view url) {
  if (url.starts_with("sqlite:")) {
    std::string_view rest = url.substr(7);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
    }
    const std::size_t q = rest.find('?');
    const std::string_view database = rest.substr(0, q);
    if (database == ":memory:" || database == "file::memory:") {
      return std::nullopt;
    }
    std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      // Compares the raw text, so an in-memory URL is recognised even if another parameter would
      // make parse_url throw; an escaped spelling of "mode=memory" falls through to parse_url,
      // which decodes it.
      if (query.substr(0, amp) == "mode=memory") {
        return std::nullopt;
      }
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
  }
  ConnectTarget target;
  try {
    target = parse_url(url);
  } catch (const std::exception&) {
    // open() parses again and reports this error with its context.
    return std::nullopt;
  }
  if (target.in_memory) {
    return std::nullopt;
  }
  std::filesystem::path parent = target.path.parent_path();
  if (parent.empty()) {
    return std::nullopt;
  }
  return parent;
}

}  // namespace vexil_mcp::db
