/*
 * Checks that the scope requested from Hub covers YouTrack, since a scope without it lets login
 * succeed and tool calls fail with 401. parse_services reads Hub's service list, youtrack_service
 * picks the entry that belongs to a base URL, and that entry's id is what validate_hub_scope and
 * scope_grants look for. validate_hub_scope returns quietly or throws a HubScopeError whose text
 * includes the advice from fix_hint. jwt_audiences reads the audiences out of an issued token.
 */
#include "vexil_mcp/hub_scope.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"
#include "platform/text.hpp"

namespace vexil_mcp::hub_scope {

struct RawHubService {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> application_name;
  std::optional<std::string> home_url;
};

}  // namespace vexil_mcp::hub_scope

// The specialisation has to stand outside the vexil_mcp namespace and ahead of parse_services,
// whose Codec read needs it. The id alone is marked required.
template <>
struct platform::json::Descriptor<vexil_mcp::hub_scope::RawHubService> {
  using R = vexil_mcp::hub_scope::RawHubService;
  static constexpr std::string_view name = "struct RawHubService";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::optional),
      field("applicationName", &R::application_name, Mode::optional),
      field("homeUrl", &R::home_url, Mode::optional),
  };
};

namespace vexil_mcp::hub_scope {
namespace {

using platform::MessageError;

constexpr std::string_view k_hub_api_scope = "0-0-0-0-0";
constexpr std::string_view k_offline_access = "offline_access";

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

// The words of a scope, split at runs of Unicode white space.
std::vector<std::string_view> scope_words(std::string_view scope) {
  std::vector<std::string_view> words;
  // npos means that no word is open. For "a  b" the first space closes "a", the second changes
  // nothing, and "b" is closed after the loop because no space follows it.
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < scope.size()) {
    const platform::text::Decoded decoded = platform::text::decode_utf8(scope, pos);
    // A sequence that does not decode counts as part of a word, so broken bytes do not split one.
    const bool space = decoded.valid && platform::text::is_unicode_space(decoded.code_point);
    if (space && start != std::string_view::npos) {
      words.push_back(scope.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += decoded.length;
  }
  if (start != std::string_view::npos) {
    words.push_back(scope.substr(start));
  }
  return words;
}

// With the id "1-2" the hint is a complete setting, "0-0-0-0-0 1-2 offline_access"; without an id
// it tells how to find one.
std::string fix_hint(const std::optional<std::string>& youtrack_service_id) {
  if (!youtrack_service_id) {
    return "run `jx mcp hub services` to find the id of the service whose applicationName is YouTrack, then set "
           "VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 <youtrack-service-id> offline_access\" (installer: --hub-scope)";
  }
  return fmt::format("set VEXIL_MCP_HUB_SCOPE=\"{} {} {}\" (installer: --hub-scope)", k_hub_api_scope,
                     *youtrack_service_id, k_offline_access);
}

}  // namespace

std::vector<HubService> parse_services(std::string_view body) {
  platform::json::Document document;
  try {
    document = platform::json::Document::parse(body);
  } catch (...) {
    throw MessageError("parsing the Hub service list JSON", std::current_exception());
  }
  const platform::json::Json& root = document.root();
  const platform::json::Json* entries = nullptr;
  if (root.is_array()) {
    entries = &root;
  } else if (root.is_object()) {
    const auto found = root.find("services");
    if (found == root.end()) {
      throw MessageError("the Hub service list JSON has no `services` array");
    }
    entries = &*found;
  } else {
    throw MessageError("the Hub service list JSON is neither an array nor an object");
  }

  std::vector<RawHubService> raw;
  try {
    raw = platform::json::Codec<std::vector<RawHubService>>::read(*entries, platform::json::ReadContext{&document});
  } catch (...) {
    throw MessageError("parsing the Hub service list entries", std::current_exception());
  }
  std::vector<HubService> services;
  services.reserve(raw.size());
  for (RawHubService& entry : raw) {
    services.push_back(HubService{std::move(entry.id), std::move(entry.name), std::move(entry.application_name),
                                  std::move(entry.home_url)});
  }
  return services;
}

// Returns a pointer into the services vector, valid while that vector lives unchanged, or null
// when there is no candidate or several with no matching address.
const HubService* youtrack_service(const std::vector<HubService>& services, std::string_view youtrack_base_url) {
  std::vector<const HubService*> candidates;
  for (const HubService& service : services) {
    if (service.application_name && platform::text::equals_ignore_ascii_case(*service.application_name, "YouTrack")) {
      candidates.push_back(&service);
    }
  }
  if (candidates.empty()) {
    return nullptr;
  }
  const std::string_view base = without_trailing_slashes(youtrack_base_url);
  for (const HubService* candidate : candidates) {
    if (!candidate->home_url) {
      continue;
    }
    const std::string_view home = without_trailing_slashes(*candidate->home_url);
    // Either address may be the longer one: a home of "host/youtrack" matches a base of "host",
    // and the other way round. The empty checks matter because every text starts with the empty
    // one.
    if (!base.empty() && !home.empty() && (base.starts_with(home) || home.starts_with(base))) {
      return candidate;
    }
  }
  // A lone candidate is accepted even if its address is missing or differs; among several, null is
  // better than a guess.
  return candidates.size() == 1 ? candidates.front() : nullptr;
}

bool scope_grants(std::string_view scope, std::string_view service_id) {
  for (const std::string_view word : scope_words(scope)) {
    // Whole words are compared, so "1-2" is not found in a scope that holds "1-23".
    if (word == service_id) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> jwt_audiences(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view payload = token.substr(first + 1);
  // For "a.b.c" the payload is "b"; a token with just one dot is accepted too, with everything
  // after the dot as payload.
  if (const std::size_t second = payload.find('.'); second != std::string_view::npos) {
    payload = payload.substr(0, second);
  }

  // libsodium's URL-safe variant without padding refuses "=" and non-zero trailing bits.
  std::string bytes(payload.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  // Four characters decode to three bytes, and the buffer has some slack: ten characters get 10
  // bytes and decode to 7. With a null end pointer, libsodium fails unless the whole payload was
  // consumed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);

  platform::json::Document document;
  try {
    document = platform::json::Document::parse(bytes);
  } catch (const platform::Error&) {
    return std::nullopt;
  }
  const platform::json::Json& root = document.root();
  if (!root.is_object()) {
    return std::nullopt;
  }
  const auto aud = root.find("aud");
  if (aud == root.end()) {
    return std::nullopt;
  }
  if (aud->is_string()) {
    return std::vector<std::string>{aud->get<std::string>()};
  }
  if (!aud->is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> audiences;
  // Other item types are skipped, so an array without strings gives an empty list, which differs
  // from the nullopt for an unreadable token or a missing claim.
  for (const platform::json::Json& item : *aud) {
    if (item.is_string()) {
      audiences.push_back(item.get<std::string>());
    }
  }
  return audiences;
}

HubScopeError::HubScopeError(Kind kind, std::string client_id, std::optional<std::string> youtrack_service_id,
                             const std::string& message)
    : platform::Error(message),
      m_kind(kind),
      m_client_id(std::move(client_id)),
      m_youtrack_service_id(std::move(youtrack_service_id)) {}

HubScopeError HubScopeError::missing_youtrack_service(std::optional<std::string> youtrack_service_id) {
  // The text is built before the id is moved into the error; the other way round it would read a
  // moved-from value.
  std::string message = fmt::format(
      "the Hub scope does not grant YouTrack's service id, so Hub login will succeed and every YouTrack tool call "
      "will fail with 401: {}. See docs/deployment.md.",
      fix_hint(youtrack_service_id));
  return HubScopeError(Kind::missing_youtrack_service, {}, std::move(youtrack_service_id), message);
}

HubScopeError HubScopeError::own_client_id(std::string client_id, std::optional<std::string> youtrack_service_id) {
  std::string message = fmt::format(
      "the Hub scope names this server's own OAuth client id (\"{}\") where YouTrack's service id belongs, so Hub "
      "login will succeed and every YouTrack tool call will fail with 401: {}. See docs/deployment.md.",
      client_id, fix_hint(youtrack_service_id));
  return HubScopeError(Kind::own_client_id, std::move(client_id), std::move(youtrack_service_id), message);
}

void validate_hub_scope(std::string_view scope, std::string_view own_client_id,
                        const std::optional<std::string>& youtrack_service_id) {
  if (youtrack_service_id && scope_grants(scope, *youtrack_service_id)) {
    return;
  }
  std::vector<std::string_view> others;
  for (const std::string_view word : scope_words(scope)) {
    if (word != k_hub_api_scope && word != k_offline_access) {
      others.push_back(word);
    }
  }
  // Starts false for an empty list, so a scope without any service word is reported as missing
  // YouTrack and not as naming the client's own id.
  bool all_own = !others.empty();
  for (const std::string_view word : others) {
    all_own = all_own && word == own_client_id;
  }
  if (all_own) {
    throw HubScopeError::own_client_id(std::string(own_client_id), youtrack_service_id);
  }
  // With the YouTrack id unknown, some other word might be it, so the scope passes. With the id
  // known, reaching this point means it was not found.
  if (!youtrack_service_id && !others.empty()) {
    return;
  }
  throw HubScopeError::missing_youtrack_service(youtrack_service_id);
}

}  // namespace vexil_mcp::hub_scope
