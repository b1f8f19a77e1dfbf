// The REST client handle and its request primitives.
//
// A Client is built once from a base URL and a bearer token and then only read; copies share one
// connection pool, and any thread may send requests through it at any time. Every failure is a
// ClientError, which is also an api::ApiError of kind Client, so REST operations pass it on
// unchanged. The MCP server recognises a refused token by the message prefix "HTTP 401 from ".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/json_record.hpp"
#include "platform/secret.hpp"
#include "vexil_client/error.hpp"

namespace vexil_client::client {

// The failure of one request.
//   Status:    "HTTP {status} from {url}: {body}"    (no cause)
//   Transport: "transport error to {url}: {source}"  (cause: the HTTP client's error)
//   Decode:    "decode response from {url}: {source}" (cause: the JSON reader's error)
class ClientError final : public api::ApiError {
 public:
  enum class Variant { Status, Transport, Decode };

  static ClientError status(std::uint16_t status, std::string url, std::string body);
  static ClientError transport(std::string url, const std::exception& source);
  static ClientError decode(std::string url, const std::exception& source);

  Variant variant() const noexcept { return m_variant; }
  std::uint16_t status() const noexcept { return m_status; }  // 0 unless Status
  const std::string& url() const noexcept { return m_url; }
  const std::string& body() const noexcept { return m_body; }  // empty unless Status

 private:
  ClientError(Variant variant, const std::string& message, std::exception_ptr cause, std::uint16_t status,
              std::string url, std::string body);

  Variant m_variant;
  std::uint16_t m_status;
  std::string m_url;
  std::string m_body;
};

// The result of a raw download.
struct DownloadedFile {
  std::string url;                          // the absolute URL that was fetched
  std::string bytes;                        // the whole answer body
  std::optional<std::string> content_type;  // only when it is tab or visible ASCII throughout
};

// Bytes and content type of a successful GET.
struct Fetched {
  std::string bytes;
  std::optional<std::string> content_type;
};

// The connection pool (and TLS sessions) of one YouTrack origin, shared by every Client of the
// process whose base URL has that origin: handles built per user or per call reuse connections,
// while each request carries its own handle's token. Total request timeout 10 seconds. Any
// thread may call it. Throws platform::Error only when the HTTP client cannot be set up.
std::shared_ptr<const platform::http::Client> shared_transport(std::string_view base_url);

class Client {
 public:
  static constexpr std::chrono::milliseconds k_timeout{10'000};

  // Keeps the token as is and drops every trailing "/" of the base URL; checks nothing. Requests
  // go through the base URL's shared_transport().
  // `cancel`, when given, stops requests in flight and retry waits (used at shutdown).
  // Throws platform::Error only when the HTTP client itself cannot be set up.
  Client(std::string base_url, platform::SecretString token,
         std::shared_ptr<const platform::http::CancelToken> cancel = nullptr);
  Client(std::string base_url, std::string token, std::shared_ptr<const platform::http::CancelToken> cancel = nullptr)
      : Client(std::move(base_url), platform::SecretString(std::move(token)), std::move(cancel)) {}

  const std::string& base_url() const noexcept { return m_base_url; }

  // The same handle (base URL, token, shared transport) whose requests and retry waits stop when
  // `cancel` fires instead of this handle's own token: one per tool call, so that cancelling the
  // call ends its transfers at once. Cheap: nothing but the handle is copied. A null `cancel`
  // keeps this handle's token.
  Client with_cancel(std::shared_ptr<const platform::http::CancelToken> cancel) const;

  // The same handle with another token: the base URL is not parsed again, nor the shared
  // transport looked up, so a handle per user and call costs little more than its token.
  Client with_token(platform::SecretString token) const;

  // GET of a full URL, up to three attempts (waits of 200 ms and 800 ms) after a failure to send
  // or a 5xx answer. The bearer token is sent only to the base URL's origin.
  Fetched get_with_retry(const std::string& url, std::string_view accept) const;

  // GET of base URL + path, decoded into T.
  template <class T>
  T get_json(std::string_view path) const {
    std::string url = m_base_url + std::string(path);
    Fetched fetched = get_with_retry(url, "application/json");
    return decode<T>(url, fetched.bytes);
  }

  // POST of a JSON body (any record or JSON value), the answer decoded into T. Not retried.
  template <class T, class Body>
  T post_json(std::string_view path, const Body& body) const {
    std::string url = m_base_url + std::string(path);
    const std::string answer = send_body(platform::http::Method::post, url, platform::json::to_text(body, false));
    return decode<T>(url, answer);
  }

  // POST of a JSON body whose answer is read and dropped. Not retried.
  template <class Body>
  void post_ignore(std::string_view path, const Body& body) const {
    send_body(platform::http::Method::post, m_base_url + std::string(path), platform::json::to_text(body, false));
  }

  // DELETE without a body; the answer is read and dropped. Not retried.
  void delete_ignore(std::string_view path) const;

  // POST of a multipart form, the answer decoded into T. Not retried.
  template <class T>
  T post_multipart_json(std::string_view path, std::vector<platform::http::FormPart> form) const {
    std::string url = m_base_url + std::string(path);
    const std::string answer = send_form(url, std::move(form));
    return decode<T>(url, answer);
  }

  // GET of a file URL as YouTrack reports it (made absolute first), nothing decoded. Retried.
  DownloadedFile download(std::string_view url) const;

  // Decodes a body fetched from `url`; a failure is ClientError::decode.
  template <class T>
  static T decode(const std::string& url, std::string_view body) {
    try {
      return platform::json::from_text<T>(body);
    } catch (const platform::json::DecodeError& e) {
      throw ClientError::decode(url, e);
    }
  }

 private:
  std::string send_body(platform::http::Method method, const std::string& url, std::optional<std::string> body) const;
  std::string send_form(const std::string& url, std::vector<platform::http::FormPart> form) const;

  std::vector<platform::http::Header> headers_for(const std::string& url, std::string_view accept) const;

  std::string m_base_url;
  platform::SecretString m_token;
  std::string m_base_origin;  // worked out once for the bearer check; empty when the base URL has none
  std::shared_ptr<const platform::http::CancelToken> m_cancel;
  std::shared_ptr<const platform::http::Client> m_http;
};

// Refuse a token or base URL holding a control character (such as CR or LF, which would end the
// Authorization header and start one of the text's choosing). Throw platform::MessageError
// "token contains a control character (at offset N)" / "base URL contains ..."; the text itself
// is never quoted. Called wherever a token or base URL is read.
void check_token(std::string_view token);
void check_base_url(std::string_view base_url);

// Turns a file URL that YouTrack reports into an absolute URL under the base URL's origin.
std::string resolve_youtrack_url(std::string_view base_url, std::string_view url);

}  // namespace vexil_client::client
