/*
 * Builds API errors from a kind, a readable message and a payload of the raw names, so a caller
 * can use those names without parsing the message.
 */
#include "vexil_client/error.hpp"

#include "vexil_client/client.hpp"

namespace vexil_client::api {

ApiError::ApiError(Kind kind, const std::string& message, std::exception_ptr cause, std::vector<std::string> payload)
    : platform::Error(message, std::move(cause)), m_kind(kind), m_payload(std::move(payload)) {}

ApiError ApiError::board_not_found(std::string board) {
  // Composed before the name is moved into the payload.
  std::string message = "board '" + board + "' not found";
  return ApiError(Kind::BoardNotFound, message, nullptr, {std::move(board)});
}

ApiError ApiError::sprint_not_found(std::string sprint, std::string board) {
  std::string message = "sprint '" + sprint + "' not found on board '" + board + "'";
  // Payload order is sprint, then board.
  return ApiError(Kind::SprintNotFound, message, nullptr, {std::move(sprint), std::move(board)});
}

ApiError ApiError::invalid(std::string message) {
  // The payload repeats the message.
  return ApiError(Kind::Invalid, message, nullptr, {message});
}

}  // namespace vexil_client::api
