// Shared by the tool suites: the full server router on one client aimed at a scripted YouTrack, a
// way to call a tool with a JSON arguments text, the requests it sent, a tool's listing entry, and
// the check that undecodable arguments are refused before any request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "scripted_server.hpp"
#include "vexil_mcp/server.hpp"

namespace tool_test {

using platform::json::Json;
using test_support::LogCapture;
using test_support::Reply;
using vexil_mcp::ToolResult;
using vexil_mcp::server::Client;
using vexil_mcp::server::ClientSource;
using vexil_mcp::server::VexilMcpServer;

// The error of a result that must have failed, for EXPECT_EQ on code and message.
inline const vexil_mcp::ErrorData& error_of(const ToolResult& result) {
  static const vexil_mcp::ErrorData none{0, "(the call succeeded)", std::nullopt};
  return result.is_error() ? result.error() : none;
}

// The property names of a listing entry's input schema, in their order.
inline std::vector<std::string> property_names(const Json& entry) {
  std::vector<std::string> names;
  for (const auto& [name, value] : entry.at("inputSchema").at("properties").items()) {
    names.push_back(name);
  }
  return names;
}

// A JSON array of `count` objects, the i-th made by `make` from the decimal text of i: a page of
// listed records (full pages make the tools read on).
template <class Make>
std::string numbered_json(int count, Make make) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back(make(std::to_string(i)));
  }
  return list.dump();
}

// A call that writes once: its arguments, the request's target and body, and the tool's answer.
struct WriteCase {
  std::string arguments;
  std::string target;
  std::string body;
  std::string answer;
};

// A call whose arguments cannot be decoded into the tool's record.
struct Undecodable {
  std::string tool;
  std::string arguments;             // JSON text; empty sends no arguments
  std::optional<std::string> problem;  // what follows "failed to deserialize parameters: "; nullopt: anything
};

class ToolFixture : public testing::Test {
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
  std::vector<std::string> sent() const { return yt.sent(); }

  std::string url(std::string_view target) const { return yt.base_url() + std::string(target); }

  // The tool's entry as the listing shows it to a client ({name, description, inputSchema}), or
  // null when the tool is not listed.
  Json listed(std::string_view name) const {
    for (const platform::mcp::Tool& tool : server.list_tools()) {
      if (tool.name == name) {
        return Json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", *tool.input_schema}};
      }
    }
    return nullptr;
  }

  // Each call succeeds with its answer after sending exactly "POST target" with the body first
  // (YouTrack answering `reply`).
  void expect_posts(const std::string& tool, const std::string& reply, const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
      yt.push(Reply::json(reply));
      const std::size_t before = yt.request_count();
      const ToolResult result = call(tool, c.arguments);
      ASSERT_FALSE(result.is_error()) << result.error().message;
      EXPECT_EQ(result.text(), c.answer);
      ASSERT_GT(yt.request_count(), before) << c.arguments;
      const auto request = yt.requests().at(before);
      EXPECT_EQ(request.method + " " + request.target, "POST " + c.target);
      EXPECT_EQ(request.body, c.body);
    }
  }

  // Each call fails with -32602 and the decoding problem, and none of them sends a request.
  void expect_undecodable(const std::vector<Undecodable>& cases) {
    const std::string prefix = "failed to deserialize parameters: ";
    for (const Undecodable& c : cases) {
      const ToolResult result = call(c.tool, c.arguments);
      EXPECT_EQ(error_of(result).code, -32602) << c.tool << " " << c.arguments;
      const std::string& message = error_of(result).message;
      if (c.problem) {
        EXPECT_EQ(message, prefix + *c.problem) << c.tool << " " << c.arguments;
      } else {
        EXPECT_TRUE(message.starts_with(prefix)) << message;
      }
    }
    EXPECT_EQ(yt.request_count(), 0U);
  }
};

}  // namespace tool_test
