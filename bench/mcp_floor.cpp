// The floor of the HTTP service benchmarks: the least work an MCP server must do for a get_issue
// call, with the bare libraries and system calls. One thread per connection reads the request
// with plain socket calls (Content-Length bodies only, no checks), parses it with nlohmann, sends
// the recorded YouTrack requests with libcurl's easy interface on a kept-alive connection, parses
// each answer with nlohmann, and writes their bodies back as the tool's text. No bearer check,
// no sessions, no logging, no hand-off between threads.
//
//   mcp_floor --youtrack URL --youtrack-token T --requests JSON
//
// Prints "listening on PORT" once bound to 127.0.0.1 on a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace {

struct Options {
  std::string youtrack;
  std::string token;
  std::vector<std::string> requests;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void respond(int fd, int status, std::string_view body, std::string_view extra_header = {}) {
  std::string head = status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 202 Accepted\r\n";
  head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  head += extra_header;
  head += "\r\n";
  send_all(fd, head + std::string(body));
}

// The tool: the recorded requests one after another, each answer parsed, the bodies as text.
std::string get_issue(CURL* curl, const Options& options) {
  std::string text;
  for (const std::string& path : options.requests) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, (options.youtrack + path).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      throw std::runtime_error("YouTrack request failed: " + path);
    }
    text += nlohmann::ordered_json::parse(body).dump();
    text += '\n';
  }
  return text;
}

// Answers the connection's requests until the client closes it.
void serve_requests(int fd, CURL* curl, const Options& options) {
  std::string in;
  char chunk[16384];
  const auto read_more = [&] {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      in.append(chunk, static_cast<std::size_t>(n));
    }
    return n > 0;
  };
  for (;;) {
    std::size_t end = 0;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) {
        return;
      }
    }
    std::size_t length = 0;
    for (std::size_t line = in.find("\r\n") + 2; line < end; line = in.find("\r\n", line) + 2) {
      if (strncasecmp(in.data() + line, "content-length:", 15) == 0) {
        length = std::stoul(in.substr(line + 15, 20));
      }
    }
    while (in.size() < end + 4 + length) {
      if (!read_more()) {
        return;
      }
    }
    const nlohmann::json message = nlohmann::json::parse(in.substr(end + 4, length));
    in.erase(0, end + 4 + length);
    if (!message.contains("id")) {
      respond(fd, 202, "");
      continue;
    }
    nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
    const std::string method = message.value("method", "");
    std::string session;
    if (method == "initialize") {
      answer["result"] = {{"protocolVersion", "2025-11-25"},
                          {"capabilities", {{"tools", nlohmann::json::object()}}},
                          {"serverInfo", {{"name", "floor"}, {"version", "1"}}}};
      session = "Mcp-Session-Id: floor\r\n";
    } else if (method == "tools/call") {
      try {
        answer["result"] = {{"content", {{{"type", "text"}, {"text", get_issue(curl, options)}}}}};
      } catch (const std::exception& e) {
        answer["result"] = {{"content", {{{"type", "text"}, {"text", e.what()}}}}, {"isError", true}};
      }
    } else {
      answer["result"] = nlohmann::json::object();
    }
    respond(fd, 200, answer.dump(), session);
  }
}

void serve_connection(int fd, const Options& options) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + options.token).c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  serve_requests(fd, curl, options);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--youtrack") {
      options.youtrack = argv[i + 1];
    } else if (name == "--youtrack-token") {
      options.token = argv[i + 1];
    } else if (name == "--requests") {
      options.requests = nlohmann::json::parse(argv[i + 1]).get<std::vector<std::string>>();
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 1024) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("mcp_floor: listen");
    return 1;
  }
  std::printf("listening on %u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd, &options] { serve_connection(fd, options); }).detach();
  }
}
