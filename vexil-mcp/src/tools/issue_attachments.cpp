// The attachment tools: list, upload (a local file or base64 content), download as base64, delete.
//
// An upload file is read by platform::read_regular_file with the limit k_upload_limit: opened once,
// judged by the open descriptor, read with a bound of one byte more, so neither a swapped path nor
// a file growing under us nor a FIFO can make the server read more than the limit or block forever.
// Base64 content passes through a private temporary directory (mkdtemp, 0700) holding one file
// created exclusively under the caller's file name, which is a single path component; both are
// removed once the upload has finished, whatever its outcome.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/descriptor.hpp"
#include "platform/error.hpp"
#include "platform/file_read.hpp"
#include "vexil_client/api/attachments.hpp"
#include "vexil_mcp/tools/issues.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::issues {

std::atomic<std::uint64_t> TMP_SEQ{0};

namespace {

using vexil_client::models::Attachment;

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int k_invalid = -1;

constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (int& entry : table) {
    entry = k_invalid;
  }
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> k_decode = make_decode_table();

int symbol_value(char c) { return k_decode[static_cast<unsigned char>(c)]; }

[[noreturn]] void invalid_symbol(std::size_t offset, char c) {
  throw platform::Error(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset));
}

std::string os_error(int error) { return std::generic_category().message(error); }

// The last component of `filename` as a path ("/" separates; empty and "." components do not
// count), or nothing when that is missing or "..", or holds a NUL byte.
std::optional<std::string> final_component(std::string_view filename) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= filename.size()) {
    std::size_t end = filename.find('/', start);
    if (end == std::string_view::npos) {
      end = filename.size();
    }
    const std::string_view part = filename.substr(start, end - start);
    if (!part.empty() && part != ".") {
      last = part;
    }
    start = end + 1;
  }
  if (!last || *last == ".." || last->find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(*last);
}

std::string too_large(std::string_view subject, std::uint64_t size) {
  return fmt::format("{} is {} bytes, which exceeds the {}-byte limit", subject, size, k_upload_limit);
}

// Reads the file by the bounded regular-file read and uploads it under the path's last component.
ToolResult upload_file(const Client& client, std::string_view issue_id, const std::string& path) {
  std::string data;
  try {
    data = platform::read_regular_file(path, k_upload_limit);
  } catch (const platform::FileReadError& e) {
    if (e.kind() == platform::FileReadError::Kind::open) {
      return error::invalid_params(fmt::format("cannot read {}: {}", path, e.what()));
    }
    if (e.kind() == platform::FileReadError::Kind::too_large) {
      return error::invalid_params(too_large(path, e.size()));
    }
    return error::internal_error(fmt::format("read {}: {}", path, e.what()));
  }
  std::string name = std::filesystem::path(path).filename().native();
  if (name.empty() || name == "." || name == "..") {
    return error::internal_error(fmt::format("invalid filename: {}", path));
  }
  return util::json(vexil_client::api::upload_attachment(client, issue_id, std::move(name), std::move(data)));
}

// The directory the operating system offers for temporary files.
std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// Removes the upload's file and directory when it goes; failures are ignored because the call's
// outcome is already decided and a stray empty directory harms nobody.
class TemporaryUpload {
 public:
  explicit TemporaryUpload(std::string dir) : m_dir(std::move(dir)) {}
  ~TemporaryUpload() {
    if (!m_file.empty()) {
      ::unlink(m_file.c_str());
    }
    ::rmdir(m_dir.c_str());
  }
  TemporaryUpload(const TemporaryUpload&) = delete;
  TemporaryUpload& operator=(const TemporaryUpload&) = delete;

  const std::string& dir() const noexcept { return m_dir; }
  void set_file(std::string file) { m_file = std::move(file); }

 private:
  std::string m_dir;
  std::string m_file;
};

ToolResult upload_bytes(const Client& client, std::string_view issue_id, const UploadBytes& source) {
  const std::uint64_t seq = TMP_SEQ.fetch_add(1);
  std::string dir_template =
      (std::filesystem::path(temporary_directory()) / fmt::format("jxmcp-attach-{}-{}-XXXXXX", ::getpid(), seq))
          .native();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    return error::internal_error(fmt::format("create temporary directory {}: {}", dir_template, os_error(errno)));
  }
  TemporaryUpload upload(dir_template);

  const std::string file = (std::filesystem::path(upload.dir()) / source.name).native();
  platform::Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return error::internal_error(fmt::format("write {}: {}", file, os_error(errno)));
  }
  upload.set_file(file);
  std::size_t written = 0;
  while (written < source.bytes.size()) {
    const ssize_t n = ::write(fd.get(), source.bytes.data() + written, source.bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return error::internal_error(fmt::format("write {}: {}", file, os_error(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) {
    return error::internal_error(fmt::format("write {}: {}", file, os_error(errno)));
  }
  return upload_file(client, issue_id, file);
}

}  // namespace

// ---- base64 ---------------------------------------------------------------------------------------

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += k_alphabet[(n >> 18) & 0x3F];
    out += k_alphabet[(n >> 12) & 0x3F];
    out += k_alphabet[(n >> 6) & 0x3F];
    out += k_alphabet[n & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += k_alphabet[(n >> 18) & 0x3F];
    out += k_alphabet[(n >> 12) & 0x3F];
    out += rest == 2 ? k_alphabet[(n >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Every quad but the last is decoded plainly, any "=" in it being an invalid symbol; the last
// (possibly short) quad carries the padding and length checks. Errors name the first fault in
// this order: a stray last byte of a text of length 4n+1, a bad symbol in the body, then the tail.
std::string decode_base64(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t rem = length % 4;
  if (rem == 1 && text.back() != '=' && symbol_value(text.back()) == k_invalid) {
    invalid_symbol(length - 1, text.back());
  }
  std::size_t body = length - rem;
  body = rem == 0 && body >= 4 ? body - 4 : body;

  std::string out;
  out.reserve(length / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = symbol_value(text[i + k]);
      if (value == k_invalid) {
        invalid_symbol(i + k, text[i + k]);
      }
      n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  std::array<std::uint32_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < length; ++k) {
    const char c = text[body + k];
    if (c == '=') {
      if (k < 2) {
        invalid_symbol(body + k, c);
      }
      if (pads == 0) {
        first_pad = k;
      }
      ++pads;
      continue;
    }
    if (pads > 0) {
      invalid_symbol(body + first_pad, '=');
    }
    last_symbol = c;
    const int value = symbol_value(c);
    if (value == k_invalid) {
      invalid_symbol(body + k, c);
    }
    morsels[count++] = static_cast<std::uint32_t>(value);
  }
  if (length > 0 && count < 2) {
    throw platform::Error(fmt::format("Invalid input length: {}", body + count));
  }
  if ((pads + count) % 4 != 0) {
    throw platform::Error("Invalid padding");
  }
  const std::size_t tail_bytes = count * 6 / 8;
  const std::uint32_t n = (morsels[0] << 26) | (morsels[1] << 20) | (morsels[2] << 14) | (morsels[3] << 8);
  const std::uint32_t unused = tail_bytes == 0 ? ~0U : ~0U >> (tail_bytes * 8);
  if ((n & unused) != 0) {
    throw platform::Error(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(last_symbol), body + count - 1));
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out += static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
  }
  return out;
}

// ---- upload source --------------------------------------------------------------------------------

std::variant<UploadSource, ErrorData> resolve_upload_source(const std::optional<std::string>& file_path,
                                                            const std::optional<std::string>& content,
                                                            const std::optional<std::string>& filename) {
  if (file_path && content) {
    return error::invalid_params("provide either file_path or content, not both");
  }
  if (file_path) {
    return UploadSource{UploadPath{*file_path}};
  }
  if (!content) {
    return error::invalid_params("provide a file_path or base64 content to upload");
  }
  if (!filename) {
    return error::invalid_params("filename is required when uploading base64 content");
  }
  std::optional<std::string> name = final_component(*filename);
  if (!name) {
    return error::invalid_params("filename is not a valid file name");
  }
  std::string bytes;
  try {
    bytes = decode_base64(*content);
  } catch (const platform::Error& e) {
    return error::invalid_params(fmt::format("content is not valid base64: {}", e.what()));
  }
  if (bytes.size() > k_upload_limit) {
    return error::invalid_params(too_large("attachment", bytes.size()));
  }
  return UploadSource{UploadBytes{std::move(*name), std::move(bytes)}};
}

// ---- tools ----------------------------------------------------------------------------------------

ToolResult list_attachments(const Client& client, const IssueIdArgs& args) {
  return util::json(vexil_client::api::list_attachments(client, args.issue_id));
}

ToolResult add_attachment(const Client& client, const AddAttachmentArgs& args) {
  std::variant<UploadSource, ErrorData> resolved = resolve_upload_source(args.file_path, args.content, args.filename);
  if (ErrorData* failure = std::get_if<ErrorData>(&resolved)) {
    return std::move(*failure);
  }
  const UploadSource& source = std::get<UploadSource>(resolved);
  if (const UploadPath* path = std::get_if<UploadPath>(&source)) {
    return upload_file(client, args.issue_id, path->path);
  }
  return upload_bytes(client, args.issue_id, std::get<UploadBytes>(source));
}

ToolResult get_attachment(const Client& client, const AttachmentIdArgs& args) {
  const std::vector<Attachment> attachments = vexil_client::api::list_attachments(client, args.issue_id);
  const Attachment* found = nullptr;
  for (const Attachment& attachment : attachments) {
    if (attachment.id == args.attachment_id) {
      found = &attachment;
      break;
    }
  }
  if (found == nullptr) {
    return error::invalid_params(
        fmt::format("no attachment with id {} on issue {}", args.attachment_id, args.issue_id));
  }
  const vexil_client::client::DownloadedFile file = vexil_client::api::download_attachment(client, found->url);
  return util::json(Json{{"id", found->id},
                         {"name", found->name},
                         {"url", found->url},
                         {"size", found->size},
                         {"mimeType", found->mime_type},
                         {"content_base64", encode_base64(file.bytes)}});
}

ToolResult delete_attachment(const Client& client, const AttachmentIdArgs& args) {
  vexil_client::api::delete_attachment(client, args.issue_id, args.attachment_id);
  return util::json(Json{{"ok", true}, {"issue_id", args.issue_id}, {"attachment_id", args.attachment_id}});
}

}  // namespace vexil_mcp::tools::issues
