/*
 * Runs the attachment calls against a scripted HTTP server and checks both what goes over the wire
 * and what comes back. A test queues replies with `server.push`, makes the call, then reads the
 * recorded requests; replies must be queued first, in the order the calls will use them. Refusals
 * are expected as `ApiError`: kind `Invalid` where the call itself rejects its input or an HTML
 * answer, kind `Client` where the HTTP request failed. Files to upload live in a temporary
 * directory that must outlast the calls reading them.
 */
#include "vexil_client/api/attachments.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "temp_dir.hpp"
#include "vexil_client/error.hpp"

namespace {

namespace api = vexil_client::api;
namespace fs = std::filesystem;
using test_support::Reply;

const std::string k_fields = "?fields=id,name,url,size,mimeType,created,author(login,fullName)";

// Writes a file of that name into the directory and answers its path.
fs::path write_into(const test_support::TempDir& dir, const std::string& name, const std::string& content) {
  const fs::path file = dir.path() / name;
  test_support::write_file(file, content);
  return file;
}

class AttachmentsTest : public ::testing::Test {
 protected:
  // Must stay above `client`: members are initialised in declaration order, and the client's
  // initialiser asks the server for its base URL.
  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "secret-token"};
};

TEST(ResponseIsHtml, ContentTypeDecidesWhenPresent) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    bool html;
  };
  // With a header only the media type counts: case, leading space and parameters are ignored, and
  // even an empty value keeps the body from being looked at. Without one the body must begin,
  // after white space, with an HTML marker in upper or lower case. The last two rows pin the
  // limit: 60 spaces plus the 5 characters of `<html` reach 65, past 64, while 58 spaces plus
  // `<html>` end at exactly 64.
  const Case cases[] = {
      {" Text/HTML; charset=UTF-8", "%PDF", true},
      {"text/html", "", true},
      {"application/octet-stream", "<html><body>", false},
      {"", "<html>", false},
      {"text/htm", "<html>", false},
      {std::nullopt, "\n\n   <!DOCTYPE HTML><html>", true},
      {std::nullopt, "<HtMl lang=en>", true},
      {std::nullopt, "\xE2\x80\x83<html>", true},  // an em space is white space too
      {std::nullopt, "<htm", false},
      {std::nullopt, "", false},
      {std::nullopt, "%PDF-1.7 <html>", false},
      {std::nullopt, std::string(60, ' ') + "<html>", false},  // the marker ends past byte 64
      {std::nullopt, std::string(58, ' ') + "<html>", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api::response_is_html(c.content_type, c.body), c.html)
        << c.content_type.value_or("<none>") << " / " << c.body;
  }
}

TEST_F(AttachmentsTest, ListReadsEveryPage) {
  server.push(Reply::json(R"([{"id":"7-1","name":"a.txt","url":"/api/files/7-1?sign=x","size":3,
                              "author":{"login":"ann","fullName":"Ann"}}])"));
  const auto attachments = api::list_attachments(client, "A 1");
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].size, 3);
  EXPECT_EQ(attachments[0].author.full_name, "Ann");
  EXPECT_EQ(server.requests()[0].target, "/api/issues/A%201/attachments" + k_fields + "&$top=100&$skip=0");
}

TEST_F(AttachmentsTest, UploadSendsOnePartNamedFile) {
  const test_support::TempDir dir("vexil-attach");
  for (const std::string name : {"report.pdf", "Übersicht é.txt"}) {
    // The explicit length 10 keeps the NUL in the middle; built from the bare literal, the string
    // would end after `%PDF` and the test would miss a body cut short there.
    const fs::path file = write_into(dir, name, std::string("%PDF\0bytes", 10));
    server.push(Reply::json(R"([{"id":"7-9","name":"x"}])"));
    const auto created = api::upload_attachment(client, "A-1", file);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, "7-9");

    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/issues/A-1/attachments" + k_fields);
    const std::string content_type = request.header("Content-Type").value_or("");
    EXPECT_EQ(content_type.rfind("multipart/form-data; boundary=", 0), 0u) << content_type;
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_NE(request.body.find("name=\"file\""), std::string::npos);
    EXPECT_NE(request.body.find(std::string("%PDF\0bytes", 10)), std::string::npos);
    // The name must stand in the part as its raw UTF-8 bytes, so an escaped form of the second
    // name fails here.
    EXPECT_NE(request.body.find(name), std::string::npos) << request.body;
    // The part carries no content type of its own.
    EXPECT_EQ(request.body.find("Content-Type"), std::string::npos) << request.body;
  }
}

TEST_F(AttachmentsTest, UploadRefusesWhatItCannotSend) {
  const test_support::TempDir dir("vexil-attach");
  // The file exists, so the refusal below comes from its name: the byte 0xFF is not valid UTF-8,
  // and the message shows U+FFFD (EF BF BD) in its place.
  const fs::path bad_name = write_into(dir, "bad\xff.bin", "x");
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir.path(), "read " + dir.path().string() + ": Is a directory"},
      {dir.path() / "missing.txt", "read " + (dir.path() / "missing.txt").string() + ": No such file or directory"},
      {"", "read : No such file or directory"},
      {fifo, "read " + fifo.string() + ": not a regular file"},  // refused without waiting for a writer
      {bad_name, "invalid filename: " + dir.path().string() + "/bad\xEF\xBF\xBD.bin"},
  };
  for (const Case& c : cases) {
    try {
      api::upload_attachment(client, "A-1", c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const api::ApiError& error) {
      EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AttachmentsTest, DownloadReturnsTheBytes) {
  server.push(Reply{200, std::string("\x89PNG\0", 5), {{"Content-Type", "image/png"}}});
  // The URL lacks a leading slash, so one is put between it and the base URL, and the `sign` query
  // is kept.
  const vexil_client::client::DownloadedFile file = api::download_attachment(client, "api/files/7-1?sign=x");
  EXPECT_EQ(file.url, server.base_url() + "/api/files/7-1?sign=x");
  EXPECT_EQ(file.bytes, std::string("\x89PNG\0", 5));
  EXPECT_EQ(file.content_type, "image/png");
  EXPECT_EQ(server.requests()[0].header("Accept"), "*/*");
}

TEST_F(AttachmentsTest, DownloadRefusesAnHtmlPage) {
  struct Case {
    std::string url;
    Reply reply;
    std::string message;
  };
  const std::string tail = " instead of file bytes; the YouTrack web UI was served rather than the file endpoint";
  // Both answers have status 200, so only the HTML check can refuse them. In the first the header
  // outweighs a body that starts like a PDF, and the message quotes the header; in the second the
  // body decides, so the message has no Content-Type part.
  const Case cases[] = {
      {"/api/files/1", Reply{200, "%PDF", {{"Content-Type", "text/html;charset=UTF-8"}}},
       "attachment download from " + server.base_url() + "/api/files/1 returned an HTML page (Content-Type: "
       "text/html;charset=UTF-8)" + tail},
      // A content type that is not plain text counts as absent; then the body decides.
      {"", Reply{200, "  <!doctype html>", {{"Content-Type", "text/\xc3\xa9"}}},
       "attachment download from " + server.base_url() + "/ returned an HTML page" + tail},
  };
  for (const Case& c : cases) {
    server.push(c.reply);
    try {
      api::download_attachment(client, c.url);
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const api::ApiError& error) {
      EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(server.requests().back().target, "/");
}

TEST_F(AttachmentsTest, DownloadFailureIsTheClientError) {
  server.push(Reply::json("nope", 403));
  try {
    api::download_attachment(client, "/api/files/1");
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::Client);
    EXPECT_EQ(std::string(error.what()), "HTTP 403 from " + server.base_url() + "/api/files/1: nope");
  }
}

TEST_F(AttachmentsTest, DeleteEncodesBothIdsAsPathSegments) {
  server.push(Reply::json(""));
  // The slash has to become `%2F`, or the id would split into two path segments and name another
  // resource.
  api::delete_attachment(client, "A-1", "7/9 x");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/issues/A-1/attachments/7%2F9%20x");
}

}  // namespace
