#include "platform/json_codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

#include <fmt/format.h>


namespace platform::json {

// Builds the value like the library's own DOM parser, but notes each key that an object
// repeats, so that records can refuse duplicated members, and enforces the limits.
//
// An object's members gather in a scratch list of its depth (kept from object to object) and are
// moved into the object, allocated once at its final size, when it closes: the object's own
// storage would copy every member, with all it holds, each time it grew, and the scratch list
// grows by blocks without moving what it holds. A repeated key is found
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

    // A deque, so that a large object's members are never moved while it grows.
    std::deque<std::pair<std::string, Json>> members;
    // Per member, the repetitions noted while its value was read (positions in m_repeated).
    std::vector<std::pair<std::size_t, std::size_t>> notes;
    std::size_t filling = 0;  // the member whose value is being read
    // Open addressing over the members once there are more than k_linear: each slot holds a member's
    // index plus one, 0 when free; at most half the slots are taken.
    std::vector<std::uint32_t> index;

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::optional<std::size_t> find(std::string_view key) const {
      if (members.size() <= k_linear) {
        std::size_t i = 0;
        for (const auto& member : members) {
          if (member.first == key) {
            return i;
          }
          ++i;
        }
        return std::nullopt;
      }
      const std::size_t mask = index.size() - 1;
      for (std::size_t slot = hash(key) & mask; index[slot] != 0; slot = (slot + 1) & mask) {
        if (members[index[slot] - 1].first == key) {
          return index[slot] - 1;
        }
      }
      return std::nullopt;
    }

    // Called after each new member: the index covers every member once there are enough.
    void indexed(std::size_t at) {
      if (members.size() <= k_linear) {
        return;
      }
      if (2 * members.size() > index.size()) {
        index.assign(std::bit_ceil(4 * members.size()), 0);
        for (std::size_t i = 0; i < members.size(); ++i) {
          place(i);
        }
        return;
      }
      place(at);
    }

    void place(std::size_t at) {
      const std::size_t mask = index.size() - 1;
      std::size_t slot = hash(members[at].first) & mask;
      while (index[slot] != 0) {
        slot = (slot + 1) & mask;
      }
      index[slot] = static_cast<std::uint32_t>(at + 1);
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
  std::deque<Level> m_levels;       // per depth of an open object; growing moves none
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

std::string Codec<std::string>::read(const Json& v, const ReadContext& ctx) {
  if (!v.is_string()) {
    detail::throw_invalid_type(v, "a string");
  }
  if (ctx.consume) {
    return std::move(const_cast<Json&>(v).get_ref<std::string&>());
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

}  // namespace platform::json
