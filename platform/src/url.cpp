// Host extraction after the WHATWG URL Standard's basic URL parser, without a base URL. The
// parser's states that cannot fail and do not lead to the host (path, query, fragment) are skipped.
#include "platform/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/url/ipv6_address.hpp>
#include <fmt/format.h>
#include <idn2.h>


namespace platform::url {
namespace {

constexpr std::string_view k_empty_host = "empty host";
constexpr std::string_view k_bad_port = "invalid port number";
constexpr std::string_view k_bad_ipv4 = "invalid IPv4 address";
constexpr std::string_view k_bad_ipv6 = "invalid IPv6 address";
constexpr std::string_view k_bad_idna = "invalid international domain name";
constexpr std::string_view k_bad_character = "invalid domain character";

// Never returns, so the code after a failed check can rely on what was checked, as parse_ipv4 does
// when it dereferences `number`.
[[noreturn]] void fail(std::string_view message) { throw ParseError(std::string(message)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only meaningful for a character that is_hex accepts; callers check first. 'F' is lowered to 'f'
// and gives 5 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  return lower(c) - 'a' + 10;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// '%' is absent here because opaque hosts keep their percent escapes as written.
// is_forbidden_domain adds it, since a domain has already been decoded by the time it is checked.
bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Decodes once, left to right, without looking at its own output again: "%2541" becomes "%41", not
// "A". A '%' without two hex digits after it is copied as it stands. The result may hold any byte,
// NUL included, so the forbidden character checks have to come after this.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- IDNA -----------------------------------------------------------------------------------

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The full stop and the three code points that UTS 46 maps to it; labels are split on them
// before mapping so that each label is converted on its own.
std::size_t label_separator_length(std::string_view text, std::size_t pos) {
  // Returns the separator's length in bytes, or 0 when none starts at `pos`. `pos` must lie inside
  // `text`. The three other stops each take three bytes in UTF-8, hence the fixed comparison
  // length below.
  if (text[pos] == '.') {
    return 1;
  }
  for (std::string_view stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
    if (text.substr(pos, 3) == stop) {
      return 3;
    }
  }
  return 0;
}

// UTS 46 ToASCII of one label, non-transitional, by libidn2 (NFC, mapping, validity, Punycode,
// and the check of labels already in "xn--" form).
std::string label_to_ascii(std::string_view label) {
  std::string lowered(label);
  // `lower` touches only A to Z, so the bytes of multi-byte UTF-8 sequences stay intact. Lowering
  // first also lets the prefix test below catch "XN--".
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  // Plain ASCII labels only need lower-casing; libidn2 would also impose the DNS hyphen and
  // length rules on them, which browsers do not.
  if (is_ascii(label) && !lowered.starts_with("xn--")) {
    return lowered;
  }
  // Mapping keeps ASCII as it is, so a forbidden character is found before it; libidn2 would
  // only call it invalid (and stop reading at a NUL).
  const auto forbidden = [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); };
  if (std::any_of(lowered.begin(), lowered.end(), forbidden)) {
    fail(k_bad_character);
  }
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(lowered.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Takes ownership before the result is checked, so the buffer is released when `fail` throws as
  // well. The return below copies the text into a std::string before the buffer goes.
  const std::unique_ptr<char, decltype(&idn2_free)> owner(converted, &idn2_free);
  if (rc != IDN2_OK || converted == nullptr) {
    fail(k_bad_idna);
  }
  return converted;
}

// Converts label by label and joins the results with a plain '.', whichever stop was in the input.
// Empty labels are kept: "a..b" stays "a..b" and a trailing dot survives, which ends_in_a_number
// and parse_ipv4 allow for.
std::string domain_to_ascii(std::string_view domain) {
  std::string out;
  std::size_t start = 0;
  // `pos` runs one past the last byte, where the end of the text counts as a separator of length
  // 1. That flushes the last label without a second copy of the code after the loop.
  for (std::size_t pos = 0; pos <= domain.size();) {
    const std::size_t separator = pos < domain.size() ? label_separator_length(domain, pos) : 1;
    if (separator == 0) {
      ++pos;
      continue;
    }
    // `start` is 0 only for the first label, as each separator moves it forward, so the dot is
    // written even when the labels before were empty.
    if (start > 0) {
      out += '.';
    }
    out += label_to_ascii(domain.substr(start, pos - start));
    pos += separator;
    start = pos;
  }
  return out;
}

// ---- IP addresses ---------------------------------------------------------------------------

// An IPv4 part: decimal, 0x hexadecimal or 0-prefixed octal. nullopt on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // The prefix is taken off before the digits are read, so a bare "0x" leaves nothing and yields
  // 0. A lone "0" is too short for either prefix and is read as decimal; "010" is octal and gives
  // 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    // Also guards hex_value below, which needs a valid digit. In octal, '8' and '9' fail here.
    const bool ok = radix == 16 ? is_hex(c) : (is_digit(c) && static_cast<unsigned>(c - '0') < radix);
    if (!ok) {
      return std::nullopt;
    }
    // Anything past 2^32 is too large anyway; saturate instead of overflowing.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)), std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, so callers may use `back()` unchecked; "a." gives "a" and "". The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// Decides whether a host is to be read as IPv4 at all; after a yes, parse_ipv4 either succeeds or
// the whole URL is rejected. One trailing dot is ignored, so "1.2.3.4." counts.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits are enough here, even if they are no valid number: "example.08" is sent to parse_ipv4,
  // which rejects it, rather than being accepted as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

std::string parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    fail(k_bad_ipv4);
  }
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = ipv4_number(part);
    if (!number) {
      fail(k_bad_ipv4);
    }
    numbers.push_back(*number);
  }
  // Each part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      fail(k_bad_ipv4);
    }
  }
  // The last part fills all the bytes the others leave. With three parts the limit is 1 << 16,
  // with one it is 1 << 32, with four 1 << 8.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    fail(k_bad_ipv4);
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// Takes the address without its brackets and returns it with them, in one canonical spelling, so
// that equal addresses compare equal as text.
std::string parse_ipv6(std::string_view input) {
  const boost::system::result<boost::urls::ipv6_address> parsed = boost::urls::parse_ipv6_address(input);
  if (!parsed) {
    fail(k_bad_ipv6);
  }
  const boost::urls::ipv6_address::bytes_type bytes = parsed->to_bytes();
  std::array<std::uint16_t, 8> address{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The bytes are in network order: 0x20, 0x01 make the piece 0x2001.
    address[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }

  // Written the URL Standard's way, which differs from the library's for IPv4-mapped addresses
  // (::ffff:102:304, not ::ffff:1.2.3.4).
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> run_start;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) {
      ++j;
    }
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    // Skips the run just measured, or moves on by one when the piece was not zero; `j` alone would
    // then stay at `i` and loop forever.
    i = std::max(j, i + 1);
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      // A piece before the run has already written its own ':', so one more completes the "::". At
      // the start there is none, and both are needed: ::1 gives "[::1]".
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
  return out;
}

// ---- hosts ----------------------------------------------------------------------------------

std::optional<Host> parse_host_text(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      fail(k_bad_ipv6);
    }
    return Host{HostKind::ipv6, parse_ipv6(input.substr(1, input.size() - 2))};
  }
  // A host of a non-special scheme is neither decoded, lower-cased nor read as IPv4; control and
  // non-ASCII bytes are only percent-encoded, so the byte 0xE9 becomes "%E9".
  if (!special) {
    std::string out;
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) {
        fail(k_bad_character);
      }
      const auto b = static_cast<unsigned char>(c);
      out += (b < 0x20 || b > 0x7E) ? fmt::format("%{:02X}", b) : std::string(1, c);
    }
    if (out.empty()) {
      return std::nullopt;
    }
    return Host{HostKind::opaque, out};
  }
  // Decoding comes before the IDNA conversion, and the checks below look at the converted text. An
  // escaped "%31" therefore counts as the digit 1 for the IPv4 test, and an escaped slash is
  // caught as forbidden.
  const std::string ascii = domain_to_ascii(percent_decode(input));
  if (ascii.empty()) {
    fail(k_empty_host);
  }
  for (char c : ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) {
      fail(k_bad_character);
    }
  }
  if (ends_in_a_number(ascii)) {
    return Host{HostKind::ipv4, parse_ipv4(ascii)};
  }
  return Host{HostKind::domain, ascii};
}

void check_port(std::string_view port) {
  if (!std::all_of(port.begin(), port.end(), is_digit)) {
    fail(k_bad_port);
  }
  // Leading zeros do not count towards the length: "00080" is port 80. An empty port and one of
  // zeros only both pass, as nothing is left to compare. The limit of five digits is tested first,
  // so std::stoul cannot overflow.
  const std::size_t first = std::min(port.find_first_not_of('0'), port.size());
  if (port.size() - first > 5 || (port.size() > first && std::stoul(std::string(port.substr(first))) > 65535)) {
    fail(k_bad_port);
  }
}

// The authority of a URL with "//": credentials, host and port.
std::optional<Host> parse_authority(std::string_view authority, bool special) {
  // The last '@' ends the credentials, so in "a@b@host" the host is "host". Nothing after the '@'
  // is an error for any scheme, unlike an authority that is empty from the start.
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    authority.remove_prefix(at_sign + 1);
    if (authority.empty()) {
      fail(k_empty_host);
    }
  }
  // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits at the colon after ']'.
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') {
      in_brackets = true;
    } else if (authority[i] == ']') {
      in_brackets = false;
    } else if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host.empty()) {
      fail(k_empty_host);
    }
    check_port(authority.substr(colon + 1));
  }
  if (host.empty()) {
    if (special) {
      fail(k_empty_host);
    }
    return std::nullopt;
  }
  return parse_host_text(host, special);
}

std::optional<Host> parse_file_host(std::string_view rest) {
  // "file:" then two slashes (either kind) introduce a host.
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) {
    return std::nullopt;
  }
  rest.remove_prefix(2);
  const std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
  const bool drive_letter = host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
  if (host.empty() || drive_letter) {
    return std::nullopt;
  }
  std::optional<Host> parsed = parse_host_text(host, true);
  if (parsed && parsed->text == "localhost") {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::optional<Host> parse_host(std::string_view url) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) {
    url.remove_prefix(1);
  }
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) {
    url.remove_suffix(1);
  }
  std::string text;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') {
      text += c;
    }
  }

  const auto scheme_char = [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; };
  std::size_t colon = 0;
  // The first character must be a letter; later ones may also be digits, '+', '-' or '.'. The loop
  // stops at the first other character, which has to be the ':'.
  while (colon < text.size() && (colon == 0 ? is_alpha(text[colon]) : scheme_char(text[colon]))) {
    ++colon;
  }
  if (colon == 0 || colon >= text.size() || text[colon] != ':') {
    fail("relative URL without a base");
  }
  std::string scheme = text.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // Handled before the other special schemes, because here a missing host is valid and extra
  // slashes mean an empty host rather than being skipped.
  if (scheme == "file") {
    return parse_file_host(rest);
  }
  if (is_special(scheme)) {
    // Any run of slashes, of either kind, may stand before the authority.
    rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
    return parse_authority(rest.substr(0, rest.find_first_of("/\\?#")), true);
  }
  if (!rest.starts_with("//")) {
    return std::nullopt;
  }
  rest.remove_prefix(2);
  // A backslash does not end the authority here, unlike for special schemes; it stays in the host
  // and is rejected there as forbidden.
  return parse_authority(rest.substr(0, rest.find_first_of("/?#")), false);
}

// Accepts an empty text, and a query along with the path since '?' is in the set. '#', spaces,
// backslashes, brackets and non-ASCII bytes are refused, as is a '%' without two hex digits.
bool is_plain_path(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!is_alpha(c) && !is_digit(c) &&
               std::string_view("-._~!$&'()*+,;=:@/?").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string redact_userinfo(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t marker = text.find("://", search);
    if (marker == std::string_view::npos) {
      break;
    }
    const std::size_t start = marker + 3;
    // The authority ends where the path, query or fragment begins, or where the URL itself does.
    std::size_t end = start;
    while (end < text.size() && std::string_view("/?#\\ \t\r\n\"'<>").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    // The last '@' is used, so a password that itself contains one is replaced as a whole.
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      out.append(text.substr(copied, start - copied));
      out += "***";
      // Points at the '@' itself, which is thus copied along with the host by the next append.
      copied = start + at;
    }
    search = end;
  }
  // Any replacement leaves `copied` at 3 or more, past a "://", so 0 means that nothing was
  // replaced.
  if (copied == 0) {
    return std::string(text);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace platform::url
