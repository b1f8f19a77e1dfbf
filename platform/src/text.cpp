/*
 * Decodes, encodes, validates and trims UTF-8, and offers ASCII-only case handling. Trimming,
 * validation and lossy conversion all step through the text with decode_utf8, whose reported
 * length tells them how far to move, even over invalid bytes. The functions keep no state, and the
 * trimmed views point into the caller's text.
 */
#include "platform/text.hpp"

namespace platform::text {

// The position must lie inside the text, as the lead byte is read unchecked. On failure the result
// is U+FFFD with the number of bytes that matched before the fault, at least 1, so a loop adding
// the length always advances.
Decoded decode_utf8(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // Allowed range of the first continuation byte; some lead bytes narrow it below, while later
  // bytes always use 80 to BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence.
    return {0xFFFD, 1, false};
  }
  std::size_t taken = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + taken >= text.size()) {
      return {0xFFFD, taken, false};
    }
    const unsigned char next = byte(pos + taken);
    const unsigned char lo = i == 0 ? low : 0x80;
    const unsigned char hi = i == 0 ? high : 0xBF;
    if (next < lo || next > hi) {
      return {0xFFFD, taken, false};
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
    ++taken;
  }
  return {cp, taken, true};
}

// Does not check the code point: surrogates and values above U+10FFFF are encoded as they come, so
// the caller must rule them out.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_utf8(text, pos);
    // An invalid byte counts as content and ends the trimming.
    if (!d.valid || !is_unicode_space(d.code_point)) {
      break;
    }
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim(std::string_view text) noexcept {
  text = trim_start(text);
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last code point (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = decode_utf8(text, start);
    // The decoded code point must end exactly at the current end. For "a" followed by a stray 80,
    // the step back reaches "a", whose length 1 falls short of 2, so trimming stops.
    if (!d.valid || start + d.length != end || !is_unicode_space(d.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

bool is_valid_utf8(std::string_view text) noexcept { return !invalid_utf8_offset(text); }

std::optional<std::size_t> invalid_utf8_offset(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (!d.valid) {
      return pos;
    }
    pos += d.length;
  }
  return std::nullopt;
}

namespace {

enum class Replace { each_sequence, each_byte };

std::string lossy(std::string_view bytes, Replace replace) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_utf8(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    // After an invalid sequence, either the whole matched prefix or a single byte is skipped. E2
    // 82 41 gives one U+FFFD and "A" per sequence, but two and "A" per byte.
    pos += d.valid || replace == Replace::each_sequence ? d.length : 1;
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return lossy(bytes, Replace::each_sequence); }

std::string utf8_lossy_per_byte(std::string_view bytes) { return lossy(bytes, Replace::each_byte); }

// Bytes outside A to Z stay as they are, so multibyte UTF-8 sequences survive intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace platform::text
