/*
 * Parses, prints and orders versions of the form major.minor.patch with optional pre-release and
 * build parts. Parsing cuts the text from the right, build first, then pre-release, and leaves
 * exactly three numbers; a malformed piece makes the whole result empty. Ordering compares the
 * numbers, then the pre-release and finally the build, both through the same identifier
 * comparison.
 */
#include "platform/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace platform::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so parse_number tests for emptiness itself.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// A core number: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value beyond 64 bits as an error, so 18446744073709551616 is refused
  // rather than wrapped.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros, build ones may.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part covers empty text, a leading or trailing dot and two dots in a row: "a..b"
    // fails on its second part.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    if (pre_release && part.size() > 1 && part.front() == '0' && all_digits(part)) {
      return std::nullopt;
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) {
      return out;
    }
    start = dot + 1;
  }
}

// Numbers of any length, compared by value, then by length (so "01" sorts above "1").
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // For all zeros find_first_not_of gives npos; the min turns that into the size, so "0" and "000"
  // both strip to an empty value.
  const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, so nothing is converted and nothing can
  // overflow: "9" sorts below "10" because 1 < 2. Equal lengths make the character comparison
  // below a numeric one.
  if (const auto by_length = a_value.size() <=> b_value.size(); by_length != 0) {
    return by_length;
  }
  if (const auto by_digits = a_value.compare(b_value) <=> 0; by_digits != 0) {
    return by_digits;
  }
  return a.size() <=> b.size();
}

// The first differing pair decides. A numeric identifier sorts below an alphanumeric one, and two
// alphanumeric ones compare by character code, so "alpha" > "1" and "Beta" < "alpha".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const bool a_numeric = all_digits(a[i]);
    const bool b_numeric = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_numeric && b_numeric) {
      order = compare_numeric(a[i], b[i]);
    } else if (a_numeric != b_numeric) {
      order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) {
      return order;
    }
  }
  // With all shared identifiers equal, the longer list is greater: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

// Appends nothing for an empty list, so the lead character appears only when there is a part to
// introduce.
void append_joined(std::string& out, char lead, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += parts[i];
  }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version version;
  // The build is cut off before looking for a dash, because build identifiers may contain one: in
  // "1.0.0+a-b" the dash starts no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) {
      return std::nullopt;
    }
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) {
      return std::nullopt;
    }
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::nullopt;  // fewer or more than three numbers
    }
    const auto number = parse_number(text.substr(0, dot));
    if (!number) {
      return std::nullopt;
    }
    *numbers[i] = *number;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  append_joined(out, '-', pre);
  append_joined(out, '+', build);
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  // A pre-release ranks below the release it leads to.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare_identifiers(a.pre, b.pre); order != 0) {
    return order;
  }
  // The build breaks remaining ties, so versions that differ only there are not equivalent: 1.0.0
  // < 1.0.0+1.
  return compare_identifiers(a.build, b.build);
}

}  // namespace platform::semver
