// `jx version check`: is a newer version published in the package registry?
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/semver.hpp"

namespace jx::commands::version::check {

// Asks the built-in package registry and prints the result. A registry that cannot be asked is
// reported on `out` and is no failure; throws platform::Error only when the running version is
// not a semantic version.
void run(std::ostream& out);

// The same against `base` for a program running `running_version`.
void run(std::ostream& out, std::string_view running_version, std::string_view base);

// "New version available: <highest> (running: <running>)\nRun `jx version update` to install."
// when `highest` is greater than `running`, else "Up to date (running: <running>).".
std::string describe(const platform::semver::Version& running, const std::optional<platform::semver::Version>& highest);

}  // namespace jx::commands::version::check
