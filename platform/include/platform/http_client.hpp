// Blocking HTTP client over libcurl.
//
// send() blocks the calling thread until the whole answer has arrived, the total timeout has
// passed or the cancel token fired. Any thread may call it at any time; copies of a Client share
// one connection cache, so a run of requests reuses connections. TLS trusts only the root
// certificates built into the program, on every request. Headers are never logged; a header name
// or value holding a line break is refused (TransportError) before anything is sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_header.hpp"

namespace platform::http {

// One part of a multipart/form-data body. A part with a filename is sent with
// `Content-Disposition: form-data; name="…"; filename="…"` and no Content-Type of its own.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string data;
};

// Fires from any thread; every request that was given the token stops soon after.
class CancelToken {
 public:
  void cancel() noexcept { m_cancelled.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_cancelled{false};
};

enum class Method { get, post, put, patch, del };

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;          // sent in this order
  std::optional<std::string> body;      // sent as is; set a Content-Type header with it
  std::vector<FormPart> form;           // when not empty: a multipart body (and `body` is ignored)
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the final answer, in arrival order
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The request could not be sent or no (complete) answer arrived: connection, TLS, timeout,
// cancellation. The message is libcurl's description of the failure.
class TransportError : public Error {
 public:
  explicit TransportError(const std::string& message, std::uint16_t status = 0) : Error(message), m_status(status) {}

  // The status of the final answer when its head arrived but its body could not be read
  // (cut short, timed out, cancelled); 0 when no answer arrived at all.
  std::uint16_t status() const noexcept { return m_status; }

 private:
  std::uint16_t m_status = 0;
};

// A redirect pointed to another origin (scheme, host, port) than the request's, and the client
// was told to stay on it. location() is the absolute target, its user info masked.
class RedirectError : public TransportError {
 public:
  explicit RedirectError(const std::string& location);
  const std::string& location() const noexcept { return m_location; }

 private:
  std::string m_location;
};

// How redirects are taken. Credentials (Authorization, cookies) never follow one that leaves the
// request's scheme, host and port.
enum class Redirects {
  follow,       // libcurl follows them
  same_origin,  // followed within the request's origin; one elsewhere ends it with RedirectError
  none,         // the redirect is the answer
};

struct Options {
  std::chrono::milliseconds timeout{10'000};                    // whole request, 0 = none
  std::optional<std::chrono::milliseconds> connect_timeout;     // libcurl's default when empty
  Redirects redirects = Redirects::follow;
  std::shared_ptr<const CancelToken> cancel;                    // optional, for every request
};

class Client {
 public:
  // Throws platform::Error when libcurl cannot be set up (a failure of the process, not of a request).
  explicit Client(Options options = {});

  // Sends one request and reads the whole answer. Any status is a Response; TransportError otherwise.
  // `cancel`, when given, stops this request instead of the client's own token.
  Response send(const Request& request, const CancelToken* cancel = nullptr) const;

  const Options& options() const noexcept;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// The standard reason phrase of a status (the IANA registry: "Not Found" for 404, "Network
// Authentication Required" for 511), empty for a number without one. The one table every message
// naming a status uses.
std::string_view reason_phrase(std::uint16_t status) noexcept;

// "404 Not Found": the number and its reason phrase (the number alone when it has none).
std::string status_text(std::uint16_t status);

// The embedded PEM bundle of root certificates.
std::string_view root_certificates();

}  // namespace platform::http
