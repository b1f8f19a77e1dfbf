/*
 * Turns the -v count, the server flag and the environment into logging options and installs them
 * process-wide. init_tracing hands tracing_options a wrapper around std::getenv; taking the lookup
 * as a parameter lets the options be computed without the real environment.
 */
#include "tracing.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace jx {

std::string derived_log_directives(std::uint8_t verbose, bool server) {
  using platform::log::Level;
  Level level = Level::warn;
  if (verbose == 1) {
    level = Level::info;
  } else if (verbose == 2) {
    level = Level::debug;
  } else if (verbose >= 3) {
    level = Level::trace;
  }
  // Any -v overrides the server default: a server with count 0 gets warn for jx and info for the
  // other two, with count 2 debug for all three.
  const Level servers = (verbose == 0 && server) ? Level::info : level;
  const std::string_view name = platform::log::level_name(servers);
  return fmt::format("jx={},vexil_mcp={},{}={}", platform::log::level_name(level), name, k_http_trace_target, name);
}

platform::log::Options tracing_options(std::uint8_t verbose, bool server, const GetEnv& getenv) {
  platform::log::Options options;
  std::optional<platform::log::Filter> filter;
  if (const std::optional<std::string> text = getenv("VEXIL_LOG")) {
    // A value that does not parse is dropped silently, as if it were not set.
    filter = platform::log::Filter::parse(*text);
  }
  if (!filter) {
    // The derived directives must parse, since the result is dereferenced below without another
    // test.
    filter = platform::log::Filter::parse(derived_log_directives(verbose, server));
  }
  options.filter = std::move(*filter);
  const std::optional<std::string> format = getenv("LOG_FORMAT");
  // An unset variable compares unequal to the literal, so it selects text, as "JSON" does.
  options.format = format == "json" ? platform::log::Format::json : platform::log::Format::text;
  const std::optional<std::string> no_color = getenv("NO_COLOR");
  options.color = !no_color || no_color->empty();
  return options;
}

void init_tracing(std::uint8_t verbose, bool server) {
  platform::log::install(tracing_options(verbose, server, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  }));
}

}  // namespace jx
