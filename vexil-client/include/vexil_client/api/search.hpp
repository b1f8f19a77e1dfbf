// Issue search: the matching issues with their sprints.
//
// YouTrack's search does not return sprints, so each operation then asks for the sprints of every
// issue it found, one request per issue; a failed sprint request is logged (WARN "could not fetch
// sprints for issue; continuing") and leaves that issue without sprints. Any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// The fields= projection of every search request.
inline constexpr std::string_view k_issue_search_fields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)";

// One page: GET /api/issues?fields=…&query=Q[&$top=N][&$skip=M], bounds sent only when given.
// Throws ApiError when the search request fails.
std::vector<models::Issue> fetch_issues_page(const client::Client& client, std::string_view query,
                                             std::optional<std::uint32_t> top, std::optional<std::uint32_t> skip);

// Every matching issue, read in pages of 100. Throws ApiError when a page fails.
std::vector<models::Issue> fetch_issues(const client::Client& client, std::string_view query);

// Every matching issue, read in pages of `page_size` through fetch_issues_page, logging INFO
// "fetched issue page" per page and "issue search complete" at the end. A page size of 0 is
// refused with ApiError::invalid; a failing page throws its ApiError.
std::vector<models::Issue> fetch_issues_all(const client::Client& client, std::string_view query,
                                            std::uint32_t page_size = 100);

}  // namespace vexil_client::api
