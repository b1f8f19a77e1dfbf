/*
 * Prints the registered instances and marks the default one. The names and the default pointer are
 * both read before any output, so a failure in either leaves the stream empty rather than half
 * written.
 */
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/auth/auth.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "presentation.hpp"
#include "vexil_config/instances.hpp"

namespace jx::commands::auth::list {

void run(const cli::AuthListArgs& args, const Context& context) {
  const vexil_config::instances::Instances registry = vexil_config::instances::Instances::on_disk(context.environment);
  const std::vector<std::string> names = platform::with_context("list instances", [&] { return registry.list(); });
  const std::optional<std::string> current =
      platform::with_context("read default", [&] { return registry.read_default_pointer(); });

  std::ostream& out = context.out;
  if (args.json) {
    platform::json::Json array = platform::json::Json::array();
    for (const std::string& name : names) {
      platform::json::Json entry = platform::json::Json::object();
      entry["name"] = name;
      // `current` is an optional, and an empty one equals no name: without a default pointer each
      // entry gets false here and a blank cell in the table. With instances `a` and `b` and the
      // pointer at `b`, only `b` is marked.
      entry["default"] = current == name;
      array.push_back(std::move(entry));
    }
    out << platform::json::dump(array) << '\n';
  } else if (names.empty()) {
    out << "No instances. Run `jx auth login --base-url <url>`.\n";
  } else {
    presentation::Table table({"DEFAULT", "NAME"});
    for (const std::string& name : names) {
      table.add_row({current == name ? "*" : "", name});
    }
    out << table.render();
  }
  out.flush();
}

}  // namespace jx::commands::auth::list
