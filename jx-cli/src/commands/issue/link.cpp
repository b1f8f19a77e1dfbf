/*
 * Links two issues, or removes such a link, by sending a text command to the first one. What the
 * user typed is first matched against the link types fetched from the server, because the command
 * needs the verb as stored there. The verb and the target id then form the command, and the same
 * string serves the request, its error context and the JSON or dry-run output.
 */
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cwctype>
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/issues.hpp"
#include "vexil_client/api/links.hpp"

namespace jx::commands::issue::link {
namespace {

// An absent or empty verb matches nothing, so a type that lacks one direction can still be found
// by the other.
bool names(const std::optional<std::string>& stored, std::string_view wanted) {
  return stored && !stored->empty() && platform::text::equals_ignore_ascii_case(*stored, wanted);
}

// Unicode lower-casing of a type name, through the C library's tables of the C.UTF-8 locale (the
// process's own locale may be "C", which lower-cases ASCII only).
std::string unicode_lower(std::string_view text) {
  // Created once, on first use, and kept for the life of the process. If the locale cannot be
  // created the handle is null, and the conversion below falls back to the process's own locale.
  static const locale_t k_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string lowered;
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::text::Decoded c = platform::text::decode_utf8(text, pos);
    if (c.valid) {
      platform::text::append_utf8(lowered, static_cast<char32_t>(k_utf8 != static_cast<locale_t>(nullptr) ? towlower_l(static_cast<wint_t>(c.code_point), k_utf8) : std::towlower(static_cast<wint_t>(c.code_point))));
    } else {
      // Bytes that are not valid UTF-8 are copied unchanged, so a malformed name keeps them.
      lowered.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return lowered;
}

}  // namespace

// Returns the stored spelling, not the typed one: " DEPENDS ON " finds and returns "depends on".
// The verbs of all types are searched before any type name, so a verb of a later type beats an
// equal name of an earlier one.
std::string resolve_link_verb(std::string_view input, const std::vector<vexil_client::models::IssueLinkType>& types) {
  const std::string_view wanted = platform::text::trim(input);
  if (wanted.empty()) {
    throw platform::MessageError("link type must not be empty");
  }
  for (const vexil_client::models::IssueLinkType& type : types) {
    if (names(type.source_to_target, wanted)) {
      return *type.source_to_target;
    }
    if (names(type.target_to_source, wanted)) {
      return *type.target_to_source;
    }
  }
  for (const vexil_client::models::IssueLinkType& type : types) {
    if (platform::text::equals_ignore_ascii_case(type.name, wanted)) {
      // A name match stands for the outward direction. A type without an outward verb falls back
      // to its own name in lower case.
      if (type.source_to_target && !type.source_to_target->empty()) {
        return *type.source_to_target;
      }
      return unicode_lower(type.name);
    }
  }
  // Only outward verbs are offered in the message, though inward verbs and type names are accepted
  // as input too.
  std::vector<std::string> verbs;
  for (const vexil_client::models::IssueLinkType& type : types) {
    if (type.source_to_target && !type.source_to_target->empty()) {
      verbs.push_back(*type.source_to_target);
    }
  }
  std::sort(verbs.begin(), verbs.end());
  // std::unique drops only neighbouring duplicates, so the list has to be sorted first.
  verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
  throw platform::MessageError(fmt::format("link type '{}' not found; available: {}", input,
                                           verbs.empty() ? std::string("(none)") : join(verbs, ", ")));
}

void run_link_inner(const Config& config, const cli::IssueLinkArgs& args, bool unlink, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // Read under --dry-run too: the verb cannot be known without them.
  const std::vector<vexil_client::models::IssueLinkType> types = platform::with_context(
      "fetch /api/issueLinkTypes to resolve link-type verb", [&] { return vexil_client::api::list_link_types(client); });
  const std::string verb = resolve_link_verb(args.link_type, types);
  // With the verb "depends on" and the target "AB-2" this gives "depends on AB-2", or "remove
  // depends on AB-2" for unlinking.
  const std::string command =
      unlink ? fmt::format("remove {} {}", verb, args.target_id) : fmt::format("{} {}", verb, args.target_id);
  if (!dry_run()) {
    platform::with_context(fmt::format("apply `{}` to {}", command, args.issue_id),
                           [&] { vexil_client::api::apply_command_one(client, args.issue_id, command); });
  }
  // Tested before the dry run, so --json gives the envelope in both cases. It holds the typed link
  // type as well as the verb it was resolved to.
  if (args.json) {
    Json members = Json::object();
    members["link_type"] = args.link_type;
    members["verb"] = verb;
    members["command"] = command;
    members["target"] = args.target_id;
    print_json(out, envelope("issue", args.issue_id, unlink ? "unlink" : "link", std::move(members)));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would {} {} with `{}`.\n", unlink ? "unlink" : "link", args.issue_id, command));
  } else {
    say(out, fmt::format("{} {} {} {}.\n", unlink ? "Unlinked" : "Linked", args.issue_id, verb, args.target_id));
  }
}

}  // namespace jx::commands::issue::link
