// The record codecs: the generic reading and writing of the records that json_record.hpp
// describes, and the parsed Document that remembers repeated keys. Only sources that read or write
// records or JSON text include this header; the codecs of widely used records are compiled once
// (see vexil_client/models_codec.hpp).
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

#include "platform/json_record.hpp"

namespace platform::json {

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

namespace detail {
[[noreturn]] void throw_invalid_type(const Json& found, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);
}  // namespace detail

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
  static Json read(const Json& v, const ReadContext& ctx) {
    // A consumable value belongs to a document that is not const (see from_text).
    return ctx.consume ? std::move(const_cast<Json&>(v)) : v;
  }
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
  out.get_ref<Json::array_t&>().reserve(v.size());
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
  // A record's keys are distinct (checked where it is written), so no member need be looked for.
  out.emplace_back(std::string(f.key), Codec<M>::write(value));
}

template <class Fields>
constexpr bool distinct_keys(const Fields& fields) {
  return std::apply(
      [](const auto&... f) {
        const std::array<std::string_view, sizeof...(f)> keys{f.key...};
        for (std::size_t i = 0; i < keys.size(); ++i) {
          for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) {
              return false;
            }
          }
        }
        return true;
      },
      fields);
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
  constexpr auto& fields = Descriptor<R>::fields;
  static_assert(detail::distinct_keys(fields), "a record lists one key twice");
  Json out = Json::object();
  auto& object = out.template get_ref<Json::object_t&>();
  object.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>);
  std::apply([&](const auto&... f) { (detail::write_member(object, record, f), ...); }, fields);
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
  Document document = Document::parse(text);
  return Codec<T>::read(document.root(), ReadContext{&document, true});
}

// The record as a JSON value with its members in declared order.
template <class T>
Json to_value(const T& value) {
  return Codec<T>::write(value);
}

// The record as JSON text: two-space indentation when `pretty`, else compact.
template <class T>
std::string to_text(const T& value, bool pretty) {
  if constexpr (std::is_same_v<T, Json>) {
    return detail::dump(value, pretty);  // already a value: no copy of it on the way to text
  } else {
    return detail::dump(to_value(value), pretty);
  }
}

}  // namespace platform::json
