// Shared by the issue-tool suites: the full server router on one client aimed at a scripted
// YouTrack, a way to call a tool with a JSON arguments text, and a capture of the log.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "scripted_server.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/tools/issues.hpp"

namespace issue_tools_test {

using platform::json::Json;
using test_support::Reply;
using vexil_mcp::ToolResult;
using vexil_mcp::server::Client;
using vexil_mcp::server::ClientSource;
using vexil_mcp::server::VexilMcpServer;

// Records the lines written by the logger while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "vexil_client=warn,vexil_mcp=info") {
    platform::log::Options options;
    options.filter = *platform::log::Filter::parse(filter);
    options.writer = [this](std::string_view line) {
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(line);
    };
    platform::log::reinstall_for_tests(std::move(options));
  }
  ~LogCapture() { platform::log::reinstall_for_tests(std::nullopt); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::size_t count(std::string_view needle) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const std::string& line : m_lines) {
      n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  std::string text() const {
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const std::string& line : m_lines) {
      all += line;
    }
    return all;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class IssueTools : public testing::Test {
 protected:
  test_support::ScriptedServer yt;
  VexilMcpServer server{ClientSource::single(std::make_shared<const Client>(yt.base_url(), "perm:t")),
                        VexilMcpServer::tool_router()};

  // Calls the tool with the arguments object in `arguments` (JSON text), or with none when empty.
  ToolResult call(const std::string& name, std::string_view arguments = {}) {
    platform::mcp::ToolCall call;
    call.name = name;
    if (!arguments.empty()) {
      auto document = std::make_shared<platform::json::Document>(platform::json::Document::parse(arguments));
      call.arguments = &document->root();
      call.document = document;
    }
    return server.call_tool(call, platform::mcp::RequestContext{});
  }

  // "METHOD target" of every request so far.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& request : yt.requests()) {
      out.push_back(request.method + " " + request.target);
    }
    return out;
  }

  std::string url(std::string_view target) const { return yt.base_url() + std::string(target); }
};

// The error of a result that must have failed, for EXPECT_EQ on code and message.
inline const vexil_mcp::ErrorData& error_of(const ToolResult& result) {
  static const vexil_mcp::ErrorData none{0, "(the call succeeded)", std::nullopt};
  return result.is_error() ? result.error() : none;
}

}  // namespace issue_tools_test
