/*
 * Lists, uploads, downloads and deletes the attachments of an issue. An upload from disk reads the
 * file, checks its name and hands both to the overload that takes bytes, which posts them as a
 * multipart form. A download is inspected before it is returned, because the server can answer
 * with a web page in place of the file, and saving that page as the attachment would go unnoticed.
 */
#include "vexil_client/api/attachments.hpp"

#include "platform/file_read.hpp"
#include "platform/http_client.hpp"
#include "platform/percent.hpp"
#include "platform/text.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

// Listing and uploading share this path, so both return records with the same fields.
std::string attachments_path(std::string_view issue_id) {
  return "/api/issues/" + platform::percent_encode(issue_id) +
         "/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)";
}

// The path as people read it: invalid UTF-8 shown as U+FFFD.
std::string display(const std::filesystem::path& path) { return platform::text::utf8_lossy(path.native()); }

// True when the text, after leading white space, starts with `prefix` (lower case ASCII) in any
// ASCII case.
bool starts_with_ignoring_space_and_case(std::string_view text, std::string_view prefix) {
  const std::string rest = platform::text::ascii_lower(platform::text::trim_start(text));
  return std::string_view(rest).starts_with(prefix);
}

}  // namespace

std::vector<models::Attachment> list_attachments(const client::Client& client, std::string_view issue_id) {
  return fetch_all_pages<models::Attachment>(client, attachments_path(issue_id));
}

std::vector<models::Attachment> upload_attachment(const client::Client& client, std::string_view issue_id,
                                                  const std::filesystem::path& path) {
  std::string data;
  // Turns a read failure into an ApiError that names the path, so callers handle one error type
  // for bad input.
  try {
    data = platform::read_regular_file(path);
  } catch (const platform::FileReadError& e) {
    throw ApiError::invalid("read " + display(path) + ": " + e.what());
  }
  std::string file_name = path.filename().native();
  // A path such as "dir/" has an empty last component, and "." or ".." name directories, so none
  // of them gives a usable file name. The UTF-8 check looks at the raw name; display() is only for
  // the message.
  if (file_name.empty() || file_name == "." || file_name == ".." || !platform::text::is_valid_utf8(file_name)) {
    throw ApiError::invalid("invalid filename: " + display(path));
  }
  return upload_attachment(client, issue_id, std::move(file_name), std::move(data));
}

std::vector<models::Attachment> upload_attachment(const client::Client& client, std::string_view issue_id,
                                                  std::string file_name, std::string bytes) {
  std::vector<platform::http::FormPart> form;
  form.push_back(platform::http::FormPart{"file", std::move(file_name), std::move(bytes)});
  return client.post_multipart_json<std::vector<models::Attachment>>(attachments_path(issue_id), std::move(form));
}

client::DownloadedFile download_attachment(const client::Client& client, std::string_view url) {
  client::DownloadedFile file = client.download(url);
  // The check needs the received bytes as well as the header, so it runs after the whole download.
  if (response_is_html(file.content_type, file.bytes)) {
    std::string message = "attachment download from " + file.url + " returned an HTML page";
    if (file.content_type) {
      message += " (Content-Type: " + *file.content_type + ")";
    }
    message += " instead of file bytes; the YouTrack web UI was served rather than the file endpoint";
    throw ApiError::invalid(std::move(message));
  }
  return file;
}

void delete_attachment(const client::Client& client, std::string_view issue_id, std::string_view attachment_id) {
  client.delete_ignore("/api/issues/" + platform::percent_encode(issue_id) + "/attachments/" +
                       platform::percent_encode(attachment_id));
}

// A Content-Type, when present, decides alone: "Text/HTML; charset=utf-8" counts as HTML, and
// "image/png" does not, whatever the body holds. The body is consulted only when the header is
// missing.
bool response_is_html(const std::optional<std::string>& content_type, std::string_view body) {
  if (content_type) {
    return starts_with_ignoring_space_and_case(*content_type, "text/html");
  }
  // The cut at 64 bytes can split a multi-byte character, hence the lossy conversion. Leading
  // white space uses up the same 64 bytes: the 14 characters of "<!doctype html" are still found
  // after 50 blanks, but not after 51.
  const std::string head = platform::text::utf8_lossy(body.substr(0, 64));
  return starts_with_ignoring_space_and_case(head, "<!doctype html") ||
         starts_with_ignoring_space_and_case(head, "<html");
}

}  // namespace vexil_client::api
