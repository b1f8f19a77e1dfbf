// Semantic versions (SemVer 2.0.0): parsing, canonical text and a total order.
//
//   auto v = platform::semver::Version::parse("1.2.3-rc.1+build.5");  // nullopt when malformed
//   v->to_string();                                                   // "1.2.3-rc.1+build.5"
//
// The order is SemVer precedence (major, minor, patch, then pre-release: a version with a
// pre-release is lower than the same version without one), and build metadata, which precedence
// ignores, breaks the remaining ties so that two versions compare equal only when every part is
// equal: no metadata is lowest, otherwise identifier by identifier, numeric identifiers by value
// (then the one with more leading zeros higher), numeric below alphanumeric, alphanumeric in
// ASCII order, a shorter list lower when it is a prefix of the other.
//
// Plain values; any thread may use them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-", empty when none
  std::vector<std::string> build;  // dot-separated identifiers after "+", empty when none

  // The whole text must be a version: no leading "v", no white space, numbers without leading
  // zeros (build identifiers excepted), non-empty identifiers of [0-9A-Za-z-], numbers that fit
  // 64 bits.
  static std::optional<Version> parse(std::string_view text);

  // "major.minor.patch[-pre][+build]".
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace platform::semver
