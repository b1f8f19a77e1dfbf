// What the commands show on a terminal: one-line shortened texts and ASCII tables.
//
// Tables are fully ruled in ASCII and never fitted to the terminal:
//
//   +----+-------+
//   | ID | Title |
//   +============+
//   | 1  | one   |
//   |----+-------|
//   | 2  | two   |
//   +----+-------+
//
// Every cell has one blank on each side; a column is as wide as its widest line (display width,
// so a CJK character counts two); text is left-aligned and never wrapped or shortened. A cell
// holding line breaks spans several lines of its row. The "=" rule under the header and the rules
// between rows are drawn only when a row follows.
//
// Pure functions of their inputs; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jx::presentation {

// Collapses every run of Unicode white space to one blank (dropping it at both ends), then
// shortens the result to at most `max_bytes` UTF-8 bytes: whole characters followed by "..."
// when max_bytes is 4 or more, else the first max_bytes characters. Never splits a character.
std::string compact_text(std::string_view text, std::size_t max_bytes);

// The number of terminal columns the UTF-8 text takes (wcwidth of each character; wide
// characters count two, combining marks and control characters none, an invalid byte one).
std::size_t display_width(std::string_view text);

class Table {
 public:
  explicit Table(std::vector<std::string> header);

  // Adds a body row. Missing cells are empty; extra cells widen the table.
  void add_row(std::vector<std::string> cells);

  std::size_t row_count() const noexcept { return m_rows.size(); }

  // The table's lines, each ending with "\n".
  std::string render() const;

 private:
  std::vector<std::string> m_header;
  std::vector<std::vector<std::string>> m_rows;
};

}  // namespace jx::presentation
