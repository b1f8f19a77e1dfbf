/*
 * Searches issues and adds to each one the sprints it belongs to. A search returns one requested
 * page, all pages through the shared pager, or all pages through a loop here that logs its
 * progress. Sprints come from a separate request per issue, so a page of 50 issues costs 51
 * requests.
 */
#include "vexil_client/api/search.hpp"

#include <string>

#include "platform/log.hpp"
#include "platform/percent.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

constexpr std::string_view k_target = "vexil_client::api";

std::string search_path(std::string_view query) {
  std::string path = "/api/issues?fields=";
  path += k_issue_search_fields;
  path += "&query=";
  path += platform::percent_encode(query);
  return path;
}

// Replaces each issue's sprints with those YouTrack reports for it; a failure costs only that
// issue's sprints, so one unreadable issue does not hide the whole search.
void fill_sprints(const client::Client& client, std::vector<models::Issue>& issues) {
  for (models::Issue& issue : issues) {
    const std::string path = "/api/issues/" + platform::percent_encode(issue.id_readable) + "/sprints?fields=id,name";
    try {
      // The assignment happens only after a successful read, so the handler below has to clear any
      // sprints that came with the search answer.
      issue.sprints = client.get_json<std::vector<models::Sprint>>(path);
    } catch (const client::ClientError& error) {
      LOG(platform::log::Level::warn, k_target, "could not fetch sprints for issue; continuing",
          field("issue", issue.id_readable), field("error", std::string_view(error.what())));
      issue.sprints.clear();
    }
  }
}

}  // namespace

std::vector<models::Issue> fetch_issues_page(const client::Client& client, std::string_view query,
                                             std::optional<std::uint32_t> top, std::optional<std::uint32_t> skip) {
  std::string path = search_path(query);
  if (top) {
    path += "&$top=" + std::to_string(*top);
  }
  if (skip) {
    path += "&$skip=" + std::to_string(*skip);
  }
  std::vector<models::Issue> issues = client.get_json<std::vector<models::Issue>>(path);
  fill_sprints(client, issues);
  return issues;
}

std::vector<models::Issue> fetch_issues(const client::Client& client, std::string_view query) {
  // Sprints are fetched only once the whole list is there, whereas `fetch_issues_all` fetches them
  // page by page.
  std::vector<models::Issue> issues = fetch_all_pages<models::Issue>(client, search_path(query));
  fill_sprints(client, issues);
  return issues;
}

std::vector<models::Issue> fetch_issues_all(const client::Client& client, std::string_view query,
                                            std::uint32_t page_size) {
  // With a size of 0 the skip would never grow and no page could be shorter than the size, so the
  // loop would not end.
  if (page_size < 1) {
    throw ApiError::invalid("page size must be at least 1");
  }
  std::vector<models::Issue> all;
  // 64-bit so that the skip cannot wrap around on an endless result.
  std::uint64_t skip = 0;
  for (;;) {
    // Has to come before the cast below, which would otherwise cut a larger skip down and read
    // early pages again.
    if (skip > UINT32_MAX) {
      throw ApiError::invalid("issue search skip exceeds 4294967295");
    }
    std::vector<models::Issue> page = fetch_issues_page(client, query, page_size, static_cast<std::uint32_t>(skip));
    const std::size_t page_len = page.size();
    LOG(platform::log::Level::info, k_target, "fetched issue page", field("skip", skip), field("page_size", page_size),
        field("page_len", page_len));
    all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    // A short page is the last. With a size of 100 and 250 matches, the skips are 0, 100 and 200,
    // and the third page of 50 ends the search; with exactly 200 matches the third page is empty
    // and ends it too.
    if (page_len < page_size) {
      LOG(platform::log::Level::info, k_target, "issue search complete", field("total", all.size()));
      return all;
    }
    skip += page_size;
  }
}

}  // namespace vexil_client::api
