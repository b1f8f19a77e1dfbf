/*
 * Implements the handlers that list, show, add, update and delete a project's VCS processors,
 * along with the text and payloads shown for a dry run. The mutating handlers check the dry-run
 * setting first and return after describing the request, before their API call. Otherwise they
 * call the API under an error context and report the result. Quiet mode silences their text
 * messages but not their JSON, and it has no effect on list and show, whose output is the result
 * itself.
 */
#include <array>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "commands/project/project.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "runtime.hpp"
#include "vexil_client/api/projects.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::project {
namespace {

constexpr std::string_view k_processor_type = "GiteaChangesProcessor";
// A display template: the angle brackets stay in the output around the short name, so this is not
// a path to send as it stands.
constexpr std::string_view k_processors = "/api/admin/projects/<{}>/plugins/vcsIntegrationSettings/processors";

std::string processors_line(std::string_view method, std::string_view short_name) {
  // For "POST" and "DEMO" the result is "POST
  // /api/admin/projects/<DEMO>/plugins/vcsIntegrationSettings/processors". fmt::runtime moves the
  // format check to run time, so a template edit that no longer matches the argument throws
  // instead of failing to compile.
  return fmt::format("{} {}", method, fmt::format(fmt::runtime(k_processors), short_name));
}

std::string processor_line(std::string_view method, std::string_view short_name, std::string_view id) {
  return fmt::format("{}/{}", processors_line(method, short_name), id);
}

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view short_processor_type(std::string_view name) {
  // Order matters, because the first match wins and each later entry is an ending of the ones
  // before it. With "Processor" first, "GiteaChangesProcessor" would shorten to "GiteaChanges"
  // instead of "Gitea".
  static constexpr std::array<std::string_view, 4> suffixes = {"ProjectVcsChangesProcessor", "VcsChangesProcessor",
                                                               "ChangesProcessor", "Processor"};
  for (const std::string_view suffix : suffixes) {
    // The strict size comparison keeps a name such as "Processor" from being cut down to nothing.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

void emit_dry_run_mutation(bool json, std::string_view action, std::string_view project, std::string_view endpoint,
                           const platform::json::Json& payload, std::ostream& out) {
  // JSON is written even in quiet mode, since a script that asked for it still needs the envelope.
  if (json) {
    platform::json::Json envelope = platform::json::Json::object();
    envelope["project"] = project;
    envelope["action"] = action;
    envelope["dry_run"] = true;
    envelope["endpoint"] = endpoint;
    envelope["payload"] = payload;
    out << platform::json::dump(envelope) << '\n';
  } else if (!runtime::is_quiet()) {
    out << fmt::format("DRY-RUN: would send {}\n", endpoint);
    // Null means the request has no body. An empty object is not null and still prints "payload:
    // {}".
    if (!payload.is_null()) {
      out << fmt::format("payload: {}\n", platform::json::dump(payload, false));
    }
  }
  out.flush();
}

platform::json::Json vcs_add_payload(const cli::ProjectVcsAddArgs& args) {
  platform::json::Json payload = platform::json::Json::object();
  payload["$type"] = k_processor_type;
  // The server address is nested, giving {"server": {"url": ...}}, rather than stored as a plain
  // string.
  payload["server"] = platform::json::Json{{"url", args.server}};
  payload["path"] = args.path;
  // The option is phrased as "disabled" and the field as "enabled", hence the negation; the real
  // call in vcs_add negates it the same way.
  payload["enabled"] = !args.disabled;
  if (args.branch_spec) {
    payload["branchSpecification"] = *args.branch_spec;
  }
  return payload;
}

// Only the options that were given become fields, so an absent one is not shown as a change. With
// none given, the payload is an empty object.
platform::json::Json vcs_update_payload(const cli::ProjectVcsUpdateArgs& args) {
  platform::json::Json payload = platform::json::Json::object();
  // This tests whether the option was given, not its value, so an explicit false still enters the
  // payload.
  if (args.enabled) {
    payload["enabled"] = *args.enabled;
  }
  if (args.path) {
    payload["path"] = *args.path;
  }
  if (args.branch_spec) {
    payload["branchSpecification"] = *args.branch_spec;
  }
  return payload;
}

void vcs_list(const cli::ProjectVcsListArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  std::vector<vexil_client::models::VcsProcessor> processors =
      platform::with_context(fmt::format("list VCS processors for {}", args.short_name),
                             [&] { return vexil_client::api::list_project_vcs_processors(client, args.short_name); });
  // The filter runs here after the full list has arrived, and before the output format is chosen,
  // so JSON and table show the same processors.
  if (args.enabled_only) {
    std::erase_if(processors, [](const auto& p) { return !p.enabled; });
  }
  if (args.json) {
    out << platform::json::to_text(processors) << '\n';
  } else if (processors.empty()) {
    out << fmt::format("No VCS integration configured for {}.\n", args.short_name);
  } else {
    presentation::Table table({"ID", "SERVER URL", "PATH", "ENABLED", "TYPE"});
    for (const auto& p : processors) {
      // The table shortens the type to save width; JSON and the single-processor view keep the
      // full name.
      table.add_row({p.id, p.server_url, p.path, p.enabled ? "yes" : "", std::string(short_processor_type(p.type))});
    }
    out << table.render();
  }
  out.flush();
}

void vcs_show(const cli::ProjectVcsShowArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const vexil_client::models::VcsProcessor p =
      platform::with_context(fmt::format("show VCS processor {} for {}", args.id, args.short_name), [&] {
        return vexil_client::api::get_project_vcs_processor(client, args.short_name, args.id);
      });
  if (args.json) {
    out << platform::json::to_text(p) << '\n';
  } else {
    out << fmt::format(
        "id:                  {}\ntype:                {}\nenabled:             {}\nserver url:          {}\n"
        "server id:           {}\npath:                {}\nbranch specification: {}\ncommitters:          {}\n",
        p.id, p.type, p.enabled ? "yes" : "no", p.server_url, p.server_id, p.path, p.branch_specification,
        p.committers);
  }
  out.flush();
}

void vcs_add(const cli::ProjectVcsAddArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  // The return inside this branch is what keeps a dry run from creating anything. The payload is
  // built separately from the arguments of the real call below, so a new option has to be added in
  // both places.
  if (runtime::is_dry_run()) {
    emit_dry_run_mutation(args.json, "vcs-add", args.short_name, processors_line("POST", args.short_name),
                          vcs_add_payload(args), out);
    return;
  }
  const vexil_client::models::VcsProcessor p =
      platform::with_context(fmt::format("add VCS processor to {}", args.short_name), [&] {
        return vexil_client::api::create_project_vcs_processor(client, args.short_name, args.server, args.path,
                                                               args.branch_spec, !args.disabled);
      });
  if (args.json) {
    out << platform::json::to_text(p) << '\n';
  } else if (!runtime::is_quiet()) {
    // The id and path come from the server's reply, since a new processor's id is not known
    // beforehand.
    out << fmt::format("Added VCS processor {} ({}) to {}.\n", p.id, p.path, args.short_name);
  }
  out.flush();
}

void vcs_update(const cli::ProjectVcsUpdateArgs& args, const vexil_client::client::Client& client,
                std::ostream& out) {
  if (runtime::is_dry_run()) {
    emit_dry_run_mutation(args.json, "vcs-update", args.short_name,
                          processor_line("POST", args.short_name, args.id), vcs_update_payload(args), out);
    return;
  }
  const vexil_client::models::VcsProcessor p =
      platform::with_context(fmt::format("update VCS processor {} for {}", args.id, args.short_name), [&] {
        // The optional values are passed on still optional, so the API call can tell "not given"
        // from an explicit value such as false.
        return vexil_client::api::update_project_vcs_processor(client, args.short_name, args.id, args.path,
                                                               args.branch_spec, args.enabled);
      });
  if (args.json) {
    out << platform::json::to_text(p) << '\n';
  } else if (!runtime::is_quiet()) {
    out << fmt::format("Updated VCS processor {} for {}.\n", p.id, args.short_name);
  }
  out.flush();
}

void vcs_delete(const cli::ProjectVcsDeleteArgs& args, const vexil_client::client::Client& client,
                std::ostream& out) {
  if (runtime::is_dry_run()) {
    // The nullptr becomes a null JSON payload: the text form drops its payload line, while the
    // JSON envelope carries "payload": null.
    emit_dry_run_mutation(args.json, "vcs-delete", args.short_name,
                          processor_line("DELETE", args.short_name, args.id), nullptr, out);
    return;
  }
  platform::with_context(fmt::format("delete VCS processor {} for {}", args.id, args.short_name), [&] {
    vexil_client::api::delete_project_vcs_processor(client, args.short_name, args.id);
  });
  // The delete call yields no record to print, so the envelope is built from the arguments. A
  // failed request throws before this point, which is why "ok" can be a constant true.
  if (args.json) {
    platform::json::Json envelope = platform::json::Json::object();
    envelope["project"] = args.short_name;
    envelope["action"] = "vcs-delete";
    envelope["id"] = args.id;
    envelope["dry_run"] = false;
    envelope["ok"] = true;
    out << platform::json::dump(envelope) << '\n';
  } else if (!runtime::is_quiet()) {
    out << fmt::format("Deleted VCS processor {} from {}.\n", args.id, args.short_name);
  }
  out.flush();
}

}  // namespace jx::commands::project
