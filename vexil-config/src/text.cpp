#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>
#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "platform/error.hpp"
#include "platform/file_read.hpp"
#include "platform/secret.hpp"
#include "platform/text.hpp"

namespace vexil_config::detail {
namespace {

using platform::text::decode_utf8;
using platform::text::Decoded;

// ---- YAML reading -------------------------------------------------------------------------

std::string_view type_name(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Null:
      return "unit value";
    default:
      return "string";
  }
}

std::string location(const YAML::Mark& mark) {
  if (mark.is_null()) {
    return {};
  }
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

[[noreturn]] void invalid_type(const YAML::Node& node, std::string_view expected) {
  // The value itself is never quoted: the file may hold a token, and this message may be shown.
  throw platform::MessageError(
      fmt::format("invalid type: {}, expected {}{}", type_name(node), expected, location(node.Mark())));
}

// Where a scalar's text ends in the source: after the closing quote of a quoted scalar, after the
// text of a plain one. npos for a quoted scalar without its closing quote; `unknown` when the
// source does not hold the plain text at the mark (a multi-line scalar, an alias).
constexpr std::size_t k_unknown = std::string_view::npos - 1;
std::size_t scalar_end(std::string_view source, const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null() || mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source.size()) {
    return k_unknown;
  }
  const auto pos = static_cast<std::size_t>(mark.pos);
  const char quote = source[pos];
  if (node.Tag() == "!" && (quote == '"' || quote == '\'')) {
    for (std::size_t i = pos + 1; i < source.size(); ++i) {
      if (quote == '"' && source[i] == '\\') {
        ++i;
      } else if (source[i] == quote) {
        if (quote == '\'' && i + 1 < source.size() && source[i + 1] == '\'') {
          ++i;  // '' stands for one quote
        } else {
          return i + 1;
        }
      }
    }
    return std::string_view::npos;
  }
  const std::string& text = node.Scalar();
  return source.substr(pos).starts_with(text) ? pos + text.size() : k_unknown;
}

// yaml-cpp lets two kinds of broken text through: a quoted scalar without its closing quote (read
// up to the end of the file) and a line without a colon at the end of a block mapping (read as a
// key without a value). Both are refused here, the way a strict reader would.
void check_source(std::string_view source, const YAML::Node& node, int depth = 0) {
  if (depth > 64) {
    throw platform::MessageError("recursion limit exceeded");
  }
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      if (scalar_end(source, node) == std::string_view::npos) {
        throw platform::MessageError(
            fmt::format("found unexpected end of stream while scanning a quoted scalar{}", location(node.Mark())));
      }
      break;
    case YAML::NodeType::Sequence:
      for (const YAML::Node& item : node) {
        check_source(source, item, depth + 1);
      }
      break;
    case YAML::NodeType::Map:
      for (auto it = node.begin(); it != node.end(); ++it) {
        const YAML::Node key = it->first;
        const YAML::Node value = it->second;
        check_source(source, key, depth + 1);
        check_source(source, value, depth + 1);
        if (!key.IsScalar() || !value.IsNull() || !value.Tag().empty()) {
          continue;
        }
        const std::size_t end = scalar_end(source, key);
        if (end == k_unknown || end == std::string_view::npos) {
          continue;  // not known where the key ends
        }
        std::size_t next = end;
        while (next < source.size() && (source[next] == ' ' || source[next] == '\t')) {
          ++next;
        }
        std::size_t before = static_cast<std::size_t>(key.Mark().pos);
        while (before > 0 && (source[before - 1] == ' ' || source[before - 1] == '\t')) {
          --before;
        }
        const bool explicit_key = before > 0 && source[before - 1] == '?';
        const bool separated = next < source.size() && std::string_view(":,}").find(source[next]) != std::string_view::npos;
        if (!explicit_key && !separated) {
          throw platform::MessageError(
              fmt::format("could not find expected ':' after a key{}", location(key.Mark())));
        }
      }
      break;
    default:
      break;
  }
}

// yaml-cpp reports "~", "null" and an empty value alike as a null node. A value is read as the
// text written, so recover which it was from the source.
std::string null_text(std::string_view source, const YAML::Mark& mark) {
  if (mark.is_null() || mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source.size()) {
    return {};
  }
  const std::string_view rest = source.substr(static_cast<std::size_t>(mark.pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word)) {
      continue;
    }
    // An empty value's mark points at whatever follows it, such as a key named "null".
    const std::string_view after = rest.substr(word.size());
    if (after.empty() || std::string_view(" \t\r\n#,]}").find(after.front()) != std::string_view::npos) {
      return std::string(word);
    }
  }
  return {};
}

// ---- YAML writing -------------------------------------------------------------------------

bool needs_escapes(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
         c == 0xFFFF;
}

// True when a plain scalar could read as something other than this text: a null, a boolean, a
// number, an indicator, a comment or a mapping value. Errs on the side of quoting.
bool needs_quotes(std::string_view value) {
  if (value.empty()) {
    return true;
  }
  const char first = value.front();
  const char last = value.back();
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(first) != std::string_view::npos || last == ' ' ||
      last == '\t' || last == ':') {
    return true;
  }
  if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos ||
      value.find('\t') != std::string_view::npos) {
    return true;
  }
  static const std::set<std::string, std::less<>> k_reserved = {
      "~", "null", "true", "false", "yes", "no", "on", "off", "y", "n", "<<", "=", ".inf", ".nan",
  };
  if (k_reserved.contains(platform::text::ascii_lower(value))) {
    return true;
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char second = value.size() > 1 ? value[1] : '\0';
  return digit(first) || ((first == '+' || first == '.') && (digit(second) || second == '.'));
}

std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < value.size();) {
    const Decoded d = decode_utf8(value, pos);
    const char32_t c = d.code_point;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x100 && needs_escapes(c)) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else if (needs_escapes(c)) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else {
      out.append(value.substr(pos, d.length));
    }
    pos += d.length;
  }
  out += '"';
  return out;
}

}  // namespace

std::size_t char_length(std::string_view text, std::size_t pos) {
  const Decoded d = decode_utf8(text, pos);
  return d.valid ? d.length : 1;
}

ReadResult read_utf8_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = platform::read_regular_file(path, k_max_file_bytes);
  } catch (const platform::FileReadError& e) {
    const int error = e.system_error();
    if (e.kind() == platform::FileReadError::Kind::open && (error == ENOENT || error == ENOTDIR)) {
      return {ReadStatus::absent, {}, std::make_exception_ptr(std::system_error(error, std::generic_category()))};
    }
    if (e.kind() == platform::FileReadError::Kind::too_large) {
      return {ReadStatus::failed, {},
              std::make_exception_ptr(platform::MessageError(fmt::format(
                  "the file holds {} bytes, more than the {} a configuration file may hold", e.size(),
                  k_max_file_bytes)))};
    }
    if (error != 0) {
      return {ReadStatus::failed, {}, std::make_exception_ptr(std::system_error(error, std::generic_category()))};
    }
    return {ReadStatus::failed, {}, std::current_exception()};
  }
  if (const std::optional<std::size_t> offset = invalid_utf8_offset(text)) {
    platform::wipe_string(text);
    return {ReadStatus::failed, {},
            std::make_exception_ptr(platform::MessageError(
                fmt::format("stream did not contain valid UTF-8 (invalid byte at offset {})", *offset)))};
  }
  return {ReadStatus::ok, std::move(text), nullptr};
}

std::map<std::string, std::string, std::less<>> read_yaml_record(std::string_view text, std::string_view record,
                                                                 std::initializer_list<std::string_view> keys) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    throw platform::MessageError(e.msg + location(e.mark));
  }
  std::map<std::string, std::string, std::less<>> values;
  if (documents.size() > 1) {
    throw platform::MessageError("deserializing from YAML containing more than one document is not supported");
  }
  if (documents.empty() || documents.front().IsNull()) {
    return values;
  }
  const YAML::Node& top = documents.front();
  std::string_view source = text;
  if (source.starts_with("\xEF\xBB\xBF")) {
    source.remove_prefix(3);  // the reader's marks count from after the byte order mark
  }
  check_source(source, top);
  if (!top.IsMap()) {
    invalid_type(top, fmt::format("struct {}", record));
  }
  std::set<std::string, std::less<>> seen;
  for (auto it = top.begin(); it != top.end(); ++it) {
    const YAML::Node key = it->first;
    const YAML::Node value = it->second;
    if (key.IsNull()) {
      continue;
    }
    if (!key.IsScalar()) {
      invalid_type(key, "field identifier");
    }
    const std::string& name = key.Scalar();
    if (!seen.insert(name).second) {
      throw platform::MessageError(fmt::format("duplicate field `{}`{}", name, location(key.Mark())));
    }
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) {
      continue;
    }
    if (value.IsNull()) {
      values[name] = null_text(text, value.Mark());
    } else if (value.IsScalar()) {
      values[name] = value.Scalar();
    } else {
      invalid_type(value, "a string");
    }
  }
  return values;
}

std::string yaml_scalar(std::string_view value) {
  if (const std::optional<std::size_t> offset = invalid_utf8_offset(value)) {
    throw platform::MessageError(fmt::format("value is not valid UTF-8 (invalid byte at offset {})", *offset));
  }
  for (std::size_t pos = 0; pos < value.size();) {
    const Decoded d = decode_utf8(value, pos);
    if (needs_escapes(d.code_point)) {
      return double_quoted(value);
    }
    pos += d.length;
  }
  if (!needs_quotes(value)) {
    return std::string(value);
  }
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  out += '\'';
  return out;
}

}  // namespace vexil_config::detail
