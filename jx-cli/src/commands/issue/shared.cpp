/*
 * Gives the issue handlers their common output and flag helpers, so that quiet and dry-run behave
 * alike wherever they are used.
 */
#include "commands/issue/shared.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "runtime.hpp"

namespace jx::commands::issue {

bool dry_run() { return runtime::is_dry_run(); }

bool quiet() { return runtime::is_quiet(); }

void say(std::ostream& out, std::string_view line) {
  if (!quiet()) {
    out << line;
    out.flush();
  }
}

void print_json(std::ostream& out, const Json& value) {
  out << platform::json::dump(value, true) << '\n';
  out.flush();
}

Json envelope(std::string_view target_key, Json target, std::string_view action, Json members) {
  Json result = Json::object();
  result[std::string(target_key)] = std::move(target);
  result["action"] = std::string(action);
  // A member with the same key as the target or the action replaces it. dry_run and ok are set
  // after this loop, so members cannot override them.
  for (auto& [key, value] : members.items()) {
    result[key] = value;
  }
  result["dry_run"] = dry_run();
  result["ok"] = true;
  return result;
}

// The separator goes before each word but the first: "A-1" and "A-2" with ", " give "A-1, A-2". An
// empty list gives "".
std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += words[i];
  }
  return joined;
}

}  // namespace jx::commands::issue
