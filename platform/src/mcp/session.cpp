/*
 * Takes a client's JSON-RPC text through parsing, validation and routing to an answer handed to
 * the sink. `handle` checks the message's shape, then `Impl::request` routes it by phase:
 * initialize has to succeed before tools are listed or called, and any other request but ping
 * before that ends the session. Tool calls go to the executor and may answer after `handle` has
 * returned, so the table of calls, their byte total and the failure share one mutex. Tasks keep a
 * plain pointer to the session state and the handler is held by reference, so both must outlive
 * every task.
 */
#include "platform/mcp/session.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/http_client.hpp"
#include "platform/json_codec.hpp"

namespace platform::mcp {
namespace {

// Client texts that end up in error messages (and so on a terminal) are cut short and keep only
// printable ASCII.
std::string printable(std::string_view text, std::size_t limit) {
  // The limit is tested before each input character, so the result can run past it: with limit 64
  // and 63 characters written, a newline adds the four of `\x0a`, and more input then adds "...",
  // 70 in all.
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The pointer borrows from `object` and is null only when the key is absent. A field holding JSON
// null gives a non-null pointer, which is how `handle` tells `"id": null` from a notification.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

ErrorObject error(std::int32_t code, std::string message) { return ErrorObject{code, std::move(message), std::nullopt}; }

// The answers below carry the id as the text it came in (`id_text`), so that a number no 64-bit
// integer holds comes back digit for digit.

std::string with_id(std::string_view id_text, std::string_view rest) {
  // Both parts are pasted in unescaped, so they must already be JSON text: `7` and `"result":{}`
  // give `{"jsonrpc":"2.0","id":7,"result":{}}`. The doubled braces are literal braces to fmt.
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},{}}})", id_text, rest);
}

std::string result_answer(std::string_view id_text, const Json& result) {
  return with_id(id_text, "\"result\":" + json::dump(result, false));
}

std::string error_answer(std::string_view id_text, const ErrorObject& error) {
  Json body = Json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  if (error.data) {
    body["data"] = *error.data;
  }
  return with_id(id_text, "\"error\":" + json::dump(body, false));
}

// The bytes encode_result writes for a text result.
std::string encode_call_result(std::string_view id_text, const std::string& text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = text;
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  // Constant because a failed tool result does not come through here: `call_tool` sends it as a
  // JSON-RPC error.
  result["isError"] = false;
  return result_answer(id_text, result);
}

}  // namespace

struct Session::Impl {
  // A tool call admitted and not yet finished.
  struct Call {
    // Shared with the handler's context, so a cancellation on another thread reaches the running
    // call.
    std::shared_ptr<http::CancelToken> cancel = std::make_shared<http::CancelToken>();
    // Size of the whole message text, added to `call_bytes` on admission and taken off in
    // `finish`.
    std::size_t bytes = 0;
    bool cancelled = false;  // guarded by `mutex`: the answer is not sent
  };

  Impl(const Handler& h, Executor e, SessionLimits l) : handler(h), executor(std::move(e)), limits(std::move(l)) {}

  const Handler& handler;
  Executor executor;
  SessionLimits limits;
  // Atomic so that it can be read without `mutex`. It leaves awaiting_initialize once, for serving
  // or failed, and does not go back.
  std::atomic<Phase> phase{Phase::awaiting_initialize};
  mutable std::mutex mutex;                // guards what follows
  std::optional<InitializeError> failure;  // set once, with phase failed
  std::string tools_result;                // the tools/list result as JSON text, built once
  // By the compact text of their id as read (a cancellation names it the same way); null once the
  // answer is on its way.
  std::unordered_map<std::string, std::shared_ptr<Call>> calls;
  std::size_t call_bytes = 0;

  std::size_t request(const std::shared_ptr<const json::Document>& document, std::size_t size,
                      const std::string& method, const Json* params, const std::string& id_text, const Sink& sink,
                      RequestContext context);
  void initialize(const std::string& id_text, const Json* params, const Sink& sink);
  void list_tools(const std::string& id_text, const Sink& sink);
  void call_tool(const std::shared_ptr<const json::Document>& document, std::size_t size, const Json* params,
                 const std::string& id_text, const Sink& sink, RequestContext context);
  void cancelled(const Json* params);
  void finish(const std::string& key, const std::shared_ptr<Call>& call, std::string answer, const Sink& sink);
};

Session::Session(const Handler& handler, Executor executor, SessionLimits limits)
    : m_impl(std::make_unique<Impl>(handler, std::move(executor), std::move(limits))) {}

Session::~Session() = default;

Session::Phase Session::phase() const noexcept { return m_impl->phase.load(); }

std::optional<InitializeError> Session::failure() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->failure;
}

// Also counts calls whose answer is being sent: their entry is null but still holds its place.
std::size_t Session::calls_in_flight() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->calls.size();
}

// Entries stay in the table; each call's own `finish` removes it. A null entry is skipped because
// its answer can no longer be held back.
void Session::cancel_all() {
  std::lock_guard lock(m_impl->mutex);
  for (auto& [id, call] : m_impl->calls) {
    if (call != nullptr) {
      call->cancelled = true;
      call->cancel->cancel();
    }
  }
}

// The text was never parsed, so its id is unknown and the answer carries null.
void Session::refuse_oversized(std::size_t limit, const Sink& sink) const {
  sink(encode_error(nullptr, error(code::invalid_request,
                                   fmt::format("Invalid Request: message larger than {} bytes", limit))));
}

// Returns how many answers the message calls for: 0 for blank text, notifications, responses and a
// failed session, otherwise 1. A tool call counts as 1 even though its answer may come later, or
// not at all if it is cancelled.
std::size_t Session::handle(std::string_view text, const Sink& sink, RequestContext context) {
  if (m_impl->phase.load() == Phase::failed || is_blank(text)) {
    return 0;
  }
  std::shared_ptr<json::Document> document;
  try {
    // Shared ownership lets a tool call keep the document, and the pointers into it, after this
    // function has returned.
    document = std::make_shared<json::Document>(json::Document::parse(text, m_impl->limits.json));
  } catch (const std::exception& e) {
    // The reader's description may quote the input: keep it short.
    std::string detail = e.what();
    if (detail.size() > 200) {
      detail.resize(200);
      detail += "...";
    }
    sink(encode_error(nullptr, error(code::parse_error, "Parse error: " + detail)));
    return 1;
  }
  const Json& message = document->root();
  if (message.is_array()) {
    sink(encode_error(nullptr, error(code::invalid_request, "Invalid Request: batches are not supported")));
    return 1;
  }
  if (!message.is_object()) {
    sink(encode_error(nullptr, error(code::invalid_request, "Invalid Request: a message must be a JSON object")));
    return 1;
  }

  const std::optional<json::Duplicate>& duplicate = document->first_duplicate();
  // An empty path means the repeated key is at the top level. `{"id":1,"id":2}` is therefore
  // treated as having no usable id, and its refusal carries null.
  const bool id_repeated = duplicate && duplicate->path.empty() && duplicate->key == "id";
  const Json* id = id_repeated ? nullptr : member(message, "id");
  const bool usable_id = id != nullptr && (id->is_string() || id->is_number());
  std::string id_text = "null";
  if (usable_id) {
    const std::string_view written = document->number_text("id");
    // An id of 18446744073709551616 exceeds 64 bits and is read as a float, so its original digits
    // are echoed. Strings and integers are simply dumped.
    id_text = id->is_number_float() && !written.empty() ? std::string(written) : json::dump(*id, false);
  }
  const auto refuse = [&](std::int32_t code, std::string message_text) -> std::size_t {
    sink(error_answer(id_text, error(code, std::move(message_text))));
    return 1;
  };
  const auto invalid = [&](std::string_view why) { return refuse(code::invalid_request, fmt::format("Invalid Request: {}", why)); };

  if (duplicate && duplicate->path.empty()) {
    // Which of two ids or methods was meant cannot be known: the message is refused whole.
    return invalid(fmt::format("duplicate field `{}`", printable(duplicate->key, 64)));
  }
  const Json* version = member(message, "jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return invalid("\"jsonrpc\" must be \"2.0\"");
  }
  const Json* method = member(message, "method");
  if (method == nullptr) {
    if (id != nullptr && (message.contains("result") || message.contains("error"))) {
      return 0;  // a response: this server sends no requests, so there is nothing to match it with
    }
    return invalid("a message needs a \"method\"");
  }
  if (!method->is_string()) {
    return invalid("\"method\" must be a string");
  }
  const std::string& name = method->get_ref<const std::string&>();
  const Json* params = member(message, "params");
  // Null here means the id is truly absent, since a repeated one was refused above.
  if (id == nullptr) {
    // Notifications are never answered. `initialized` needs no action: requests are served as
    // soon as initialize has been answered.
    if (name == "notifications/cancelled" && params != nullptr && !duplicate) {
      // A top-level duplicate has already been refused, so this one is nested. It makes the target
      // doubtful, and a notification cannot be told so; the cancellation is dropped.
      m_impl->cancelled(params);
    }
    return 0;
  }
  // An explicit `"params": null` is refused here, while a missing `params` is left to the
  // individual methods.
  if (params != nullptr && !params->is_object() && !params->is_array()) {
    return invalid("\"params\" must be an object or an array");
  }
  // Has to follow the notification branch: `"id": null` is present, so it is a faulty request and
  // gets an answer with a null id.
  if (!usable_id) {
    return invalid("\"id\" must be a string or a number");
  }
  if (duplicate) {
    // Duplicates inside the tool's own arguments pass through. A repeated `name` has the path
    // `params` alone and is refused, while one inside `arguments` has at least two steps. The size
    // test also guards the two index reads.
    const bool in_arguments = name == "tools/call" && duplicate->path.size() >= 2 &&
                              duplicate->path[0] == "params" && duplicate->path[1] == "arguments";
    if (!in_arguments) {
      return refuse(code::invalid_params,
                    fmt::format("Invalid params: duplicate field `{}`", printable(duplicate->key, 64)));
    }
  }
  context.id = *id;
  return m_impl->request(document, text.size(), name, params, id_text, sink, std::move(context));
}

std::size_t Session::Impl::request(const std::shared_ptr<const json::Document>& document, std::size_t size,
                                   const std::string& method, const Json* params, const std::string& id_text,
                                   const Sink& sink, RequestContext context) {
  // Ping is answered without changing the phase, and so is an initialize that is rejected, which
  // lets the client try again.
  if (phase.load() == Phase::awaiting_initialize) {
    if (method == "initialize") {
      initialize(id_text, params, sink);
    } else if (method == "ping") {
      sink(result_answer(id_text, Json::object()));
    } else {
      sink(error_answer(id_text, error(code::invalid_request, "Invalid Request: expected initialize request")));
      {
        // The failure is stored before the phase changes, so a thread that sees `failed` is sure
        // to find the reason in `failure()`.
        std::lock_guard lock(mutex);
        failure.emplace(InitializeError::Kind::expected_initialize_request, printable(method, 64));
      }
      phase.store(Phase::failed);
    }
    return 1;
  }
  if (method == "ping") {
    sink(result_answer(id_text, Json::object()));
  } else if (method == "tools/list") {
    list_tools(id_text, sink);
  } else if (method == "tools/call") {
    call_tool(document, size, params, id_text, sink, std::move(context));
  } else if (method == "initialize") {
    sink(error_answer(id_text, error(code::invalid_request, "Invalid Request: already initialized")));
  } else {
    sink(error_answer(id_text, error(code::method_not_found, "Method not found")));
  }
  return 1;
}

// Each early return leaves the phase at awaiting_initialize; only a complete answer moves it on.
void Session::Impl::initialize(const std::string& id_text, const Json* params, const Sink& sink) {
  if (params == nullptr || !params->is_object()) {
    sink(error_answer(id_text, error(code::invalid_params, "Invalid params: initialize needs an object")));
    return;
  }
  const Json* version = member(*params, "protocolVersion");
  if (version == nullptr) {
    sink(error_answer(id_text, error(code::invalid_params, "Invalid params: missing field `protocolVersion`")));
    return;
  }
  std::string asked;
  try {
    asked = json::from_value<std::string>(*version);
  } catch (const json::DecodeError& e) {
    sink(error_answer(id_text, error(code::invalid_params, fmt::format("Invalid params: {}", e.what()))));
    return;
  }
  const ServerInfo info = handler.server_info();
  // The client's revision when this server speaks it, as the protocol requires; else the
  // server's own, and a client that cannot speak that one disconnects.
  std::string answered = info.protocol_version;
  for (const std::string_view known : k_protocol_versions) {
    if (asked == known) {
      answered = asked;
    }
  }
  Json result = Json::object();
  result["protocolVersion"] = answered;
  result["capabilities"] = Json::object();
  // The capability is advertised only when the handler says it has tools; otherwise `capabilities`
  // stays an empty object.
  if (info.tools) {
    result["capabilities"]["tools"] = Json::object();
  }
  result["serverInfo"] = Json{{"name", info.name}, {"version", info.version}};
  if (info.instructions) {
    result["instructions"] = *info.instructions;
  }
  sink(result_answer(id_text, result));
  // Comes after the sink call, so whoever waits for `serving` does not see it before the answer
  // has been handed over.
  phase.store(Phase::serving);
}

void Session::Impl::list_tools(const std::string& id_text, const Sink& sink) {
  std::string result;
  {
    // Held while the handler lists its tools, so that code must not call back into session methods
    // that take this mutex. Later changes to the tool list are not seen, as the text is kept.
    std::lock_guard lock(mutex);
    if (tools_result.empty()) {
      // Written piece by piece: copying every schema into one value would cost more than the rest.
      std::unordered_map<const Json*, std::string> schema_texts;  // tools often share a schema
      std::string text = R"({"tools":[)";
      bool first = true;
      for (const Tool& tool : handler.list_tools()) {
        // Keyed by the schema's address, so tools sharing one dump it once. An empty string marks
        // a schema not written yet, which works because dumped JSON is never empty; tools without
        // a schema share the null key and get `{}`.
        std::string& schema = schema_texts[tool.input_schema.get()];
        if (schema.empty()) {
          schema = tool.input_schema ? json::dump(*tool.input_schema, false) : "{}";
        }
        if (!first) {
          text += ',';
        }
        first = false;
        text += R"({"name":)";
        text += json::dump(Json(tool.name), false);
        text += R"(,"description":)";
        text += json::dump(Json(tool.description), false);
        text += R"(,"inputSchema":)";
        text += schema;
        text += '}';
      }
      // Assigned only when complete: an exception on the way leaves `tools_result` empty, and the
      // next request builds it again. With no tools the text is `{"tools":[]}`.
      tools_result = text + "]}";
    }
    // Copied so that the sink runs without the lock.
    result = tools_result;
  }
  // The same bytes encode_result writes, without copying every schema again.
  sink(with_id(id_text, "\"result\":" + result));
}

void Session::Impl::call_tool(const std::shared_ptr<const json::Document>& document, std::size_t size,
                              const Json* params, const std::string& id_text, const Sink& sink,
                              RequestContext context) {
  if (params == nullptr || !params->is_object()) {
    sink(error_answer(id_text, error(code::invalid_params, "Invalid params: tools/call needs an object")));
    return;
  }
  const Json* name = member(*params, "name");
  if (name == nullptr || !name->is_string()) {
    sink(error_answer(id_text, error(code::invalid_params, name == nullptr ? "Invalid params: missing field `name`"
                                                                           : "Invalid params: `name` must be a string")));
    return;
  }
  auto admitted = std::make_shared<Call>();
  admitted->bytes = size;
  // Dumping keeps the types apart: the number 1 gives `1` and the string gives `"1"`, so both
  // calls may run together. `cancelled` must build its key in the same way.
  std::string key = json::dump(context.id, false);
  {
    std::lock_guard lock(mutex);
    if (calls.contains(key)) {
      // This refusal and the next reach the sink with `mutex` held, so a sink must not call
      // session methods that lock it.
      sink(error_answer(id_text, error(code::invalid_request, "Invalid Request: a call with this id is under way")));
      return;
    }
    // The byte limit is inclusive: with a limit of 100 and 60 in flight, a message of 40 is
    // admitted and one of 41 is refused. Calls still sending their answer count too.
    if (calls.size() >= limits.max_calls || call_bytes + size > limits.max_call_bytes) {
      sink(error_answer(id_text, error(k_server_busy, fmt::format("Server busy: {} calls under way; try again later",
                                                                  calls.size()))));
      return;
    }
    // Registered before the executor sees the task, so that a cancellation, or a task run at once,
    // finds its entry.
    calls.emplace(key, admitted);
    call_bytes += size;
  }
  context.cancel = admitted->cancel;
  // `arguments` points into the document, or is null when the field is missing; passing the
  // document along keeps that pointer valid.
  ToolCall call{name->get_ref<const std::string&>(), member(*params, "arguments"), document};
  // The sink, id text and key are copied because the task may run after the caller's references
  // are gone.
  auto task = [this, sink, id_text, key, admitted, call = std::move(call), context = std::move(context)]() {
    // Whatever the handler throws becomes an error result, so `finish` is still reached. Otherwise
    // the id would stay taken and its bytes counted.
    ToolResult result = [&]() -> ToolResult {
      try {
        return handler.call_tool(call, context);
      } catch (const std::exception& e) {
        return error(code::internal_error, e.what());
      } catch (...) {
        return error(code::internal_error, "unknown error");
      }
    }();
    finish(key, admitted,
           result.is_error() ? error_answer(id_text, result.error()) : encode_call_result(id_text, result.text()),
           sink);
  };
  try {
    executor(std::move(task));
  } catch (const std::exception& e) {
    // When the executor throws instead of taking the task, the call is answered and its place
    // given up here.
    finish(key, admitted, error_answer(id_text, error(code::internal_error, e.what())), sink);
  }
}

// Answers a call unless it was cancelled, then gives its place up: a client that has its answer
// may send the next call at once.
void Session::Impl::finish(const std::string& key, const std::shared_ptr<Call>& call, std::string answer,
                           const Sink& sink) {
  // The work is split around the sink call, which runs unlocked. The first lock settles whether
  // the answer goes out, the second frees the place; in between the null entry keeps the id taken,
  // so a new call reusing it is refused.
  bool send = false;
  {
    std::lock_guard lock(mutex);
    send = !call->cancelled;
    // From here on a cancellation finds nothing to cancel: the answer goes out.
    const auto it = calls.find(key);
    // The identity test makes sure that the entry belongs to this call.
    if (it != calls.end() && it->second == call) {
      it->second = nullptr;
    }
  }
  if (send) {
    sink(std::move(answer));
  }
  std::lock_guard lock(mutex);
  const auto it = calls.find(key);
  if (it != calls.end() && it->second == nullptr) {
    calls.erase(it);
  }
  // Done for cancelled calls as well, since their bytes were counted on admission.
  call_bytes -= call->bytes;
}

// `params` must not be null, which `handle` checks. Malformed or unknown ids are ignored, because
// a notification gets no answer.
void Session::Impl::cancelled(const Json* params) {
  if (!params->is_object()) {
    return;
  }
  const Json* request_id = member(*params, "requestId");
  if (request_id == nullptr || !(request_id->is_string() || request_id->is_number())) {
    return;
  }
  const std::string key = json::dump(*request_id, false);
  std::lock_guard lock(mutex);
  const auto it = calls.find(key);
  if (it != calls.end() && it->second != nullptr) {
    // Set under the same lock in which `finish` reads it, so the call is either marked in time and
    // stays silent, or its entry is already null and the answer goes out. The entry itself remains
    // until the handler returns.
    it->second->cancelled = true;
    it->second->cancel->cancel();
  }
}

}  // namespace platform::mcp
