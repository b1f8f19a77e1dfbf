/*
 * Keeps the logger's output in memory by installing a writer that appends each line and its
 * arrival time under one mutex. The readers take copies under the same mutex, so a test may read
 * while other threads still log.
 */
#include "log_capture.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace test_support {

LogCapture::LogCapture(std::string_view filter, platform::log::Format format) {
  platform::log::Options options;
  // `filter` must parse, as the result is dereferenced unchecked.
  options.filter = *platform::log::Filter::parse(filter);
  options.format = format;
  options.writer = [this](std::string_view line) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
    m_times.push_back(now);
  };
  platform::log::reinstall_for_tests(std::move(options));
}

// Uninstalled first, while the members the writer uses still exist.
LogCapture::~LogCapture() { platform::log::reinstall_for_tests(std::nullopt); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

std::vector<std::chrono::steady_clock::time_point> LogCapture::times() const {
  std::lock_guard lock(m_mutex);
  return m_times;
}

std::string LogCapture::text() const {
  std::string all;
  for (const std::string& line : lines()) {
    all += line;
  }
  return all;
}

// A line holding `needle` twice counts once.
std::size_t LogCapture::count(std::string_view needle) const {
  std::size_t n = 0;
  for (const std::string& line : lines()) {
    if (line.find(needle) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// parse() throws on a line that is not JSON.
std::vector<nlohmann::ordered_json> LogCapture::events() const {
  std::vector<nlohmann::ordered_json> out;
  for (const std::string& line : lines()) {
    out.push_back(nlohmann::ordered_json::parse(line));
  }
  return out;
}

}  // namespace test_support
