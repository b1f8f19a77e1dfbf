/*
 * Sends the REST requests and turns failures into ClientError. Clients whose base URLs share an
 * origin also share one HTTP transport, and the bearer token goes out only to that origin. GETs
 * pass through get_with_retry, which repeats them after transport failures and 5xx answers, while
 * requests with a body or form, and deletes, go through send_once a single time. Header values are
 * wiped when the request is over. Relative download URLs are first resolved against the base URL.
 */
#include "vexil_client/client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/json_codec.hpp"
#include "platform/text.hpp"
#include "platform/log.hpp"
#include "platform/secret.hpp"
#include "platform/url.hpp"

namespace vexil_client::client {
namespace {

namespace http = platform::http;

constexpr std::string_view k_log_target = "vexil_client::client";
constexpr std::size_t k_get_attempts = 3;
// Indexed by attempt number. The first entry is never waited for, so a GET that keeps failing
// waits one second in total. Raising k_get_attempts without adding entries would leave the new
// waits at zero.
constexpr std::array<std::chrono::milliseconds, k_get_attempts> k_waits{std::chrono::milliseconds(0),
                                                                         std::chrono::milliseconds(200),
                                                                         std::chrono::milliseconds(800)};

// Keeps the exact type of the errors we know, so the chain of causes stays as it was thrown.
std::exception_ptr copy_of(const std::exception& source) {
  // make_exception_ptr copies by static type, so passing `source` directly would slice it down to
  // std::exception. The specific types are tried before platform::Error, which keeps only its text
  // and cause.
  if (const auto* transport = dynamic_cast<const http::TransportError*>(&source)) {
    return std::make_exception_ptr(*transport);
  }
  if (const auto* decode = dynamic_cast<const platform::json::DecodeError*>(&source)) {
    return std::make_exception_ptr(*decode);
  }
  if (const auto* error = dynamic_cast<const platform::Error*>(&source)) {
    return std::make_exception_ptr(platform::MessageError(error->what(), error->cause()));
  }
  return std::make_exception_ptr(platform::MessageError(source.what()));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }
bool is_server_error(std::uint16_t status) { return status >= 500 && status <= 599; }

// Zero means that the scheme has no default known here.
std::uint32_t default_port(std::string_view scheme) {
  if (scheme == "http") {
    return 80;
  }
  if (scheme == "https") {
    return 443;
  }
  return 0;
}

// Scheme, host and effective port as one string ("scheme://host:port", ASCII lower case), so that
// two URLs have the same origin exactly when these are equal; empty for a URL without an authority.
std::string origin_of(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) {
    return {};
  }
  const std::string scheme = platform::text::ascii_lower(parsed->scheme());
  // An explicit default port and a missing one give the same origin: https with :443 and https
  // without a port both end in ":443".
  const std::uint32_t port =
      parsed->has_port() && !parsed->port().empty() ? parsed->port_number() : default_port(scheme);
  return fmt::format("{}://{}:{}", scheme, platform::text::ascii_lower(parsed->encoded_host()), port);
}

// Whether `url` is the base URL followed by a "/" path (and query) that parses as such. Its origin is
// then the base URL's own, which saves parsing it for almost every request.
bool extends_base(std::string_view base_url, std::string_view url) {
  // The '/' right after the prefix matters: a base host "tracker" must not match "tracker2". A
  // base with a query or fragment is refused because appended text would not be a path. False only
  // sends the caller on to the full comparison of origins.
  if (url.size() <= base_url.size() || !url.starts_with(base_url) || url[base_url.size()] != '/' ||
      base_url.find_first_of("?#") != std::string_view::npos) {
    return false;
  }
  return platform::url::is_plain_path(url.substr(base_url.size()));
}

// The content type only when every byte is tab or visible ASCII.
std::optional<std::string> content_type_of(const http::Response& response) {
  const std::optional<std::string_view> value = response.header("Content-Type");
  if (!value) {
    return std::nullopt;
  }
  const bool clean = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  // An unusual header value is dropped, and the download itself still succeeds.
  if (!clean) {
    return std::nullopt;
  }
  return std::string(*value);
}

}  // namespace

ClientError::ClientError(Variant variant, const std::string& message, std::exception_ptr cause, std::uint16_t status,
                         std::string url, std::string body)
    : api::ApiError(Kind::Client, message, std::move(cause), {}),
      m_variant(variant),
      m_status(status),
      m_url(std::move(url)),
      m_body(std::move(body)) {}

// The message is built before url and body are moved away. It shows the URL with user info
// redacted, while the stored URL stays as passed.
ClientError ClientError::status(std::uint16_t status, std::string url, std::string body) {
  const std::string message = fmt::format("HTTP {} from {}: {}", status, platform::url::redact_userinfo(url), body);
  return ClientError(Variant::Status, message, nullptr, status, std::move(url), std::move(body));
}

// The status is 0 here even when a success status had arrived before the body was lost.
ClientError ClientError::transport(std::string url, const std::exception& source) {
  const std::string message =
      fmt::format("transport error to {}: {}", platform::url::redact_userinfo(url), source.what());
  return ClientError(Variant::Transport, message, copy_of(source), 0, std::move(url), {});
}

ClientError ClientError::decode(std::string url, const std::exception& source) {
  const std::string message =
      fmt::format("decode response from {}: {}", platform::url::redact_userinfo(url), source.what());
  return ClientError(Variant::Decode, message, copy_of(source), 0, std::move(url), {});
}

namespace {

// Request paths begin with '/', so removing every trailing slash avoids a double one and gives
// extends_base the prefix it expects.
std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

// Wipes the header values when a request is over: the Authorization value holds the token.
struct WipedHeaders {
  // A reference, so the request must outlive this object: declare it after the request, and it is
  // destroyed first.
  std::vector<http::Header>& headers;
  ~WipedHeaders() {
    for (http::Header& header : headers) {
      platform::wipe_string(header.value);
    }
  }
};

// One attempt, classified: the body of a 2xx answer, or a ClientError.
std::string send_once(const http::Client& client, http::Request& request, const http::CancelToken* cancel) {
  // The headers are emptied on return or throw, so the same request object cannot be sent again.
  const WipedHeaders wiped{request.headers};
  http::Response response;
  try {
    response = client.send(request, cancel);
  } catch (const http::TransportError& e) {
    // Status 0 means no head arrived. After a 2xx head the request was accepted but its answer is
    // lost, which is reported as a transport failure and not as an HTTP status.
    if (e.status() == 0 || is_success(e.status())) {
      throw ClientError::transport(request.url, e);
    }
    // The head of a failing answer arrived but not its body: the body counts as empty.
    throw ClientError::status(e.status(), request.url, "");
  }
  if (!is_success(response.status)) {
    // The body goes into the error text, so invalid UTF-8 is replaced first.
    throw ClientError::status(response.status, request.url, platform::text::utf8_lossy(response.body));
  }
  return std::move(response.body);
}

}  // namespace

// The map holds weak pointers: a transport lives as long as some client uses it, and the next call
// for that origin makes a new one. Base URLs without a usable origin share the entry under the
// empty string.
std::shared_ptr<const http::Client> shared_transport(std::string_view base_url) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const http::Client>, std::less<>> transports;
  const std::string origin = origin_of(strip_trailing_slashes(std::string(base_url)));
  // Held until the new transport is stored, so two threads asking for one origin cannot each
  // create their own.
  const std::lock_guard lock(mutex);
  std::weak_ptr<const http::Client>& slot = transports[origin];
  if (std::shared_ptr<const http::Client> transport = slot.lock()) {
    return transport;
  }
  // Forgets origins nobody uses any more, so the map stays as small as the set in use.
  std::erase_if(transports, [](const auto& entry) { return entry.second.expired(); });
  http::Options options;
  options.timeout = Client::k_timeout;
  auto transport = std::make_shared<const http::Client>(std::move(options));
  // Looked up again because the erase above has removed the expired entry that `slot` referred to,
  // leaving that reference dangling.
  transports[origin] = transport;
  return transport;
}

// m_base_origin and m_http are computed from the stripped m_base_url. Members are initialized in
// declaration order, so the class must declare m_base_url before both.
Client::Client(std::string base_url, platform::SecretString token,
               std::shared_ptr<const platform::http::CancelToken> cancel)
    : m_base_url(strip_trailing_slashes(std::move(base_url))),
      m_token(std::move(token)),
      m_base_origin(origin_of(m_base_url)),
      m_cancel(std::move(cancel)),
      m_http(shared_transport(m_base_url)) {}

// A null token keeps the current one instead of turning cancellation off. The copy shares the
// transport with the original.
Client Client::with_cancel(std::shared_ptr<const platform::http::CancelToken> cancel) const {
  Client copy(*this);
  if (cancel != nullptr) {
    copy.m_cancel = std::move(cancel);
  }
  return copy;
}

Client Client::with_token(platform::SecretString token) const {
  Client copy(*this);
  copy.m_token = std::move(token);
  return copy;
}

// Headers of every request: the bearer token first (only for the base URL's own origin), then Accept.
std::vector<http::Header> Client::headers_for(const std::string& url, std::string_view accept) const {
  std::vector<http::Header> headers;
  headers.reserve(3);  // a body adds its Content-Type
  // The emptiness test is needed because origin_of gives an empty string for any URL it cannot
  // parse, and two such strings would compare equal and let the token out.
  if (!m_base_origin.empty() && (extends_base(m_base_url, url) || origin_of(url) == m_base_origin)) {
    std::string value;
    // Seven is the length of "Bearer ". With the full size reserved, appending never reallocates,
    // so no partial copy of the token is left in freed memory where the wipe cannot reach it.
    value.reserve(7 + m_token.reveal().size());
    value += "Bearer ";
    value += m_token.reveal();
    headers.push_back(http::Header{"Authorization", std::move(value)});
  }
  headers.push_back(http::Header{"Accept", std::string(accept)});
  return headers;
}

// Returns the first 2xx answer. A missing head or a 5xx is retried, and anything else throws at
// once: a 404 costs one request, a lasting 503 costs three.
Fetched Client::get_with_retry(const std::string& url, std::string_view accept) const {
  http::Request request{http::Method::get, url, headers_for(url, accept), {}, {}};
  // Wipes once after the last attempt, because the attempts reuse the same headers.
  const WipedHeaders wiped{request.headers};
  const http::CancelToken* cancel = m_cancel.get();
  // Set before each `continue`, so it holds a value during every wait and after the loop.
  std::optional<ClientError> last;
  for (std::size_t attempt = 0; attempt < k_get_attempts; ++attempt) {
    if (attempt > 0) {
      // Waits in short steps so that a cancelled request does not sit out the whole wait.
      const auto until = std::chrono::steady_clock::now() + k_waits[attempt];
      while (std::chrono::steady_clock::now() < until) {
        if (cancel != nullptr && cancel->cancelled()) {
          // Cancelling during a wait reports the failure that caused the retry, not a separate
          // cancellation error.
          throw *last;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
      }
      LOG(platform::log::Level::debug, k_log_target, "retrying GET", field("url", url), field("attempt", attempt));
    }

    http::Response response;
    try {
      response = m_http->send(request, cancel);
    } catch (const http::TransportError& e) {
      const std::uint16_t status = e.status();
      if (status == 0) {
        last = ClientError::transport(url, e);
        continue;
      }
      // The head arrived, the body did not.
      if (is_success(status)) {
        // Not retried, unlike a failure without a head.
        throw ClientError::transport(url, e);
      }
      if (is_server_error(status)) {
        last = ClientError::status(status, url, "");
        continue;
      }
      throw ClientError::status(status, url, "");
    }

    if (is_success(response.status)) {
      std::optional<std::string> content_type = content_type_of(response);
      return Fetched{std::move(response.body), std::move(content_type)};
    }
    ClientError failure = ClientError::status(response.status, url, platform::text::utf8_lossy(response.body));
    if (!is_server_error(response.status)) {
      throw failure;
    }
    last = std::move(failure);
  }
  throw *last;
}

// Makes one attempt only, since a write may have taken effect even when its answer was lost.
std::string Client::send_body(platform::http::Method method, const std::string& url,
                              std::optional<std::string> body) const {
  http::Request request{method, url, headers_for(url, "application/json"), std::move(body), {}};
  // A request without a body, such as a delete, carries no Content-Type.
  if (request.body) {
    request.headers.push_back(http::Header{"Content-Type", "application/json"});
  }
  return send_once(*m_http, request, m_cancel.get());
}

std::string Client::send_form(const std::string& url, std::vector<platform::http::FormPart> form) const {
  http::Request request{http::Method::post, url, headers_for(url, "application/json"), std::nullopt, std::move(form)};
  return send_once(*m_http, request, m_cancel.get());
}

// The answer's body is discarded, but a status outside 2xx still throws.
void Client::delete_ignore(std::string_view path) const {
  send_body(http::Method::del, m_base_url + std::string(path), std::nullopt);
}

// An absolute URL on another origin is fetched too, but headers_for then leaves out the token.
DownloadedFile Client::download(std::string_view url) const {
  std::string absolute = resolve_youtrack_url(m_base_url, url);
  Fetched fetched = get_with_retry(absolute, "*/*");
  return DownloadedFile{std::move(absolute), std::move(fetched.bytes), std::move(fetched.content_type)};
}

namespace {

void check_single_line(std::string_view what, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Rejects tab, CR and LF along with the other control bytes. The unsigned cast lets UTF-8
    // bytes from 0x80 up pass, as a signed char would make them negative. The message gives the
    // zero-based offset and not the text, which may be a token.
    if (byte < 0x20 || byte == 0x7F) {
      throw platform::MessageError(fmt::format("{} contains a control character (at offset {})", what, i));
    }
  }
}

}  // namespace

void check_token(std::string_view token) { check_single_line("token", token); }

void check_base_url(std::string_view base_url) { check_single_line("base URL", base_url); }

// Absolute http and https URLs come back unchanged. Others are placed under the base URL's path
// unless they already contain it: with base path "/youtrack", "/api/x" becomes "/youtrack/api/x"
// and "/youtrack/api/x" stays as it is.
std::string resolve_youtrack_url(std::string_view base_url, std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) {
    return std::string(url);
  }
  std::string path;
  if (!url.starts_with('/')) {
    path += '/';
  }
  path += url;

  const auto parsed = boost::urls::parse_uri(base_url);
  // A base URL that cannot be parsed is simply put in front of the path.
  if (!parsed) {
    return std::string(base_url) + path;
  }
  const std::string scheme = platform::text::ascii_lower(parsed->scheme());
  // Rebuilt from scheme, host and any non-default port, so user info in the base URL is not
  // carried over.
  std::string origin = scheme + "://" + platform::text::ascii_lower(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty() && parsed->port_number() != default_port(scheme)) {
    origin += ':';
    origin += parsed->port();
  }
  std::string_view base_path = parsed->encoded_path();
  while (!base_path.empty() && base_path.back() == '/') {
    base_path.remove_suffix(1);
  }

  // The min keeps substr from throwing when the path is shorter than the base path. The '/' test
  // on the rest makes "/youtrack2/x" count as outside "/youtrack".
  const std::string_view rest = std::string_view(path).substr(std::min(path.size(), base_path.size()));
  if (base_path.empty() || path == base_path || (path.starts_with(base_path) && rest.starts_with('/'))) {
    return origin + path;
  }
  return origin + std::string(base_path) + path;
}

}  // namespace vexil_client::client
