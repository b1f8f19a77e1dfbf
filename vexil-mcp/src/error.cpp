/*
 * Builds the ErrorData values for failed calls and recognises a 401 answer by its message text.
 */
#include "vexil_mcp/error.hpp"

#include <utility>

namespace vexil_mcp::error {

ErrorData internal_error(const std::exception& error) { return internal_error(std::string(error.what())); }

ErrorData internal_error(std::string message) {
  return ErrorData{platform::mcp::code::internal_error, std::move(message), std::nullopt};
}

ErrorData invalid_params(std::string message) {
  return ErrorData{platform::mcp::code::invalid_params, std::move(message), std::nullopt};
}

bool is_unauthorized(const ErrorData& error) {
  // A match needs this exact start, so text put before it hides the 401.
  return std::string_view(error.message).starts_with("HTTP 401 from ");
}

}  // namespace vexil_mcp::error
