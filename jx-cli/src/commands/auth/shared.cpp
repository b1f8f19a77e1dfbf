#include "commands/auth/shared.hpp"

#include <fmt/format.h>

#include <optional>

namespace jx::commands::auth {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The character at `pos`, or nullopt when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<Decoded> decode(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    return Decoded{lead, 1};
  }
  struct Form {
    unsigned char mask;
    unsigned char tag;
    std::size_t length;
    char32_t minimum;
  };
  static constexpr Form k_forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : k_forms) {
    if ((lead & candidate.mask) == candidate.tag) {
      form = &candidate;
    }
  }
  if (form == nullptr) {
    return std::nullopt;
  }
  const std::size_t length = form->length;
  const char32_t minimum = form->minimum;
  char32_t value = lead & static_cast<unsigned char>(~form->mask);
  if (pos + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string display_name(std::string_view login, std::string_view full_name) {
  if (full_name.empty()) {
    return std::string(login);
  }
  return fmt::format("{} ({})", login, full_name);
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::optional<Decoded> c = decode(text, begin);
    if (!c || !is_white_space(c->code_point)) {
      break;
    }
    begin += c->length;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const std::optional<Decoded> c = decode(text, pos);
    const std::size_t length = c ? c->length : 1;
    if (!c || !is_white_space(c->code_point)) {
      end = pos + length;
    }
    pos += length;
  }
  return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (const std::optional<Decoded> c = decode(bytes, pos)) {
      out.append(bytes.substr(pos, c->length));
      pos += c->length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<Decoded> c = decode(text, pos);
    if (!c) {
      return false;
    }
    pos += c->length;
  }
  return true;
}

}  // namespace jx::commands::auth
