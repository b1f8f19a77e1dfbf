// One HTTP header field, as sent and as received; on its own so that message types can carry
// headers without the HTTP client.
#pragma once

#include <string>

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
};

}  // namespace platform::http
