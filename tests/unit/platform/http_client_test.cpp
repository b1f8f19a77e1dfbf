/*
 * Drives the HTTP client against servers inside the test process and compares both ends: what the
 * client returned or threw, and what the server recorded. A ScriptedServer answers either from a
 * queue filled with push, one reply for each request in order, or through a function given to
 * handle, which suits tests with many requests. Connection counts show whether a client, its
 * copies and its threads share connections. The last client test also starts an openssl child
 * process as a TLS server, and two tests change environment variables that they must unset again,
 * since later tests in the process would see them.
 */
#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "scripted_server.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::CancelToken;
using platform::http::Client;
using platform::http::FormPart;
using platform::http::Method;
using platform::http::Options;
using platform::http::Request;
using platform::http::Response;
using platform::http::TransportError;
using test_support::Reply;
using test_support::ScriptedServer;

// The plainest request: no headers, no body and no form parts.
Request get(std::string url) { return Request{Method::get, std::move(url), {}, std::nullopt, {}}; }

// Takes the reply by value and returns it, so calls can be nested to add several headers. The
// header is appended, so one of the same name already there stays.
Reply with_header(Reply reply, std::string name, std::string value) {
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

// Uses the steady clock, so a change of the wall clock during a test cannot upset the time bounds.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(HttpClient, SendsMethodHeadersInOrderAndBody) {
  struct Case {
    Method method;
    std::optional<std::string> body;
    std::string wire_method;
  };
  const std::vector<Case> cases = {
      {Method::get, std::nullopt, "GET"},
      {Method::post, std::string(R"({"a":1})"), "POST"},
      {Method::post, std::nullopt, "POST"},
      {Method::put, std::string("put body"), "PUT"},
      {Method::patch, std::string("patch body"), "PATCH"},
      {Method::del, std::nullopt, "DELETE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire_method);
    // A new server for each case, so that its record holds this one request alone.
    ScriptedServer server;
    server.push(with_header(Reply::json("answer", 201), "X-Answer", "yes"));
    // The escaped slash and the bare $ must reach the server unchanged: a client that normalised
    // the URL would send another target.
    Request request{c.method, server.base_url() + "/api/x%2Fy?fields=id&$top=1", {{"X-One", "1"}, {"X-Two", "2"}},
                    c.body, {}};
    const Response response = Client().send(request);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "answer");
    // Sent as X-Answer and asked for as x-answer: the lookup ignores case.
    EXPECT_EQ(response.header("x-answer"), "yes");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.wire_method);
    EXPECT_EQ(requests[0].target, "/api/x%2Fy?fields=id&$top=1");
    EXPECT_EQ(requests[0].body, c.body.value_or(""));
    // No Content-Type of libcurl's invention for a body that came without one.
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
    // Just the X- headers are compared, in order, because headers such as Host go out as well.
    std::vector<std::string> ours;
    for (const auto& [name, value] : requests[0].headers) {
      if (name.starts_with("X-")) {
        ours.push_back(name + "=" + value);
      }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-One=1", "X-Two=2"}));
  }
}

// One client's pooled handles go from request to request: nothing of one may leak into the next.
TEST(HttpClient, RequestsOfOneClientDoNotInheritEachOthersMethodBodyOrHeaders) {
  ScriptedServer server;
  // A handler rather than a queue, as the same answer serves all nine requests.
  server.handle([](const test_support::RecordedRequest&) { return Reply::json("ok"); });
  const Client client;
  const std::string url = server.base_url() + "/x";
  // A GET follows each POST, PUT and DELETE, so a method, body or Content-Type left on the handle
  // would show up in the very next request.
  const std::vector<Request> sequence = {
      Request{Method::get, url, {{"X-A", "1"}}, std::nullopt, {}},
      Request{Method::post, url, {{"X-A", "1"}}, std::string("posted"), {}},
      Request{Method::get, url, {{"X-A", "1"}}, std::nullopt, {}},
      Request{Method::put, url, {{"X-B", "2"}, {"Content-Type", "text/plain"}}, std::string("put"), {}},
      Request{Method::get, url, {{"X-B", "2"}}, std::nullopt, {}},
      Request{Method::post, url, {}, std::nullopt, {FormPart{"file", std::string("a.txt"), "bytes"}}},
      Request{Method::get, url, {}, std::nullopt, {}},
      Request{Method::del, url, {{"X-A", "3"}}, std::nullopt, {}},
      Request{Method::get, url, {{"X-A", "3"}}, std::nullopt, {}},
  };
  for (const Request& request : sequence) {
    EXPECT_EQ(client.send(request).body, "ok");
  }

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), sequence.size());
  const std::vector<std::string> methods = {"GET", "POST", "GET", "PUT", "GET", "POST", "GET", "DELETE", "GET"};
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, methods[i]);
    std::vector<std::string> ours;
    for (const auto& [name, value] : requests[i].headers) {
      if (name.starts_with("X-")) {
        ours.push_back(name + "=" + value);
      }
    }
    // Derived from the request itself, so a header of an earlier request makes the lists differ.
    // Content-Type is left out here and checked by index further down.
    std::vector<std::string> expected;
    for (const auto& header : sequence[i].headers) {
      if (header.name.starts_with("X-")) {
        expected.push_back(header.name + "=" + header.value);
      }
    }
    EXPECT_EQ(ours, expected);
    if (methods[i] == "GET" || methods[i] == "DELETE") {
      EXPECT_EQ(requests[i].body, "");
      EXPECT_EQ(requests[i].header("Content-Type"), std::nullopt);
      // Both no Content-Length and one of 0 are accepted, since either says that there is no body.
      EXPECT_EQ(requests[i].header("Content-Length").value_or("0"), "0");
    }
  }
  EXPECT_EQ(requests[1].body, "posted");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[3].body, "put");
  EXPECT_EQ(requests[3].header("Content-Type"), "text/plain");
  // Index 5 is the form. Its boundary differs from run to run, so only the part's content is
  // looked for.
  EXPECT_NE(requests[5].body.find("bytes"), std::string::npos);
  // One connection for nine requests shows that the client really did reuse what it keeps; with a
  // new connection each time, the checks above would prove little.
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, MultipartFilePartCarriesNoContentType) {
  ScriptedServer server;
  server.push(Reply::json("[]"));
  // The three parts cover a file whose content has a line break, a file name that needs escaping,
  // and a field without a file name.
  Request request{Method::post, server.base_url() + "/upload", {}, std::nullopt,
                  {FormPart{"file", std::string("notes.txt"), "line 1\r\nline 2"},
                   FormPart{"quoted", std::string("a\"b\r\nX-Evil: 1.png"), "\x01\x02"},
                   FormPart{"comment", std::nullopt, "plain"}}};
  Client().send(request);

  const auto recorded = server.requests().at(0);
  const std::string content_type = recorded.header("Content-Type").value_or("");
  // The boundary is chosen by the client, so it is read from the header and put into the expected
  // text.
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
  const std::string boundary = content_type.substr(prefix.size());
  // The whole body is compared, so one extra header in a part, such as a Content-Type, fails. In
  // the second file name the quote becomes %22 and the line break %0D%0A, which keeps "X-Evil:
  // 1.png" inside the name instead of starting a header line.
  const std::string expected = "--" + boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"file\"; filename=\"notes.txt\"\r\n"
                               "\r\n"
                               "line 1\r\nline 2\r\n"
                               "--" + boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"quoted\"; filename=\"a%22b%0D%0AX-Evil: 1.png\"\r\n"
                               "\r\n"
                               "\x01\x02\r\n"
                               "--" + boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"comment\"\r\n"
                               "\r\n"
                               "plain\r\n"
                               "--" + boundary + "--\r\n";
  EXPECT_EQ(recorded.body, expected);
}

TEST(HttpClient, LargeAndChunkedBodiesArriveWhole) {
  ScriptedServer server;
  // Answers with the number of body bytes received, as text, so the client side can check the
  // count without a copy of the body.
  server.handle([](const test_support::RecordedRequest& r) { return Reply::json(std::to_string(r.body.size())); });
  std::string big(1'100'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // The letters run from a to z and start again, so a lost or repeated piece shifts what
    // follows, which an unvaried filler would hide.
    big[i] = static_cast<char>('a' + i % 26);
  }
  const Client client;
  // Bodies above 1 MB go out with "Expect: 100-continue"; the server has to answer it.
  EXPECT_EQ(client.send(Request{Method::post, server.base_url() + "/json", {{"Content-Type", "application/json"}},
                                big, {}})
                .body,
            "1100000");
  // The form adds boundaries and part headers, so the exact count is not known here. It is a
  // little over 1,100,000 and therefore still has seven digits, which is what the length of the
  // answer text checks.
  EXPECT_EQ(client.send(Request{Method::post, server.base_url() + "/form", {}, std::nullopt,
                                {FormPart{"file", std::string("big.bin"), big}}})
                .body
                .size(),
            7u);
  // The caller's own Transfer-Encoding header switches the upload to chunks; the server still
  // counts 1,100,000 bytes once they are put together.
  EXPECT_EQ(client.send(Request{Method::put, server.base_url() + "/chunked", {{"Transfer-Encoding", "chunked"}}, big,
                                {}})
                .body,
            "1100000");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, big);
  EXPECT_EQ(requests[0].header("Expect"), "100-continue");
  EXPECT_NE(requests[1].body.find(big), std::string::npos);
  EXPECT_EQ(requests[2].header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(requests[2].body, big);
}

// Answers of unknown length are gathered differently once they are large; each must still arrive
// byte for byte, and one that stays modest must not keep the room made for a large one.
TEST(HttpClient, ChunkedAnswersOfEverySizeArriveWhole) {
  // The sizes 65535, 65536 and 65537 straddle 64 KiB, and two more lie just above 1 MiB and 16
  // MiB. The 100 must stay last, since it shows that a small answer after the largest one does not
  // keep its room.
  const std::vector<std::size_t> sizes = {0,       1,           (64 << 10) - 1, 64 << 10,   (64 << 10) + 1,
                                          300'000, (1 << 20) + 3, (16 << 20) + 5, 100};
  ScriptedServer server;
  for (const std::size_t size : sizes) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      // The term i / 251 keeps blocks of 256 bytes from being alike. With i * 7 alone, byte 256
      // would equal byte 0, as 1792 is a multiple of 256; with the term it is 1, so swapped blocks
      // are noticed.
      body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    Reply reply = Reply::json(std::move(body));
    reply.chunked = true;
    // Queued in the order of the sizes, which the loop below relies on when it sends.
    server.push(std::move(reply));
  }
  const Client client;  // one pooled handle for all, as a command's run of requests has
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const Response response = client.send(get(server.base_url() + "/answer"));
    // Must end the test on a mismatch, because the loop below indexes up to size.
    ASSERT_EQ(response.body.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      // Compared by hand, so that a failure names one position instead of printing up to 16 MiB.
      if (response.body[i] != static_cast<char>((i * 7 + i / 251) % 256)) {
        FAIL() << "byte " << i << " differs";
      }
    }
    // The two sizes above 1 MiB are exempt, as they need that much room themselves.
    if (size < (1 << 20)) {
      EXPECT_LT(response.body.capacity(), std::size_t{1} << 20);
    }
  }
  EXPECT_EQ(server.requests().size(), sizes.size());
}

TEST(HttpClient, CancelStopsARequestInFlight) {
  ScriptedServer server;
  Reply slow = Reply::json("late");
  slow.delay = 5s;
  server.push(slow);
  // Shared between the client's options and this test, because the cancel comes from outside while
  // send is running.
  auto token = std::make_shared<CancelToken>();
  Options options;
  options.cancel = token;
  const Client client(options);

  const auto start = std::chrono::steady_clock::now();
  // send blocks this thread, so another one has to cancel. The 100 ms let the request get under
  // way first.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token->cancel();
  });
  EXPECT_THROW(client.send(get(server.base_url() + "/slow")), TransportError);
  // Reached even when nothing was thrown, as EXPECT_THROW does not leave the test; a std::thread
  // destroyed without a join would end the process.
  canceller.join();
  // Well below the reply's delay of 5 s, so waiting for the answer cannot pass as a cancel.
  EXPECT_LT(since(start), 1s);
}

TEST(HttpClient, TotalTimeoutEndsTheRequest) {
  ScriptedServer server;
  Reply slow = Reply::json("late");
  slow.delay = 5s;
  server.push(slow);
  Options options;
  options.timeout = 200ms;

  const auto start = std::chrono::steady_clock::now();
  try {
    Client(options).send(get(server.base_url() + "/slow"));
    FAIL() << "no timeout";
  } catch (const TransportError& e) {
    // This is libcurl's own text for a timeout, which tells it from other transport failures.
    EXPECT_NE(std::string(e.what()).find("Timeout was reached"), std::string::npos) << e.what();
    EXPECT_EQ(e.status(), 0);
  }
  EXPECT_LT(since(start), 1500ms);
}

TEST(HttpClient, FailuresCarryTheStatusOnlyWhenTheHeadArrived) {
  ScriptedServer server;
  // The head with 503 arrives, but the 200 bytes it announces do not all follow.
  Reply truncated = Reply::json(std::string(200, 'x'), 503);
  truncated.truncate = true;
  Reply dropped;
  dropped.drop = true;
  // Nothing is expected to listen on port 1 of the loopback address, so following the redirect
  // ends in a refused connection.
  const Reply unreachable = with_header(Reply::json("", 302), "Location", "http://127.0.0.1:1/gone");
  // The first redirected GET of a client is sent a second time, the way that follows redirects.
  server.push({truncated, dropped, unreachable, unreachable});
  const Client client;

  try {
    client.send(get(server.base_url() + "/cut"));
    FAIL() << "a cut body succeeded";
  } catch (const TransportError& e) {
    // The failure is in the body, so the status from the head is still reported.
    EXPECT_EQ(e.status(), 503);
  }
  try {
    client.send(get(server.base_url() + "/dropped"));
    FAIL() << "a dropped connection succeeded";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.status(), 0);
    EXPECT_STRNE(e.what(), "");
  }
  try {
    client.send(get(server.base_url() + "/moved"));
    FAIL() << "an unreachable redirect target succeeded";
  } catch (const TransportError& e) {
    // A 302 did arrive, but the request that failed is the one after it, and that one has no head.
    EXPECT_EQ(e.status(), 0) << "the redirect is not the answer";
  }
}

TEST(HttpClient, RefusesUrlsItShouldNotFetch) {
  // The list covers a missing scheme, schemes other than http and https, a bare path and a URL
  // without a host.
  for (const std::string url : {"", "yt.example/api/issues", "file:///etc/passwd", "ftp://127.0.0.1/x",
                                "/api/issues", "http://"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(Client().send(get(url)), TransportError);
  }
}

TEST(HttpClient, SequentialRequestsOfCopiesReuseOneConnection) {
  ScriptedServer server;
  server.handle([](const test_support::RecordedRequest& r) { return Reply::json(r.target); });
  const Client first;
  // A copy shares the connections of its original, which the count of 1 below depends on.
  const Client second = first;  // NOLINT: the copy is the point
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.send(get(server.base_url() + "/a")).body, "/a");
    EXPECT_EQ(second.send(get(server.base_url() + "/b")).body, "/b");
  }
  // Three rounds with one request from each of the two clients.
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(server.connection_count(), 1u);

  // A separate client keeps a cache of its own.
  Client().send(get(server.base_url() + "/c"));
  // The one new connection belongs to the temporary client.
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(HttpClient, ConcurrentSendsFromSeveralThreads) {
  ScriptedServer server;
  server.handle([](const test_support::RecordedRequest& r) {
    Reply reply = Reply::json(r.target);
    // The delay keeps answers open long enough for the threads' requests to overlap.
    reply.delay = 5ms;
    return reply;
  });
  const Client client;
  constexpr int k_threads = 8;
  constexpr int k_requests = 10;
  std::vector<std::future<int>> results;
  for (int t = 0; t < k_threads; ++t) {
    // Only t is captured by value, since it changes with the loop. The client and server are used
    // by reference and outlive the tasks: the futures are destroyed before them, and the
    // destructor of a future from std::async waits.
    results.push_back(std::async(std::launch::async, [&, t] {
      int correct = 0;
      for (int i = 0; i < k_requests; ++i) {
        const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        // Each target occurs once, so an answer handed to the wrong thread does not match and
        // lowers the count.
        correct += client.send(get(server.base_url() + target)).body == target ? 1 : 0;
      }
      return correct;
    }));
  }
  for (auto& result : results) {
    EXPECT_EQ(result.get(), k_requests);
  }
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(k_threads * k_requests));
  // Connections are reused across threads, never more than were in flight at once.
  EXPECT_LE(server.connection_count(), static_cast<std::size_t>(k_threads));
}

TEST(HttpClient, RedirectsKeepCredentialsOnTheSameOriginOnly) {
  // A second server gives a second origin to be redirected to.
  ScriptedServer other;
  other.handle([](const test_support::RecordedRequest&) { return with_header(Reply::json("other"), "X-Final", "2"); });
  ScriptedServer server;
  // The redirects carry X-First and the final answers X-Final, so the client's result shows which
  // answer its headers came from.
  server.handle([&](const test_support::RecordedRequest& r) {
    if (r.target == "/away") {
      return with_header(with_header(Reply::json("", 302), "Location", other.base_url() + "/there"), "X-First", "1");
    }
    if (r.target == "/home") {
      return with_header(with_header(Reply::json("", 302), "Location", "/here"), "X-First", "1");
    }
    return with_header(Reply::json("here"), "X-Final", "2");
  });
  const Client client;
  const std::vector<platform::http::Header> auth = {{"Authorization", "Bearer secret"}};

  const Response home = client.send(Request{Method::get, server.base_url() + "/home", auth, std::nullopt, {}});
  EXPECT_EQ(home.body, "here");
  EXPECT_EQ(home.header("X-First"), std::nullopt);  // headers of the final answer only
  EXPECT_EQ(home.header("X-Final"), "2");
  // Exactly two requests: unlike the GET without headers in
  // FailuresCarryTheStatusOnlyWhenTheHeadArrived, this one is not sent a second time.
  EXPECT_EQ(server.sent(), (std::vector<std::string>{"GET /home", "GET /here"}));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
  EXPECT_EQ(client.send(Request{Method::get, server.base_url() + "/home", auth, std::nullopt, {}}).body, "here");
  // The repeated request adds two more, so the redirect is followed afresh and not answered from
  // memory.
  EXPECT_EQ(server.request_count(), 4u);

  const Response away = client.send(Request{Method::get, server.base_url() + "/away", auth, std::nullopt, {}});
  EXPECT_EQ(away.body, "other");
  ASSERT_EQ(other.request_count(), 1u);
  // The redirect is followed, but the credentials stay behind.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

// A GET's path and query go out exactly as given, also through a proxy named by the environment,
// which wants the whole URL in the request line.
TEST(HttpClient, RequestTargetsGoOutAsGiven) {
  ScriptedServer server;
  server.handle([](const test_support::RecordedRequest& r) { return Reply::json(r.target); });
  for (const std::string target : {"/api/x%2Fy?fields=id,name(a,b)&$top=1&q=%23%20x", "/", "/a?b=c#fragment"}) {
    SCOPED_TRACE(target);
    // A fragment is not part of what is sent: "/a?b=c#fragment" is expected as "/a?b=c". Without a
    // # find returns npos, and substr keeps the whole target; the %23 in the first one is no # and
    // stays.
    const std::string expected = target.substr(0, target.find('#'));
    EXPECT_EQ(Client().send(get(server.base_url() + target)).body, expected);
  }
  // A URL without a path asks for the root.
  EXPECT_EQ(Client().send(get(server.base_url())).body, "/");

  ScriptedServer proxy;
  // The proxy is an ordinary server that echoes the request line's target and forwards nothing, so
  // the host in the URL below need not exist.
  proxy.handle([](const test_support::RecordedRequest& r) { return Reply::json(r.target); });
  ASSERT_EQ(setenv("http_proxy", proxy.base_url().c_str(), 1), 0);
  std::string through_proxy;
  // Catches the failure so that the variable is unset in any case; left in place, it would send
  // later plain http requests through this proxy.
  try {
    through_proxy = Client().send(get("http://yt.example/api/issues?fields=id")).body;
  } catch (const TransportError& e) {
    ADD_FAILURE() << e.what();
  }
  unsetenv("http_proxy");
  EXPECT_EQ(through_proxy, "http://yt.example/api/issues?fields=id");
  // Three targets and the URL without a path; the request through the proxy did not come here.
  EXPECT_EQ(server.request_count(), 4u);
}

// Told to stay on the request's origin, the client follows a redirect within it and ends with
// RedirectError, naming the target, at one that leaves it; nothing is sent there.
TEST(HttpClient, SameOriginRedirectsStopAtAnotherOrigin) {
  // Given no reply to send, since the test expects no request to reach it.
  ScriptedServer other;
  ScriptedServer server;
  server.handle([&](const test_support::RecordedRequest& r) {
    if (r.target == "/inside") {
      return with_header(Reply::json("", 302), "Location", "/final");
    }
    if (r.target == "/outside") {
      // The target names a user and password, so that the error can be seen to mask them.
      return with_header(Reply::json("", 307), "Location", "http://u:pw@localhost:" + std::to_string(other.port()) + "/x");
    }
    return Reply::json("final");
  });
  Options options;
  options.redirects = platform::http::Redirects::same_origin;
  const Client client(options);
  EXPECT_EQ(client.send(get(server.base_url() + "/inside")).body, "final");
  try {
    client.send(get(server.base_url() + "/outside"));
    ADD_FAILURE() << "no RedirectError";
  } catch (const platform::http::RedirectError& e) {
    // Host, port and path are kept for the message, while the user information becomes ***.
    EXPECT_EQ(e.location(), "http://***@localhost:" + std::to_string(other.port()) + "/x");
    EXPECT_EQ(std::string(e.what()), "redirected to another origin: " + e.location());
  }
  EXPECT_EQ(other.request_count(), 0u);
}

// A line break in a header would end it and start another: refused before anything is sent.
TEST(HttpClient, HeadersWithLineBreaksAreRefused) {
  ScriptedServer server;
  // The cases are a CRLF in a value, a bare LF in a value, a CRLF in a name, and a NUL byte, which
  // needs the explicit length 3 to survive in the string.
  for (const platform::http::Header& header : std::vector<platform::http::Header>{
           {"Authorization", "Bearer a\r\nX-Injected: yes"}, {"Authorization", "Bearer a\nX: y"},
           {"X-A\r\nX-Injected", "yes"}, {"Accept", std::string("a\0b", 3)}}) {
    Request request = get(server.base_url() + "/");
    request.headers.push_back(header);
    EXPECT_THROW(Client().send(request), TransportError) << header.name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpStatusText, EveryRegisteredStatusHasItsPhrase) {
  // A status without a registered phrase, such as 299, 599 or 0, gives its number alone, with no
  // space after it.
  const struct {
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {200, "200 OK"}, {401, "401 Unauthorized"}, {407, "407 Proxy Authentication Required"},
      {415, "415 Unsupported Media Type"}, {418, "418 I'm a teapot"}, {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"}, {506, "506 Variant Also Negotiates"},
      {507, "507 Insufficient Storage"}, {508, "508 Loop Detected"}, {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"}, {299, "299"}, {599, "599"}, {0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::http::status_text(c.status), c.text);
  }
}

// The built-in roots go with every request, plain http ones too: an http URL redirected to an
// https server whose certificate is not among them fails verification.
TEST(HttpClient, RedirectToHttpsVerifiesAgainstTheBuiltInRoots) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openssl is not installed";
  }
  const test_support::TempDir dir("tls");
  const std::string key = (dir.path() / "key.pem").string();
  const std::string cert = (dir.path() / "cert.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                         " >/dev/null 2>&1").c_str()),
            0);
  // A free port, found by binding to port 0.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // getsockname replaces port 0 in the address with the one the kernel chose. The address is used
  // again below to see whether the TLS server is up.
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::close(probe);

  const pid_t tls = ::fork();
  ASSERT_GE(tls, 0);
  if (tls == 0) {
    // The child's input and output go to /dev/null, so the server neither reads the terminal nor
    // mixes its text into the test output.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execlp returns only when it fails. _exit then ends the child at once, without running the
    // exit handlers and destructors it has copied from the test process.
    const std::string accept = "127.0.0.1:" + std::to_string(port);
    ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
             "-www", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ends the child on every way out of the test, also after a failed ASSERT, and waits for it so
  // that no zombie is left. Being declared after dir, it runs first, so the key and certificate
  // are still there while the server lives.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{tls};
  // Waits until the server accepts connections, for about 5 s at most: 100 tries with 50 ms
  // between them.
  for (int i = 0; i < 100; ++i) {
    // A new socket for each try, because the state of a socket after a failed connect is not
    // specified.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    if (up) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }

  ScriptedServer server;
  server.handle([&](const test_support::RecordedRequest&) {
    return with_header(Reply::json("", 301), "Location", "https://127.0.0.1:" + std::to_string(port) + "/");
  });
  // Nor does the environment's choice of certificate file make it trusted: the system's store and
  // OpenSSL's defaults are never consulted.
  for (const bool certificate_file_in_environment : {false, true}) {
    // The first round runs without these variables being set here; the second names the very
    // certificate the server presents, which would be accepted if they counted.
    if (certificate_file_in_environment) {
      ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
      ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    }
    try {
      Client().send(get(server.base_url() + "/api"));
      ADD_FAILURE() << "the untrusted certificate was accepted";
    } catch (const TransportError& e) {
      const std::string message = e.what();
      // The text must speak of the certificate; otherwise a server that never came up would pass
      // as a failed verification.
      EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    }
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
}

}  // namespace
