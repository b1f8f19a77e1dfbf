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
  // ASCII, most of any text, is its own code point.
  if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
    return {byte, 1};
  }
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

// Calls `f` with each line of `text` (split at "\n"; the text after the last one is a line too).
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

// The line of `text` at `index`, or nothing when it has fewer lines.
std::string_view line_at(std::string_view text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      return {};
    }
    start = end + 1;
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      width = 0;
      const Utf8Locale locale;
      for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        width += d.code_point ? char_width(*d.code_point) : 1;
        pos += d.length;
      }
      return width;
    }
    width += char_width(byte);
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
  const std::size_t row_total = m_rows.size() + 1;
  const auto row_at = [&](std::size_t r) -> const std::vector<std::string>& {
    return r == 0 ? m_header : m_rows[r - 1];
  };
  const auto cell_at = [&](std::size_t r, std::size_t c) -> std::string_view {
    const auto& row = row_at(r);
    return c < row.size() ? std::string_view(row[c]) : std::string_view{};
  };

  // Column widths, each row's height (its tallest cell) and, for the one-line cells, their widths.
  std::vector<std::size_t> widths(columns, 0);
  std::vector<std::size_t> heights(row_total, 1);
  std::vector<std::size_t> cell_widths(row_total * columns, 0);
  std::size_t lines_total = 0;
  for (std::size_t r = 0; r < row_total; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::size_t lines = 0;
      for_each_line(cell_at(r, c), [&](std::string_view line) {
        const std::size_t width = display_width(line);
        widths[c] = std::max(widths[c], width);
        cell_widths[r * columns + c] = width;
        ++lines;
      });
      heights[r] = std::max(heights[r], lines);
    }
    lines_total += heights[r];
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
  const std::string outer = rule('+', '-', '+', '+');
  const std::string under_header = rule('+', '=', '=', '+');
  const std::string between = rule('|', '-', '+', '|');

  std::string out;
  // Every line is as long as a rule in bytes, give or take the cells' multi-byte characters.
  out.reserve(outer.size() * (lines_total + row_total + 1) + 64);
  out += outer;
  for (std::size_t r = 0; r < row_total; ++r) {
    if (r == 1) {
      out += under_header;
    } else if (r > 1) {
      out += between;
    }
    for (std::size_t l = 0; l < heights[r]; ++l) {
      out += '|';
      for (std::size_t c = 0; c < columns; ++c) {
        std::string_view text = cell_at(r, c);
        std::size_t width = cell_widths[r * columns + c];
        if (heights[r] > 1) {
          text = line_at(text, l);
          width = display_width(text);
        }
        out += ' ';
        out.append(text);
        out.append(widths[c] - width + 1, ' ');
        out += '|';
      }
      out += '\n';
    }
  }
  out += outer;
  return out;
}

}  // namespace jx::presentation
