// Typed JSON records: one descriptor table per record drives both reading and writing.
//
// A record is a plain struct. Its descriptor lists, in declared order, each member's JSON key,
// the member pointer, how it is read and when it is left out on writing:
//
//   template <> struct platform::json::Descriptor<User> {
//     static constexpr std::string_view name = "User";
//     static constexpr auto fields = std::tuple{
//         field("id", &User::id, Mode::null_tolerant),
//         field("banned", &User::banned, Mode::defaulted)};
//   };
//
// Reading ignores unlisted members, refuses a listed member that occurs twice in one object
// ("duplicate field `id`", detected while parsing text) and a missing required one
// ("missing field `id`"); a wrong JSON type gives "invalid type: <found>, expected <wanted>".
// Writing emits the listed members in declared order; an absent optional value is null unless
// the member is omitted.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace platform::json {

using Json = nlohmann::ordered_json;

// A JSON text or value that does not have the shape of the record asked for.
class DecodeError : public Error {
 public:
  using Error::Error;
};

// JSON texts nested deeper than this are refused: copying, writing and freeing a value recurse.
inline constexpr std::size_t k_max_depth = 128;

// What Document::parse accepts; a text beyond any of them is a DecodeError. Reading takes time
// linear in the size of the text whatever its shape, so the limits bound memory and the work one
// message can cause, not a cost that would grow faster.
struct Limits {
  std::size_t max_depth = k_max_depth;
  std::size_t max_members = std::size_t{1} << 20;  // in one object
  std::size_t max_bytes = std::size_t{256} << 20;  // of the whole text
};

// A key that an object repeats, and the keys (array indices as text) that lead to that object.
struct Duplicate {
  std::vector<std::string> path;
  std::string key;
};

// A parsed JSON text that remembers which keys occurred more than once in each object
// (the value kept is the last one, as for any JSON reader).
class Document {
 public:
  // Parses the whole text; a syntax error, an empty text, trailing data or nesting deeper than
  // k_max_depth is a DecodeError.
  static Document parse(std::string_view text, const Limits& limits = {});

  Document() = default;
  // Not copyable: the repeated keys are noted by the address of this document's objects.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  const Json& root() const noexcept { return m_root; }
  Json& root() noexcept { return m_root; }

  // True when `key` occurred more than once in `object` (an object of this document).
  bool is_duplicate(const Json& object, std::string_view key) const;
  // The first repeated key, in the order of the text, if any.
  const std::optional<Duplicate>& first_duplicate() const noexcept { return m_first_duplicate; }
  // The text of a top-level member's number that was read as floating point (too large for a
  // 64-bit integer, or with a fraction or exponent), exactly as written; empty otherwise.
  std::string_view number_text(std::string_view key) const;

 private:
  friend class DocumentBuilder;
  Json m_root;
  std::optional<Duplicate> m_first_duplicate;
  std::vector<std::pair<std::string, std::string>> m_number_texts;  // top-level key, text
  std::unordered_map<const Json::object_t*, std::vector<std::string>> m_duplicates;
};

enum class Mode {
  required,       // must be present and not null
  defaulted,      // missing takes the type's default; null is a type error
  null_tolerant,  // missing or null take the type's default
  optional,       // missing or null leave the std::optional empty
  any,            // any JSON value kept as read; missing is null
  never_read,     // not taken from the input at all (computed by the library)
};

enum class Omit {
  never,       // always written (an empty optional as null)
  when_absent, // an empty std::optional is left out
  when_empty,  // an empty text or list is left out
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Mode mode;
  Omit omit;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Mode mode, Omit omit = Omit::never) {
  return Field<R, M>{key, member, mode, omit};
}

// Specialised for every record type (see the example above).
template <class R>
struct Descriptor;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Descriptor<T>::fields)>> : std::true_type {};

struct ReadContext {
  const Document* document = nullptr;  // null when reading an already-parsed value
};

namespace detail {
[[noreturn]] void throw_invalid_type(const Json& found, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);
std::string dump(const Json& value, bool pretty);
}  // namespace detail

// Codec<T>::read(value, context) and Codec<T>::write(value) for every member type.
template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string read(const Json& v, const ReadContext&);
  static Json write(const std::string& v) { return Json(v); }
};

template <>
struct Codec<std::int64_t> {
  static std::int64_t read(const Json& v, const ReadContext&);
  static Json write(std::int64_t v) { return Json(v); }
};

template <>
struct Codec<std::uint64_t> {
  static std::uint64_t read(const Json& v, const ReadContext&);
  static Json write(std::uint64_t v) { return Json(v); }
};

template <>
struct Codec<std::uint32_t> {
  static std::uint32_t read(const Json& v, const ReadContext&);
  static Json write(std::uint32_t v) { return Json(v); }
};

template <>
struct Codec<bool> {
  static bool read(const Json& v, const ReadContext&);
  static Json write(bool v) { return Json(v); }
};

template <>
struct Codec<Json> {
  static Json read(const Json& v, const ReadContext&) { return v; }
  static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> read(const Json& v, const ReadContext& ctx) {
    if (v.is_null()) {
      return std::nullopt;
    }
    return Codec<T>::read(v, ctx);
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(const Json& v, const ReadContext& ctx);
  static Json write(const std::vector<T>& v);
};

template <class T>
std::vector<T> Codec<std::vector<T>>::read(const Json& v, const ReadContext& ctx) {
  if (!v.is_array()) {
    detail::throw_invalid_type(v, "a sequence");
  }
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    out.push_back(Codec<T>::read(item, ctx));
  }
  return out;
}

template <class T>
Json Codec<std::vector<T>>::write(const std::vector<T>& v) {
  Json out = Json::array();
  for (const T& item : v) {
    out.push_back(Codec<T>::write(item));
  }
  return out;
}

namespace detail {

template <class M>
bool is_empty_member(const M& value) {
  if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return false;
  }
}

template <class R, class M>
void read_member(R& out, const Field<R, M>& f, const Json& value, const ReadContext& ctx) {
  switch (f.mode) {
    case Mode::null_tolerant:
      if (value.is_null()) {
        out.*(f.member) = M{};
        return;
      }
      break;
    case Mode::never_read:
      return;
    default:
      break;
  }
  out.*(f.member) = Codec<M>::read(value, ctx);
}

template <class R, class M>
void write_member(Json::object_t& out, const R& record, const Field<R, M>& f) {
  const M& value = record.*(f.member);
  if ((f.omit == Omit::when_absent || f.omit == Omit::when_empty) && is_empty_member(value)) {
    return;
  }
  out.emplace(std::string(f.key), Codec<M>::write(value));
}

}  // namespace detail

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> {
  static R read(const Json& v, const ReadContext& ctx);
  static Json write(const R& record);

 private:
  static std::string record_expectation() {
    return std::string("struct ") + std::string(Descriptor<R>::name);
  }

  template <std::size_t... I>
  static void match(R& out, [[maybe_unused]] bool* seen, const std::string& key, const Json& value,
                    const Json& object, const ReadContext& ctx, std::index_sequence<I...>) {
    // Stops at the first field whose key matches; unlisted keys match nothing and are ignored.
    (void)((key_is<I>(key) ? (take<I>(out, seen, value, object, ctx), true) : false) || ...);
  }

  // The length of each listed key is known here: most keys are told apart by it alone, and the
  // rest by a comparison of known length.
  template <std::size_t I>
  static bool key_is(std::string_view key) {
    constexpr std::string_view listed = std::get<I>(Descriptor<R>::fields).key;
    return key.size() == listed.size() && std::memcmp(key.data(), listed.data(), listed.size()) == 0;
  }

  template <std::size_t I>
  static void take(R& out, bool* seen, const Json& value, const Json& object, const ReadContext& ctx) {
    const auto& f = std::get<I>(Descriptor<R>::fields);
    if (f.mode == Mode::never_read) {
      return;
    }
    if (seen[I] || (ctx.document != nullptr && ctx.document->is_duplicate(object, f.key))) {
      detail::throw_duplicate_field(f.key);
    }
    seen[I] = true;
    detail::read_member(out, f, value, ctx);
  }

  template <std::size_t... I>
  static void check_missing(const bool* seen, std::index_sequence<I...>) {
    ((!seen[I] && std::get<I>(Descriptor<R>::fields).mode == Mode::required
          ? detail::throw_missing_field(std::get<I>(Descriptor<R>::fields).key)
          : void()),
     ...);
  }
};

// Out of line, so that `extern template struct Codec<R>;` keeps them out of every translation unit.
template <class R>
R Codec<R, std::enable_if_t<is_record<R>::value>>::read(const Json& v, const ReadContext& ctx) {
  constexpr auto& fields = Descriptor<R>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  if (!v.is_object()) {
    detail::throw_invalid_type(v, record_expectation());
  }
  R out{};
  std::array<bool, count> seen{};  // a record may have no fields
  for (const auto& [key, value] : v.template get_ref<const Json::object_t&>()) {
    match(out, seen.data(), key, value, v, ctx, std::make_index_sequence<count>{});
  }
  check_missing(seen.data(), std::make_index_sequence<count>{});
  return out;
}

template <class R>
Json Codec<R, std::enable_if_t<is_record<R>::value>>::write(const R& record) {
  Json out = Json::object();
  auto& object = out.template get_ref<Json::object_t&>();
  std::apply([&](const auto&... f) { (detail::write_member(object, record, f), ...); },
             Descriptor<R>::fields);
  return out;
}


// Reads a record (or list, or optional) from an already-parsed value. Throws DecodeError.
template <class T>
T from_value(const Json& value) {
  return Codec<T>::read(value, ReadContext{});
}

// Reads a record (or list, or optional) from JSON text, refusing duplicated members. Throws DecodeError.
template <class T>
T from_text(std::string_view text) {
  const Document document = Document::parse(text);
  return Codec<T>::read(document.root(), ReadContext{&document});
}

// The record as a JSON value with its members in declared order.
template <class T>
Json to_value(const T& value) {
  return Codec<T>::write(value);
}

// The record as JSON text: two-space indentation when `pretty`, else compact.
template <class T>
std::string to_text(const T& value, bool pretty = true) {
  return detail::dump(to_value(value), pretty);
}

// JSON text of any value: two-space indentation when `pretty`, else compact; invalid UTF-8 is
// replaced rather than thrown.
inline std::string dump(const Json& value, bool pretty = true) { return detail::dump(value, pretty); }

}  // namespace platform::json
