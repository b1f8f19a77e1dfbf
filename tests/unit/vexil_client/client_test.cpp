/*
 * Checks the HTTP client from the bytes on the wire up to the errors its callers see: retries,
 * headers, the token, base URLs, downloads, cancellation and paging. A scripted server plays back
 * queued replies or answers through a handler, and records what reached it. GET requests are
 * repeated after a dropped connection or a server error, while other failures and all the writes
 * tried here are reported at once. Errors fall into three variants, status, transport and decode,
 * and the last two carry their cause. Tests that count requests per case start a server of their
 * own for each.
 */
#include "vexil_client/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.hpp"
#include "platform/log.hpp"
#include "scripted_server.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"
#include "vexil_client/models_codec.hpp"

namespace {

using namespace std::chrono_literals;
using platform::json::Json;
using test_support::LogCapture;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::ScriptedServer;
using vexil_client::api::ApiError;
using vexil_client::client::Client;
using vexil_client::client::ClientError;
using vexil_client::client::resolve_youtrack_url;
using vexil_client::models::Author;
using Variant = ClientError::Variant;

// A recognisable text, so that a test can search the log for it and prove that it isn't there.
constexpr std::string_view k_token = "perm:secret-token";

Reply dropped() {
  Reply reply;
  reply.drop = true;
  return reply;
}

// Unlike a dropped connection, the client gets the status here and loses part of the body, which
// leads to different errors for success and failure statuses.
Reply truncated(std::string body, int status) {
  Reply reply = Reply::json(std::move(body), status);
  reply.truncate = true;
  return reply;
}

// Numbers the logins so that a lost, repeated or reordered element shows up by its index.
std::string login_of(std::size_t index) {
  std::string login = "u";
  login += std::to_string(index);
  return login;
}

// Runs the operation and returns the ClientError it threw (fails the test when it did not).
ClientError error_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ClientError& e) {
    return e;
  }
  // This macro records the failure without returning, since the function must still give back a
  // value. The placeholder has status 0, which no test expects.
  ADD_FAILURE() << "no ClientError thrown";
  return ClientError::status(0, "", "");
}

class ClientTest : public ::testing::Test {
 protected:
  std::string url(std::string_view target) const { return server.base_url() + std::string(target); }

  // Has to come before the client, which takes its address from it while the fixture is being
  // built.
  ScriptedServer server;
  Client client{server.base_url(), std::string(k_token)};
};

TEST_F(ClientTest, GetRetriesServerErrorsAfterFixedWaits) {
  // Two failures and one success use up the three attempts a GET has.
  server.push({Reply::json("busy", 503), Reply::json("busy", 503), Reply::json(R"({"login":"ann"})")});
  const LogCapture log("vexil_client::client=debug", platform::log::Format::json);

  const auto start = std::chrono::steady_clock::now();
  const Author author = client.get_json<Author>("/api/users/me?fields=login");
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(author.login, "ann");
  EXPECT_EQ(server.request_count(), 3u);
  // The waits are 200 ms and 800 ms, so at least 1000 ms pass. The upper bound is 1800 ms because
  // another 800 ms wait would reach it.
  EXPECT_GE(elapsed, 1000ms);
  EXPECT_LT(elapsed, 1800ms);
  const auto events = log.events();
  const auto times = log.times();
  ASSERT_EQ(events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const nlohmann::ordered_json& fields = events[i]["fields"];
    EXPECT_EQ(events[i]["level"], "DEBUG");
    EXPECT_EQ(fields["message"], "retrying GET");
    EXPECT_EQ(fields["url"], url("/api/users/me?fields=login"));
    // Attempts are counted from one and name the attempt that failed, so the two events carry 1
    // and 2.
    EXPECT_EQ(fields["attempt"], i + 1);
    // The token must not appear anywhere in the event, not just in the URL.
    EXPECT_EQ(events[i].dump().find(k_token), std::string::npos);
  }
  // Each event comes after its wait: 200 ms, then 800 ms more.
  EXPECT_GE(times[0] - start, 200ms);
  EXPECT_GE(times[1] - times[0], 800ms);
}

TEST_F(ClientTest, GetGivesUpAfterThreeServerErrorsWithTheLastBody) {
  // A connection dropped without an answer counts as a failed attempt like a 5xx answer.
  server.push({dropped(), Reply::json("second", 502), Reply::json(R"({"error":"third"})", 503)});
  // Three different failures are queued to show which one is reported: the last, with its own
  // status and body. The dropped connection and the 502 leave no trace in the error.
  const ClientError e = error_of([&] { client.get_json<Json>("/api/issues"); });
  EXPECT_EQ(e.variant(), Variant::Status);
  EXPECT_EQ(e.status(), 503);
  EXPECT_EQ(e.body(), R"({"error":"third"})");
  EXPECT_STREQ(e.what(), ("HTTP 503 from " + url("/api/issues") + R"(: {"error":"third"})").c_str());
  // A status error is complete in itself, so it has no underlying cause to list.
  EXPECT_TRUE(platform::causes_of(e).empty());
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ClientTest, GetReturnsOtherStatusesAtOnce) {
  // Client errors would fail the same way again, so they aren't repeated. The 302 shows that
  // redirects aren't followed but reported like any other status that isn't a success.
  for (const int status : {400, 401, 403, 404, 409, 302}) {
    SCOPED_TRACE(status);
    // A fresh server for each status keeps the request count at one per case.
    ScriptedServer own;
    const Client c(own.base_url(), std::string(k_token));
    own.push(Reply::json(R"({"error":"nope"})", status));
    const ClientError e = error_of([&] { c.get_json<Json>("/api/x"); });
    EXPECT_EQ(e.variant(), Variant::Status);
    EXPECT_EQ(e.status(), status);
    EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(status) + " from " + own.base_url() +
                                         R"(/api/x: {"error":"nope"})");
    EXPECT_EQ(e.kind(), ApiError::Kind::Client);
    EXPECT_EQ(own.request_count(), 1u);
  }
}

TEST_F(ClientTest, GetSucceedsWhenOnlyTheFirstAttemptFailsToConnect) {
  // The server counts a request before calling the handler, so the first one sees a count of 1 and
  // is dropped, and the retry sees 2.
  server.handle([&](const RecordedRequest&) {
    return server.request_count() == 1 ? dropped() : Reply::json(R"([{"login":"ann"}])");
  });
  const auto users = client.get_json<std::vector<Author>>("/api/users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].login, "ann");
  EXPECT_EQ(server.request_count(), 2u);
}

// Covers both sides of the retry rule: GET failures that a repeat isn't meant to cure, and writes,
// where a repeat could carry out the same change twice even if the first answer was lost.
TEST_F(ClientTest, FailuresThatAreNotRetried) {
  struct Case {
    std::string name;
    Reply reply;
    // Takes the client as an argument, because each case gets its own server and so its own
    // client.
    std::function<void(const Client&)> operation;
    Variant variant;
    // Used for status errors alone; the other two variants end in their cause's text, which is
    // checked against the cause itself.
    std::string message;  // after the URL
  };
  // A body cut short matters only where it was needed: with 200 the result is lost and the error
  // is a transport one, but with 404 or 503 the status is already known and the body is reported
  // as empty. Text that isn't JSON, or [1] where objects are expected, is a decode error despite
  // the 200.
  const std::vector<Case> cases = {
      {"2xx body cut short", truncated(std::string(100, 'x'), 200),
       [](const Client& c) { c.get_json<Json>("/api/x"); }, Variant::Transport, ""},
      {"4xx body cut short", truncated(std::string(100, 'x'), 404),
       [](const Client& c) { c.get_json<Json>("/api/x"); }, Variant::Status, ": "},
      {"empty body to get_json", Reply::json(""), [](const Client& c) { c.get_json<Json>("/api/x"); },
       Variant::Decode, ""},
      {"html body to get_json", Reply::json("<html>sign in</html>"),
       [](const Client& c) { c.get_json<Author>("/api/x"); }, Variant::Decode, ""},
      {"wrong shape to get_json", Reply::json(R"([1])"),
       [](const Client& c) { c.get_json<std::vector<Author>>("/api/x"); }, Variant::Decode, ""},
      {"empty body to post_json", Reply::json(""), [](const Client& c) { c.post_json<Json>("/api/x", Json::object()); },
       Variant::Decode, ""},
      {"html body to post_json", Reply::json("<html/>"),
       [](const Client& c) { c.post_json<Author>("/api/x", Json::object()); }, Variant::Decode, ""},
      {"post_json answered 503", Reply::json("down for maintenance", 503),
       [](const Client& c) { c.post_json<Json>("/api/x", Json::object()); }, Variant::Status,
       ": down for maintenance"},
      {"post_ignore answered 503", Reply::json("", 503),
       [](const Client& c) { c.post_ignore("/api/x", Json::object()); }, Variant::Status, ": "},
      {"delete_ignore answered 500", Reply::json("oops", 500), [](const Client& c) { c.delete_ignore("/api/x"); },
       Variant::Status, ": oops"},
      {"multipart answered 502", Reply::json("bad gateway", 502),
       [](const Client& c) {
         // An upload follows the rule of the other writes: one attempt, even on a 502.
         c.post_multipart_json<Json>("/api/x", {platform::http::FormPart{"file", std::string("a.txt"), "data"}});
       },
       Variant::Status, ": bad gateway"},
      {"post cut short after 503", truncated(std::string(100, 'x'), 503),
       [](const Client& c) { c.post_ignore("/api/x", Json::object()); }, Variant::Status, ": "},
      {"post_ignore dropped", dropped(), [](const Client& c) { c.post_ignore("/api/x", Json::object()); },
       Variant::Transport, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer own;
    const Client client_of_own(own.base_url(), std::string(k_token));
    own.push(c.reply);
    own.push(Reply::json("{}"));  // would be used by a wrong retry
    const ClientError e = error_of([&] { c.operation(client_of_own); });
    EXPECT_EQ(e.variant(), c.variant);
    EXPECT_EQ(e.url(), own.base_url() + "/api/x");
    // The second queued reply would have succeeded, so this count is what exposes a repeat.
    EXPECT_EQ(own.request_count(), 1u);
    const std::string message = e.what();
    switch (c.variant) {
      case Variant::Status:
        EXPECT_EQ(message, "HTTP " + std::to_string(e.status()) + " from " + e.url() + c.message);
        EXPECT_TRUE(platform::causes_of(e).empty());
        break;
      case Variant::Transport:
        EXPECT_TRUE(message.starts_with("transport error to " + e.url() + ": ")) << message;
        ASSERT_EQ(platform::causes_of(e).size(), 1u);
        // The message is the prefix plus the cause's text, so printing the error and its causes
        // together would say the same thing twice.
        EXPECT_EQ("transport error to " + e.url() + ": " + platform::causes_of(e)[0], message);
        // The cause is kept as an exception of its original type, which callers can rethrow and
        // catch.
        EXPECT_THROW(std::rethrow_exception(e.cause()), platform::http::TransportError);
        break;
      case Variant::Decode:
        EXPECT_TRUE(message.starts_with("decode response from " + e.url() + ": ")) << message;
        ASSERT_EQ(platform::causes_of(e).size(), 1u);
        EXPECT_EQ("decode response from " + e.url() + ": " + platform::causes_of(e)[0], message);
        EXPECT_THROW(std::rethrow_exception(e.cause()), platform::json::DecodeError);
        break;
    }
  }
}

// These calls look at the status alone, so an empty or HTML answer to a successful write must not
// turn it into a failure.
TEST_F(ClientTest, IgnoringOperationsAcceptAnyBody) {
  for (const std::string body : {"", "<html>not json</html>", "{}"}) {
    SCOPED_TRACE(body);
    ScriptedServer own;
    const Client c(own.base_url(), std::string(k_token));
    // The post is answered with 200 and the delete with 204; both count as success.
    own.push({Reply::json(body), Reply::json(body, 204)});
    EXPECT_NO_THROW(c.post_ignore("/api/commands", Json{{"query", "tag x"}}));
    EXPECT_NO_THROW(c.delete_ignore("/api/issues/A-1"));
    EXPECT_EQ(own.request_count(), 2u);
  }
}

TEST_F(ClientTest, StatusKeepsTheWholeBody) {
  // Large enough to reveal any shortening: the body of about 20000 characters must come back whole
  // from the error and from its message.
  const std::string body = R"({"error":"bad","error_description":")" + std::string(20000, 'z') + "\"}";
  server.push(Reply::json(body, 400));
  const ClientError e = error_of([&] { client.post_ignore("/api/x", Json::object()); });
  EXPECT_EQ(e.body(), body);
  EXPECT_TRUE(std::string(e.what()).ends_with(": " + body));
}

// The target is sent exactly as given, so callers must encode the query themselves: "a%20b" is
// neither decoded nor encoded again.
TEST_F(ClientTest, WireRequests) {
  server.push({Reply::json(R"({"id":"1"})"), Reply::json("{}"), Reply::json(""), Reply::json("{}")});
  client.get_json<Json>("/api/issues/A-1?fields=id,summary&query=a%20b");
  client.post_json<Json>("/api/issues?fields=id", Json{{"summary", "tab\there"}, {"project", {{"id", "0-1"}}}});
  client.delete_ignore("/api/issues/A-2");
  client.post_multipart_json<Json>("/api/issues/A-3/attachments?fields=id",
                                   {platform::http::FormPart{"file", std::string("a.png"), "PNG"}});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  struct Expected {
    std::string method;
    std::string target;
    std::vector<std::string> headers;  // ours, in order
    std::string body;
  };
  const std::string bearer = "Authorization: Bearer " + std::string(k_token);
  const std::vector<Expected> expected = {
      {"GET", "/api/issues/A-1?fields=id,summary&query=a%20b", {bearer, "Accept: application/json"}, ""},
      {"POST",
       "/api/issues?fields=id",
       {bearer, "Accept: application/json", "Content-Type: application/json"},
       R"({"summary":"tab\there","project":{"id":"0-1"}})"},
      {"DELETE", "/api/issues/A-2", {bearer, "Accept: application/json"}, ""},
      {"POST", "/api/issues/A-3/attachments?fields=id", {bearer, "Accept: application/json"}, ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].target);
    EXPECT_EQ(requests[i].method, expected[i].method);
    EXPECT_EQ(requests[i].target, expected[i].target);
    std::vector<std::string> ours;
    for (const auto& [name, value] : requests[i].headers) {
      // Keeps the headers the client sets itself and skips those added by the transport. A
      // multipart content type is left out as well, since its boundary isn't known in advance, and
      // is checked by its beginning further down.
      if (name == "Authorization" || name == "Accept" ||
          (name == "Content-Type" && value.find("multipart") == std::string::npos)) {
        ours.push_back(name + ": " + value);
      }
    }
    EXPECT_EQ(ours, expected[i].headers);
    // The fourth body is multipart and contains the boundary, so it can't be compared with a fixed
    // text.
    if (i < 3) {
      EXPECT_EQ(requests[i].body, expected[i].body);
    }
  }
  // No user agent is announced, not even a default one from the HTTP library.
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
  EXPECT_TRUE(requests[3].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
}

TEST(ClientBaseUrl, EveryTrailingSlashIsDropped) {
  ScriptedServer server;
  server.push(Reply::json("{}"));
  struct Case {
    std::string given;
    std::string kept;
  };
  // Slashes are removed at the end alone: a path such as /youtrack stays part of the base. A base
  // of nothing but slashes becomes empty rather than being refused here.
  for (const Case& c : std::vector<Case>{{server.base_url() + "///", server.base_url()},
                                          {server.base_url() + "/youtrack/", server.base_url() + "/youtrack"},
                                          {server.base_url(), server.base_url()},
                                          {"///", ""},
                                          {"", ""}}) {
    EXPECT_EQ(Client(c.given, "t").base_url(), c.kept);
  }
  // With a slash left over, the target would be //api/x or worse instead of /api/x.
  Client(server.base_url() + "///", "t").get_json<Json>("/api/x");
  EXPECT_EQ(server.requests().at(0).target, "/api/x");

  // Nothing is left of a base URL of slashes: its requests cannot be sent.
  const ClientError e = error_of([] { Client("///", "t").post_ignore("/api/x", Json::object()); });
  EXPECT_EQ(e.variant(), Variant::Transport);
  EXPECT_TRUE(std::string(e.what()).starts_with("transport error to /api/x: ")) << e.what();
}

// The token is sent when scheme, host and port equal those of the base URL. Any other address is
// still fetched, but without the token, so a link to foreign storage doesn't give it away.
TEST(ClientBearer, GoesOnlyToTheBaseUrlOrigin) {
  ScriptedServer home;
  ScriptedServer elsewhere;  // same host, another port: another origin
  home.handle([](const RecordedRequest&) { return Reply::json("home"); });
  elsewhere.handle([](const RecordedRequest&) { return Reply::json("elsewhere"); });
  const Client client(home.base_url() + "/", std::string(k_token));

  EXPECT_EQ(client.download("/api/files/1?sign=x").bytes, "home");
  EXPECT_EQ(client.download(home.base_url() + "/api/files/2").bytes, "home");
  const std::string upper_scheme = "HTTP://" + home.base_url().substr(std::string("http://").size()) + "/api/files/3";
  EXPECT_EQ(client.get_with_retry(upper_scheme, "*/*").bytes, "home");
  EXPECT_EQ(client.download(elsewhere.base_url() + "/api/files/4").bytes, "elsewhere");
  // The name leads to the same server, so the request arrives at home, but the host differs as
  // text and is treated as another origin. That is why home sees four requests and the fourth has
  // no token.
  const std::string other_host = "http://localhost:" + std::to_string(home.port()) + "/api/files/5";
  EXPECT_EQ(client.download(other_host).bytes, "home");

  const auto at_home = home.requests();
  ASSERT_EQ(at_home.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(at_home[i].header("Authorization"), "Bearer " + std::string(k_token));
    EXPECT_EQ(at_home[i].header("Accept"), "*/*");
  }
  EXPECT_EQ(at_home[3].header("Authorization"), std::nullopt) << "localhost is not 127.0.0.1";
  ASSERT_EQ(elsewhere.request_count(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
}

// Handles built per user over one origin share its connections, and each request carries the
// token of the handle that sent it, also a handle copied from another with a token of its own.
TEST(ClientTransport, HandlesOfOneOriginShareConnectionsNotTokens) {
  ScriptedServer server;
  server.handle([](const RecordedRequest& r) { return Reply::json(R"({"login":")" + r.target + R"("})"); });
  const Client alice(server.base_url(), std::string("token-alice"));
  // The trailing slash is deliberate: it must not lead to a second set of connections.
  const Client bob(server.base_url() + "/", platform::SecretString("token-bob"));
  const Client carol = alice.with_token(platform::SecretString("token-carol"));
  EXPECT_EQ(vexil_client::client::shared_transport(server.base_url()),
            vexil_client::client::shared_transport(server.base_url() + "/"));
  EXPECT_EQ(carol.base_url(), alice.base_url());
  // The three handles take turns, so a token stored on the connection instead of the request would
  // show up in a neighbour's call.
  for (int i = 0; i < 3; ++i) {
    alice.get_json<Json>("/a");
    bob.get_json<Json>("/b");
    carol.get_json<Json>("/c");
  }
  // Each handle asks for a path of its own, which lets the target tell who sent a recorded
  // request.
  const std::map<std::string, std::string> expected = {
      {"/a", "Bearer token-alice"}, {"/b", "Bearer token-bob"}, {"/c", "Bearer token-carol"}};
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 9u);
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.header("Authorization"), expected.at(r.target));
  }
  // Nine requests over one connection: it was reused across the handles, not just within each.
  EXPECT_EQ(server.connection_count(), 1u);
}

// Where a URL with user info appears in an error, the user info does not.
TEST(ClientErrorMessages, MaskUserinfo) {
  // The user name and the password are both replaced by ***, while the host and path stay
  // readable.
  const ClientError error = ClientError::status(401, "http://u:pw@h/api/x", "no");
  EXPECT_EQ(std::string(error.what()), "HTTP 401 from http://***@h/api/x: no");
}

TEST_F(ClientTest, DownloadKeepsBytesAndAPrintableContentType) {
  // The length is given because the bytes contain a zero, at which a plain literal would end; all
  // ten must survive the download.
  Reply png = Reply::json(std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
  png.headers = {{"Content-Type", "image/png"}};
  Reply odd = Reply::json("x");
  // The name contains bytes outside ASCII, so the header is reported as absent while the download
  // itself succeeds.
  odd.headers = {{"Content-Type", "text/plain; name=\"caf\xc3\xa9\""}};
  Reply tab = Reply::json("y");
  // A tab is a control character but allowed within a header value, so this type is kept as it is.
  tab.headers = {{"Content-Type", "text/plain;\tcharset=utf-8"}};
  server.push({png, odd, tab});

  // A path without a leading slash gets one, as the returned URL shows.
  const auto first = client.download("api/files/1");
  EXPECT_EQ(first.url, url("/api/files/1"));
  EXPECT_EQ(first.bytes, std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
  EXPECT_EQ(first.content_type, "image/png");
  EXPECT_EQ(client.download("/api/files/2").content_type, std::nullopt);
  EXPECT_EQ(client.download("/api/files/3").content_type, "text/plain;\tcharset=utf-8");
}

TEST_F(ClientTest, CancelledClientStopsRetrying) {
  // The token is shared between the test and the client, so another thread can cancel while the
  // client is waiting.
  auto token = std::make_shared<platform::http::CancelToken>();
  const Client cancellable(server.base_url(), "t", token);
  Reply slow = Reply::json("busy", 503);
  slow.delay = 5s;
  // Three replies are queued so that a retry would find an answer and be counted.
  server.push({slow, slow, slow});
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token->cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const ClientError e = error_of([&] { cancellable.get_json<Json>("/api/x"); });
  // Joined before the checks, since destroying a thread that can still be joined ends the program.
  canceller.join();
  EXPECT_EQ(e.variant(), Variant::Transport);
  // The answer takes 5 s and the cancel comes after 100 ms, so finishing within a second proves
  // that the running request was broken off, not just the retries after it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ClientTest, FetchAllPagesReadsUntilAShortPage) {
  // These totals surround the page size: 0 and 99 end on the first page, 100 fills it and needs an
  // empty second one, and 250 takes pages of 100, 100 and 50.
  for (const std::size_t total : {0u, 99u, 100u, 250u}) {
    SCOPED_TRACE(total);
    ScriptedServer own;
    const Client c(own.base_url(), "t");
    own.handle([total](const RecordedRequest& r) {
      // Reads the number after "$skip=", which is six characters long; it must be the last
      // parameter or be followed by something that isn't a digit.
      const std::size_t skip = std::stoul(r.target.substr(r.target.find("$skip=") + 6));
      Json page = Json::array();
      // For 250 users and a skip of 200 this yields 200 to 249; once the skip reaches the total
      // the loop doesn't run and the page is empty.
      for (std::size_t i = skip; i < std::min(total, skip + 100); ++i) {
        page.push_back(Json{{"login", login_of(i)}});
      }
      return Reply::json(page.dump());
    });
    const auto users = vexil_client::api::fetch_all_pages<Author>(c, "/api/users?fields=login");

    ASSERT_EQ(users.size(), total);
    for (std::size_t i = 0; i < total; ++i) {
      EXPECT_EQ(users[i].login, login_of(i));
    }
    std::vector<std::string> expected;
    // The comparison includes equality because a total of exactly 100 needs the request at 100 as
    // well, while 99 stops after the one at 0.
    for (std::size_t skip = 0; skip <= total; skip += 100) {
      expected.push_back("/api/users?fields=login&$top=100&$skip=" + std::to_string(skip));
    }
    std::vector<std::string> targets;
    for (const RecordedRequest& r : own.requests()) {
      targets.push_back(r.target);
    }
    EXPECT_EQ(targets, expected);
  }
}

TEST_F(ClientTest, FetchAllPagesStopsAtTheFirstFailure) {
  Json full = Json::array();
  for (int i = 0; i < 100; ++i) {
    full.push_back(Json{{"login", "u"}});
  }
  // The first page arrives in full, yet its 100 users are not returned: the call throws, and the
  // error names the second page's URL.
  server.push({Reply::json(full.dump()), Reply::json("forbidden", 403)});
  const ClientError e =
      error_of([&] { vexil_client::api::fetch_all_pages<Author>(client, "/api/users?fields=login"); });
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.url(), url("/api/users?fields=login&$top=100&$skip=100"));
}

TEST(ResolveYoutrackUrl, Table) {
  struct Case {
    std::string base;
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://yt.example", "https://cdn.example/f/1", "https://cdn.example/f/1"},
      {"https://yt.example", "http://cdn.example/f/1", "http://cdn.example/f/1"},
      {"https://yt.example", "HTTPS://cdn.example/f", "https://yt.example/HTTPS://cdn.example/f"},
      {"https://yt.example", "/api/files/7?sign=a", "https://yt.example/api/files/7?sign=a"},
      {"https://yt.example", "api/files/7", "https://yt.example/api/files/7"},
      {"https://yt.example", "", "https://yt.example/"},
      {"https://yt.example/", "/api/files/7", "https://yt.example/api/files/7"},
      {"https://yt.example/youtrack", "/youtrack/api/files/7", "https://yt.example/youtrack/api/files/7"},
      {"https://yt.example/youtrack", "api/files/7", "https://yt.example/youtrack/api/files/7"},
      {"https://yt.example/youtrack", "/api/files/7", "https://yt.example/youtrack/api/files/7"},
      {"https://yt.example/youtrack//", "/api/files/7", "https://yt.example/youtrack/api/files/7"},
      {"https://yt.example/youtrack", "/youtrack", "https://yt.example/youtrack"},
      {"https://yt.example/youtrack", "/youtrackfiles/7", "https://yt.example/youtrack/youtrackfiles/7"},
      {"https://yt.example/youtrack", "", "https://yt.example/youtrack/"},
      {"https://yt.example:443/yt", "/x", "https://yt.example/yt/x"},
      {"https://yt.example:8443/yt", "/x", "https://yt.example:8443/yt/x"},
      {"http://yt.example:80", "/x", "http://yt.example/x"},
      {"http://127.0.0.1:8080?q=1", "/x", "http://127.0.0.1:8080/x"},
      {"HTTPS://YT.Example", "/x", "https://yt.example/x"},
      {"not a url", "files/7", "not a url/files/7"},
      {"", "files/7", "/files/7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_youtrack_url(c.base, c.url), c.expected) << c.base << " + " << c.url;
  }
}

// The messages are shown to users as they stand, so names are quoted and a refused input carries
// its text without any prefix.
TEST(ApiErrorMessages, NameTheirSubjects) {
  EXPECT_STREQ(ApiError::sprint_not_found("Sprint 7", "Team Board").what(),
               "sprint 'Sprint 7' not found on board 'Team Board'");
  EXPECT_STREQ(ApiError::board_not_found("Team Board").what(), "board 'Team Board' not found");
  EXPECT_STREQ(ApiError::invalid("board name is required").what(), "board name is required");
  // The kind lets callers tell the cases apart without reading the message.
  EXPECT_EQ(ApiError::sprint_not_found("S", "B").kind(), ApiError::Kind::SprintNotFound);
}

}  // namespace
