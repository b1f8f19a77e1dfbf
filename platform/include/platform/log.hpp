// Structured logging: levels, targets, spans, a per-target filter, text or JSON lines on stderr.
//
//   LOG(Level::debug, "vexil_client::client", "retrying GET", field("url", url), field("attempt", 1));
//
// Nothing is written until install() has been called (once per process). Any thread may log.
// Values are escaped so that no logged text can forge a line; tokens and free texts are never
// passed here (free texts only as has_ flags).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::log {

enum class Level : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);  // "error" ... "trace" (lower case)

// One named value of an event or span.
struct Field {
  enum class Kind : std::uint8_t { text, integer, unsigned_integer, boolean, real };
  std::string_view name;
  Kind kind;
  std::string text;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  bool boolean = false;
  double real = 0;
};

template <class T>
Field field(std::string_view name, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return Field{name, Field::Kind::boolean, {}, 0, 0, value};
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return Field{name, Field::Kind::integer, {}, static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_integral_v<V>) {
    return Field{name, Field::Kind::unsigned_integer, {}, 0, static_cast<std::uint64_t>(value)};
  } else if constexpr (std::is_floating_point_v<V>) {
    return Field{name, Field::Kind::real, {}, 0, 0, false, static_cast<double>(value)};
  } else {
    return Field{name, Field::Kind::text, std::string(std::string_view(value))};
  }
}

// Directives "target=level" (or a bare level for every target), comma separated, like
// "vexil_client=debug,jx=info". A target matches as a prefix of the event's target; the longest
// match wins. An event whose target matches no directive is not shown.
class Filter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };

  // nullopt when the text is not a valid filter. The empty text is valid and shows nothing.
  static std::optional<Filter> parse(std::string_view text);
  static Filter from(std::vector<Directive> directives);

  bool enabled(Level level, std::string_view target) const;
  Level max_level() const noexcept { return m_max; }

 private:
  std::vector<Directive> m_directives;
  Level m_max = Level::off;
};

enum class Format : std::uint8_t { text, json };

struct Options {
  Filter filter;
  Format format = Format::text;
  bool color = false;
  // Receives each finished line (with its "\n"); the default writes it to stderr in one call.
  std::function<void(std::string_view)> writer;
};

// Installs the process-wide subscriber. Throws platform::Error when one is already installed.
void install(Options options);

// Tests only: replaces the subscriber, or removes it when options is nullopt.
void reinstall_for_tests(std::optional<Options> options);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields);

// A named region; events logged on this thread while it lives carry its name and fields.
class Span {
 public:
  Span(std::string_view name, std::initializer_list<Field> fields);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // Sets a field of this span (replacing one of the same name): a value known only later.
  void record(Field field);

 private:
  bool m_entered = false;
  std::size_t m_index = 0;
};

// Control characters (and DEL) in a value become escapes, so a value can never start a new line.
std::string escape(std::string_view value);

}  // namespace platform::log

#define LOG(level, target, message, ...)                                         \
  do {                                                                           \
    if (::platform::log::enabled((level), (target))) {                           \
      using ::platform::log::field;                                              \
      ::platform::log::emit((level), (target), (message), {__VA_ARGS__});        \
    }                                                                            \
  } while (false)
