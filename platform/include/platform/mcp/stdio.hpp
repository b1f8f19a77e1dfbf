// The MCP stdio transport: newline-delimited JSON-RPC messages on a pair of file descriptors.
//
// One thread at a time reads: it takes one message per line (a final line without "\n" counts too;
// a "\r" before the "\n" is dropped; blank lines are skipped) and hands it to a Session; tool calls
// run on a worker pool, the thread that read a call running it itself when it can hand the reading
// to a free worker. Reading never waits for a call: calls beyond the session's limits are refused
// at once (see session.hpp), so ping and cancellations are always read. Each answer is written
// whole, with its "\n", under one lock, so answers of concurrent calls never mix. Nothing but
// protocol messages is ever written to the output.
// A line longer than the message limit is skipped and answered -32600.
//
// Writing to a closed pipe must not kill the process, so constructing a StdioServer sets SIGPIPE
// to be ignored (process-wide); it also caps the process's malloc arenas at two.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform::mcp {

class Handler;  // protocol.hpp

struct StdioOptions {
  int input_fd = 0;   // standard input
  int output_fd = 1;  // standard output
  // Room for the largest tool arguments (25 MiB of file content as base64) and then some.
  std::size_t max_message_bytes = std::size_t{64} << 20;
  std::size_t workers = 8;       // tool calls that run at once
  std::size_t max_pending = 64;  // calls queued or running; more are refused as busy
  std::size_t max_pending_bytes = std::size_t{128} << 20;  // message bytes those calls hold
  std::size_t max_members = std::size_t{1} << 20;           // in one JSON object
};

class StdioServer {
 public:
  enum class End {
    end_of_input,   // the client closed its end of the input
    output_closed,  // the client stopped reading the output
    input_failed,   // reading failed (input_error() says how)
    stopped,        // stop() was called
  };

  // Starts reading at once. The handler must outlive the server.
  StdioServer(const Handler& handler, StdioOptions options = {});
  // Stops reading and waits for the calls in flight.
  ~StdioServer();
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  // Blocks until initialize has been answered. Throws InitializeError when the handshake fails:
  // the input ended first ("connection closed: initialize request"), the first request was not
  // initialize, reading failed, or stop() was called.
  void wait_initialized();

  // Blocks until serving has ended and every call in flight has finished (answers written): after
  // end of input, calls still running finish within their own time limits.
  // Any thread; several threads may wait.
  End wait();

  // Ends serving from any thread: reading stops, the calls under way are cancelled and answers not
  // yet written are dropped.
  void stop();

  // The reading failure behind End::input_failed.
  std::string input_error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::mcp
