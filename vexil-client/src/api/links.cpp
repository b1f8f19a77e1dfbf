/*
 * Lists, finds, creates and deletes links between issues. An issue offers link slots, each a link
 * type seen from one direction with the issues linked that way, and a link is made or removed
 * inside such a slot. Both `create_link` and `delete_link` therefore first fetch the slots, match
 * the caller's wording against them and then use the id of the slot found. Wording that matches
 * nothing ends in an error that names the verbs on offer.
 */
#include "vexil_client/api/links.hpp"

#include <algorithm>
#include <string>

#include "platform/percent.hpp"
#include "platform/text.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::models {

namespace {

// A slot's verb: the inward name when its direction is exactly "INWARD", else the outward name.
std::optional<std::string> slot_verb(const IssueLink& link) {
  // The comparison is exact, so a missing direction or one in other letter case counts as outward.
  return link.direction && *link.direction == "INWARD" ? link.link_type.target_to_source
                                                       : link.link_type.source_to_target;
}

}  // namespace

// The verb is a stored copy, so it has to be resolved again after a change to the direction or the
// link type.
void IssueLink::resolve_verb() { verb = slot_verb(*this); }

}  // namespace vexil_client::models

namespace vexil_client::api {

namespace {

bool matches(const std::optional<std::string>& candidate, std::string_view wanted) {
  // An absent or empty verb never matches, not even an empty `wanted`; otherwise a type without an
  // inward name could be picked by accident.
  return candidate && !candidate->empty() && platform::text::equals_ignore_ascii_case(*candidate, wanted);
}

// The slot of the source issue that `link_type` names; refuses a blank or unknown name.
models::IssueLink find_slot(const client::Client& client, std::string_view issue_id, std::string_view link_type) {
  // Checked before the slots are fetched, so a blank name costs no request.
  if (platform::text::trim(link_type).empty()) {
    throw ApiError::invalid("link type must not be empty");
  }
  const std::vector<models::IssueLink> slots = fetch_link_slots(client, issue_id);
  std::optional<models::IssueLink> slot = resolve_link_slot(slots, link_type);
  if (!slot) {
    throw link_slot_not_found(slots, link_type);
  }
  return std::move(*slot);
}

}  // namespace

// Slots without linked issues are kept, since `create_link` needs the id of a slot that may not
// hold a link yet.
std::vector<models::IssueLink> fetch_link_slots(const client::Client& client, std::string_view issue_id) {
  return client.get_json<std::vector<models::IssueLink>>(
      "/api/issues/" + platform::percent_encode(issue_id) +
      "/links?fields=id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
      "issues(idReadable,summary)");
}

std::vector<models::IssueLinkSummary> list_issue_links(const client::Client& client, std::string_view issue_id) {
  std::vector<models::IssueLinkSummary> summaries;
  for (models::IssueLink& slot : fetch_link_slots(client, issue_id)) {
    // An empty slot is only a possibility, not a link, so it has no place in the list.
    if (slot.issues.empty()) {
      continue;
    }
    models::IssueLinkSummary summary;
    summary.link_type = slot.link_type.name;
    // The default and the verb choice below follow the same rule as `slot_verb`, so a summary and
    // a resolved link read alike.
    summary.direction = slot.direction.value_or("OUTWARD");
    summary.verb = summary.direction == "INWARD" ? slot.link_type.target_to_source : slot.link_type.source_to_target;
    for (const models::Issue& issue : slot.issues) {
      summary.targets.push_back(issue.id_readable);
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::optional<models::IssueLink> resolve_link_slot(const std::vector<models::IssueLink>& slots,
                                                   std::string_view verb) {
  // Three passes run from the most to the least specific meaning, and a later pass starts only
  // when the earlier ones found no slot at all. Within a pass the first slot in server order wins.
  // Merging the loops would let an early slot with a weak match beat a later one with an exact
  // side.
  const std::string_view wanted = platform::text::trim(verb);
  // The slot's own side first, so "is required for" picks the inward slot even though the
  // outward slot's type carries the same verb.
  for (const models::IssueLink& slot : slots) {
    if (matches(models::slot_verb(slot), wanted)) {
      return slot;
    }
  }
  // Accepts either verb of the type, so the slot returned here may face the other way from the
  // wording.
  for (const models::IssueLink& slot : slots) {
    if (matches(slot.link_type.source_to_target, wanted) || matches(slot.link_type.target_to_source, wanted)) {
      return slot;
    }
  }
  // A type's name says nothing about direction: if "Depend" has an outward and an inward slot, the
  // one listed first is returned.
  for (const models::IssueLink& slot : slots) {
    if (platform::text::equals_ignore_ascii_case(slot.link_type.name, wanted) ||
        (slot.link_type.localized_name && platform::text::equals_ignore_ascii_case(*slot.link_type.localized_name, wanted))) {
      return slot;
    }
  }
  return std::nullopt;
}

// Builds the error and returns it; throwing is left to `find_slot`.
ApiError link_slot_not_found(const std::vector<models::IssueLink>& slots, std::string_view verb) {
  std::vector<std::string> verbs;
  for (const models::IssueLink& slot : slots) {
    for (const std::optional<std::string>* side : {&slot.link_type.source_to_target, &slot.link_type.target_to_source}) {
      if (*side && !(*side)->empty()) {
        verbs.push_back(**side);
      }
    }
  }
  // `unique` removes only neighbouring duplicates, so the sort has to come first. Two slots of one
  // directed type contribute four strings, of which two remain.
  std::sort(verbs.begin(), verbs.end());
  verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
  std::string available;
  for (const std::string& v : verbs) {
    if (!available.empty()) {
      available += ", ";
    }
    available += v;
  }
  if (available.empty()) {
    available = "(none)";
  }
  return ApiError::invalid("link type '" + std::string(verb) + "' not found; available verbs: " + available);
}

std::vector<models::IssueLinkType> list_link_types(const client::Client& client) {
  return fetch_all_pages<models::IssueLinkType>(
      client, "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed");
}

void create_link(const client::Client& client, std::string_view issue_id, std::string_view link_type,
                 std::string_view target_id) {
  const models::IssueLink slot = find_slot(client, issue_id, link_type);
  models::Json body = models::Json::object();
  // The body names only the target; type and direction follow from the slot in the path.
  body["idReadable"] = std::string(target_id);
  client.post_ignore("/api/issues/" + platform::percent_encode(issue_id) + "/links/" +
                         platform::percent_encode(slot.id) + "/issues",
                     body);
}

void delete_link(const client::Client& client, std::string_view issue_id, std::string_view link_type,
                 std::string_view target_id) {
  // The slot decides which link goes when two issues are linked in several ways. Whether the
  // target is in the slot is not checked here.
  const models::IssueLink slot = find_slot(client, issue_id, link_type);
  client.delete_ignore("/api/issues/" + platform::percent_encode(issue_id) + "/links/" +
                       platform::percent_encode(slot.id) + "/issues/" + platform::percent_encode(target_id));
}

}  // namespace vexil_client::api
