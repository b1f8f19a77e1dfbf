// A client talking to a scripted server, and a way to look at the failure of an operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scripted_server.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"

namespace issue_ops_test {

using test_support::RecordedRequest;
using test_support::Reply;
using vexil_client::api::ApiError;
using vexil_client::client::ClientError;

// The first page of the project list, read by every operation that finds a project by short name.
inline const std::string k_projects_page =
    "GET /api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";

// What an operation threw.
struct Failure {
  bool thrown = false;
  ApiError::Kind kind = ApiError::Kind::Invalid;
  std::uint16_t status = 0;  // of a ClientError::Status
  std::string message;
};

template <class F>
Failure failure_of(F&& operation) {
  try {
    operation();
  } catch (const ClientError& e) {
    return Failure{true, e.kind(), e.status(), e.what()};
  } catch (const ApiError& e) {
    return Failure{true, e.kind(), 0, e.what()};
  }
  return Failure{};
}

class IssueOps : public ::testing::Test {
 protected:
  void reply(std::string body, int status = 200) { server.push(Reply::json(std::move(body), status)); }

  // "METHOD target" of every request so far.
  std::vector<std::string> sent() const { return server.sent(); }

  std::string body(std::size_t index) const {
    const std::vector<RecordedRequest> requests = server.requests();
    return index < requests.size() ? requests[index].body : std::string("<no request>");
  }

  std::string url(std::string_view target) const { return server.base_url() + std::string(target); }

  void TearDown() override { EXPECT_EQ(server.unused_replies(), 0U); }

  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "test-token"};
};

}  // namespace issue_ops_test
