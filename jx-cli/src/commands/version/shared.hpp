// What the version check and the self-update share: the package registry's version list, the
// choice of the highest published version, the download addresses, and plain HTTP requests with
// the limits and the transport rules of the self-update.
//
// The registry is a generic package registry whose package base URL reads
// "https://<host>/api/packages/<owner>/generic/<name>". Every function here may be called from
// any thread; the HTTP ones block.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/plain_http.hpp"
#include "platform/http_client.hpp"
#include "platform/semver.hpp"

namespace jx::commands::version {

// One element of the registry's version list (other members of the JSON object are ignored).
struct PackageEntry {
  std::string name;
  std::string version;
};

// The prebuilt executable published for this platform ("jx-linux-x86_64"), or nullopt when none is.
std::optional<std::string_view> asset_name();

// "<origin>/api/v1/packages/<owner>?type=generic&q=<name>" for a package base URL. Throws
// platform::Error ("update base ... is not a Generic Package URL ..." / "... is not of the form ...").
std::string build_version_list_url(std::string_view base);

// The last path segment of the base, trailing "/" ignored.
std::string base_package_name(std::string_view base);

// The text as a semantic version, one leading lower-case "v" allowed; nullopt otherwise.
std::optional<platform::semver::Version> parse_published_version(std::string_view text);

// The highest parsable version among the entries of package `name` (all entries when no name).
std::optional<platform::semver::Version> max_published_version(const std::vector<PackageEntry>& entries,
                                                              std::optional<std::string_view> name);

// The highest published version of the base's package, nullopt when there is none. One GET of the
// version list. Throws platform::Error with the context "GET <url>", "version list <url>" or
// "parse version list from <url>".
std::optional<platform::semver::Version> fetch_latest_version(std::string_view base);

// "<base>/v<version>/<asset>" and "<base>/latest/<asset>", trailing "/" of the base removed.
std::string build_release_url(std::string_view base, const platform::semver::Version& version, std::string_view asset);
std::string build_download_url(std::string_view base, std::string_view asset);

// ---- plain HTTP of the version commands

// The text of a failed status the way the errors show it:
// "HTTP status client error (404 Not Found) for url (<url>)".
std::string status_error_text(std::uint16_t status, std::string_view url);

// Code arriving for installation travels over https only; plain http is allowed for loopback
// hosts (127.0.0.0/8, ::1, localhost), which is where the tests run their registry. Throws
// platform::Error naming the address otherwise.
void require_secure_transport(std::string_view url);

// Where a Location header leads from `current` (absolute, scheme-relative, absolute-path or relative).
std::string resolve_location(std::string_view current, std::string_view location);

// One GET with the limits of `transfer` that follows at most 10 redirects itself, checking every
// address it is sent to with require_secure_transport (so a redirect cannot downgrade to plain
// http). Returns the final answer whatever its status. Throws platform::http::TransportError, or
// platform::Error for a refused address or too many redirects.
platform::http::Response get_secure(std::string_view url, Transfer transfer);

// The error's message and its causes joined by ": " (what "{:#}" shows of an error chain).
std::string chain_text(const std::exception_ptr& error);

}  // namespace jx::commands::version
