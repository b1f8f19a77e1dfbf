/*
 * Finds the highest published version of a package and provides addresses and guarded downloads
 * for installing it. The version lookup turns the package base URL into a list URL, fetches and
 * decodes the JSON, then picks the highest entry whose name matches exactly. The guarded GET
 * follows redirects by hand: it checks the address, sends, resolves the Location header and starts
 * again. Failures are nested exceptions, which can be flattened into one line for display.
 */
#include "commands/version/shared.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

// Tells the JSON reader how to fill a PackageEntry. The specialization has to be declared before
// from_text is instantiated for the entry list further down.
template <>
struct platform::json::Descriptor<jx::commands::version::PackageEntry> {
  using PackageEntry = jx::commands::version::PackageEntry;
  static constexpr std::string_view name = "PackageEntry";
  static constexpr auto fields = std::tuple{field("name", &PackageEntry::name, Mode::required),
                                            field("version", &PackageEntry::version, Mode::required)};
};

namespace jx::commands::version {
namespace {

constexpr std::string_view k_packages_segment = "/api/packages/";
// Counts redirects followed, not requests sent: the loop in get_secure can send 11 requests.
constexpr int k_max_redirects = 10;

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and empty text gives one empty piece.
// build_version_list_url relies on this to reject doubled slashes. The pieces are views into the
// input and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) {
      return out;
    }
    start = end + 1;
  }
}

// The scheme of an absolute URL ("https"), lower-cased; empty when the text has none.
std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return {};
  }
  // Everything before the colon must be a legal scheme, starting with a letter. This keeps a path
  // such as "/a:b" from being read as an absolute URL.
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (i > 0 && other))) {
      return {};
    }
  }
  return platform::text::ascii_lower(url.substr(0, colon));
}

// The host kind decides the test, so the "127." prefix counts for real IPv4 addresses only; a
// domain like 127.example.com is compared with "localhost" and fails. The comparisons are exact
// and depend on the form of text that parse_host produces.
bool is_loopback(const platform::url::Host& host) {
  switch (host.kind) {
    case platform::url::HostKind::ipv4: return host.text.starts_with("127.");
    case platform::url::HostKind::ipv6: return host.text == "[::1]";
    case platform::url::HostKind::domain: return host.text == "localhost";
    case platform::url::HostKind::opaque: return false;
  }
  return false;
}

// Other 3xx answers, such as 304, are not followed and go back to the caller as final.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Decided at compile time, so callers must handle nullopt on other platforms.
std::optional<std::string_view> asset_name() {
#if defined(__linux__) && defined(__x86_64__)
  return "jx-linux-x86_64";
#else
  return std::nullopt;
#endif
}

std::string build_version_list_url(std::string_view base) {
  const std::string_view trimmed = trim_trailing_slashes(base);
  const std::size_t at = trimmed.find(k_packages_segment);
  if (at == std::string_view::npos) {
    throw platform::MessageError(
        fmt::format("update base {} is not a Generic Package URL (missing /api/packages/)", base));
  }
  const std::string_view origin = trimmed.substr(0, at);
  const std::vector<std::string_view> segments = split(trimmed.substr(at + k_packages_segment.size()), '/');
  // Exactly three segments are accepted, so a base that already includes a version or a file name
  // is refused.
  if (segments.size() != 3 || segments[0].empty() || segments[1] != "generic" || segments[2].empty()) {
    throw platform::MessageError(fmt::format(
        "update base {} is not of the form https://<host>/api/packages/<owner>/generic/<name>", base));
  }
  return fmt::format("{}/api/v1/packages/{}?type=generic&q={}", origin, segments[0], segments[2]);
}

std::string base_package_name(std::string_view base) {
  const std::string_view trimmed = trim_trailing_slashes(base);
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

// Only one "v" is removed: "v1.2.3" is parsed as "1.2.3".
std::optional<platform::semver::Version> parse_published_version(std::string_view text) {
  if (text.starts_with('v')) {
    text.remove_prefix(1);
  }
  return platform::semver::Version::parse(text);
}

std::optional<platform::semver::Version> max_published_version(const std::vector<PackageEntry>& entries,
                                                              std::optional<std::string_view> name) {
  std::optional<platform::semver::Version> highest;
  for (const PackageEntry& entry : entries) {
    // The name must match exactly, so other packages in the list cannot supply the highest
    // version.
    if (name && entry.name != *name) {
      continue;
    }
    std::optional<platform::semver::Version> version = parse_published_version(entry.version);
    // Entries that do not parse are skipped rather than failing the lookup. Versions are compared
    // as versions, not as text: from "1.9.0", "latest" and "1.10.0" the result is 1.10.0.
    if (version && (!highest || *version > *highest)) {
      highest = std::move(version);
    }
  }
  return highest;
}

std::optional<platform::semver::Version> fetch_latest_version(std::string_view base) {
  // Built first, so a malformed base throws without any network traffic.
  const std::string url = build_version_list_url(base);
  const platform::http::Client client(http_options(Transfer::small));
  platform::http::Response response;
  try {
    response = client.send(platform::http::Request{platform::http::Method::get, url, {}, {}, {}});
  } catch (const platform::http::TransportError& error) {
    // The head arrived but the body did not: that is a failure to read the list.
    const std::string context = error.status() != 0 ? fmt::format("parse version list from {}", url)
                                                    : fmt::format("GET {}", url);
    // Nesting keeps the transport error as the cause, which lets chain_text print both the context
    // and the reason.
    std::throw_with_nested(platform::MessageError(context));
  }
  // Only 4xx and 5xx are turned into status errors; the body of any other answer goes to the JSON
  // parser.
  if (response.status >= 400 && response.status <= 599) {
    throw platform::MessageError(fmt::format("version list {}", url),
                                 std::make_exception_ptr(platform::MessageError(status_error_text(response.status, url))));
  }
  const std::vector<PackageEntry> entries = platform::with_context(
      fmt::format("parse version list from {}", url),
      [&] { return platform::json::from_text<std::vector<PackageEntry>>(response.body); });
  const std::string name = base_package_name(base);
  return max_published_version(entries, name);
}

// The "v" is added here because to_string is given a parsed version, from which any leading "v"
// was removed: 1.4.0 yields "<base>/v1.4.0/<asset>".
std::string build_release_url(std::string_view base, const platform::semver::Version& version, std::string_view asset) {
  return fmt::format("{}/v{}/{}", trim_trailing_slashes(base), version.to_string(), asset);
}

std::string build_download_url(std::string_view base, std::string_view asset) {
  return fmt::format("{}/latest/{}", trim_trailing_slashes(base), asset);
}

// Meant for statuses from 400 up, since anything below 500 is labelled a client error.
std::string status_error_text(std::uint16_t status, std::string_view url) {
  const std::string_view kind = status >= 500 ? "server error" : "client error";
  return fmt::format("HTTP status {} ({}) for url ({})", kind, status_text(status), url);
}

void require_secure_transport(std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme == "https") {
    return;
  }
  if (scheme == "http") {
    std::optional<platform::url::Host> host;
    try {
      host = platform::url::parse_host(url);
    } catch (const platform::url::ParseError&) {
      // An unparsable address is refused below like any other insecure one.
    }
    // After a parse failure the host is still empty, and control falls through to the refusal.
    if (host && is_loopback(*host)) {
      return;
    }
  }
  throw platform::MessageError(fmt::format(
      "refusing to download {}: the self-update only downloads over https (plain http only from a loopback host)",
      url));
}

std::string resolve_location(std::string_view current, std::string_view location) {
  if (!scheme_of(location).empty()) {
    return std::string(location);
  }
  const std::size_t scheme_end = current.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // Has to come before the single-slash test, which would also match and would keep the old host.
  if (location.starts_with("//")) {
    return fmt::format("{}:{}", current.substr(0, current.find(':')), location);
  }
  // The search starts after "://", so the slashes of the scheme are not taken for the start of the
  // path.
  std::size_t path_start = current.find_first_of("/?#", authority);
  if (path_start == std::string_view::npos) {
    path_start = current.size();
  }
  const std::string_view origin = current.substr(0, path_start);
  if (location.starts_with('/')) {
    return fmt::format("{}{}", origin, location);
  }
  std::string_view path = current.substr(path_start);
  // The old query is cut off first, because a slash inside it would otherwise be taken for the
  // last directory.
  path = path.substr(0, path.find_first_of("?#"));
  if (location.starts_with('?')) {
    return fmt::format("{}{}{}", origin, path, location);
  }
  const std::size_t last_slash = path.rfind('/');
  const std::string_view directory = last_slash == std::string_view::npos ? "/" : path.substr(0, last_slash + 1);
  return fmt::format("{}{}{}", origin, directory, location);
}

platform::http::Response get_secure(std::string_view url, Transfer transfer) {
  platform::http::Options options = http_options(transfer);
  options.redirects = platform::http::Redirects::none;  // each hop is checked for https first
  const platform::http::Client client(options);
  std::string current(url);
  for (int hop = 0; hop <= k_max_redirects; ++hop) {
    // Runs on every pass, so the first address and each redirect target are checked before a
    // request goes to them.
    require_secure_transport(current);
    platform::http::Response response =
        client.send(platform::http::Request{platform::http::Method::get, current, {}, {}, {}});
    const std::optional<std::string_view> location = response.header("Location");
    // A redirect status without a Location header has nowhere to lead and is returned as the final
    // answer.
    if (!is_redirect(response.status) || !location) {
      return response;
    }
    // The result is a string of its own, so it stays valid when this pass's response is destroyed.
    current = resolve_location(current, *location);
  }
  // Reached when the eleventh answer is still a redirect. The message names the starting address,
  // not the last hop.
  throw platform::MessageError(fmt::format("too many redirects from {}", url));
}

std::string chain_text(const std::exception_ptr& error) {
  std::string out;
  for (const std::string& message : platform::messages_of(error)) {
    if (!out.empty()) {
      out += ": ";
    }
    out += message;
  }
  return out;
}

}  // namespace jx::commands::version
