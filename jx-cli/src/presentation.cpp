#include "presentation.hpp"

#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "platform/text.hpp"

namespace jx::presentation {
namespace {

// One decoded character: its code point (nullopt for a byte that starts no valid sequence) and
// how many bytes it took; each byte of a malformed sequence counts as one character of its own.
struct Decoded {
  std::optional<char32_t> code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view text, std::size_t pos) {
  const platform::text::Decoded d = platform::text::decode_utf8(text, pos);
  if (!d.valid) {
    return {std::nullopt, 1};
  }
  return {d.code_point, d.length};
}

// wcwidth answers for the calling thread's locale; the widths of non-ASCII characters need a
// UTF-8 one, whatever the user's LANG says. C.UTF-8 ships with every glibc we run on.
class Utf8Locale {
 public:
  Utf8Locale() {
    static const locale_t k_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (k_locale != static_cast<locale_t>(nullptr)) {
      m_previous = uselocale(k_locale);
    }
  }
  ~Utf8Locale() {
    if (m_previous != static_cast<locale_t>(nullptr)) {
      uselocale(m_previous);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t m_previous = static_cast<locale_t>(nullptr);
};

std::size_t char_width(char32_t c) {
  if (c < 0x20 || c == 0x7F) {
    return 0;
  }
  if (c < 0x7F) {
    return 1;
  }
  const int width = ::wcwidth(static_cast<wchar_t>(c));
  return width < 0 ? 0 : static_cast<std::size_t>(width);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string compact_text(std::string_view text, std::size_t max_bytes) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (d.code_point && platform::text::is_unicode_space(*d.code_point)) {
      pending_blank = !collapsed.empty();
    } else {
      if (pending_blank) {
        collapsed += ' ';
        pending_blank = false;
      }
      collapsed.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  if (collapsed.size() <= max_bytes) {
    return collapsed;
  }
  std::size_t end = 0;
  if (max_bytes >= 4) {
    while (end < collapsed.size()) {
      const std::size_t next = end + decode_at(collapsed, end).length;
      if (next > max_bytes - 3) {
        break;
      }
      end = next;
    }
    return collapsed.substr(0, end) + "...";
  }
  for (std::size_t taken = 0; taken < max_bytes && end < collapsed.size(); ++taken) {
    end += decode_at(collapsed, end).length;
  }
  return collapsed.substr(0, end);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (const char c : text) {
      width += char_width(static_cast<unsigned char>(c));
    }
    return width;
  }
  const Utf8Locale locale;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    width += d.code_point ? char_width(*d.code_point) : 1;
    pos += d.length;
  }
  return width;
}

Table::Table(std::vector<std::string> header) : m_header(std::move(header)) {}

void Table::add_row(std::vector<std::string> cells) { m_rows.push_back(std::move(cells)); }

std::string Table::render() const {
  std::size_t columns = m_header.size();
  for (const auto& row : m_rows) {
    columns = std::max(columns, row.size());
  }
  if (columns == 0) {
    return {};
  }

  // Each row as its cells' lines; a row is as tall as its tallest cell.
  const auto split_row = [&](const std::vector<std::string>& row) {
    std::vector<std::vector<std::string_view>> cells(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      cells[c] = c < row.size() ? split_lines(row[c]) : std::vector<std::string_view>{std::string_view{}};
    }
    return cells;
  };
  std::vector<std::vector<std::vector<std::string_view>>> rows;
  rows.reserve(m_rows.size() + 1);
  rows.push_back(split_row(m_header));
  for (const auto& row : m_rows) {
    rows.push_back(split_row(row));
  }

  std::vector<std::size_t> widths(columns, 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns; ++c) {
      for (const std::string_view line : row[c]) {
        widths[c] = std::max(widths[c], display_width(line));
      }
    }
  }

  // A rule: `left`, then each column's width plus its two blanks of `fill`, `cross` between.
  const auto rule = [&](char left, char fill, char cross, char right) {
    std::string line(1, left);
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) {
        line += cross;
      }
      line.append(widths[c] + 2, fill);
    }
    line += right;
    line += '\n';
    return line;
  };

  std::string out = rule('+', '-', '+', '+');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r == 1) {
      out += rule('+', '=', '=', '+');
    } else if (r > 1) {
      out += rule('|', '-', '+', '|');
    }
    std::size_t height = 1;
    for (const auto& cell : rows[r]) {
      height = std::max(height, cell.size());
    }
    for (std::size_t l = 0; l < height; ++l) {
      out += '|';
      for (std::size_t c = 0; c < columns; ++c) {
        const std::string_view text = l < rows[r][c].size() ? rows[r][c][l] : std::string_view{};
        out += ' ';
        out.append(text);
        out.append(widths[c] - display_width(text) + 1, ' ');
        out += '|';
      }
      out += '\n';
    }
  }
  out += rule('+', '-', '+', '+');
  return out;
}

}  // namespace jx::presentation
