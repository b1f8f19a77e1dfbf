/*
 * Compares the running version with the highest one in the package registry and prints a single
 * verdict. The short overload supplies the built-in version and address, and the longer one does
 * the work.
 */
#include "commands/version/check.hpp"

#include <exception>
#include <ostream>

#include <fmt/format.h>

#include "build_info.hpp"
#include "commands/version/shared.hpp"
#include "platform/error.hpp"

namespace jx::commands::version::check {

void run(std::ostream& out) { run(out, build_info::k_package_version, build_info::k_update_url); }

void run(std::ostream& out, std::string_view running_version, std::string_view base) {
  // Parsed outside the try block, so a bad running version is thrown to the caller before any
  // request, while lookup errors are only printed.
  const std::optional<platform::semver::Version> running = parse_published_version(running_version);
  if (!running) {
    throw platform::MessageError(fmt::format("running version {} is not valid semver", running_version));
  }
  std::optional<platform::semver::Version> highest;
  try {
    // A malformed base address also throws from here and is therefore printed as well.
    highest = fetch_latest_version(base);
  } catch (...) {
    // The check is advice: a registry that cannot be asked is reported, not a failure.
    out << "Could not check for updates from the package registry: " << chain_text(std::current_exception()) << '\n';
    out.flush();
    return;
  }
  out << describe(*running, highest) << '\n';
  out.flush();
}

std::string describe(const platform::semver::Version& running, const std::optional<platform::semver::Version>& highest) {
  // No published version, an equal one and an older one all count as up to date: running 1.5.0
  // against a highest of 1.4.0 suggests nothing.
  if (highest && *highest > running) {
    return fmt::format("New version available: {} (running: {})\nRun `jx version update` to install.",
                       highest->to_string(), running.to_string());
  }
  return fmt::format("Up to date (running: {}).", running.to_string());
}

}  // namespace jx::commands::version::check
