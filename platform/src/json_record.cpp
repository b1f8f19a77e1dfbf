#include "platform/json_record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "platform/text.hpp"

namespace platform::json {

// Builds the value like the library's own DOM parser, but notes each key that an object
// repeats, so that records can refuse duplicated members, and enforces the limits.
//
// An object's members gather in a scratch list of its depth (kept from object to object) and are
// moved into the object, allocated once at its final size, when it closes: the object's own
// storage would copy every member, with all it holds, each time it grew. A repeated key is found
// through a hash of the keys once an object has more than a few, so reading stays linear in the
// size of the text however many members an object has.
//
// The objects are identified by address only once the tree is complete, since members move when
// their object closes. Until then a repeated key is noted with the path to its object.
class DocumentBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DocumentBuilder(Document& document, const Limits& limits) : m_document(document), m_limits(limits) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t& text) {
    if (m_stack.size() == 1 && m_stack.front()->is_object()) {
      m_document.m_number_texts.emplace_back(level_at(1).members[m_slot_index].first, text);
    }
    return put(Json(v));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    if (too_deep()) {
      return false;
    }
    open(Json(Json::value_t::object));
    Level& level = level_at(m_stack.size());
    level.members.clear();
    level.notes.clear();
    level.index.clear();
    return true;
  }

  bool key(string_t& k) {
    Level& level = level_at(m_stack.size());
    if (!level.members.empty()) {
      level.notes[level.filling].second = m_repeated.size();  // the member read last is complete
    }
    if (const std::optional<std::size_t> at = level.find(k)) {
      // First place, last value, as the library's parser keeps them; the repetitions noted inside
      // the value replaced go with it.
      for (std::size_t i = level.notes[*at].first; i < level.notes[*at].second; ++i) {
        m_repeated[i].dropped = true;
      }
      m_repeated.push_back(Repeated{{m_path.begin() + 1, m_path.end()}, k, false});
      level.members[*at].second = Json();
      level.notes[*at] = {m_repeated.size(), m_repeated.size()};
      level.filling = *at;
      m_slot = &level.members[*at].second;
      m_slot_index = *at;
      return true;
    }
    if (level.members.size() >= m_limits.max_members) {
      m_error = fmt::format("an object with more than {} members", m_limits.max_members);
      return false;
    }
    level.members.emplace_back(std::move(k), Json());
    level.notes.emplace_back(m_repeated.size(), m_repeated.size());
    level.filling = level.members.size() - 1;
    level.indexed(level.filling);
    m_slot = &level.members.back().second;
    m_slot_index = level.filling;
    return true;
  }

  bool end_object() {
    Level& level = level_at(m_stack.size());
    auto& object = m_stack.back()->get_ref<Json::object_t&>();
    object.reserve(level.members.size());
    for (auto& [k, v] : level.members) {
      object.emplace_back(std::move(k), std::move(v));
    }
    level.members.clear();
    level.notes.clear();
    level.index.clear();
    close();
    return true;
  }

  bool start_array(std::size_t) {
    if (too_deep()) {
      return false;
    }
    open(Json(Json::value_t::array));
    return true;
  }

  bool end_array() {
    close();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    if (m_error.empty()) {
      m_error = e.what();
    }
    return false;
  }

  const std::string& error() const { return m_error; }

  // Once the tree is complete: the noted keys, by the address of their object.
  void settle() {
    for (Repeated& repeated : m_repeated) {
      if (repeated.dropped) {
        continue;
      }
      Json* node = &m_document.m_root;
      std::vector<std::string> keys;
      for (const std::size_t index : repeated.path) {
        if (node->is_array() && index < node->size()) {
          keys.push_back(std::to_string(index));
          node = &(*node)[index];
        } else if (node->is_object() && index < node->size()) {
          auto& member = *(node->get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(index));
          keys.push_back(member.first);
          node = &member.second;
        } else {
          node = nullptr;
          break;
        }
      }
      if (node == nullptr || !node->is_object()) {
        continue;
      }
      if (!m_document.m_first_duplicate) {
        m_document.m_first_duplicate = Duplicate{std::move(keys), repeated.key};
      }
      m_document.m_duplicates[&node->get_ref<Json::object_t&>()].push_back(std::move(repeated.key));
    }
  }

 private:
  // A repeated key and the member or element indices leading from the root to its object.
  struct Repeated {
    std::vector<std::size_t> path;
    std::string key;
    bool dropped = false;  // it lay in a value that a repeated key replaced
  };

  // The members of the object open at one depth.
  struct Level {
    // Below this many members a key is looked for by comparing it with each.
    static constexpr std::size_t k_linear = 16;

    std::vector<std::pair<std::string, Json>> members;
    // Per member, the repetitions noted while its value was read (positions in m_repeated).
    std::vector<std::pair<std::size_t, std::size_t>> notes;
    std::size_t filling = 0;  // the member whose value is being read
    std::unordered_multimap<std::size_t, std::size_t> index;  // key hash -> member

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::optional<std::size_t> find(std::string_view key) const {
      if (members.size() <= k_linear) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == key) {
            return i;
          }
        }
        return std::nullopt;
      }
      const auto [first, last] = index.equal_range(hash(key));
      for (auto it = first; it != last; ++it) {
        if (members[it->second].first == key) {
          return it->second;
        }
      }
      return std::nullopt;
    }

    // Called after each new member: the hash covers every member once there are enough.
    void indexed(std::size_t at) {
      if (members.size() <= k_linear) {
        return;
      }
      if (index.empty()) {
        index.reserve(2 * members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
          index.emplace(hash(members[i].first), i);
        }
        return;
      }
      index.emplace(hash(members[at].first), at);
    }
  };

  Level& level_at(std::size_t depth) {
    if (m_levels.size() < depth) {
      m_levels.resize(depth);
    }
    return m_levels[depth - 1];
  }

  bool too_deep() {
    if (m_stack.size() < m_limits.max_depth) {
      return false;
    }
    m_error = fmt::format("nesting deeper than {} levels", m_limits.max_depth);
    return true;
  }

  void open(Json container) {
    std::size_t index = 0;
    m_stack.push_back(put_value(std::move(container), index));
    m_path.push_back(index);
  }

  void close() {
    m_stack.pop_back();
    m_path.pop_back();
  }

  // Places the value where the parse stands; `index` receives its place within its parent.
  Json* put_value(Json value, std::size_t& index) {
    if (m_stack.empty()) {
      m_document.m_root = std::move(value);
      index = 0;
      return &m_document.m_root;
    }
    Json& parent = *m_stack.back();
    if (parent.is_array()) {
      auto& array = parent.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      index = array.size() - 1;
      return &array.back();
    }
    *m_slot = std::move(value);
    index = m_slot_index;
    return m_slot;
  }

  bool put(Json value) {
    std::size_t index = 0;
    put_value(std::move(value), index);
    return true;
  }

  Document& m_document;
  const Limits& m_limits;
  std::vector<Json*> m_stack;
  std::vector<std::size_t> m_path;  // per open container, its place within its parent
  std::vector<Level> m_levels;      // per depth of an open object
  Json* m_slot = nullptr;
  std::size_t m_slot_index = 0;
  std::vector<Repeated> m_repeated;
  std::string m_error;
};

namespace {

// "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without the tag.
std::string without_library_tag(std::string message) {
  if (!message.empty() && message.front() == '[') {
    if (const auto end = message.find("] "); end != std::string::npos) {
      message.erase(0, end + 2);
    }
  }
  return message;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

Document Document::parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes) {
    throw DecodeError(fmt::format("a text larger than {} bytes", limits.max_bytes));
  }
  if (limits.max_depth == k_max_depth && limits.max_members >= Limits{}.max_members) {
    // Most texts have no repeated key, and no floating-point number at the top level whose text
    // would have to be kept: the forward reader builds those several times faster.
    try {
      TextReader in(text);
      Document document;
      document.m_root = in.read_any();
      in.finish();
      if (!document.m_root.is_object() ||
          std::none_of(document.m_root.items().begin(), document.m_root.items().end(),
                       [&](const auto& item) { return item.value().is_number_float(); })) {
        return document;
      }
    } catch (const TextReader::Miss&) {
    }
  }
  Document document;
  DocumentBuilder builder(document, limits);
  if (!Json::sax_parse(text, &builder)) {
    throw DecodeError(without_library_tag(builder.error()));
  }
  builder.settle();
  return document;
}

bool Document::is_duplicate(const Json& object, std::string_view key) const {
  if (m_duplicates.empty() || !object.is_object()) {
    return false;
  }
  const auto it = m_duplicates.find(&object.get_ref<const Json::object_t&>());
  if (it == m_duplicates.end()) {
    return false;
  }
  return std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

std::string_view Document::number_text(std::string_view key) const {
  for (const auto& [k, text] : m_number_texts) {
    if (k == key) {
      return text;
    }
  }
  return {};
}

namespace detail {

void throw_invalid_type(const Json& found, std::string_view expected) {
  throw DecodeError(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

void throw_missing_field(std::string_view key) { throw DecodeError(fmt::format("missing field `{}`", key)); }

void throw_duplicate_field(std::string_view key) {
  throw DecodeError(fmt::format("duplicate field `{}`", key));
}

std::string dump(const Json& value, bool pretty) {
  return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace detail

std::string Codec<std::string>::read(const Json& v, const ReadContext&) {
  if (!v.is_string()) {
    detail::throw_invalid_type(v, "a string");
  }
  return v.get_ref<const std::string&>();
}

std::int64_t Codec<std::int64_t>::read(const Json& v, const ReadContext&) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    return v.get<std::int64_t>();
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodeError(fmt::format("invalid value: integer `{}`, expected i64", u));
    }
    return static_cast<std::int64_t>(u);
  }
  detail::throw_invalid_type(v, "i64");
}

std::uint64_t Codec<std::uint64_t>::read(const Json& v, const ReadContext&) {
  if (v.is_number_unsigned()) {
    return v.get<std::uint64_t>();
  }
  if (v.is_number_integer()) {
    // `-0` is read as a signed zero, and is zero.
    const auto number = v.get<std::int64_t>();
    if (number == 0) {
      return 0;
    }
    throw DecodeError(fmt::format("invalid value: integer `{}`, expected u64", number));
  }
  detail::throw_invalid_type(v, "u64");
}

std::uint32_t Codec<std::uint32_t>::read(const Json& v, const ReadContext& ctx) {
  if (v.is_number_integer()) {
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (negative || (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())) {
      throw DecodeError(negative ? fmt::format("invalid value: integer `{}`, expected u32", v.get<std::int64_t>())
                                 : fmt::format("invalid value: integer `{}`, expected u32", v.get<std::uint64_t>()));
    }
    return static_cast<std::uint32_t>(Codec<std::uint64_t>::read(v, ctx));
  }
  detail::throw_invalid_type(v, "u32");
}

bool Codec<bool>::read(const Json& v, const ReadContext&) {
  if (!v.is_boolean()) {
    detail::throw_invalid_type(v, "a boolean");
  }
  return v.get<bool>();
}

// ---- TextReader ----------------------------------------------------------------------------------

namespace {

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) {
    table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  }
  return table;
}
constexpr std::array<bool, 256> k_plain = make_plain_table();

bool is_plain(char c) { return k_plain[static_cast<unsigned char>(c)]; }

// The first byte at or after `p` that does not stand for itself in a JSON string, or `end`.
// Several bytes at a time where it can: strings in answers are mostly long plain runs.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, the bytes from 0x80 up are below the space too.
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmplt_epi8(v, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks));
    if (mask != 0) {
      return p + std::countr_zero(mask);
    }
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t k_ones = 0x0101010101010101U;
    constexpr std::uint64_t k_highs = 0x8080808080808080U;
    while (end - p >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t quote = w ^ (k_ones * '"');
      const std::uint64_t backslash = w ^ (k_ones * '\\');
      // Per byte: below 0x20, a quote, a backslash, or 0x80 and above. A borrow only runs upwards
      // from a marked byte, so the lowest mark is exact.
      const std::uint64_t marks = (((w - k_ones * 0x20) & ~w) | ((quote - k_ones) & ~quote) |
                                   ((backslash - k_ones) & ~backslash) | w) &
                                  k_highs;
      if (marks != 0) {
        return p + (std::countr_zero(marks) >> 3);
      }
      p += 8;
    }
  }
  while (p != end && is_plain(*p)) {
    ++p;
  }
  return p;
}

// Where the string that `p` is inside ends: its closing quote (not one escaped), else `end`.
const char* escaped_end(const char* p, const char* end) {
  for (;;) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (quote == nullptr) {
      return end;
    }
    // Escaped when an odd number of backslashes stands before it; those start at `p` at the earliest.
    const char* before = quote;
    while (before != p && before[-1] == '\\') {
      --before;
    }
    if ((quote - before) % 2 == 0) {
      return quote;
    }
    p = quote + 1;
  }
}

// Whitespace between tokens; anything else at or below the space is refused where it occurs.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at `p` (its first byte is 0x80 or above), or 0.
std::size_t utf8_sequence(const char* p, const char* end) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const platform::text::Decoded d = platform::text::decode_utf8(rest, 0);
  return d.valid ? d.length : 0;
}

// Cuts a scratch buffer back to its length on entry, also when the reader gives up half-way.
template <class V>
struct Truncate {
  V& buffer;
  std::size_t length;
  ~Truncate() { buffer.resize(length); }
};

}  // namespace

void TextReader::miss() { throw Miss{}; }

namespace {
// As many members as Document::parse accepts by default; beyond, it decides.
constexpr std::size_t k_max_members = Limits{}.max_members;
}  // namespace

char TextReader::skip_space() {
  while (m_pos != m_end && is_space(*m_pos)) {
    ++m_pos;
  }
  return m_pos == m_end ? '\0' : *m_pos;
}

void TextReader::enter() {
  if (++m_depth > k_max_depth) {
    miss();
  }
}

void TextReader::expect(char c) {
  if (peek() != c) {
    miss();
  }
  ++m_pos;
}

bool TextReader::try_null() {
  if (peek() != 'n') {
    return false;
  }
  if (m_end - m_pos < 4 || std::memcmp(m_pos, "null", 4) != 0) {
    miss();
  }
  m_pos += 4;
  return true;
}

void TextReader::begin_object() {
  expect('{');
  enter();
}

// At the next member of an object or item of an array: false, with the container left, at
// `close`; otherwise true, past the "," that must come before every member but the first.
bool TextReader::next_member(char close, bool first) {
  const char c = peek();
  if (c == close) {
    ++m_pos;
    --m_depth;
    return false;
  }
  if (!first) {
    if (c != ',') {
      miss();
    }
    ++m_pos;
  }
  return true;
}

bool TextReader::next_key(std::string_view& key, bool first) {
  if (!next_member('}', first)) {
    return false;
  }
  if (peek() != '"') {
    miss();
  }
  // Keys are short and rarely escaped: point into the text when possible.
  const char* start = m_pos + 1;
  const char* p = skip_plain(start, m_end);
  if (p != m_end && *p == '"') {
    key = std::string_view(start, static_cast<std::size_t>(p - start));
    m_pos = p + 1;
  } else {
    m_key.clear();
    scan_string(&m_key);
    key = m_key;
  }
  expect(':');
  return true;
}

void TextReader::begin_array() {
  expect('[');
  enter();
}

bool TextReader::next_item(bool first) { return next_member(']', first); }

// At the opening quote; leaves m_pos after the closing one. Appends the decoded text to `out`
// when given, else only validates.
void TextReader::scan_string(std::string* out) {
  ++m_pos;
  const char* const first_stop = skip_plain(m_pos, m_end);
  if (out != nullptr && out->empty() && first_stop != m_end && *first_stop != '"') {
    // The text is at most as long as its escaped form: make room once.
    out->reserve(static_cast<std::size_t>(escaped_end(first_stop, m_end) - m_pos));
  }
  for (const char* stop = first_stop;; stop = skip_plain(m_pos, m_end)) {
    const char* run = m_pos;
    m_pos = stop;
    if (out != nullptr) {
      out->append(run, static_cast<std::size_t>(m_pos - run));
    }
    if (m_pos == m_end) {
      miss();
    }
    const char c = *m_pos;
    if (c == '"') {
      ++m_pos;
      return;
    }
    if (c == '\\') {
      if (m_end - m_pos < 2) {
        miss();
      }
      const char e = m_pos[1];
      m_pos += 2;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: miss();
      }
      if (e != 'u') {
        if (out != nullptr) {
          *out += plain;
        }
        continue;
      }
      auto hex4 = [&]() -> std::uint32_t {
        if (m_end - m_pos < 4) {
          miss();
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = *m_pos++;
          v <<= 4;
          if (h >= '0' && h <= '9') {
            v |= static_cast<std::uint32_t>(h - '0');
          } else if (h >= 'a' && h <= 'f') {
            v |= static_cast<std::uint32_t>(h - 'a' + 10);
          } else if (h >= 'A' && h <= 'F') {
            v |= static_cast<std::uint32_t>(h - 'A' + 10);
          } else {
            miss();
          }
        }
        return v;
      };
      std::uint32_t cp = hex4();
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        miss();
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u') {
          miss();
        }
        m_pos += 2;
        const std::uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) {
          miss();
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out != nullptr) {
        platform::text::append_utf8(*out, static_cast<char32_t>(cp));
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      miss();
    }
    const std::size_t n = utf8_sequence(m_pos, m_end);
    if (n == 0) {
      miss();
    }
    if (out != nullptr) {
      out->append(m_pos, n);
    }
    m_pos += n;
  }
}

// At the first character of a number. Stores it in `out`, when given, with the types that
// Document::parse gives: negative integers signed, others unsigned, too large ones floating.
void TextReader::scan_number(Json* out) {
  const char* start = m_pos;
  const char* p = m_pos;
  if (p != m_end && *p == '-') {
    ++p;
  }
  if (p == m_end || !is_digit(*p)) {
    miss();
  }
  if (*p == '0') {
    ++p;
  } else {
    while (p != m_end && is_digit(*p)) {
      ++p;
    }
  }
  bool integral = true;
  if (p != m_end && *p == '.') {
    integral = false;
    ++p;
    if (p == m_end || !is_digit(*p)) {
      miss();
    }
    while (p != m_end && is_digit(*p)) {
      ++p;
    }
  }
  if (p != m_end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p != m_end && (*p == '+' || *p == '-')) {
      ++p;
    }
    if (p == m_end || !is_digit(*p)) {
      miss();
    }
    while (p != m_end && is_digit(*p)) {
      ++p;
    }
  }
  m_pos = p;
  // A skipped number still has to be finite: the document reader refuses one that overflows a
  // double. An integer needs over 300 digits for that.
  if (out == nullptr && integral && p - start < 300) {
    return;
  }
  if (integral && out != nullptr) {
    if (*start == '-') {
      std::int64_t v = 0;
      if (std::from_chars(start, p, v).ec == std::errc{}) {
        *out = v;
        return;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(start, p, v).ec == std::errc{}) {
        *out = v;
        return;
      }
    }
  }
  double v = 0;
  if (std::from_chars(start, p, v).ec != std::errc{}) {
    miss();  // out of range: leave it to the document reader
  }
  if (out != nullptr) {
    *out = v;
  }
}

std::string TextReader::read_string() {
  if (peek() != '"') {
    miss();
  }
  const char* start = m_pos + 1;
  const char* p = skip_plain(start, m_end);
  if (p != m_end && *p == '"') {
    m_pos = p + 1;
    return std::string(start, p);
  }
  std::string out;
  scan_string(&out);
  return out;
}

std::int64_t TextReader::read_i64() {
  const char c = peek();
  if (c != '-' && !is_digit(c)) {
    miss();
  }
  const char* start = m_pos;
  scan_number(nullptr);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(start, m_pos, v);
  if (ec != std::errc{} || end != m_pos) {
    miss();
  }
  return v;
}

std::uint64_t TextReader::read_u64() {
  if (!is_digit(peek())) {
    miss();
  }
  const char* start = m_pos;
  scan_number(nullptr);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(start, m_pos, v);
  if (ec != std::errc{} || end != m_pos) {
    miss();
  }
  return v;
}

bool TextReader::read_bool() {
  const char c = peek();
  if (c == 't' && m_end - m_pos >= 4 && std::memcmp(m_pos, "true", 4) == 0) {
    m_pos += 4;
    return true;
  }
  if (c == 'f' && m_end - m_pos >= 5 && std::memcmp(m_pos, "false", 5) == 0) {
    m_pos += 5;
    return false;
  }
  miss();
}

Json TextReader::read_any() {
  switch (peek()) {
    case '{': {
      begin_object();
      // The members gather in the scratch first, so that the object is allocated once at its final
      // size instead of growing (and copying its keys) member by member.
      const std::size_t start = m_members.size();
      const Truncate<std::vector<Member>> members_guard{m_members, start};
      const Truncate<std::string> keys_guard{m_escaped_keys, m_escaped_keys.size()};
      static constexpr std::size_t k_linear_members = 16;
      std::unordered_multimap<std::size_t, std::size_t> index;  // key hash -> member, once large
      std::string_view key;
      for (bool first = true; next_key(key, first); first = false) {
        Member member{key.data(), 0, key.size(), Json()};
        if (key.data() == m_key.data()) {
          member.key = nullptr;
          member.key_at = m_escaped_keys.size();
          m_escaped_keys.append(key);
        }
        // A repeated key is left to Document::parse, which notes it. Small objects are searched
        // member by member, larger ones through a hash of their keys, so that the time stays
        // linear in the number of members.
        const std::string_view name = key_of(member);
        const std::size_t count = m_members.size() - start;
        if (count < k_linear_members) {
          for (std::size_t i = start; i < m_members.size(); ++i) {
            if (key_of(m_members[i]) == name) {
              miss();
            }
          }
        } else {
          if (index.empty()) {
            for (std::size_t i = start; i < m_members.size(); ++i) {
              index.emplace(std::hash<std::string_view>{}(key_of(m_members[i])), i);
            }
          }
          const auto [first, last] = index.equal_range(std::hash<std::string_view>{}(name));
          for (auto it = first; it != last; ++it) {
            if (key_of(m_members[it->second]) == name) {
              miss();
            }
          }
          index.emplace(std::hash<std::string_view>{}(name), m_members.size());
        }
        if (count >= k_max_members) {
          miss();
        }
        member.value = read_any();
        m_members.push_back(std::move(member));
      }
      Json result(Json::value_t::object);
      if (m_members.size() != start) {
        auto& object = result.get_ref<Json::object_t&>();
        object.reserve(m_members.size() - start);
        for (auto it = m_members.begin() + static_cast<std::ptrdiff_t>(start); it != m_members.end(); ++it) {
          const std::string_view name = key_of(*it);
          object.emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
                              std::forward_as_tuple(std::move(it->value)));
        }
      }
      return result;
    }
    case '[': {
      begin_array();
      const std::size_t start = m_items.size();
      const Truncate<std::vector<Json>> guard{m_items, start};
      for (bool first = true; next_item(first); first = false) {
        m_items.push_back(read_any());
      }
      Json result(Json::value_t::array);
      if (m_items.size() != start) {
        const auto first = std::make_move_iterator(m_items.begin() + static_cast<std::ptrdiff_t>(start));
        result.get_ref<Json::array_t&>().assign(first, std::make_move_iterator(m_items.end()));
      }
      return result;
    }
    case '"':
      return Json(read_string());
    case 't':
    case 'f':
      return Json(read_bool());
    case 'n':
      try_null();
      return Json(nullptr);
    default: {
      const char c = peek();
      if (c != '-' && !is_digit(c)) {
        miss();
      }
      Json value;
      scan_number(&value);
      return value;
    }
  }
}

void TextReader::skip_value() {
  switch (peek()) {
    case '{': {
      begin_object();
      std::string_view key;
      for (bool first = true; next_key(key, first); first = false) {
        skip_value();
      }
      return;
    }
    case '[':
      begin_array();
      for (bool first = true; next_item(first); first = false) {
        skip_value();
      }
      return;
    case '"':
      scan_string(nullptr);
      return;
    case 't':
    case 'f':
      read_bool();
      return;
    case 'n':
      try_null();
      return;
    default: {
      const char c = peek();
      if (c != '-' && !is_digit(c)) {
        miss();
      }
      scan_number(nullptr);
      return;
    }
  }
}

std::string_view TextReader::capture_value() {
  peek();
  const char* start = m_pos;
  skip_value();
  return std::string_view(start, static_cast<std::size_t>(m_pos - start));
}

void TextReader::finish() {
  if (peek() != '\0' || m_pos != m_end) {
    miss();
  }
}

// ---- TextWriter ----------------------------------------------------------------------------------

void TextWriter::integer(std::int64_t v) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  m_out.append(buffer, result.ptr);
}

void TextWriter::unsigned_integer(std::uint64_t v) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  m_out.append(buffer, result.ptr);
}

namespace {

// What a byte becomes inside a JSON string: 0 for itself, the letter of its two-byte escape, or
// 'u' for \u00XX.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    table[c] = 'u';
  }
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> k_escape = make_escape_table();

char* write_escape(char* out, unsigned char c) {
  static constexpr char k_hex[] = "0123456789abcdef";
  const char letter = k_escape[c];
  out[0] = '\\';
  out[1] = letter;
  if (letter != 'u') {
    return out + 2;
  }
  out[2] = '0';
  out[3] = '0';
  out[4] = k_hex[c >> 4];
  out[5] = k_hex[c & 0xF];
  return out + 6;
}

#if defined(__SSE2__)
struct Marks {
  unsigned escapes;   // quote, backslash or below 0x20
  unsigned count;     // of those
  unsigned controls;  // below 0x20
  unsigned high;      // 0x80 and above
};
[[gnu::always_inline]] inline Marks marks_of(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  const __m128i escape = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
  // Summed as bytes of one: the baseline instruction set has no population count.
  const __m128i sums = _mm_sad_epu8(_mm_and_si128(escape, _mm_set1_epi8(1)), _mm_setzero_si128());
  const auto count = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  return {static_cast<unsigned>(_mm_movemask_epi8(escape)), count, static_cast<unsigned>(_mm_movemask_epi8(control)),
          static_cast<unsigned>(_mm_movemask_epi8(v))};
}
#endif

// How many bytes escaping adds to `v`, and whether it has bytes from 0x80 up.
std::pair<std::size_t, bool> escape_growth(std::string_view v) {
  std::size_t growth = 0;
  bool high = false;
  const char* p = v.data();
  const char* const end = p + v.size();
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const Marks marks = marks_of(p);
    growth += marks.count;
    for (unsigned controls = marks.controls; controls != 0; controls &= controls - 1) {
      if (k_escape[static_cast<unsigned char>(p[std::countr_zero(controls)])] == 'u') {
        growth += 4;
      }
    }
    high = high || marks.high != 0;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const char letter = k_escape[c];
    growth += letter == 0 ? 0 : letter == 'u' ? 5 : 1;
    high = high || c >= 0x80;
  }
  return {growth, high};
}

}  // namespace

// Escapes as the library's serializer does without ensure_ascii; a text that is not valid UTF-8
// is handed to the serializer itself, which replaces the bad bytes. Measures first, then writes
// into place: a pretty JSON text, escaped to stand inside another, has an escape every few bytes.
void TextWriter::string(std::string_view v) {
  if (v.size() < 16 && std::all_of(v.begin(), v.end(), is_plain)) {
    // Keys and most values: short, and nothing to escape.
    const std::size_t at = m_out.size();
    m_out.resize(at + v.size() + 2);
    char* out = m_out.data() + at;
    out[0] = '"';
    std::memcpy(out + 1, v.data(), v.size());
    out[v.size() + 1] = '"';
    return;
  }
  const auto [growth, high] = escape_growth(v);
  if (high && !text::is_valid_utf8(v)) {
    m_out += detail::dump(Json(std::string(v)), false);
    return;
  }
  const std::size_t at = m_out.size();
  m_out.resize(at + v.size() + growth + 2);
  char* out = m_out.data() + at;
  *out++ = '"';
  const char* p = v.data();
  const char* const end = p + v.size();
#if defined(__SSE2__)
  // Whole blocks are stored before their first escape is looked at: the room left is never less
  // than the bytes left plus the closing quote.
  while (end - p >= 16) {
    const unsigned escapes = marks_of(p).escapes;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (escapes == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const int plain = std::countr_zero(escapes);
    p += plain;
    out = write_escape(out + plain, static_cast<unsigned char>(*p));
    ++p;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (k_escape[c] == 0) {
      *out++ = *p;
    } else {
      out = write_escape(out, c);
    }
  }
  *out = '"';
}

void TextWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      null();
      return;
    case Json::value_t::boolean:
      boolean(v.get<bool>());
      return;
    case Json::value_t::number_integer:
      integer(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      unsigned_integer(v.get<std::uint64_t>());
      return;
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, member] : v.get_ref<const Json::object_t&>()) {
        key(k);
        value(member);
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const Json& element : v.get_ref<const Json::array_t&>()) {
        item();
        value(element);
      }
      end_array();
      return;
    default: {
      // Floating-point numbers (the serializer's shortest form) and the rare rest: the serializer's
      // own text, indented to where it stands.
      const std::string text = detail::dump(v, m_pretty);
      for (const char c : text) {
        m_out += c;
        if (c == '\n') {
          m_out.append(2 * m_open.size(), ' ');
        }
      }
      return;
    }
  }
}

namespace {
// A comma, a line break and 32 levels of indentation: most breaks are one append of a piece of it.
constexpr std::string_view k_line_break = ",\n                                                                ";
constexpr std::size_t k_max_spaces = k_line_break.size() - 2;

// Ends a line, after a comma when `comma`, and indents the next for `depth` levels.
void break_line(std::string& out, bool comma, std::size_t depth) {
  const std::size_t skip = comma ? 0 : 1;
  std::size_t spaces = 2 * depth;
  const std::size_t first = std::min(spaces, k_max_spaces);
  out.append(k_line_break.data() + skip, 2 - skip + first);
  for (spaces -= first; spaces > 0;) {
    const std::size_t more = std::min(spaces, k_max_spaces);
    out.append(k_line_break.data() + 2, more);
    spaces -= more;
  }
}
}  // namespace

void TextWriter::separate() {
  const bool comma = m_open.back();
  m_open.back() = true;
  if (m_pretty) {
    break_line(m_out, comma, m_open.size());
  } else if (comma) {
    m_out += ',';
  }
}

void TextWriter::close(char bracket) {
  const bool had_members = m_open.back();
  m_open.pop_back();
  if (had_members && m_pretty) {
    break_line(m_out, false, m_open.size());
  }
  m_out += bracket;
}

void TextWriter::begin_object() {
  m_out += '{';
  m_open.push_back(false);
}

void TextWriter::key(std::string_view key) {
  separate();
  string(key);
  m_out.append(": ", m_pretty ? 2 : 1);
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  m_out += '[';
  m_open.push_back(false);
}

void TextWriter::item() { separate(); }

void TextWriter::end_array() { close(']'); }

}  // namespace platform::json
