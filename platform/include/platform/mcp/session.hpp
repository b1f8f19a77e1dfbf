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
//   - a text that is not JSON (or invalid UTF-8, or nested too deep): -32700, id null;
//   - a JSON array (a batch; this protocol revision has none), a non-object, a wrong "jsonrpc",
//     a non-text method, an id that is neither a string nor a number, params that are neither an
//     object nor an array: -32600, with the id when it is a string or a number, else null;
//   - an unknown method: -32601; a known method with unusable params: -32602;
//   - notifications (no id) are never answered, known or not; responses from the client are ignored.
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

class Session {
 public:
  // Takes one whole answer (a JSON text without line end). Called at most once per request,
  // from the thread that called handle() or from an executor thread.
  using Sink = std::function<void(std::string message)>;
  // Runs a task, at once or later, on any thread.
  using Executor = std::function<void(std::function<void()> task)>;

  enum class Phase { awaiting_initialize, serving, failed };

  // The handler and the executor must outlive every task given to the executor.
  Session(const Handler& handler, Executor executor);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one message. Returns the number of answers it produces (0 or 1); an answer may be
  // given to `sink` before this returns or later. Call from one thread at a time.
  std::size_t handle(std::string_view text, const Sink& sink, RequestContext context = {});

  // Answers a message that could not be read whole (too large): -32600, id null.
  void refuse_oversized(std::size_t limit, const Sink& sink) const;

  // Any thread.
  Phase phase() const noexcept;
  // Why the handshake failed; set when phase() is failed.
  std::optional<InitializeError> failure() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::mcp
