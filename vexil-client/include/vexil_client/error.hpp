// The error of every REST operation.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace vexil_client::api {

// Client (a request failed: the derived client::ClientError), BoardNotFound, SprintNotFound or
// Invalid (input refused before any request, with a short lower-case sentence).
class ApiError : public platform::Error {
 public:
  enum class Kind { Client, BoardNotFound, SprintNotFound, Invalid };

  // "board '{}' not found"
  static ApiError board_not_found(std::string board);
  // "sprint '{}' not found on board '{}'"
  static ApiError sprint_not_found(std::string sprint, std::string board);
  // The message itself.
  static ApiError invalid(std::string message);

  Kind kind() const noexcept { return m_kind; }
  // The payload texts in order: the board name; the sprint and board names; the message.
  const std::vector<std::string>& payload() const noexcept { return m_payload; }

 protected:
  ApiError(Kind kind, const std::string& message, std::exception_ptr cause, std::vector<std::string> payload);

 private:
  Kind m_kind;
  std::vector<std::string> m_payload;
};

}  // namespace vexil_client::api
