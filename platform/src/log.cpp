/*
 * Turns log events into single text or JSON lines and passes them to the writer of the published
 * settings. Those settings form a constant object that publish swaps as a whole under a mutex,
 * while the highest level any directive allows is mirrored in an atomic for quick refusal. An
 * event passes if the directive with the longest matching target prefix allows its level; the
 * target only decides this and is not printed. Spans sit on a per-thread stack, which both
 * formatters read to put an event in its context.
 */
#include "platform/log.hpp"
#include "platform/url.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace platform::log {
namespace {

// Constant once published. Readers hold a shared pointer, so a replaced one lives until the last
// event using it is done.
struct Subscriber {
  Options options;
};

std::shared_mutex g_mutex;
// Guarded by g_mutex; null while nothing is published, which means no logging.
std::shared_ptr<const Subscriber> g_subscriber;
// Checked before anything else, so that a disabled event costs one relaxed load.
std::atomic<int> g_max_level{0};
// Set by the first install and not cleared here, even when reinstall_for_tests takes the
// subscriber away.
std::atomic<bool> g_installed{false};

struct SpanRecord {
  std::string name;
  std::vector<Field> fields;
};
// Outermost span first. Being per thread it needs no lock, but spans must end on the thread that
// began them and in reverse order, since the destructor pops whichever entry is last.
thread_local std::vector<SpanRecord> t_spans;

// Copies the pointer under the lock, so that formatting and writing run without it and a publish
// meanwhile cannot free the options in use.
std::shared_ptr<const Subscriber> current() {
  std::shared_lock lock(g_mutex);
  return g_subscriber;
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = platform::text::ascii_lower(text);
  if (lower == "off") return Level::off;
  if (lower == "error") return Level::error;
  if (lower == "warn") return Level::warn;
  if (lower == "info") return Level::info;
  if (lower == "debug") return Level::debug;
  if (lower == "trace") return Level::trace;
  return std::nullopt;
}

// Accepts names such as `net::http-1.x`; an empty name, a space or a slash is refused.
bool valid_target(std::string_view target) {
  if (target.empty()) {
    return false;
  }
  for (const char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

void write_stderr(std::string_view line) {
  // One write per line keeps lines of concurrent threads whole.
  const char* data = line.data();
  std::size_t left = line.size();
  // write may take fewer bytes than asked, on a pipe for instance; the rest then goes out in
  // further calls.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) {
      return;  // nowhere left to report a failing stderr
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string json_string(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character below 0x20. As unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Redaction sees the raw text and escaping comes last, so the result stays on one line.
std::string text_value(const Field& f) {
  switch (f.kind) {
    case Field::Kind::text: return escape(url::redact_userinfo(f.text));
    case Field::Kind::integer: return std::to_string(f.integer);
    case Field::Kind::unsigned_integer: return std::to_string(f.unsigned_integer);
    case Field::Kind::boolean: return f.boolean ? "true" : "false";
    case Field::Kind::real: return fmt::format("{}", f.real);
  }
  return {};
}

std::string json_value(const Field& f) {
  switch (f.kind) {
    case Field::Kind::text: return json_string(url::redact_userinfo(f.text));
    case Field::Kind::integer: return std::to_string(f.integer);
    case Field::Kind::unsigned_integer: return std::to_string(f.unsigned_integer);
    case Field::Kind::boolean: return f.boolean ? "true" : "false";
    case Field::Kind::real: return std::isfinite(f.real) ? fmt::format("{}", f.real) : "null";  // JSON has no NaN
  }
  return "null";
}

std::string timestamp() {
  // Plain integer formatting: fmt's chrono formatter goes through the locale, at several times
  // the cost, for every line.
  const auto now = std::chrono::system_clock::now();
  // Rounding down, not toward zero, keeps the microseconds within 0 to 999999 even before the
  // epoch: -0.25 s becomes second -1 plus 750000.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds).count();
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000 and 01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

// Padded to five characters, so that what follows lines up.
std::string_view upper_level(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return " WARN";
    case Level::info: return " INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    default: return "  OFF";
  }
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::error: return "\x1b[31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    default: return "\x1b[35m";
  }
}

// After the time, a line reads ` INFO outer: load{id=7}: done n=2`: the spans from the outside in,
// the message, then the event's own fields.
std::string format_text(const Options& options, Level level, std::string_view message,
                        std::initializer_list<Field> fields) {
  std::string line;
  const bool color = options.color;
  if (color) line += "\x1b[2m";
  line += timestamp();
  if (color) line += "\x1b[0m";
  line += ' ';
  if (color) line += level_color(level);
  line += upper_level(level);
  if (color) line += "\x1b[0m";
  line += ' ';
  for (const SpanRecord& span : t_spans) {
    if (color) line += "\x1b[1m";
    line += span.name;
    if (color) line += "\x1b[0m";
    if (!span.fields.empty()) {
      line += '{';
      bool first = true;
      for (const Field& f : span.fields) {
        if (!first) line += ' ';
        first = false;
        line += f.name;
        line += '=';
        line += text_value(f);
      }
      line += '}';
    }
    line += ": ";
  }
  line += escape(url::redact_userinfo(message));
  for (const Field& f : fields) {
    line += ' ';
    if (color) line += "\x1b[3m";
    line += f.name;
    if (color) line += "\x1b[0m";
    line += '=';
    line += text_value(f);
  }
  line += '\n';
  return line;
}

// The name comes last, so the comma after each field always has something to follow it, with no
// fields as well.
std::string json_span(const SpanRecord& span) {
  std::string out = "{";
  for (const Field& f : span.fields) {
    out += json_string(f.name);
    out += ':';
    out += json_value(f);
    out += ',';
  }
  out += "\"name\":";
  out += json_string(span.name);
  out += '}';
  return out;
}

std::string format_json(Level level, std::string_view message, std::initializer_list<Field> fields) {
  std::string line = "{\"timestamp\":";
  line += json_string(timestamp());
  line += ",\"level\":";
  std::string upper(level_name(level));
  // Holds only because level_name returns nothing but lowercase ASCII letters.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  line += json_string(upper);
  line += ",\"fields\":{\"message\":";
  line += json_string(url::redact_userinfo(message));
  for (const Field& f : fields) {
    line += ',';
    line += json_string(f.name);
    line += ':';
    line += json_value(f);
  }
  line += '}';
  // `span` is the innermost span and `spans` the whole stack, innermost included; outside a span
  // both keys are absent.
  if (!t_spans.empty()) {
    line += ",\"span\":";
    line += json_span(t_spans.back());
    line += ",\"spans\":[";
    for (std::size_t i = 0; i < t_spans.size(); ++i) {
      if (i > 0) line += ',';
      line += json_span(t_spans[i]);
    }
    line += ']';
  }
  line += "}\n";
  return line;
}

// Without options this turns logging off: a null subscriber and level 0. The new subscriber is
// built before the lock is taken, so readers wait only for the swap.
void publish(std::optional<Options> options) {
  std::shared_ptr<const Subscriber> next;
  int max = 0;
  if (options) {
    if (!options->writer) {
      options->writer = write_stderr;
    }
    // Must be read before the options are moved from on the next line.
    max = static_cast<int>(options->filter.max_level());
    next = std::make_shared<const Subscriber>(Subscriber{std::move(*options)});
  }
  std::unique_lock lock(g_mutex);
  g_subscriber = std::move(next);
  // Stored under the lock, so that concurrent calls leave a matching pair. A reader may briefly
  // see the old level with the new subscriber, which is why the filter is consulted again.
  g_max_level.store(max, std::memory_order_relaxed);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "error";
    case Level::warn: return "warn";
    case Level::info: return "info";
    case Level::debug: return "debug";
    case Level::trace: return "trace";
    default: return "off";
  }
}

// `info,net=debug,db` gives info for every target, debug for `net` and trace for `db`. Empty parts
// are skipped, but one malformed part rejects the whole text. An empty text gives a filter that
// enables nothing.
std::optional<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // One past the size marks the end. After a trailing comma start equals the size, which is
    // still valid for substr and yields one empty part.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) {
      continue;
    }
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried first, so a target called `info` can only be given with a level, as
      // `info=trace`.
      if (const auto level = parse_level(part)) {
        directives.push_back({"", *level});
      } else if (valid_target(part)) {
        directives.push_back({std::string(part), Level::trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = part.substr(0, eq);
    const auto level = parse_level(part.substr(eq + 1));
    if (!level || !valid_target(target)) {
      return std::nullopt;
    }
    directives.push_back({std::string(target), *level});
  }
  return from(std::move(directives));
}

Filter Filter::from(std::vector<Directive> directives) {
  Filter filter;
  for (const Directive& d : directives) {
    if (d.level > filter.m_max) {
      filter.m_max = d.level;
    }
  }
  filter.m_directives = std::move(directives);
  return filter;
}

// The longest prefix wins and, through >=, the later of two equal ones. Prefixes compare by
// character: with `info,net=debug`, a debug event of `network` passes and one of `db` does not.
// With no match the event is refused.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : m_directives) {
    if (target.substr(0, d.target.size()) == d.target &&
        (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  return best != nullptr && level != Level::off && level <= best->level;
}

void install(Options options) {
  // The exchange lets exactly one of several concurrent callers through.
  if (g_installed.exchange(true)) {
    throw Error("Unable to install global subscriber");
  }
  publish(std::move(options));
}

void reinstall_for_tests(std::optional<Options> options) { publish(std::move(options)); }

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) {
    return false;
  }
  const auto subscriber = current();
  return subscriber && subscriber->options.filter.enabled(level, target);
}

// Filters by itself, so a caller need not have asked enabled first. The writer runs outside the
// lock and may be called from several threads at once; the line it gets ends in a newline.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const auto subscriber = current();
  if (!subscriber || !subscriber->options.filter.enabled(level, target)) {
    return;
  }
  const Options& options = subscriber->options;
  const std::string line = options.format == Format::json ? format_json(level, message, fields)
                                                          : format_text(options, level, message, fields);
  options.writer(line);
}

Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  // Such a span stays off the stack for its whole life, even if logging is turned on later.
  if (g_max_level.load(std::memory_order_relaxed) == 0) {
    return;  // nothing is logged, so nothing needs the span
  }
  t_spans.push_back(SpanRecord{std::string(name), std::vector<Field>(fields)});
  // An index, because a pointer would dangle once a nested span makes the vector reallocate.
  m_index = t_spans.size() - 1;
  m_entered = true;
}

// Reaches its own span even while nested ones are open. A field of the same name is replaced in
// place, keeping its position; a new one goes to the end.
void Span::record(Field field) {
  if (!m_entered || m_index >= t_spans.size()) {
    return;
  }
  std::vector<Field>& fields = t_spans[m_index].fields;
  for (Field& f : fields) {
    if (f.name == field.name) {
      f = std::move(field);
      return;
    }
  }
  fields.push_back(std::move(field));
}

Span::~Span() {
  if (m_entered && !t_spans.empty()) {
    t_spans.pop_back();
  }
}

// Unlike json_string it leaves quotes and backslashes alone, so the result is for reading, not for
// decoding: a newline and a literal backslash followed by n look the same. The escape byte 0x1B
// becomes `\x1b`, so a logged value cannot recolour the terminal.
std::string escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace platform::log
