/*
 * Gathers a report on one issue and lists an issue's activities. `inspect_issue` reads the issue
 * itself first, then comments, work items, sprints and links through `read_or_warn`, so an
 * `ApiError` in one of these later reads adds a warning and leaves the rest of the report intact.
 * Links take a further step, in which a missing direction is filled in and the verb is worked out.
 * `list_issue_activities` is separate and runs its own page loop, because it can stop early at a
 * limit.
 */
#include "vexil_client/api/inspect.hpp"

#include "platform/percent.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

constexpr std::string_view k_issue_fields =
    "idReadable,summary,description,customFields(name,value(login,fullName,presentation,name,minutes))";
constexpr std::string_view k_link_fields =
    "direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary,resolved)";
constexpr std::string_view k_activity_fields =
    "id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";

// Runs one optional read of the report; its failure becomes a warning and leaves `out` empty.
template <class T, class Read>
void read_or_warn(T& out, std::vector<std::string>& warnings, std::string_view label, Read&& read) {
  // Only an `ApiError` is turned into a warning; an exception of another type leaves the report
  // unfinished and goes to the caller.
  try {
    out = read();
  } catch (const ApiError& error) {
    out = T{};
    warnings.push_back(std::string(label) + ": " + error.what());
  }
}

}  // namespace

models::IssueInspect inspect_issue(const client::Client& client, std::string_view issue_id) {
  const std::string base = "/api/issues/" + platform::percent_encode(issue_id);
  models::IssueInspect result;
  // Read without `read_or_warn`: a report without its issue has no use, so a failure here ends the
  // call before the other requests.
  result.issue = client.get_json<models::Issue>(base + "?fields=" + std::string(k_issue_fields));

  read_or_warn(result.comments, result.warnings, "comments", [&] {
    return fetch_all_pages<models::IssueComment>(client,
                                                 base + "/comments?fields=id,created,updated,text,author(login,fullName)");
  });
  read_or_warn(result.work_items, result.warnings, "work items", [&] {
    return fetch_all_pages<models::WorkItem>(
        client, base + "/timeTracking/workItems?fields=date,duration(minutes,presentation),author(login,fullName),text");
  });
  read_or_warn(result.sprints, result.warnings, "sprints", [&] {
    return client.get_json<std::vector<models::Sprint>>(base + "/sprints?fields=id,name,isCurrent,start,finish,archived");
  });

  // Well-formed links are read in one pass; only a list with a malformed entry is read entry by
  // entry, so that such an entry costs only itself.
  std::vector<models::IssueLink> links;
  // Filled only when the list as a whole cannot be decoded. After the read, either `links` holds
  // the result and this is empty, or this holds the raw entries and `links` is still empty, so no
  // link is added twice.
  std::vector<models::Json> entries;
  read_or_warn(entries, result.warnings, "links", [&] {
    const std::string url = client.base_url() + base + "/links?fields=" + std::string(k_link_fields);
    // The bytes are fetched once and decoded up to two times, so the fallback costs no second
    // request.
    const client::Fetched fetched = client.get_with_retry(url, "application/json");
    try {
      links = platform::json::from_text<std::vector<models::IssueLink>>(fetched.bytes);
      return std::vector<models::Json>{};
    } catch (const platform::json::DecodeError&) {
      return client::Client::decode<std::vector<models::Json>>(url, fetched.bytes);
    }
  });
  // The index in the warning counts from 0 in the server's list: with three entries and a
  // malformed second one, two links remain and the warning names entry 1.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      links.push_back(platform::json::from_value<models::IssueLink>(entries[i]));
    } catch (const platform::json::DecodeError& error) {
      result.warnings.push_back("links: skipped entry " + std::to_string(i) + ": " + error.what());
    }
  }
  for (models::IssueLink& link : links) {
    if (!link.direction) {
      // Matches the side that `resolve_verb` takes for a link without a direction, so the shown
      // direction and verb agree.
      link.direction = "OUTWARD";
    }
    link.resolve_verb();
    result.links.push_back(std::move(link));
  }
  return result;
}

std::vector<models::Activity> list_issue_activities(const client::Client& client, std::string_view issue_id,
                                                    const std::vector<std::string>& categories,
                                                    std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                                    std::size_t limit) {
  std::string path = "/api/issues/" + platform::percent_encode(issue_id) + "/activities?fields=" +
                     std::string(k_activity_fields);
  // Without categories the parameter is left out altogether instead of being sent empty.
  if (!categories.empty()) {
    std::string joined = categories.front();
    for (std::size_t i = 1; i < categories.size(); ++i) {
      joined += ',';
      joined += categories[i];
    }
    // The names are joined first and encoded as one value, so a comma or '&' inside it cannot
    // start another parameter.
    path += "&categories=" + platform::percent_encode(joined);
  }
  if (start) {
    path += "&start=" + std::to_string(*start);
  }
  if (end) {
    path += "&end=" + std::to_string(*end);
  }

  std::vector<models::Activity> activities;
  for (std::size_t skip = 0;; skip += k_page_size) {
    std::vector<models::Activity> page = client.get_json<std::vector<models::Activity>>(
        path + "&$top=" + std::to_string(k_page_size) + "&$skip=" + std::to_string(skip));
    const std::size_t received = page.size();
    activities.insert(activities.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    // A page that is not full is the last one. With a page size of 100 and a limit of 150, two
    // full pages give 200 entries and the loop stops. A limit of 0 still costs one request.
    if (received < k_page_size || activities.size() >= limit) {
      break;
    }
  }
  // The check matters because `resize` on a shorter list would pad it with blank activities.
  if (activities.size() > limit) {
    activities.resize(limit);
  }
  return activities;
}

}  // namespace vexil_client::api
