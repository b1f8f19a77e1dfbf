// libcurl behind platform::http::Client.
//
// Every request takes the same path: the URL goes to libcurl as given, the built-in root
// certificates are the only trust anchors of every transfer, libcurl follows redirects itself (dropping the
// Authorization header when one leaves the scheme, host and port) and finds a proxy in the
// environment the way it always does.
//
// Each send() runs an easy handle on a multi handle of its own, on the calling thread. The handles
// of one Client (and of its copies) share a CURLSH holding the connection cache, the DNS cache and
// the TLS sessions, so sequential requests reuse their connections; the share's locks make that
// safe from any number of threads. The multi loop wakes at least every k_cancel_poll so that a
// cancelled request stops promptly even while no data arrives.
//
// Handle pairs are pooled: a new multi handle costs a socketpair, four fcntl calls and a hidden
// easy handle, and with a new easy handle too that was most of a request's CPU on loopback. A
// pair serves one send() at a time and goes back to the pool only after a transfer that ended
// well. The header list is built for each request and wiped once the transfer is over, since it
// holds the bearer token.
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "platform/secret.hpp"
#include "platform/url.hpp"

namespace platform::http {
namespace {

constexpr long k_max_connections = 32;  // libcurl keeps only 5 by default, too few for a busy pool
constexpr long k_max_redirects = 10;
constexpr int k_cancel_poll_ms = 50;
constexpr int k_idle_poll_ms = 1000;
constexpr std::size_t k_max_idle_handles = 16;     // kept for reuse; more threads simply make more
constexpr std::size_t k_max_reserved_body = 16 << 20;  // a Content-Length is the server's word only
constexpr std::size_t k_body_growth_floor = 64 << 10;  // below this, the string's doubling is cheap enough
constexpr std::size_t k_large_body = k_max_reserved_body;

void global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw Error(fmt::format("initialise libcurl: {}", curl_easy_strerror(result)));
  }
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A quoted value of Content-Disposition, escaped the way browsers do, so that a file name can
// neither end the quotes nor start a header of its own.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

struct MimeDeleter {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// Wipes every line before freeing the list: one of them holds the bearer token.
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      if (item->data != nullptr) {
        explicit_bzero(item->data, std::strlen(item->data));
      }
    }
    curl_slist_free_all(list);
  }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// A line break or NUL in a header would end it and start one of the text's choosing.
bool breaks_the_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// "scheme://host:port" of an absolute URL, lower case, with the scheme's default port filled in;
// empty when libcurl cannot parse it.
std::string origin_of(CURLU* url) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::string origin;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = text::ascii_lower(fmt::format("{}://{}:{}", scheme, host, port));
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return origin;
}

// What the callbacks of one transfer write into.
struct Transfer {
  Response response;
  std::uint16_t current_status = 0;   // of the status line being read
  std::uint16_t head_status = 0;      // of the last answer whose head was complete
  const CancelToken* cancel = nullptr;
  CURL* easy = nullptr;
  std::string origin;                 // of the request's URL, when redirects must stay on it
  std::optional<std::string> left_origin;  // where a redirect to another origin pointed
};

// An easy handle and the multi handle that runs it; between requests the easy handle is in no
// multi. The options every request of a client shares are set once, when the pair is made (and
// again after a reset); a request sets only what is its own, and a request that was not a plain
// GET resets the handle when it is over.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Transfer transfer;  // the callbacks write into it
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  bool needs_reset = false;  // a method, body or form is set
  long timeout_set = -1;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (easy != nullptr) {
      curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
      curl_multi_cleanup(multi);
    }
  }
};

// Saves the body's reallocations as it grows; the server's figure is trusted only up to a limit.
void reserve_body(std::string& body, std::string_view content_length) {
  std::size_t value = 0;
  for (const char c : content_length) {
    if (c < '0' || c > '9' || value > k_max_reserved_body) {
      return;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  body.reserve(std::min(value, k_max_reserved_body));
}

// At the end of a redirect's head: whether it points to another origin than the request's.
bool leaves_origin(Transfer& transfer) {
  const std::optional<std::string_view> location = transfer.response.header("Location");
  if (!location) {
    return false;
  }
  const char* effective = nullptr;
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string target(*location);
  if (!url || effective == nullptr || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    transfer.left_origin = target;
    return true;
  }
  if (origin_of(url.get()) == transfer.origin) {
    return false;
  }
  char* resolved = nullptr;
  transfer.left_origin = curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) == CURLUE_OK ? resolved : target;
  curl_free(resolved);
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or an interim 1xx): only the final one's headers count.
    transfer.response.headers.clear();
    transfer.response.headers.reserve(8);  // an answer rarely has more
    transfer.current_status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      unsigned value = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(line[i] - '0');
      }
      transfer.current_status = static_cast<std::uint16_t>(value);
    }
    return length;
  }
  const std::string_view content = trim(line);
  if (content.empty()) {
    if (transfer.current_status >= 200) {
      transfer.head_status = transfer.current_status;
    }
    const std::uint16_t status = transfer.current_status;
    if (!transfer.origin.empty() && status >= 300 && status < 400 && leaves_origin(transfer)) {
      return 0;  // ends the transfer before libcurl follows
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !transfer.response.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    std::string& value = transfer.response.headers.back().value;
    value += ' ';
    value += content;
    return length;
  }
  const std::size_t colon = content.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view name = content.substr(0, colon);
    const std::string_view value = trim(content.substr(colon + 1));
    if (text::equals_ignore_ascii_case(name, "Content-Length")) {
      reserve_body(transfer.response.body, value);
    }
    transfer.response.headers.push_back(Header{std::string(name), std::string(value)});
  }
  return length;
}

// A body of unknown length (chunked, or without Content-Length) that passes k_body_growth_floor
// is given room for k_large_body at once rather than doubled step by step: every step copied what
// had arrived into fresh pages, and those page faults, not the copying, were most of the cost of a
// large answer. Room reserved but never written costs address space, not memory; a body that stays
// small gives it back when the transfer ends (body_received).
void grow_body(std::string& body, std::size_t more) {
  const std::size_t needed = body.size() + more;
  if (needed <= body.capacity()) {
    return;
  }
  std::size_t capacity = std::max(body.capacity(), k_large_body);
  while (capacity < needed) {
    capacity = capacity > std::numeric_limits<std::size_t>::max() / 2 ? needed : capacity * 2;
  }
  body.reserve(capacity);
}

// Once the whole body is in: a small one does not keep the room made for a large one.
void body_received(std::string& body) {
  if (body.capacity() >= k_large_body && body.size() < k_large_body / 16) {
    body.shrink_to_fit();
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string& body = transfer.response.body;
  if (body.size() + length > k_body_growth_floor) {
    grow_body(body, length);
  }
  body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  return transfer.cancel != nullptr && transfer.cancel->cancelled() ? 1 : 0;
}

// curl's description of the code, with the error buffer's detail when it adds any.
std::string describe(CURLcode code, const char* detail) {
  const std::string_view general = curl_easy_strerror(code);
  const std::string_view specific = trim(detail);
  if (specific.empty()) {
    return std::string(general);
  }
  if (specific.find(general) != std::string_view::npos) {
    return std::string(specific);
  }
  return fmt::format("{}: {}", general, specific);
}

// The built-in roots, parsed once per process. Handing libcurl the PEM bundle itself would cost a
// copy of its 200 kB with every request (libcurl duplicates the TLS settings of each transfer,
// blobs included, even for plain http) and a parse of it with every new TLS connection; a store
// put into each TLS context by on_tls_context costs neither. Null if the bundle cannot be read.
X509_STORE* built_in_roots() {
  static X509_STORE* const store = [] {
    const std::string_view bundle = root_certificates();
    X509_STORE* roots = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size()));
    STACK_OF(X509_INFO)* infos = bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int added = 0;
    if (roots != nullptr && infos != nullptr) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_STORE_add_cert(roots, info->x509) == 1) {
          ++added;
        }
      }
      // What libcurl sets on the stores it fills itself.
      X509_STORE_set_flags(roots, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    if (added == 0) {
      X509_STORE_free(roots);
      return static_cast<X509_STORE*>(nullptr);
    }
    return roots;
  }();
  return store;
}

// Called by libcurl for each new TLS context, after it set up its own (which, with no CA file,
// path or blob given, trusts nothing): the context trusts the built-in roots and nothing else.
CURLcode on_tls_context(CURL*, void* context, void*) {
  X509_STORE* roots = built_in_roots();
  if (roots == nullptr || X509_STORE_up_ref(roots) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), roots);
  return CURLE_OK;
}

// Sets an option whose failure means the request cannot be made as asked.
template <class T>
void set(CURL* easy, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw TransportError(curl_easy_strerror(code));
  }
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (text::equals_ignore_ascii_case(h.name, name)) {
      return std::string_view(h.value);
    }
  }
  return std::nullopt;
}

RedirectError::RedirectError(const std::string& location)
    : TransportError(fmt::format("redirected to another origin: {}", url::redact_userinfo(location))),
      m_location(url::redact_userinfo(location)) {}

struct Client::Shared {
  Options options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<std::unique_ptr<Handles>> idle;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    idle.clear();  // the easy handles go before the share they use
    if (share != nullptr) {
      curl_share_cleanup(share);
    }
  }

  // A pair from the pool, or a new one.
  std::unique_ptr<Handles> acquire() {
    {
      const std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        std::unique_ptr<Handles> handles = std::move(idle.back());
        idle.pop_back();
        return handles;
      }
    }
    auto handles = std::make_unique<Handles>();
    handles->easy = curl_easy_init();
    handles->multi = curl_multi_init();
    if (handles->easy == nullptr || handles->multi == nullptr) {
      throw TransportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    curl_multi_setopt(handles->multi, CURLMOPT_MAXCONNECTS, k_max_connections);
    configure(*handles);
    return handles;
  }

  // Takes back a pair whose transfer ended well.
  void release(std::unique_ptr<Handles> handles) {
    const std::lock_guard lock(idle_mutex);
    if (idle.size() < k_max_idle_handles) {
      idle.push_back(std::move(handles));
    }
  }

  // The options that are the same for every request of this client.
  void configure(Handles& handles) const {
    CURL* easy = handles.easy;
    set(easy, CURLOPT_SHARE, share);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_FOLLOWLOCATION, options.redirects == Redirects::none ? 0L : 1L);
    set(easy, CURLOPT_MAXREDIRS, k_max_redirects);
    // libcurl drops Authorization (and cookies) when a redirect leaves the scheme, host and port.
    set(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(easy, CURLOPT_PATH_AS_IS, 1L);
    set(easy, CURLOPT_MAXCONNECTS, k_max_connections);
    if (options.connect_timeout) {
      set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    }
    // Only the built-in roots are trusted, on every request, whatever its scheme: a plain http
    // request may be redirected to https.
    // libcurl would otherwise read the system's bundle for each new TLS connection.
    set(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
    set(easy, CURLOPT_ERRORBUFFER, handles.error_buffer.data());
    set(easy, CURLOPT_HEADERFUNCTION, &on_header);
    set(easy, CURLOPT_HEADERDATA, &handles.transfer);
    set(easy, CURLOPT_WRITEFUNCTION, &on_body);
    set(easy, CURLOPT_WRITEDATA, &handles.transfer);
    set(easy, CURLOPT_NOPROGRESS, 0L);
    set(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(easy, CURLOPT_XFERINFODATA, &handles.transfer);
    handles.needs_reset = false;
    handles.timeout_set = -1;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

Client::Client(Options options) : m_shared(std::make_shared<Shared>()) {
  global_init();
  m_shared->options = std::move(options);
  m_shared->share = curl_share_init();
  if (m_shared->share == nullptr) {
    throw Error("set up the HTTP client: curl_share_init failed");
  }
  CURLSH* share = m_shared->share;
  for (const CURLSHcode code : {
           curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock),
           curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock),
           curl_share_setopt(share, CURLSHOPT_USERDATA, m_shared.get()),
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
       }) {
    if (code != CURLSHE_OK) {
      throw Error(fmt::format("set up the HTTP client: {}", curl_share_strerror(code)));
    }
  }
}

const Options& Client::options() const noexcept { return m_shared->options; }

Response Client::send(const Request& request, const CancelToken* cancel) const {
  const Options& options = m_shared->options;

  // A URL without a scheme is refused rather than guessed to be plain http; anything but http or
  // https is parsed here only to report what is wrong with it (libcurl refuses other schemes).
  const bool web = starts_with_ignoring_case(request.url, "http://") || starts_with_ignoring_case(request.url, "https://");
  std::string origin;
  if (!web || options.redirects == Redirects::same_origin) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
      throw TransportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_PATH_AS_IS);
        code != CURLUE_OK) {
      throw TransportError(curl_url_strerror(code));
    }
    if (options.redirects == Redirects::same_origin) {
      origin = origin_of(url.get());
    }
  }

  bool has_content_type = false;
  for (const Header& header : request.headers) {
    if (breaks_the_line(header.name) || breaks_the_line(header.value)) {
      throw TransportError(fmt::format("the value of header {} holds a line break", header.name));
    }
    has_content_type = has_content_type || text::equals_ignore_ascii_case(header.name, "Content-Type");
  }
  const bool multipart = !request.form.empty();
  const bool has_body = multipart || request.body.has_value();
  // Without a Content-Type of our own libcurl labels a body application/x-www-form-urlencoded.
  const bool blank_content_type = !multipart && !has_content_type && (request.body || request.method == Method::post);
  const bool plain_get = request.method == Method::get && !has_body;

  // Dropped on any failure; handed back to the pool only at the end of a good transfer.
  std::unique_ptr<Handles> handles = m_shared->acquire();
  CURL* easy = handles->easy;
  CURLM* multi = handles->multi;
  Transfer& transfer = handles->transfer;
  transfer = Transfer{};
  transfer.cancel = cancel != nullptr ? cancel : options.cancel.get();
  transfer.easy = easy;
  transfer.origin = std::move(origin);
  handles->error_buffer[0] = '\0';

  set(easy, CURLOPT_URL, request.url.c_str());
  if (handles->timeout_set != static_cast<long>(options.timeout.count())) {
    set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    handles->timeout_set = static_cast<long>(options.timeout.count());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  {
    auto add_header = [&](std::string line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      wipe_string(line);
      if (next == nullptr) {
        throw TransportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      }
      (void)headers.release();
      headers.reset(next);
    };
    for (const Header& header : request.headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (blank_content_type) {
      add_header("Content-Type:");
    }
  }
  set(easy, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (multipart) {
    mime.reset(curl_mime_init(easy));
    if (!mime) {
      throw TransportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    for (const FormPart& form_part : request.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (part == nullptr) {
        throw TransportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      }
      if (form_part.filename) {
        // curl_mime_filename would add a Content-Type guessed from the extension, which no
        // option removes; our own Content-Disposition leaves the part without one.
        curl_slist* part_headers = curl_slist_append(
            nullptr, fmt::format("Content-Disposition: form-data; name={}; filename={}", quoted(form_part.name),
                                 quoted(*form_part.filename))
                         .c_str());
        if (part_headers == nullptr || curl_mime_headers(part, part_headers, 1) != CURLE_OK) {
          curl_slist_free_all(part_headers);
          throw TransportError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        }
      } else if (const CURLcode code = curl_mime_name(part, form_part.name.c_str()); code != CURLE_OK) {
        throw TransportError(curl_easy_strerror(code));
      }
      if (const CURLcode code = curl_mime_data(part, form_part.data.data(), form_part.data.size());
          code != CURLE_OK) {
        throw TransportError(curl_easy_strerror(code));
      }
    }
  }

  // A fresh or reset handle sends a GET without a body; anything else is undone by a reset once
  // the transfer is over. PUT, PATCH and DELETE rename the method; a body still goes out as a
  // POST body would.
  if (!plain_get) {
    handles->needs_reset = true;
    switch (request.method) {
      case Method::get: set(easy, CURLOPT_HTTPGET, 1L); break;
      case Method::post: set(easy, CURLOPT_POST, 1L); break;
      case Method::put: set(easy, CURLOPT_CUSTOMREQUEST, "PUT"); break;
      case Method::patch: set(easy, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
      case Method::del: set(easy, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (multipart) {
      set(easy, CURLOPT_MIMEPOST, mime.get());
    } else if (has_body) {
      set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      set(easy, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == Method::post) {
      set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      set(easy, CURLOPT_POSTFIELDS, "");
    }
  }

  if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
    throw TransportError(curl_multi_strerror(code));
  }
  const int poll_ms = transfer.cancel != nullptr ? k_cancel_poll_ms : k_idle_poll_ms;
  CURLcode result = CURLE_OK;
  CURLMcode multi_result = CURLM_OK;
  while (true) {
    int running = 0;
    multi_result = curl_multi_perform(multi, &running);
    if (multi_result != CURLM_OK || running == 0) {
      break;
    }
    multi_result = curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr);
    if (multi_result != CURLM_OK) {
      break;
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (multi_result != CURLM_OK) {
    throw TransportError(curl_multi_strerror(multi_result));
  }
  if (result != CURLE_OK) {
    if (transfer.left_origin) {
      throw RedirectError(*transfer.left_origin);
    }
    // A redirect that was being followed is not the answer: its target was never reached.
    const std::uint16_t last = transfer.head_status;
    const bool redirect = options.redirects != Redirects::none &&
                          (last == 301 || last == 302 || last == 303 || last == 307 || last == 308) &&
                          transfer.response.header("Location");
    throw TransportError(describe(result, handles->error_buffer.data()), redirect ? 0 : last);
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (handles->needs_reset) {
    // Forgets this request's method, body and form, and the pointers to them, while they live.
    curl_easy_reset(easy);
    m_shared->configure(*handles);
  }
  Response response = std::move(transfer.response);
  body_received(response.body);
  response.status = static_cast<std::uint16_t>(status);
  m_shared->release(std::move(handles));
  return response;
}

std::string_view reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(std::uint16_t status) {
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

}  // namespace platform::http
