// Captures what the logger writes while it lives, for tests that check log lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/log.hpp"

namespace test_support {

// Installs a logger with `filter` and `format` whose lines are kept here, each with the time it
// arrived; no logger is left installed when the capture goes. One capture at a time.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter, platform::log::Format format = platform::log::Format::text);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines written so far, in order, each with its "\n".
  std::vector<std::string> lines() const;
  // When each of those lines arrived.
  std::vector<std::chrono::steady_clock::time_point> times() const;
  // All lines joined.
  std::string text() const;
  // How many lines contain `needle`.
  std::size_t count(std::string_view needle) const;
  // The lines parsed as JSON (for Format::json).
  std::vector<nlohmann::ordered_json> events() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::vector<std::chrono::steady_clock::time_point> m_times;
};

}  // namespace test_support
