// The attachments of an issue: list, upload, download and delete.
//
// A download that YouTrack answers with a page of its web interface instead of the file is
// refused (response_is_html), so such a page is never taken for the file's content. Every
// operation throws ApiError; any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// Every attachment of the issue, in YouTrack's order (all pages).
std::vector<models::Attachment> list_attachments(const client::Client& client, std::string_view issue_id);

// Uploads the whole file under the path's last component, as the overload below does. The file
// is opened once and must be a regular file (platform::read_regular_file). Refused before any
// request: "read <path>: <reason>" (cannot be opened or read, a directory, not a regular file) and
// "invalid filename: <path>" (no last component, or not UTF-8).
std::vector<models::Attachment> upload_attachment(const client::Client& client, std::string_view issue_id,
                                                  const std::filesystem::path& path);

// Uploads `bytes` as the form's one multipart part, named "file", carrying `file_name` and no
// content type of its own (YouTrack infers it from the name). Not retried. The attachments
// YouTrack created.
std::vector<models::Attachment> upload_attachment(const client::Client& client, std::string_view issue_id,
                                                  std::string file_name, std::string bytes);

// Fetches the attachment's url (made absolute on the base URL). An HTML page is refused with
// "attachment download from <url> returned an HTML page[ (Content-Type: <type>)] instead of file
// bytes; the YouTrack web UI was served rather than the file endpoint".
client::DownloadedFile download_attachment(const client::Client& client, std::string_view url);

// DELETE /api/issues/<issue>/attachments/<attachment>.
void delete_attachment(const client::Client& client, std::string_view issue_id, std::string_view attachment_id);

// True when the answer is an HTML page: a given content type alone decides ("text/html" after
// leading white space, any ASCII case); without one, the first 64 bytes of the body start with
// "<!doctype html" or "<html" after leading white space, any ASCII case.
bool response_is_html(const std::optional<std::string>& content_type, std::string_view body);

}  // namespace vexil_client::api
