#include "commands/plain_http.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace jx::commands {

platform::http::Options http_options(Transfer transfer) {
  using std::chrono::seconds;
  platform::http::Options options;
  options.connect_timeout = seconds(30);
  options.timeout = transfer == Transfer::download ? seconds(600) : seconds(60);
  return options;
}

std::string status_text(std::uint16_t status) {
  static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 28> k_phrases{{
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {413, "Payload Too Large"},
      {422, "Unprocessable Entity"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  }};
  for (const auto& [code, phrase] : k_phrases) {
    if (code == status) {
      return fmt::format("{} {}", status, phrase);
    }
  }
  return std::to_string(status);
}

}  // namespace jx::commands
