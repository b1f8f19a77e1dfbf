#include "platform/json_record.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace platform::json {

// Builds the value like the library's own DOM parser, but notes each key that an object
// repeats, so that records can refuse duplicated members.
class DocumentBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DocumentBuilder(Document& document) : m_document(document) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    m_stack.push_back(put_container(Json::object()));
    return true;
  }

  bool key(string_t& k) {
    auto& object = m_stack.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = object.emplace(k, nullptr);
    if (!inserted) {
      m_document.m_duplicates[&object].push_back(k);
      it->second = nullptr;
    }
    m_slot = &it->second;
    return true;
  }

  bool end_object() {
    m_stack.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    m_stack.push_back(put_container(Json::array()));
    return true;
  }

  bool end_array() {
    m_stack.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    m_error = e.what();
    return false;
  }

  const std::string& error() const { return m_error; }

 private:
  Json* put_container(Json value) {
    if (m_stack.empty()) {
      m_document.m_root = std::move(value);
      return &m_document.m_root;
    }
    Json& parent = *m_stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *m_slot = std::move(value);
    return m_slot;
  }

  bool put(Json value) {
    put_container(std::move(value));
    return true;
  }

  Document& m_document;
  std::vector<Json*> m_stack;
  Json* m_slot = nullptr;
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

Document Document::parse(std::string_view text) {
  Document document;
  DocumentBuilder builder(document);
  if (!Json::sax_parse(text, &builder)) {
    throw DecodeError(without_library_tag(builder.error()));
  }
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
    throw DecodeError(fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>()));
  }
  detail::throw_invalid_type(v, "u64");
}

bool Codec<bool>::read(const Json& v, const ReadContext&) {
  if (!v.is_boolean()) {
    detail::throw_invalid_type(v, "a boolean");
  }
  return v.get<bool>();
}

}  // namespace platform::json
