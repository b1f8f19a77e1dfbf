// The argument summaries of the tool-call log.
//
// Every field of an argument record says in its descriptor how the log shows it (the third
// argument of `arg`, see vexil_mcp/tools/registry.hpp), and one function builds the summary of
// any record from that. Identifiers, names, search queries, commands, dates, numbers and
// attachment file names are values; free texts (summaries, descriptions, comment texts, article
// contents, attachment contents, file paths) are at most has_/from_ presence flags, so the log
// never carries what users wrote:
//
//   arg("id", &R::id, logged::value_as("article_id"), "..."),
//   arg("summary", &R::summary, logged::presence("has_summary"), "..."),
//   arg("content", &R::content, logged::presence("has_content"), "...")
//     -> "article_id=KB-A-1 has_summary=true has_content=false"
//
// The summary lists the values in field order, then the presence flags in field order; a record
// without fields (or without logged fields) gives "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vexil_mcp::tools {

// How the call log shows one argument field.
struct LogAs {
  enum class Kind { value, presence, count, hidden };
  Kind kind = Kind::hidden;
  std::string_view key{};  // the summary's key; empty: the field's own key
};

namespace logged {
// "key=value" when the field is given (an optional that is absent or null leaves no entry).
inline constexpr LogAs value{LogAs::Kind::value, {}};
// The same under another key.
constexpr LogAs value_as(std::string_view key) { return {LogAs::Kind::value, key}; }
// "flag=true" or "flag=false", always: an optional counts as present when given (even empty), a
// required text when it is not empty.
constexpr LogAs presence(std::string_view flag) { return {LogAs::Kind::presence, flag}; }
// "key=N": the number of entries of a list, when given.
inline constexpr LogAs count{LogAs::Kind::count, {}};
// Not in the log at all.
inline constexpr LogAs never{LogAs::Kind::hidden, {}};
}  // namespace logged

namespace util {

// The one-line `args` field of "tool call started": "key=value" entries joined by single blanks.
// Values are written as given: texts unquoted and unescaped (the logger escapes control
// characters), numbers in decimal.
class Summary {
 public:
  void add(std::string_view key, std::string_view value);
  void add(std::string_view key, std::uint64_t value);
  void add_signed(std::string_view key, std::int64_t value);
  // Only when the value is present (an empty text counts as present).
  void opt(std::string_view key, const std::optional<std::string>& value);
  void opt(std::string_view key, std::optional<std::uint64_t> value);
  // "key=true" or "key=false", always.
  void flag(std::string_view key, bool value);
  // The empty text for no entries.
  std::string finish() const;

 private:
  std::vector<std::string> m_entries;
};

namespace detail {

template <class T>
struct Unwrapped {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

// What each way of logging accepts, checked when a descriptor is compiled (see `arg`).
template <class M>
constexpr bool loggable_as(LogAs::Kind kind) {
  using V = typename Unwrapped<M>::type;
  switch (kind) {
    case LogAs::Kind::value:
      return std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_same_v<V, std::uint32_t> ||
             std::is_same_v<V, std::int64_t>;
    case LogAs::Kind::presence:
      return Unwrapped<M>::optional || std::is_same_v<V, std::string>;
    case LogAs::Kind::count:
      return is_list<V>;
    case LogAs::Kind::hidden:
      return true;
  }
  return false;
}

template <class V>
void add_value(Summary& summary, std::string_view key, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    summary.add(key, std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    summary.flag(key, value);
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    summary.add(key, std::uint64_t{value});
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    summary.add_signed(key, value);
  }
}

template <class V>
void add_count(Summary& summary, std::string_view key, const V& value) {
  if constexpr (is_list<V>) {
    summary.add(key, std::uint64_t{value.size()});
  }
}

template <class R, class F>
void add_entry(Summary& summary, const R& args, const F& field) {
  const auto& member = args.*(field.member);
  using M = std::remove_cvref_t<decltype(member)>;
  const std::string_view key = field.log.key.empty() ? field.key : field.log.key;
  const auto add = [&](const auto& value) {
    if (field.log.kind == LogAs::Kind::value) {
      add_value(summary, key, value);
    } else if (field.log.kind == LogAs::Kind::count) {
      add_count(summary, key, value);
    }
  };
  if constexpr (Unwrapped<M>::optional) {
    if (member) {
      add(*member);
    }
  } else {
    add(member);
  }
}

template <class R, class F>
void add_flag(Summary& summary, const R& args, const F& field) {
  if (field.log.kind != LogAs::Kind::presence) {
    return;
  }
  const auto& member = args.*(field.member);
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (Unwrapped<M>::optional) {
    summary.flag(field.log.key, member.has_value());
  } else if constexpr (std::is_same_v<M, std::string>) {
    summary.flag(field.log.key, !member.empty());
  }
}

}  // namespace detail

// The summary of `args` by its descriptor's `fields` (a tuple of fields with key, member and log).
template <class R, class Fields>
std::string summarize(const R& args, const Fields& fields) {
  Summary summary;
  std::apply([&](const auto&... f) { (detail::add_entry(summary, args, f), ...); }, fields);
  std::apply([&](const auto&... f) { (detail::add_flag(summary, args, f), ...); }, fields);
  return summary.finish();
}

}  // namespace util
}  // namespace vexil_mcp::tools
