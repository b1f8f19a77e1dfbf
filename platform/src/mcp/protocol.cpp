/*
 * Turns results and errors into compact JSON-RPC 2.0 text, and an initialize failure into an
 * exception whose message is chosen by its kind.
 */
#include "platform/mcp/protocol.hpp"

#include <fmt/format.h>

namespace platform::mcp {
namespace {

std::string initialize_error_message(InitializeError::Kind kind, const std::string& context) {
  switch (kind) {
    case InitializeError::Kind::connection_closed:
      return fmt::format("connection closed: {}", context);
    case InitializeError::Kind::expected_initialize_request:
      return fmt::format("expected initialize request, but received: {}", context);
    case InitializeError::Kind::transport:
      return fmt::format("transport error: {}", context);
    case InitializeError::Kind::cancelled:
      return "cancelled";
  }
  // Reached only by a `kind` outside the listed enumerators; the bare context then serves as the
  // message.
  return context;
}

}  // namespace

// The base is built first and reads `context` by reference, so moving it into `m_context`
// afterwards leaves the message intact.
InitializeError::InitializeError(Kind kind, std::string context)
    : Error(initialize_error_message(kind, context)), m_kind(kind), m_context(std::move(context)) {}

std::string encode_result(const Json& id, Json result) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["result"] = std::move(result);
  return json::dump(message, false);
}

std::string encode_error(const Json& id, const ErrorObject& error) {
  Json body = Json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  // Absent data leaves the field out instead of writing null.
  if (error.data) {
    body["data"] = *error.data;
  }
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["error"] = std::move(body);
  return json::dump(message, false);
}

}  // namespace platform::mcp
