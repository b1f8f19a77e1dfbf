// Issue links: reading an issue's link slots, the link types, and adding or removing one link.
//
// YouTrack reports an issue's links as slots, one per link type and direction, each with the
// issues linked that way; a link is added to or deleted from a slot of the source issue. The user
// names the slot by a verb ("depends on") or a link type's name, matched without regard to ASCII
// case. Every operation throws ApiError; any thread may call them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// The issue's link slots in YouTrack's order; one request.
std::vector<models::IssueLink> fetch_link_slots(const client::Client& client, std::string_view issue_id);

// One summary per slot that has linked issues, in slot order; a slot without direction reads "OUTWARD".
std::vector<models::IssueLinkSummary> list_issue_links(const client::Client& client, std::string_view issue_id);

// The slot the verb names (trimmed, ASCII case ignored), searched in three passes: the slot's own
// verb; then either side's verb; then the link type's name or localized name. nullopt when none.
std::optional<models::IssueLink> resolve_link_slot(const std::vector<models::IssueLink>& slots, std::string_view verb);

// ApiError::invalid "link type '<verb>' not found; available verbs: <sorted verbs of the slots or (none)>".
ApiError link_slot_not_found(const std::vector<models::IssueLink>& slots, std::string_view verb);

// Every link type (all pages).
std::vector<models::IssueLinkType> list_link_types(const client::Client& client);

// Links target_id to issue_id through the slot that `link_type` names. A blank link_type is
// refused ("link type must not be empty"); an unknown one fails with link_slot_not_found.
void create_link(const client::Client& client, std::string_view issue_id, std::string_view link_type,
                 std::string_view target_id);

// Removes target_id from the slot of issue_id that `link_type` names; refusals as create_link.
void delete_link(const client::Client& client, std::string_view issue_id, std::string_view link_type,
                 std::string_view target_id);

}  // namespace vexil_client::api
