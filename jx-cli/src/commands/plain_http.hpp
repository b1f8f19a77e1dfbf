// Settings of the plain HTTP client that the commands use apart from the REST client (the token
// check of `auth login`, the registry requests of `version`).
#pragma once

#include <cstdint>
#include <string>

#include "platform/http_client.hpp"

namespace jx::commands {

enum class Transfer { small, download };

// Connect within 30 s; the whole request within 60 s (small) or 600 s (download).
platform::http::Options http_options(Transfer transfer);

// "404 Not Found" style text of a status (platform::http::status_text).
std::string status_text(std::uint16_t status);

}  // namespace jx::commands
