// One MCP client's conversation with a Handler, independent of what carries the messages.
//
// A transport hands each incoming message text to handle(), together with the sink that takes the
// answer and the request context it knows (HTTP request parts, principal). The session answers
// in order what it can answer at once (initialize, ping, tools/list, errors) and gives each
// tools/call to the executor, so calls run concurrently and their answers arrive in any order,
// each matched by its id. The stdio transport gives one sink for everything; the streamable HTTP
// transport gives each POST its own.
//
// Rules for bad input (nothing is ever thrown to the transport):
//   - a text that is not JSON (or invalid UTF-8, or beyond the reading limits): -32700, id null;
//   - a key repeated in one object: -32600 at the top level of the message (id null when the id is
//     the repeated key), -32602 inside params; within a tool call's arguments the tool's argument
//     decoding refuses it;
//   - a JSON array (a batch; this protocol revision has none), a non-object, a wrong "jsonrpc",
//     a non-text method, an id that is neither a string nor a number, params that are neither an
//     object nor an array: -32600, with the id when it is a string or a number, else null;
//   - an unknown method: -32601; a known method with unusable params: -32602;
//   - notifications (no id) are never answered, known or not; responses from the client are ignored;
//   - a request whose id is that of a call still running: -32600.
// Ids are echoed exactly as they came, also numbers that no 64-bit integer holds.
//
// Tool calls are admitted while fewer than max_calls run and the texts they hold stay within
// max_call_bytes; a call beyond either is answered at once with k_server_busy, so the transport
// never has to stop reading. `notifications/cancelled` fires the call's cancel token (handed to the
// handler in the RequestContext) and its answer is never sent; the call keeps its place until the
// handler returns.
// Before initialize only initialize and ping are served; any other request fails the handshake
// (it is answered -32600 and failure() says why).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mcp/protocol.hpp"

namespace platform::mcp {

// A tool call refused because too many calls, or too large ones, are under way.
inline constexpr std::int32_t k_server_busy = -32000;

struct SessionLimits {
  std::size_t max_calls = 64;                          // tool calls admitted and not yet answered
  std::size_t max_call_bytes = std::size_t{128} << 20;  // the message texts those calls hold
  json::Limits json;                                   // for reading each message
};

class Session {
 public:
  // Takes one whole answer (a JSON text without line end). Called at most once per request,
  // from the thread that called handle() or from an executor thread.
  using Sink = std::function<void(std::string message)>;
  // Runs a task, at once or later, on any thread.
  using Executor = std::function<void(std::function<void()> task)>;

  enum class Phase { awaiting_initialize, serving, failed };

  // The handler and the executor must outlive every task given to the executor.
  Session(const Handler& handler, Executor executor, SessionLimits limits = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one message. Returns the number of answers it produces (0 or 1); an answer may be
  // given to `sink` before this returns or later. Call from one thread at a time.
  std::size_t handle(std::string_view text, const Sink& sink, RequestContext context = {});

  // Answers a message that could not be read whole (too large): -32600, id null.
  void refuse_oversized(std::size_t limit, const Sink& sink) const;

  // Fires the cancel token of every call under way and drops their answers (shutting down).
  void cancel_all();

  // Any thread.
  Phase phase() const noexcept;
  // Tool calls admitted and not yet finished.
  std::size_t calls_in_flight() const;
  // Why the handshake failed; set when phase() is failed.
  std::optional<InitializeError> failure() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::mcp
