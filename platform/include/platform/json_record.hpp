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
//
// This header only names the JSON types and declares the entry points, so that headers and
// sources that pass records and values around need not compile the JSON library's templates
// (g++ 12 -O2: 2 to 4 s less CPU for such a source).
// Sources that read or write records include platform/json_codec.hpp, which defines them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// Defined in platform/json_codec.hpp.
class Document;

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
  // The document is the reader's own and read once, so its strings and values may be moved out
  // rather than copied (each value is read at most once: repeated keys are refused).
  bool consume = false;
};

// Codec<T>::read(value, context) and Codec<T>::write(value) for every member type; defined in
// platform/json_codec.hpp.
template <class T, class = void>
struct Codec;

// Reads a record (or list, or optional) from an already-parsed value. Throws DecodeError.
template <class T>
T from_value(const Json& value);

// Reads a record (or list, or optional) from JSON text, refusing duplicated members. Throws DecodeError.
template <class T>
T from_text(std::string_view text);

// The record as a JSON value with its members in declared order.
template <class T>
Json to_value(const T& value);

// The record as JSON text: two-space indentation when `pretty`, else compact.
template <class T>
std::string to_text(const T& value, bool pretty = true);

namespace detail {
std::string dump(const Json& value, bool pretty);
}  // namespace detail

// JSON text of any value: two-space indentation when `pretty`, else compact; invalid UTF-8 is
// replaced rather than thrown.
inline std::string dump(const Json& value, bool pretty = true) { return detail::dump(value, pretty); }

}  // namespace platform::json
