/*
 * Serves MCP over HTTP: it filters requests by Host, Origin and protocol version, maps them to
 * sessions by header, and passes POST bodies to the session's message handler. An answer may be
 * ready at once or come later from a tool call, so it meets the response head in a shared holder
 * and leaves when both are there. The session map sits under one mutex, while each entry has
 * separate locks for message handling and for its single GET stream. A background thread drops
 * idle sessions, and destruction stops that thread before closing the remaining sessions.
 */
#include "platform/mcp/http.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/json_codec.hpp"
#include "platform/log.hpp"
#include "platform/mcp/session.hpp"

namespace platform::mcp {
namespace {

using http_server::Header;
using http_server::Request;
using http_server::Responder;
using http_server::Response;
using platform::log::Level;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_target = "platform::mcp::http";
constexpr std::string_view k_session_header = "Mcp-Session-Id";

// Changes only the bytes A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not
// depend on the locale and bytes outside ASCII pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return out;
}

// The letters, digits and punctuation that a host name may hold in a URI. '%' is accepted as a
// plain character; escapes are neither decoded nor checked for two hex digits.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
         c == '*' || c == '+' || c == ',' || c == ';' || c == '=';
}

struct Authority {
  std::string host;  // lower case, IPv6 without brackets
  std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<Authority> parse_authority(std::string_view text) {
  Authority out;
  std::string_view rest;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // Refuses a missing closing bracket and, with close == 1, the empty address "[]". The loop
    // below checks only the characters of the address, not whether it is a well-formed IPv6
    // address.
    if (close == std::string_view::npos || close == 1) {
      return std::nullopt;
    }
    const std::string_view v6 = text.substr(1, close - 1);
    for (const char c : v6) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) {
        return std::nullopt;
      }
    }
    out.host = lower_ascii(v6);
    rest = text.substr(close + 1);
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: "fe80::1" gives host
    // "fe80" and rest "::1", which the digit check refuses.
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (host.empty()) {
      return std::nullopt;
    }
    for (const char c : host) {
      if (!is_host_char(c)) {
        return std::nullopt;
      }
    }
    out.host = lower_ascii(host);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) {
    return out;
  }
  // Here rest is a colon and the port. Size 2 to 6 means one to five digits, so "host:" is
  // malformed and value can reach at most 99999, which cannot overflow before the 65535 check. For
  // "localhost:8080" the loop builds 8, 80, 808, 8080.
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) {
    return std::nullopt;
  }
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

// scheme://authority[/path...]; with `origin_only` nothing may follow the authority.
std::optional<std::string> parse_origin(std::string_view url, bool origin_only) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string scheme = lower_ascii(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  const std::size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos && origin_only) {
    return std::nullopt;
  }
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<Authority> parsed = parse_authority(authority);
  if (!parsed) {
    return std::nullopt;
  }
  std::string out = scheme + "://";
  out += parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
  const std::uint16_t default_port = scheme == "https" ? 443 : 80;
  if (parsed->port && *parsed->port != default_port) {
    out += fmt::format(":{}", *parsed->port);
  }
  return out;
}

// Turns 32 random bytes into 64 hex digits. Two digits are written for each byte (10 gives "0a"),
// so the length is fixed, and the characters pass the visible_ascii check that post() applies when
// the client sends the id back.
std::string random_session_id() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is filled. Any other failure throws, and no id is made from a partly
  // filled buffer.
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw Error("reading random bytes for a session id failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string id;
  id.reserve(64);
  for (const unsigned char b : bytes) {
    id += fmt::format("{:02x}", b);
  }
  return id;
}

// While a POST is handled, the tool call it starts is parked here instead of going to the executor,
// and runs once the session's lock is released (see HttpTransport::Impl::post).
thread_local std::function<void()>* t_parked_call = nullptr;

// The HTTP status and the JSON-RPC code are chosen separately by the caller: an unknown session,
// for instance, gets 404 with -32001.
Response rpc_error(std::uint16_t status, std::int32_t code, std::string message) {
  Response r = Response::json(status, encode_error(nullptr, ErrorObject{code, std::move(message), std::nullopt}));
  return r;
}

// Accepts 0x21 to 0x7E, so spaces, control characters and the empty string fail. Bytes from 0x80
// up fail whether char is signed (they are negative) or unsigned (they exceed 0x7E).
bool visible_ascii(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (c < 0x21 || c > 0x7E) {
      return false;
    }
  }
  return true;
}

// The method of a JSON-RPC message text: empty when it has none (or is no object), nothing when
// the text is not JSON at all.
std::optional<std::string> method_of(std::string_view text) {
  // The two kinds of failure lead post() to different answers: text that does not parse becomes a
  // parse error, while valid JSON without a string method, such as an array, is treated as a
  // message that needs a session id.
  try {
    const json::Document document = json::Document::parse(text);
    const Json& root = document.root();
    if (!root.is_object()) {
      return std::string();
    }
    const auto it = root.find("method");
    if (it == root.end() || !it->is_string()) {
      return std::string();
    }
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One answer's way back: the sink may run before handle() returns or later on a worker; the
// answer goes out once both the answer and the response head (session id) are known.
struct Pending {
  std::mutex mutex;
  std::optional<std::string> answer;
  bool head_ready = false;
  bool sse = false;
  std::vector<Header> headers;
  Responder responder;

  explicit Pending(Responder r) : responder(std::move(r)) {}

  // Called by the session's sink, on any thread. Whichever of deliver() and ready() takes the
  // mutex second does the sending: an early answer is stored for ready(), a late one goes out from
  // here. The mutex is released before sending.
  void deliver(std::string message) {
    {
      std::lock_guard lock(mutex);
      if (!head_ready) {
        answer = std::move(message);
        return;
      }
    }
    send(std::move(message));
  }

  void ready(std::vector<Header> extra) {
    std::optional<std::string> message;
    {
      std::lock_guard lock(mutex);
      headers = std::move(extra);
      head_ready = true;
      message = std::move(answer);
    }
    if (message) {
      send(std::move(*message));
    }
  }

  // Meant for one call per Pending, since it moves the headers out and uses up the responder. By
  // then head_ready is set, so the headers no longer change and are read without the mutex.
  void send(std::string message) {
    if (!sse) {
      Response r = Response::json(200, std::move(message));
      for (Header& h : headers) {
        r.headers.push_back(std::move(h));
      }
      responder.send(std::move(r));
      return;
    }
    Response r;
    r.status = 200;
    r.headers.push_back(Header{"Content-Type", "text/event-stream"});
    r.headers.push_back(Header{"Cache-Control", "no-cache"});
    for (Header& h : headers) {
      r.headers.push_back(std::move(h));
    }
    // The whole reply is one event, after which the stream is closed. The message is put on a
    // single data line, so it must contain no line break, or the client would read the remainder
    // as separate fields.
    r.start = [event = "event: message\ndata: " + std::move(message) + "\n\n"](
                  std::shared_ptr<http_server::Stream> stream) mutable {
      stream->write(std::move(event));
      stream->close();
    };
    responder.send(std::move(r));
  }
};

}  // namespace

const std::vector<std::string_view>& supported_protocol_versions() {
  static const std::vector<std::string_view> versions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
  return versions;
}

std::optional<std::string> origin_of(std::string_view url) { return parse_origin(url, false); }

// Returns the refusal to send, or nothing when the request may go on. Host is mandatory, whereas a
// missing Origin passes, as clients other than browsers often send none.
std::optional<Response> check_host_and_origin(const Request& request, const HttpTransportOptions& options) {
  const std::optional<std::string_view> host = request.header("Host");
  if (!host) {
    return Response::text(400, "Bad Request: missing Host header");
  }
  const std::optional<Authority> authority = parse_authority(*host);
  if (!authority) {
    return Response::text(400, "Bad Request: Invalid Host header");
  }
  bool host_allowed = false;
  const std::string host_only =
      authority->host.find(':') != std::string::npos ? "[" + authority->host + "]" : authority->host;
  const std::string host_and_port =
      authority->port ? host_only + ":" + std::to_string(*authority->port) : std::string();
  // An entry without a port allows every port of that host, an entry with one allows just that
  // port. For "[::1]:8080" the entries "::1", "[::1]" and "[::1]:8080" all match. An empty list
  // refuses every host.
  for (const std::string& entry : options.allowed_hosts) {
    if (http_server::iequals(entry, authority->host) || http_server::iequals(entry, host_only) ||
        (authority->port && http_server::iequals(entry, host_and_port))) {
      host_allowed = true;
      break;
    }
  }
  if (!host_allowed) {
    return Response::text(403, "Forbidden: Host header is not allowed");
  }
  const std::optional<std::string_view> origin = request.header("Origin");
  if (origin) {
    const std::optional<std::string> normalised = parse_origin(*origin, true);
    if (!normalised) {
      return Response::text(400, "Bad Request: Invalid Origin header");
    }
    bool origin_allowed = false;
    for (const std::string& entry : options.allowed_origins) {
      const std::optional<std::string> allowed = parse_origin(entry, false);
      if (allowed && *allowed == *normalised) {
        origin_allowed = true;
        break;
      }
    }
    if (!origin_allowed) {
      return Response::text(403, "Forbidden: Origin header is not allowed");
    }
  }
  return std::nullopt;
}

struct HttpTransport::Impl : std::enable_shared_from_this<HttpTransport::Impl> {
  struct Entry : std::enable_shared_from_this<Entry> {
    // The session is built from a reference to *handler. Members are destroyed in reverse order,
    // so declaring handler first lets it outlive the session.
    std::shared_ptr<const Handler> handler;
    std::unique_ptr<Session> session;
    std::optional<std::int64_t> owner;  // the user who created it
    std::mutex handle_mutex;            // Session::handle from one thread at a time
    // Steady clock ticks of the last activity. Atomic, because sweep_idle() reads it without
    // taking handle_mutex while requests and tool calls update it.
    std::atomic<Clock::rep> last_used{0};
    std::atomic<int> in_flight{0};
    std::mutex stream_mutex;
    std::shared_ptr<http_server::Stream> stream;  // the open GET stream, if any
    bool stream_reserved = false;                 // a GET was accepted, its stream not yet started
    bool ended = false;                           // no stream may start any more

    void touch() { last_used.store(Clock::now().time_since_epoch().count()); }
    // Closes the open stream and refuses later ones: a GET whose answer head went out before the
    // session ended starts its stream only afterwards, and must not outlive the session.
    void end_stream() {
      std::shared_ptr<http_server::Stream> s;
      {
        std::lock_guard lock(stream_mutex);
        ended = true;
        s = std::move(stream);
      }
      if (s) {
        s->close();
      }
    }
  };

  Impl(HandlerFactory f, Executor e, HttpTransportOptions o)
      : factory(std::move(f)), executor(std::move(e)), options(std::move(o)) {}

  HandlerFactory factory;
  Executor executor;
  HttpTransportOptions options;

  std::atomic<std::size_t> calls_in_place{0};

  // Guards sessions and closed. It may be held while taking an entry's stream_mutex, as
  // sweep_idle() does, so never take it while holding a stream_mutex.
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Entry>> sessions;
  bool closed = false;

  std::mutex sweep_mutex;
  std::condition_variable sweep_wake;
  bool sweep_stop = false;
  std::thread sweeper;

  std::shared_ptr<Entry> find(std::string_view id, const std::optional<Principal>& principal) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(std::string(id));
    if (it == sessions.end()) {
      return nullptr;
    }
    const std::optional<std::int64_t> user = principal ? std::optional(principal->user_id) : std::nullopt;
    // A session of another user is reported exactly like an unknown one, so the caller gets the
    // same 404. A session created without a principal is found only by requests without one.
    if (it->second->owner != user) {
      return nullptr;
    }
    return it->second;
  }

  // The session a GET or DELETE names (with the id as sent), or no entry once the 400 or 404 is sent.
  struct Named {
    std::string_view id;
    std::shared_ptr<Entry> entry;
  };
  // When the returned entry is empty the responder has already been used, so the caller must just
  // return. The id is a view into the request's header and is valid only as long as the request.
  Named named_session(const Request& request, const std::optional<Principal>& principal, Responder& responder) {
    const std::optional<std::string_view> id_header = request.header(k_session_header);
    if (!id_header) {
      responder.send(rpc_error(400, -32000, "Bad Request: Mcp-Session-Id header is required"));
      return {};
    }
    std::shared_ptr<Entry> entry = find(*id_header, principal);
    if (!entry) {
      responder.send(rpc_error(404, -32001, "Session not found"));
      return {};
    }
    return {*id_header, std::move(entry)};
  }

  std::shared_ptr<Entry> make_entry(const std::optional<Principal>& principal) {
    auto entry = std::make_shared<Entry>();
    entry->handler = factory(principal);
    entry->owner = principal ? std::optional(principal->user_id) : std::nullopt;
    // The callback is owned by the session, which the entry owns. Capturing a shared_ptr here
    // would form a cycle and the entry would never be freed; the raw pointer is turned into an
    // owning one for each call.
    Entry* raw = entry.get();
    Executor run = executor;
    entry->session = std::make_unique<Session>(*entry->handler, [raw, run](std::function<void()> task) {
      // The session and its server stay alive until the call has ended, even if the session does.
      std::shared_ptr<Entry> keep = raw->shared_from_this();
      // Counted before the call is parked or queued, so the idle sweep leaves the session alone
      // while the call still waits for a thread.
      keep->in_flight.fetch_add(1);
      std::function<void()> call = [keep, task = std::move(task)] {
        struct Done {
          Entry* e;
          // Runs even when the task throws. The time is refreshed before the count drops, so a
          // sweep that sees zero calls in flight also sees the fresh time.
          ~Done() {
            e->touch();
            e->in_flight.fetch_sub(1);
          }
        } done{keep.get()};
        task();
      };
      // Only the first call started during a POST is parked. Further ones, and calls started
      // outside a POST, go to the executor.
      if (t_parked_call != nullptr && !*t_parked_call) {
        *t_parked_call = std::move(call);
        return;
      }
      run(std::move(call));
    });
    entry->touch();
    return entry;
  }

  // A tool call runs on the thread that took its request while fewer than the bound do, which
  // spares a hand-off to another thread; the bound keeps request threads free for pings and
  // cancellations while calls wait on YouTrack.
  void run_parked(std::function<void()> call) {
    // fetch_add returns the count before the increment: with a bound of 2, callers that see 0 or 1
    // run in place, and one that sees 2 takes its increment back and uses the executor. A bound of
    // 0 sends every call there.
    if (calls_in_place.fetch_add(1) < options.calls_in_place) {
      const struct Leave {
        std::atomic<std::size_t>& count;
        ~Leave() { count.fetch_sub(1); }
      } leave{calls_in_place};
      call();
      return;
    }
    calls_in_place.fetch_sub(1);
    // Held in a shared_ptr so that the call still exists here if the executor throws; moved into
    // the task, it would be lost and the client would get no answer.
    auto shared = std::make_shared<std::function<void()>>(std::move(call));
    try {
      executor([shared] { (*shared)(); });
    } catch (const std::exception& e) {
      LOG(Level::warn, k_target, "no worker took the tool call; running it on the request's thread",
          field("error", e.what()));
      (*shared)();
    }
  }

  void post(const Request& request, const std::optional<Principal>& principal, Responder responder);
  void get(const Request& request, const std::optional<Principal>& principal, Responder responder);
  void remove(const Request& request, const std::optional<Principal>& principal, Responder responder);
};

HttpTransport::HttpTransport(HandlerFactory factory, Executor executor, HttpTransportOptions options)
    : m_impl(std::make_shared<Impl>(std::move(factory), std::move(executor), std::move(options))) {
  // The thread uses both this and the raw impl pointer, which is valid because the destructor
  // joins it before either goes away.
  m_impl->sweeper = std::thread([impl = m_impl.get(), this] {
    std::unique_lock lock(impl->sweep_mutex);
    while (!impl->sweep_stop) {
      // May also wake early without a notification. That does no harm, as sweep_idle() compares
      // each session's own idle time with the limit.
      impl->sweep_wake.wait_for(lock, impl->options.sweep_interval);
      if (impl->sweep_stop) {
        break;
      }
      // Released during the sweep so that the destructor can set sweep_stop meanwhile; the loop
      // condition then sees it without another wait.
      lock.unlock();
      sweep_idle();
      lock.lock();
    }
  });
}

// The flag is set under sweep_mutex so the sweeper cannot miss it between its check and its wait.
// Tool calls in flight are not waited for; each keeps its own entry alive.
HttpTransport::~HttpTransport() {
  {
    std::lock_guard lock(m_impl->sweep_mutex);
    m_impl->sweep_stop = true;
  }
  m_impl->sweep_wake.notify_all();
  m_impl->sweeper.join();
  close_all();
}

void HttpTransport::handle(const Request& request, const std::optional<Principal>& principal, Responder responder) {
  if (std::optional<Response> refusal = check_host_and_origin(request, m_impl->options)) {
    responder.send(std::move(*refusal));
    return;
  }
  if (const std::optional<std::string_view> version = request.header("MCP-Protocol-Version")) {
    const auto& known = supported_protocol_versions();
    if (std::find(known.begin(), known.end(), *version) == known.end()) {
      // The client's text is echoed with anything but printable ASCII replaced by '?', and cut at
      // 64 characters.
      std::string shown;
      for (const char c : *version) {
        shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        if (shown.size() >= 64) {
          break;
        }
      }
      responder.send(rpc_error(400, -32000, "Bad Request: Unsupported protocol version: " + shown));
      return;
    }
  }
  if (request.method == "POST") {
    m_impl->post(request, principal, std::move(responder));
  } else if (request.method == "GET") {
    m_impl->get(request, principal, std::move(responder));
  } else if (request.method == "DELETE") {
    m_impl->remove(request, principal, std::move(responder));
  } else {
    Response r = rpc_error(405, -32000, "Method not allowed.");
    r.headers.push_back(Header{"Allow", "GET, POST, DELETE"});
    responder.send(std::move(r));
  }
}

void HttpTransport::Impl::post(const Request& request, const std::optional<Principal>& principal, Responder responder) {
  // JSON is preferred when the client accepts both; the event-stream form is used only if JSON is
  // not accepted.
  const bool json_ok = http_server::accepts(request, "application/json");
  const bool sse_ok = http_server::accepts(request, "text/event-stream");
  if (!json_ok && !sse_ok) {
    responder.send(rpc_error(406, -32000, "Not Acceptable: Client must accept application/json or text/event-stream"));
    return;
  }
  if (!http_server::has_media_type(request, "application/json")) {
    responder.send(rpc_error(415, -32000, "Unsupported Media Type: Content-Type must be application/json"));
    return;
  }

  std::shared_ptr<Entry> entry;
  std::string new_id;
  const std::optional<std::string_view> id_header = request.header(k_session_header);
  if (!id_header) {
    const std::optional<std::string> method = method_of(request.body);
    if (!method) {
      responder.send(rpc_error(400, code::parse_error, "Parse error: Invalid JSON"));
      return;
    }
    if (*method != "initialize") {
      responder.send(rpc_error(400, -32000, "Bad Request: Mcp-Session-Id header is required"));
      return;
    }
    {
      // The lock covers just these checks, so the factory and the session set-up below do not
      // block requests of other sessions.
      std::lock_guard lock(mutex);
      if (closed) {
        responder.send(rpc_error(503, -32000, "Service Unavailable: the server is shutting down"));
        return;
      }
      if (sessions.size() >= options.max_sessions) {
        responder.send(rpc_error(503, -32000, "Service Unavailable: too many sessions"));
        return;
      }
    }
    entry = make_entry(principal);
    new_id = random_session_id();
  } else {
    if (!visible_ascii(*id_header)) {
      responder.send(rpc_error(400, -32000, "Bad Request: Invalid Mcp-Session-Id header"));
      return;
    }
    entry = find(*id_header, principal);
    if (!entry) {
      responder.send(rpc_error(404, -32001, "Session not found"));
      return;
    }
    entry->touch();
  }

  auto pending = std::make_shared<Pending>(std::move(responder));
  pending->sse = !json_ok;
  auto parts = std::make_shared<HttpRequestParts>();
  parts->method = request.method;
  parts->target = request.target;
  for (const Header& h : request.headers) {
    // Credentials stay out of what the server sees of the request.
    if (!http_server::iequals(h.name, "Authorization") && !http_server::iequals(h.name, "Cookie")) {
      parts->headers.push_back(h);
    }
  }
  parts->principal = principal;
  RequestContext context;
  context.http = parts;

  std::size_t answers = 0;
  std::function<void()> parked;
  {
    // Messages of one session are handled one at a time. The parking slot is thread-local and
    // points to a local variable, so Unpark must clear it before this function goes on, also when
    // handle() throws.
    std::lock_guard lock(entry->handle_mutex);
    t_parked_call = &parked;
    const struct Unpark {
      ~Unpark() { t_parked_call = nullptr; }
    } unpark;
    answers = entry->session->handle(
        request.body, [pending](std::string message) { pending->deliver(std::move(message)); }, std::move(context));
  }
  std::vector<Header> extra;
  if (!new_id.empty()) {
    // A new session enters the map only if its initialize message brought it to the serving phase;
    // otherwise the entry is dropped and no id is sent. No other request can reach the entry
    // before that, so phase() is read without handle_mutex.
    if (entry->session->phase() == Session::Phase::serving) {
      bool kept = false;
      {
        std::lock_guard lock(mutex);
        // Checked again because close_all() may have run since the first check; a session added
        // after that would not be closed by it.
        if (!closed) {
          sessions.emplace(new_id, entry);
          kept = true;
        }
      }
      if (kept) {
        extra.push_back(Header{std::string(k_session_header), new_id});
        LOG(Level::debug, k_target, "MCP session started");
      }
    }
  }
  // The count has to include answers still to come, such as that of the parked call. With none
  // expected, for instance after a notification, 202 is sent directly and the sink stays unused.
  if (answers == 0) {
    Response r = Response::empty(202);
    for (Header& h : extra) {
      r.headers.push_back(std::move(h));
    }
    pending->responder.send(std::move(r));
  } else {
    pending->ready(std::move(extra));
  }
  // Runs after ready(), so the answer leaves as soon as the call delivers it, and after
  // handle_mutex is released, so a ping or cancellation for this session can be handled meanwhile.
  if (parked) {
    run_parked(std::move(parked));
  }
}

void HttpTransport::Impl::get(const Request& request, const std::optional<Principal>& principal, Responder responder) {
  if (!http_server::accepts(request, "text/event-stream")) {
    responder.send(rpc_error(406, -32000, "Not Acceptable: Client must accept text/event-stream"));
    return;
  }
  std::shared_ptr<Entry> entry = named_session(request, principal, responder).entry;
  if (!entry) {
    return;
  }
  {
    // The slot is taken now, not when the stream starts: a second GET arriving before the first
    // stream started would otherwise be accepted too.
    std::lock_guard lock(entry->stream_mutex);
    if (entry->stream || entry->stream_reserved) {
      responder.send(rpc_error(409, -32000, "Conflict: Only one SSE stream is allowed per session"));
      return;
    }
    entry->stream_reserved = true;
  }
  entry->touch();
  Response r;
  r.status = 200;
  r.headers.push_back(Header{"Content-Type", "text/event-stream"});
  r.headers.push_back(Header{"Cache-Control", "no-cache"});
  // The functions below hold the entry weakly, so a connection that lingers does not keep an ended
  // session alive. The reservation's deleter runs when its last copy is destroyed, although the
  // pointer it holds is null.
  std::weak_ptr<Entry> weak = entry;
  // Frees the slot when the start function is gone, whether it ran or the connection was lost first.
  std::shared_ptr<void> reservation(nullptr, [weak](void*) {
    if (std::shared_ptr<Entry> e = weak.lock()) {
      std::lock_guard lock(e->stream_mutex);
      e->stream_reserved = false;
    }
  });
  r.start = [weak, reservation](std::shared_ptr<http_server::Stream> stream) {
    std::shared_ptr<Entry> e = weak.lock();
    if (!e) {
      stream->close();
      return;
    }
    {
      // Under the same lock as end_stream(): either ended is already set and the stream is closed
      // here, or the stream is stored in time for end_stream() to find and close it.
      std::lock_guard lock(e->stream_mutex);
      if (e->stream || e->ended) {
        stream->close();
        return;
      }
      e->stream = stream;
    }
    std::weak_ptr<http_server::Stream> weak_stream = stream;
    // Registered after stream_mutex is released, since the callback takes it. The stream is held
    // weakly because a callback owning its own stream would keep it alive.
    stream->on_close([weak, weak_stream] {
      if (std::shared_ptr<Entry> owner = weak.lock()) {
        std::lock_guard lock(owner->stream_mutex);
        // Clears the slot if it holds this stream or one that is closed already, so a late
        // callback does not remove a newer open stream. The touch() after it starts the idle time
        // at the disconnect, not at the GET.
        if (owner->stream == weak_stream.lock() || !owner->stream || owner->stream->closed()) {
          owner->stream.reset();
        }
        owner->touch();
      }
    });
  };
  responder.send(std::move(r));
}

void HttpTransport::Impl::remove(const Request& request, const std::optional<Principal>& principal,
                                 Responder responder) {
  const auto [id, entry] = named_session(request, principal, responder);
  if (!entry) {
    return;
  }
  {
    // Once erased, the id gives 404 to later requests. A tool call still running holds its own
    // reference to the entry and can finish.
    std::lock_guard lock(mutex);
    sessions.erase(std::string(id));
  }
  entry->end_stream();
  LOG(Level::debug, k_target, "MCP session ended by the client");
  responder.send(Response::empty(200));
}

// Ends sessions that have no stream open or reserved, no call in flight, and a last use longer ago
// than idle_timeout. Runs on the sweeper thread.
void HttpTransport::sweep_idle() {
  const Clock::rep limit = std::chrono::duration_cast<Clock::duration>(m_impl->options.idle_timeout).count();
  const Clock::rep now = Clock::now().time_since_epoch().count();
  std::vector<std::shared_ptr<Impl::Entry>> ended;
  {
    std::lock_guard lock(m_impl->mutex);
    for (auto it = m_impl->sessions.begin(); it != m_impl->sessions.end();) {
      Impl::Entry& e = *it->second;
      bool streaming = false;
      {
        std::lock_guard stream_lock(e.stream_mutex);
        streaming = e.stream_reserved || (e.stream != nullptr && !e.stream->closed());
      }
      // The call count is read before the time, matching the order in which a finishing call
      // writes them. A use later than now gives a negative difference, which keeps the session.
      if (!streaming && e.in_flight.load() == 0 && now - e.last_used.load() > limit) {
        ended.push_back(it->second);
        it = m_impl->sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Streams are closed after the map's mutex is released, so closing them does not hold up other
  // requests; the vector keeps the entries alive until then.
  for (const std::shared_ptr<Impl::Entry>& entry : ended) {
    entry->end_stream();
  }
  if (!ended.empty()) {
    LOG(Level::debug, k_target, "ended idle MCP sessions", field("count", ended.size()));
  }
}

// Sets closed for good, so later initialize requests get 503. Swapping the map out empties it
// under the lock and leaves the closing of streams for afterwards; a second call finds nothing to
// do.
void HttpTransport::close_all() {
  std::unordered_map<std::string, std::shared_ptr<Impl::Entry>> all;
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->closed = true;
    all.swap(m_impl->sessions);
  }
  for (auto& [id, entry] : all) {
    entry->end_stream();
  }
}

// Sessions whose initialize is still being handled are not counted, as post() adds them
// afterwards.
std::size_t HttpTransport::session_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->sessions.size();
}

}  // namespace platform::mcp
