// The attachment tools driven through the server's router against a scripted YouTrack, the upload
// input checks and the strict base64 codec.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.hpp"
#include "temp_dir.hpp"
#include "tool_fixture.hpp"
#include "vexil_mcp/tools/issues.hpp"

namespace {

using namespace tool_test;
using IssueTools = ToolFixture;
namespace issues = vexil_mcp::tools::issues;
namespace fs = std::filesystem;

// Exercises the four attachment tools and the two helpers beneath them, the strict base64 codec
// and the check that turns upload arguments into either a path or named bytes. Tool tests first
// queue replies on the scripted server (or install a handler), then call a tool through the
// router, and last compare the result with the requests that were recorded. Upload and listing
// share the one target held here; listing adds paging parameters to it. The fixture points TMPDIR
// at its own directory, so a test can see what an upload leaves on disk.
const std::string k_list =
    "/api/issues/ABC-1/attachments?fields=id,name,url,size,mimeType,created,author(login,"
    "fullName)";
// The two entries differ on purpose: the first has a server-relative url with a query and an
// author, the second an absolute url and no author.
const std::string k_listing = R"([
  {"id":"8-1","name":"shot.png","url":"/attachments/8-1?sign=x","size":4,"mimeType":"image/png","created":7,
   "author":{"login":"ann","fullName":"Ann"}},
  {"id":"8-2","name":"log.txt","url":"https://files.test/8-2","size":99,"mimeType":"text/plain","created":8}
])";
const std::string k_created = R"([{"id":"8-3","name":"report.pdf","url":"/a/8-3","size":3,"mimeType":"application/pdf",
  "created":9,"author":{"login":"ann","fullName":"Ann"}}])";

// A fresh directory for the test's files, with a directory in it used as TMPDIR while the test
// runs; removed after.
class AttachmentTools : public IssueTools {
 protected:
  // Returns the full path as a string, ready to go into a file_path argument.
  std::string write_file(const std::string& name, const std::string& bytes) {
    const fs::path path = m_dir / name;
    test_support::write_file(path, bytes);
    return path.native();
  }

  // Whatever is still in the directory used as TMPDIR. An upload of base64 content works there, so
  // an empty result after the call means its directory was removed.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_tmp)) {
      out.push_back(entry.path());
    }
    return out;
  }

  // Creates the directory and hands its path back, so that m_tmp can be a const member set in its
  // initializer. create_directory makes one level only, so the parent must exist already.
  static fs::path made(fs::path dir) {
    fs::create_directory(dir);
    return dir;
  }

  // The order of these four members matters. Each is initialized from the one before it, and
  // destruction runs in reverse, so the TMPDIR override ends before the directory it names is
  // removed.
  const test_support::TempDir m_temp{"jx-attach-test"};
  const fs::path m_dir = m_temp.path();
  const fs::path m_tmp = made(m_dir / "tmp");
  const test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.native()};
};

// ---- base64 ---------------------------------------------------------------------------------------

TEST(IssueAttachmentBase64, EncodesWithPadding) {
  // The inputs cover each remainder modulo three: one byte left over gives two padding signs, two
  // give one, none gives no padding. The last row holds a zero byte, hence the explicit length 3,
  // and its text uses both non-alphanumeric symbols, / and +.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {std::string("\xff\x00\xfe", 3), "/wD+"}};
  // Each pair is checked in both directions, so the decoder must accept exactly what the encoder
  // writes, the empty string included.
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(issues::encode_base64(bytes), text);
    EXPECT_EQ(issues::decode_base64(text), bytes);
  }
}

// Each rejected text must give its exact message, because callers see that text inside the upload
// error. Offsets count from zero and symbols are shown as decimal byte values: 10 is a newline, 45
// a minus, 61 the padding sign.
TEST(IssueAttachmentBase64, DecodingRefusesAllButCanonicalStandardText) {
  // A bad symbol is reported ahead of a bad length: "QUJD\n" has five characters but names the
  // newline, while "QUJDR" is all valid symbols and so fails on length. Padding followed by
  // anything else is itself the bad symbol, as in "QQ=A". In "QR==", R is 17 (010001) and only its
  // top two bits belong to the byte, so the set low bit makes the text non-canonical; "QQ==" is
  // the form that decodes to "A".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU\nJ", "Invalid symbol 10, offset 2."},
      {"QUJDRA==\r\n", "Invalid symbol 61, offset 6."},
      {"-_-_", "Invalid symbol 45, offset 0."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJDRA", "Invalid padding"},
      {"QUJDR", "Invalid input length: 5"},
      {"Q", "Invalid input length: 1"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"=QQQ", "Invalid symbol 61, offset 0."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QUJD====", "Invalid symbol 61, offset 4."},
  };
  for (const auto& [text, message] : cases) {
    // Reaching ADD_FAILURE means the decoder accepted the text. Another exception type is not
    // caught here and would fail the test as well.
    try {
      const std::string decoded = issues::decode_base64(text);
      ADD_FAILURE() << "decoded " << text;
    } catch (const platform::Error& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

// ---- the upload input -----------------------------------------------------------------------------

TEST(IssueAttachmentUploadSource, RefusesWhatCannotBeUploaded) {
  using O = std::optional<std::string>;
  // The three optionals mirror the tool's arguments, where nullopt is an absent argument and "" is
  // one that was given but is empty.
  struct Case {
    O file_path, content, filename;
    std::string message;
  };
  // Presence decides, not content: two empty strings still count as both sources given. A filename
  // is needed only with content, and it must end in a real component, so "/", "." and "a/.." are
  // refused. The name with a zero byte is built with length 3, since a plain literal would stop at
  // "a". The last row shows the decoder's message passed on behind a prefix.
  const std::vector<Case> cases = {
      {"/tmp/a", "QUJD", "a.txt", "provide either file_path or content, not both"},
      {"", "", std::nullopt, "provide either file_path or content, not both"},
      {std::nullopt, std::nullopt, "a.txt", "provide a file_path or base64 content to upload"},
      {std::nullopt, "QUJD", std::nullopt, "filename is required when uploading base64 content"},
      {std::nullopt, "QUJD", "", "filename is not a valid file name"},
      {std::nullopt, "QUJD", ".", "filename is not a valid file name"},
      {std::nullopt, "QUJD", "..", "filename is not a valid file name"},
      {std::nullopt, "QUJD", "/", "filename is not a valid file name"},
      {std::nullopt, "QUJD", "a/..", "filename is not a valid file name"},
      {std::nullopt, "QUJD", std::string("a\0b", 3), "filename is not a valid file name"},
      {std::nullopt, "QUJD\n", "a.txt", "content is not valid base64: Invalid symbol 10, offset 4."},
  };
  for (const Case& c : cases) {
    const auto resolved = issues::resolve_upload_source(c.file_path, c.content, c.filename);
    ASSERT_TRUE(std::holds_alternative<vexil_mcp::ErrorData>(resolved)) << c.message;
    // -32602 is the JSON-RPC code for invalid params, so each of these refusals is blamed on the
    // caller's arguments.
    EXPECT_EQ(std::get<vexil_mcp::ErrorData>(resolved).code, -32602);
    EXPECT_EQ(std::get<vexil_mcp::ErrorData>(resolved).message, c.message);
  }
}

// Directories in a given filename are dropped, so a caller cannot choose a location with it, only
// a name. A trailing slash or "/." still yields "dir". A backslash is an ordinary character, which
// keeps "C:\x.txt" whole, and "..." is a normal name, unlike "..".
TEST(IssueAttachmentUploadSource, NamesTheUploadByTheLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"../../etc/report.pdf", "report.pdf"},
                                                                  {"dir/", "dir"},
                                                                  {"dir/.", "dir"},
                                                                  {"./a.txt", "a.txt"},
                                                                  {"C:\\x.txt", "C:\\x.txt"},
                                                                  {"...", "..."}};
  for (const auto& [filename, name] : cases) {
    const auto resolved = issues::resolve_upload_source(std::nullopt, "QUJD", filename);
    ASSERT_TRUE(std::holds_alternative<issues::UploadSource>(resolved)) << filename;
    const auto& bytes = std::get<issues::UploadBytes>(std::get<issues::UploadSource>(resolved));
    EXPECT_EQ(bytes.name, name);
    EXPECT_EQ(bytes.bytes, "ABC");
  }
  // With a file_path the filename plays no part. An empty path passes this step unchanged; it
  // fails later, when the file is read.
  const auto path = issues::resolve_upload_source("", std::nullopt, "ignored.txt");
  ASSERT_TRUE(std::holds_alternative<issues::UploadSource>(path));
  EXPECT_EQ(std::get<issues::UploadPath>(std::get<issues::UploadSource>(path)).path, "");
}

// The limit applies to the decoded bytes, not to the text: 26,214,400 bytes (25 MiB) become
// 34,952,536 base64 characters and are still accepted. One byte more is refused, so the bound is
// inclusive.
TEST(IssueAttachmentUploadSource, AcceptsContentUpToTheLimit) {
  const std::string at_limit = issues::encode_base64(std::string(issues::k_upload_limit, 'x'));
  const auto accepted = issues::resolve_upload_source(std::nullopt, at_limit, "big.bin");
  ASSERT_TRUE(std::holds_alternative<issues::UploadSource>(accepted));
  EXPECT_EQ(std::get<issues::UploadBytes>(std::get<issues::UploadSource>(accepted)).bytes.size(), 26'214'400U);

  const std::string over = issues::encode_base64(std::string(issues::k_upload_limit + 1, 'x'));
  const auto refused = issues::resolve_upload_source(std::nullopt, over, "big.bin");
  ASSERT_TRUE(std::holds_alternative<vexil_mcp::ErrorData>(refused));
  EXPECT_EQ(std::get<vexil_mcp::ErrorData>(refused).message,
            "attachment is 26214401 bytes, which exceeds the 26214400-byte limit");
}

// ---- add_issue_attachment -------------------------------------------------------------------------

TEST_F(AttachmentTools, UploadsALocalFileUnderItsOwnName) {
  // The call below also passes the filename "other.txt", yet the part must be named after the file
  // on disk.
  const std::string path = write_file("shot.png", "PNG!");
  yt.push(Reply::json(k_created));
  const ToolResult result =
      call("add_issue_attachment", Json{{"issue_id", "ABC-1"}, {"file_path", path}, {"filename", "other.txt"}}.dump());
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), Json::parse(k_created).dump(2));
  ASSERT_EQ(yt.request_count(), 1U);
  const auto request = yt.requests().front();
  EXPECT_EQ(request.method + " " + request.target, "POST " + k_list);
  // The blank line comes straight after the disposition header and the file's four bytes follow
  // unchanged, so this one search checks the name, the lack of further part headers and the
  // content.
  EXPECT_NE(request.body.find("Content-Disposition: form-data; name=\"file\"; filename=\"shot.png\"\r\n\r\nPNG!\r\n"),
            std::string::npos)
      << request.body;
  EXPECT_EQ(request.body.find("Content-Type"), std::string::npos) << "the part carries no content type";
}

// Each bad file must be caught before anything is sent. The codes split the causes: a missing or
// oversized file is -32602 (invalid params), while a directory or a pipe is -32603 (internal
// error).
TEST_F(AttachmentTools, RefusesFilesThatAreMissingTooLargeOrNotRegular) {
  const std::string missing = (m_dir / "missing.txt").native();
  const std::string dir = (m_dir / "sub").native();
  fs::create_directory(dir);
  // Opening a pipe for reading normally blocks until a writer appears, and this one has no writer.
  // The tool must therefore refuse it without waiting, or the test would hang.
  const std::string fifo = (m_dir / "pipe").native();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = write_file("big.bin", "");
  // Growing an empty file sets its size to one byte over the limit without building that content
  // in memory.
  fs::resize_file(big, issues::k_upload_limit + 1);
  const std::string link = (m_dir / "link.bin").native();
  // The link row expects the size of the target in its message under the link's own path, so links
  // are followed when the size is checked.
  fs::create_symlink(big, link);

  struct Case {
    std::string path;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {missing, -32602, "cannot read " + missing + ": No such file or directory"},
      {"", -32602, "cannot read : No such file or directory"},
      {dir, -32603, "read " + dir + ": Is a directory"},
      {fifo, -32603, "read " + fifo + ": not a regular file"},
      {big, -32602, big + " is 26214401 bytes, which exceeds the 26214400-byte limit"},
      {link, -32602, link + " is 26214401 bytes, which exceeds the 26214400-byte limit"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call("add_issue_attachment", Json{{"issue_id", "ABC-1"}, {"file_path", c.path}}.dump());
    EXPECT_EQ(error_of(result).code, c.code) << c.path;
    EXPECT_EQ(error_of(result).message, c.message);
  }
  EXPECT_EQ(yt.request_count(), 0U);
}

// The accepted side of the file size bound, which is inclusive just as it is for base64 content.
TEST_F(AttachmentTools, UploadsAFileOfExactlyTheLimit) {
  const std::string path = write_file("limit.bin", "");
  fs::resize_file(path, issues::k_upload_limit);
  yt.push(Reply::json("[]"));
  const ToolResult result = call("add_issue_attachment", Json{{"issue_id", "ABC-1"}, {"file_path", path}}.dump());
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The multipart framing adds to the file's bytes, so a complete body must be larger than the
  // limit; a truncated file would fall short.
  EXPECT_GT(yt.requests().front().body.size(), issues::k_upload_limit);
}

// Two uploads, one accepted and one refused by the server with 413, must both clean up after
// themselves. "UERG" decodes to "PDF", and only the last component of the given filename reaches
// the request.
TEST_F(AttachmentTools, UploadsBase64ContentThroughPrivateDirectoriesThatAreRemoved) {
  // The counter is shared by the whole process and other tests move it, so only its growth from
  // this value can be checked.
  const std::uint64_t first = issues::TMP_SEQ.load();
  yt.push({Reply::json(k_created), Reply::json(R"({"error":"too big"})", 413)});
  const ToolResult uploaded =
      call("add_issue_attachment", R"({"issue_id":"ABC-1","content":"UERG","filename":"../../etc/report.pdf"})");
  ASSERT_FALSE(uploaded.is_error()) << uploaded.error().message;
  EXPECT_EQ(Json::parse(uploaded.text()), Json::parse(k_created));
  EXPECT_NE(yt.requests().at(0).body.find("filename=\"report.pdf\"\r\n\r\nPDF\r\n"), std::string::npos);

  // Content that is given but empty is a valid upload of zero bytes, not a missing source, so a
  // request is still made.
  const ToolResult refused = call("add_issue_attachment", R"({"issue_id":"ABC-1","content":"","filename":"e.txt"})");
  EXPECT_EQ(error_of(refused).code, -32603);
  EXPECT_EQ(error_of(refused).message, "HTTP 413 from " + url(k_list) + ": {\"error\":\"too big\"}");
  EXPECT_NE(yt.requests().at(1).body.find("filename=\"e.txt\"\r\n\r\n\r\n"), std::string::npos) << "an empty file";

  // One step for each upload, the failed one included, so the two did not share a number.
  EXPECT_EQ(issues::TMP_SEQ.load(), first + 2);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AttachmentTools, TheUploadDirectoryIsPrivate) {
  // Seen from inside: the server answers while the upload's file still exists.
  struct stat dir_info {};
  struct stat file_info {};
  int found = 0;
  // A handler replaces the queued replies because the directory exists only during the call. It
  // looks at the disk at the moment the request arrives and keeps the results for the checks after
  // the call.
  yt.handle([&](const test_support::RecordedRequest&) {
    for (const fs::directory_entry& entry : fs::directory_iterator(m_tmp)) {
      ++found;
      ::lstat(entry.path().c_str(), &dir_info);
      ::lstat((entry.path() / "n.txt").c_str(), &file_info);
      EXPECT_TRUE(entry.path().filename().native().starts_with("jxmcp-attach-" + std::to_string(::getpid()) + "-"));
    }
    return Reply::json("[]");
  });
  const ToolResult result = call("add_issue_attachment", R"({"issue_id":"ABC-1","content":"QUJD","filename":"n.txt"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(S_ISDIR(dir_info.st_mode));
  // The mask strips the file type bits and leaves the permissions: 0700 lets only the owner enter
  // the directory, and 0600 below lets only the owner read or write the file.
  EXPECT_EQ(dir_info.st_mode & 0777, 0700U);
  EXPECT_TRUE(S_ISREG(file_info.st_mode));
  EXPECT_EQ(file_info.st_mode & 0777, 0600U);
  EXPECT_TRUE(leftovers().empty());
}

// The inner override hides the fixture's TMPDIR for this test. Creating the directory comes before
// the upload, so its failure must leave the server uncontacted.
TEST_F(AttachmentTools, AMissingTemporaryDirectoryFailsBeforeAnyRequest) {
  const test_support::ScopedEnv absent("TMPDIR", (m_dir / "absent").native());
  const ToolResult result = call("add_issue_attachment", R"({"issue_id":"ABC-1","content":"QUJD","filename":"a.txt"})");
  EXPECT_EQ(error_of(result).code, -32603);
  // The start and the end of the message are checked apart, which leaves the generated part of the
  // directory's name between them free.
  EXPECT_TRUE(error_of(result).message.starts_with("create temporary directory " + (m_dir / "absent").native()))
      << error_of(result).message;
  EXPECT_TRUE(error_of(result).message.ends_with(": No such file or directory")) << error_of(result).message;
  EXPECT_EQ(yt.request_count(), 0U);
}

// ---- list, get, delete ----------------------------------------------------------------------------

TEST_F(AttachmentTools, ListsAttachmentsInYouTracksOrder) {
  // An empty first page ends the listing after one request and gives an empty array, not an error.
  yt.push(Reply::json("[]"));
  const ToolResult none = call("list_issue_attachments", R"({"issue_id":"ABC-1"})");
  ASSERT_FALSE(none.is_error()) << none.error().message;
  EXPECT_EQ(none.text(), "[]");
  EXPECT_EQ(sent().front(), "GET " + k_list + "&$top=100&$skip=0");

  yt.push(Reply::json(k_listing));
  const ToolResult some = call("list_issue_attachments", R"({"issue_id":"ABC-1"})");
  ASSERT_FALSE(some.is_error()) << some.error().message;
  const Json listed = Json::parse(some.text());
  ASSERT_EQ(listed.size(), 2U);
  // Compared as dumped text, so the fields of an entry must keep their order as well as their
  // values.
  EXPECT_EQ(listed[0].dump(), Json::parse(k_listing)[0].dump());
  EXPECT_EQ(listed[1]["id"], "8-2");
}

// The download takes two requests: the listing supplies the url and the metadata, then the url is
// fetched as it stands, with its query kept.
TEST_F(AttachmentTools, GetDownloadsTheListedAttachmentAsBase64) {
  // The served bytes disagree with the listing on purpose: six bytes against a size of 4, and
  // text/plain against image/png. The answer must keep the listed values and encode the bytes that
  // really arrived.
  yt.push({Reply::json(k_listing), Reply{200, std::string("\x89PNG\r\n", 6), {{"Content-Type", "text/plain"}}}});
  const ToolResult result = call("get_issue_attachment", R"({"issue_id":"ABC-1","attachment_id":"8-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /attachments/8-1?sign=x");
  EXPECT_EQ(requests[1].header("Accept"), "*/*");
  EXPECT_EQ(result.text(),
            "{\n  \"id\": \"8-1\",\n  \"name\": \"shot.png\",\n  \"url\": \"/attachments/8-1?sign=x\",\n"
            "  \"size\": 4,\n  \"mimeType\": \"image/png\",\n  \"content_base64\": \"iVBORw0K\"\n}");
}

// Ids are compared exactly, so "8-1" with a trailing space matches nothing, and the message
// repeats it with that space. The failure comes after the listing alone, without a download.
TEST_F(AttachmentTools, GetFailsForAnUnknownIdOrAnHtmlPage) {
  yt.push(Reply::json(k_listing));
  const ToolResult unknown = call("get_issue_attachment", R"({"issue_id":"ABC-1","attachment_id":"8-1 "})");
  EXPECT_EQ(error_of(unknown).code, -32602);
  EXPECT_EQ(error_of(unknown).message, "no attachment with id 8-1  on issue ABC-1");
  EXPECT_EQ(yt.request_count(), 1U);

  // The status is 200, so only the content type gives the page away. It has to be recognized in
  // mixed case and with a charset parameter behind it.
  yt.push({Reply::json(k_listing), Reply{200, "<html></html>", {{"Content-Type", "Text/HTML; charset=utf-8"}}}});
  const ToolResult html = call("get_issue_attachment", R"({"issue_id":"ABC-1","attachment_id":"8-1"})");
  EXPECT_EQ(error_of(html).code, -32603);
  EXPECT_EQ(error_of(html).message,
            "attachment download from " + url("/attachments/8-1?sign=x") +
                " returned an HTML page (Content-Type: Text/HTML; charset=utf-8) instead of file bytes; the YouTrack "
                "web UI was served rather than the file endpoint");
}

// A space becomes %20 and a slash %2F, which keeps each id inside one path segment; a raw slash
// would address another resource. The answer repeats the ids as the caller wrote them, and an
// empty reply body counts as success.
TEST_F(AttachmentTools, DeleteSendsOneRequestWithEncodedIds) {
  yt.push({Reply::json(""), Reply::json(R"({"error":"Not Found"})", 404)});
  const ToolResult deleted = call("delete_issue_attachment", R"({"issue_id":"ABC 1","attachment_id":"8/1"})");
  ASSERT_FALSE(deleted.is_error()) << deleted.error().message;
  EXPECT_EQ(deleted.text(), "{\n  \"ok\": true,\n  \"issue_id\": \"ABC 1\",\n  \"attachment_id\": \"8/1\"\n}");
  EXPECT_EQ(sent().front(), "DELETE /api/issues/ABC%201/attachments/8%2F1");

  const ToolResult refused = call("delete_issue_attachment", R"({"issue_id":"ABC-1","attachment_id":"9-9"})");
  EXPECT_EQ(error_of(refused).code, -32603);
  EXPECT_EQ(error_of(refused).message,
            "HTTP 404 from " + url("/api/issues/ABC-1/attachments/9-9") + ": {\"error\":\"Not Found\"}");
}

}  // namespace
