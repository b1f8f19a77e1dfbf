/*
 * Converts between an article's record and the YAML frontmatter at the top of a Markdown file.
 * Writing goes from write_head through emit_yaml to emit, which picks a style text by text;
 * emit_yaml parses the result again and falls back to double quotes if it differs. Reading goes
 * through split, which finds the two fences, hands the lines between them to parse_yaml and
 * returns where the body starts. A new text field has to be added to emit, parse_yaml,
 * from_article and the UTF-8 check in write_head.
 */
#include "commands/article/front_matter.hpp"

#include <array>
#include <charconv>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "commands/version/update.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace jx::commands::article::frontmatter {
namespace {

constexpr std::string_view k_no_opening =
    "missing opening `---` frontmatter fence; file was not produced by `jx article pull`";
constexpr std::string_view k_no_closing = "missing closing `---` frontmatter fence";

// ---- writing ---------------------------------------------------------------------------------

// Words that some YAML reader would take for null or a boolean (YAML 1.1 included), compared
// without regard to ASCII case.
constexpr std::array<std::string_view, 10> k_reserved = {"null", "~", "true", "false", "yes",
                                                         "no",   "on", "off",  "y",     "n"};

bool is_reserved_word(std::string_view text) {
  for (const std::string_view word : k_reserved) {
    if (platform::text::equals_ignore_ascii_case(text, word)) {
      return true;
    }
  }
  // `=` and `<<` are the value and merge keys of YAML 1.1.
  return text == "=" || text == "<<";
}

// Control characters, and the Unicode line and paragraph separators, next line and byte-order
// mark, which YAML treats specially.
bool has_special_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      return true;
    }
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;  // C1 controls, NEL included
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. A sequence cut short at the end of the text
    // compares below the first and does not match.
    if (c == 0xE2 && text.substr(i, 3) >= "\xE2\x80\xA8" && text.substr(i, 3) <= "\xE2\x80\xA9") {
      return true;
    }
    if (c == 0xEF && text.substr(i, 3) == "\xEF\xBB\xBF") {
      return true;
    }
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// True when some YAML reader (1.1 or 1.2) could take the plain text for a number or a date:
// integers in any base, floats, infinities and NaN, underscores between digits, sexagesimal
// numbers and timestamps.
bool looks_like_number(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    t.remove_prefix(1);
  }
  if (t.empty()) {
    return false;
  }
  if (t.front() == '.') {
    const std::string_view rest = t.substr(1);
    if (platform::text::equals_ignore_ascii_case(rest, "inf") || platform::text::equals_ignore_ascii_case(rest, "nan")) {
      return true;
    }
  }
  if (!is_digit(t.front()) && !(t.front() == '.' && t.size() > 1 && is_digit(t[1]))) {
    return false;
  }
  // Past a leading digit, anything made only of digits and the characters that numbers and
  // dates use is quoted; a word such as "226-4" or a hexadecimal digest with other letters is not.
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    return all_of(t.substr(2), "0123456789abcdefABCDEF_");
  }
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'o' || t[1] == 'b')) {
    // One digit set serves octal and binary, so `0b12` is quoted although it is no binary number;
    // a needless quote does no harm.
    return all_of(t.substr(2), "01234567_");
  }
  if (all_of(t, "0123456789_.:eE+-")) {
    // Digits with separators: a plain word such as "226-4" is only a number when it reads as one.
    const bool has_dash_inside = t.find('-') != std::string_view::npos;
    // Without a dash any such mix is taken for a number: `12:30` can be sexagesimal, and `1.2.3`
    // is quoted too, which costs only the plain look.
    if (!has_dash_inside) {
      return true;
    }
    // Dashes: a date (2026-07-16) or an exponent (1e-3).
    return (t.size() >= 8 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) && t[4] == '-') ||
           t.find("e-") != std::string_view::npos || t.find("E-") != std::string_view::npos;
  }
  // Timestamps with a time part: 2026-07-16T10:00:00Z, 2026-07-16 10:00:00.5 +02:00.
  return t.size() >= 10 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) && t[4] == '-' &&
         all_of(t, "0123456789-:.TtZz +");
}

// True when the text may stand unquoted and reads back as this same string.
bool can_be_plain(std::string_view text) {
  if (text.empty() || is_reserved_word(text) || has_special_character(text)) {
    return false;
  }
  // A text starting with one of these could be read as YAML syntax, and a leading blank would be
  // lost. `.` and `+` are listed too, so `.5` and `+1` are quoted before looks_like_number is
  // asked.
  static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`.+ ";
  if (indicators.find(text.front()) != std::string_view::npos || looks_like_number(text)) {
    return false;
  }
  // A trailing blank would be dropped by the reader, and a trailing colon would turn the text into
  // a key.
  if (text.back() == ' ' || text.back() == ':') {
    return false;
  }
  // Inside the text only these pairs matter: ": " starts a value and " #" a comment, so `a:b` and
  // `C#` stay plain.
  return text.find(": ") == std::string_view::npos && text.find(" #") == std::string_view::npos;
}

void append_double_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02X}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else if ((c == 0xE2 || c == 0xEF) && i + 2 < text.size() && has_special_character(text.substr(i, 3))) {
          const auto b1 = static_cast<unsigned char>(text[i + 1]);
          const auto b2 = static_cast<unsigned char>(text[i + 2]);
          // Joins the payload bits of three UTF-8 bytes, 4 + 6 + 6: E2 80 A8 gives 0x2028 and EF
          // BB BF gives 0xFEFF.
          const unsigned cp = ((c & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
          out += fmt::format("\\u{:04X}", cp);
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// A literal block for text with line breaks: "|2" keeps leading blanks of the first line,
// the chomping indicator keeps the trailing line breaks exactly.
bool append_literal(std::string& out, std::string_view text) {
  // Line breaks and tabs are allowed in a literal block, so they are taken out before the test; a
  // carriage return is not, because a YAML reader would turn it into a line break.
  if (text.find('\r') != std::string_view::npos || has_special_character([&] {
        std::string without(text);
        std::erase(without, '\n');
        std::erase(without, '\t');
        return without;
      }())) {
    return false;
  }
  std::string_view content = text;
  char chomp = '-';
  // "a" gets `-` (no final break), "a\n" gets no indicator (one break), "a\n\n" gets `+` (keep
  // all). The blank in chomp stands for no indicator. One break is removed because the loop below
  // ends each line with its own.
  if (content.ends_with('\n')) {
    content.remove_suffix(1);
    chomp = content.ends_with('\n') ? '+' : ' ';
  }
  if (content.find_first_not_of('\n') == std::string_view::npos) {
    return false;  // only line breaks: a literal block cannot say how many
  }
  // Both refusals come before this first write, so on false `out` is unchanged.
  out += "|2";
  if (chomp != ' ') {
    out += chomp;
  }
  out += '\n';
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = content.find('\n', start);
    const std::string_view line = content.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty()) {
      out += "  ";
      out += line;
    }
    out += '\n';
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return true;
}

// `key: value` and its line break(s). `quoted_only` forbids the plain and literal styles.
void append_text(std::string& out, std::string_view key, std::string_view text, bool quoted_only) {
  out += key;
  out += ':';
  if (!quoted_only && can_be_plain(text)) {
    out += ' ';
    out += text;
    out += '\n';
    return;
  }
  if (!quoted_only && text.find('\n') != std::string_view::npos) {
    // Built apart from `out`, so that a refusal leaves only the key and colon there and the quoted
    // style can follow.
    std::string literal = " ";
    if (append_literal(literal, text)) {
      out += literal;
      return;
    }
  }
  out += ' ';
  append_double_quoted(out, text);
  out += '\n';
}

std::string emit(const ArticleFrontmatter& r, bool quoted_only) {
  std::string out;
  out.reserve(256);
  append_text(out, "id", r.id, quoted_only);
  append_text(out, "id_readable", r.id_readable, quoted_only);
  append_text(out, "summary", r.summary, quoted_only);
  append_text(out, "project", r.project, quoted_only);
  append_text(out, "parent", r.parent, quoted_only);
  if (r.tags.empty()) {
    out += "tags: []\n";
  } else {
    out += "tags:\n";
    for (const auto& tag : r.tags) {
      out += "- ";
      if (!quoted_only && can_be_plain(tag)) {
        out += tag;
      } else {
        // Tags do not use the literal style; one with a line break gets `\n` escapes.
        append_double_quoted(out, tag);
      }
      out += '\n';
    }
  }
  // Written bare, as read_integer rejects a quoted number.
  out += fmt::format("updated: {}\n", r.updated);
  append_text(out, "content_sha256", r.content_sha256, quoted_only);
  return out;
}

// ---- reading ---------------------------------------------------------------------------------

std::string_view kind_name(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Null: return "null";
    case YAML::NodeType::Scalar: return "string";
    default: return "undefined";
  }
}

[[noreturn]] void invalid_type(const YAML::Node& node, std::string_view key, std::string_view expected) {
  throw platform::MessageError(
      fmt::format("{}: invalid type: {}, expected {}", key, kind_name(node), expected));
}

std::string read_text(const YAML::Node& node, std::string_view key) {
  // A key with nothing after it, such as `parent:`, is null in YAML and counts as empty text.
  if (node.IsNull()) {
    return {};
  }
  if (!node.IsScalar()) {
    invalid_type(node, key, "a string");
  }
  // The scalar's text is used as it stands, so an unquoted `project: 42` gives "42".
  return node.Scalar();
}

std::vector<std::string> read_tags(const YAML::Node& node) {
  std::vector<std::string> tags;
  if (node.IsNull()) {
    return tags;
  }
  if (!node.IsSequence()) {
    invalid_type(node, "tags", "a sequence");
  }
  tags.reserve(node.size());
  for (const YAML::Node& item : node) {
    tags.push_back(read_text(item, "tags"));
  }
  return tags;
}

std::int64_t read_integer(const YAML::Node& node, std::string_view key) {
  if (node.IsNull()) {
    return 0;
  }
  // A quoted scalar is a string even when it holds digits.
  if (!node.IsScalar() || node.Tag() == "!") {
    invalid_type(node, key, "i64");
  }
  const std::string& text = node.Scalar();
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus, so a plus is dropped first.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be consumed: `12abc` stops after two digits and `1.5` at the point. A
  // value beyond 64 bits sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    throw platform::MessageError(fmt::format("{}: invalid value: `{}`, expected i64", key, text));
  }
  return value;
}

ArticleFrontmatter parse_yaml(const std::string& yaml) {
  const YAML::Node root = YAML::Load(yaml);
  ArticleFrontmatter r;
  // No text between the fences gives a record with default values, not an error.
  if (root.IsNull() || !root.IsDefined()) {
    return r;
  }
  if (!root.IsMap()) {
    invalid_type(root, "frontmatter", "a map");
  }
  std::set<std::string> seen;
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) {
      continue;
    }
    const std::string& key = entry.first.Scalar();
    // Unknown keys are entered too, so a repeat of one is also an error. A key used once but
    // matched by no branch below is ignored, and is lost when the frontmatter is written again
    // from the record.
    if (!seen.insert(key).second) {
      throw platform::MessageError(fmt::format("duplicate field `{}`", key));
    }
    const YAML::Node& value = entry.second;
    if (key == "id") {
      r.id = read_text(value, key);
    } else if (key == "id_readable") {
      r.id_readable = read_text(value, key);
    } else if (key == "summary") {
      r.summary = read_text(value, key);
    } else if (key == "project") {
      r.project = read_text(value, key);
    } else if (key == "parent") {
      r.parent = read_text(value, key);
    } else if (key == "tags") {
      r.tags = read_tags(value);
    } else if (key == "updated") {
      r.updated = read_integer(value, key);
    } else if (key == "content_sha256") {
      r.content_sha256 = read_text(value, key);
    }
  }
  return r;
}

// Accepts LF, CRLF or the end of the file after the dashes, but no blank on either side; a `---`
// line inside a literal block is indented by append_literal and so cannot end the frontmatter.
bool is_closing_fence(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line == "---";
}

}  // namespace

ArticleFrontmatter ArticleFrontmatter::from_article(const vexil_client::models::Article& article) {
  ArticleFrontmatter r;
  r.id = article.id;
  r.id_readable = article.id_readable;
  r.summary = article.summary;
  // `project` keeps the short name, while `parent` keeps the parent's id; both are empty when the
  // article carries none.
  r.project = article.project ? article.project->short_name : std::string();
  r.parent = article.parent_article ? article.parent_article->id : std::string();
  r.tags.reserve(article.tags.size());
  for (const auto& tag : article.tags) {
    r.tags.push_back(tag.name);
  }
  r.updated = article.updated;
  // Hashes the content of the article passed in, not the text of a local file.
  r.content_sha256 = sha256_hex(article.content);
  return r;
}

namespace {

// The record of a whole file and where its body starts.
std::pair<ArticleFrontmatter, std::size_t> split(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("---\r\n")) {
    if (text.size() == 5) {
      throw platform::MessageError(std::string(k_no_closing));
    }
    rest = text.substr(5);
  } else if (text.starts_with("---\n")) {
    if (text.size() == 4) {
      throw platform::MessageError(std::string(k_no_closing));
    }
    rest = text.substr(4);
  } else {
    throw platform::MessageError(std::string(k_no_opening));
  }

  std::size_t line_start = 0;
  std::size_t fence_start = std::string_view::npos;
  std::size_t after_fence = 0;
  while (line_start < rest.size()) {
    const std::size_t newline = rest.find('\n', line_start);
    const std::size_t line_end = newline == std::string_view::npos ? rest.size() : newline + 1;
    if (is_closing_fence(rest.substr(line_start, line_end - line_start))) {
      fence_start = line_start;
      after_fence = line_end;
      break;
    }
    line_start = line_end;
  }
  if (fence_start == std::string_view::npos) {
    throw platform::MessageError(std::string(k_no_closing));
  }

  ArticleFrontmatter record = platform::with_context(
      "parse YAML frontmatter", [&] {
        try {
          return parse_yaml(std::string(rest.substr(0, fence_start)));
        } catch (const YAML::Exception& e) {
          throw platform::MessageError(e.what());
        }
      });

  std::string_view body = rest.substr(after_fence);
  // Drops one line break, the blank line that write_head puts after the fence. Further empty lines
  // belong to the body.
  if (body.starts_with("\r\n")) {
    body.remove_prefix(2);
  } else if (body.starts_with('\n')) {
    body.remove_prefix(1);
  }
  // The body is a tail of the text, so its length gives its start: in "---\nid: x\n---\n\nHi" that
  // is 17 - 2 = 15.
  return {std::move(record), text.size() - body.size()};
}

}  // namespace

std::pair<ArticleFrontmatter, std::string> read(std::string_view text) {
  auto [record, body_start] = split(text);
  return {std::move(record), std::string(text.substr(body_start))};
}

// Takes the text over and erases the front in place, where read copies the body. This works
// because split returns an offset and a record with its own strings, nothing that points into the
// text.
std::pair<ArticleFrontmatter, std::string> read_owned(std::string text) {
  auto [record, body_start] = split(text);
  text.erase(0, body_start);
  return {std::move(record), std::move(text)};
}

std::string emit_yaml(const ArticleFrontmatter& record) {
  std::string yaml = emit(record, false);
  // The plain and literal styles are chosen by rule; should one ever not read back as written,
  // every text is written double-quoted instead, which always does.
  bool same = false;
  try {
    // A parse error counts as a difference, so it leads to the quoted form instead of a failed
    // write.
    same = parse_yaml(yaml) == record;
  } catch (const std::exception&) {
    same = false;
  }
  return same ? yaml : emit(record, true);
}

std::string write(const ArticleFrontmatter& record, std::string_view body) {
  std::string out = write_head(record);
  out.reserve(out.size() + body.size());
  out += body;
  return out;
}

std::string write_head(const ArticleFrontmatter& record) {
  const std::string yaml = platform::with_context("serialize frontmatter", [&] {
    for (const std::string* text : {&record.id, &record.id_readable, &record.summary, &record.project,
                                    &record.parent, &record.content_sha256}) {
      // Checked before a style is chosen, as the escaping code decodes multi-byte sequences on the
      // assumption that they are well formed.
      if (!platform::text::is_valid_utf8(*text)) {
        throw platform::MessageError("frontmatter text is not valid UTF-8");
      }
    }
    for (const auto& tag : record.tags) {
      if (!platform::text::is_valid_utf8(tag)) {
        throw platform::MessageError("frontmatter text is not valid UTF-8");
      }
    }
    return emit_yaml(record);
  });
  std::string out;
  // 9 is the two fences: 4 bytes for the opening line, 5 for the closing line and the blank line.
  out.reserve(yaml.size() + 9);
  out += "---\n";
  out += yaml;
  // The blank line is what split removes again, so a body that itself starts with a line break
  // comes back unchanged.
  out += "---\n\n";
  return out;
}

std::string sha256_hex(std::string_view bytes) { return version::update::sha256_hex(bytes); }

}  // namespace jx::commands::article::frontmatter
