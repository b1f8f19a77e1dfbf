// The floor of the HTTP service benchmarks: the least work an MCP server must do for a get_issue
// call, with the bare libraries and system calls. One thread per connection reads the request
// with plain socket calls (Content-Length bodies only, no checks), parses it with nlohmann, sends
// the recorded YouTrack requests with libcurl's easy interface on a kept-alive connection, parses
// each answer with nlohmann, and writes their bodies back as the tool's text. No bearer check,
// no sessions, no logging, no hand-off between threads.
//
// With --database, --log and --handoff it also does, with bare calls, the work the multi-user
// service cannot leave out around a tool call: the caller's bearer hashed and looked up in the
// state database with the service's own query, the user's sealed Hub token read in a second
// transaction and opened with VEXIL_MCP_MASTER_KEY (from the environment) to call YouTrack with,
// three log lines written (two before the answer), and the call handed from the connection's
// thread to an idle worker thread (the one that went idle last) and its answer handed back.
//
//   mcp_floor --youtrack URL --youtrack-token T --requests JSON
//             [--database FILE] [--log FILE] [--handoff 1]
//
// Prints "listening on PORT" once bound to 127.0.0.1 on a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <semaphore.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sqlite3.h>

namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

struct Options {
  std::string youtrack;
  std::string token;
  std::vector<std::string> requests;
  std::string database;  // when set, each call runs with its caller's Hub token from there
  Key key{};
  int log = -1;
  bool handoff = false;
};

// The service's two reads of a tool call, on a connection of this thread's own.
class Database {
 public:
  Database(const std::string& path, const Key& key) : m_key(key) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path);
    }
    sqlite3_busy_timeout(m_db, 5000);
    m_bearer = prepare(
        "SELECT t.token_hash, t.client_id, t.user_id, t.scope, t.expires_at, t.revoked, u.id AS u_id, "
        "u.hub_user_id AS u_hub_user_id, u.login AS u_login, u.email AS u_email, u.display_name AS u_display_name, "
        "u.is_admin AS u_is_admin, u.status AS u_status, u.created_at AS u_created_at FROM access_tokens t "
        "LEFT JOIN users u ON u.id = t.user_id WHERE t.token_hash = ? AND t.revoked = 0 AND t.expires_at >= ?");
    m_grant = prepare("SELECT * FROM hub_tokens WHERE user_id = ?");
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() {
    sqlite3_finalize(m_bearer);
    sqlite3_finalize(m_grant);
    sqlite3_close(m_db);
  }

  // The Hub token of the bearer's user, if the bearer is valid, the user active and signed in.
  std::optional<std::string> hub_token(const std::string& bearer) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bearer.data()), bearer.size());
    std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    sqlite3_bind_text(m_bearer, 1, hex.data(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(m_bearer, 2, static_cast<sqlite3_int64>(std::time(nullptr)));
    const bool active = sqlite3_step(m_bearer) == SQLITE_ROW && text(m_bearer, 12) == "active";
    const sqlite3_int64 user = active ? sqlite3_column_int64(m_bearer, 2) : 0;
    sqlite3_reset(m_bearer);
    if (!active) {
      return std::nullopt;
    }
    sqlite3_bind_int64(m_grant, 1, user);
    std::optional<std::string> token;
    if (sqlite3_step(m_grant) == SQLITE_ROW) {
      token = open(static_cast<const unsigned char*>(sqlite3_column_blob(m_grant, 1)),
                   static_cast<std::size_t>(sqlite3_column_bytes(m_grant, 1)));
    }
    sqlite3_reset(m_grant);
    return token;
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    return statement;
  }
  static std::string_view text(sqlite3_stmt* statement, int column) {
    const unsigned char* value = sqlite3_column_text(statement, column);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  // A sealed token: the nonce, then the ciphertext with its tag.
  std::optional<std::string> open(const unsigned char* blob, std::size_t size) const {
    constexpr std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr std::size_t tag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    if (blob == nullptr || size < nonce + tag) {
      return std::nullopt;
    }
    std::string plain(size - nonce - tag, '\0');
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr,
                                                   blob + nonce, size - nonce, nullptr, 0, blob, m_key.data()) != 0) {
      return std::nullopt;
    }
    plain.resize(written);
    return plain;
  }

  Key m_key;
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_bearer = nullptr;
  sqlite3_stmt* m_grant = nullptr;
};

// One log line with its UTC timestamp, in one write.
void log_line(const Options& options, const char* message) {
  if (options.log < 0) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  std::array<char, 256> line{};
  const int n = std::snprintf(line.data(), line.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ  INFO floor: %s\n",
                              utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                              now.tv_nsec / 1000, message);
  if (::write(options.log, line.data(), static_cast<std::size_t>(n)) < 0) {
    std::perror("mcp_floor: log");
  }
}

// Idle workers, each asleep on a semaphore of its own; the one that went idle last is woken first.
class Workers {
 public:
  void run(std::function<void()> task) {
    Worker* worker = nullptr;
    {
      const std::lock_guard lock(m_mutex);
      if (m_idle.empty()) {
        worker = &m_all.emplace_back();
        sem_init(&worker->wake, 0, 0);
        std::thread([this, worker] { work(*worker); }).detach();
      } else {
        worker = m_idle.back();
        m_idle.pop_back();
      }
      worker->task = std::move(task);
    }
    sem_post(&worker->wake);
  }

 private:
  struct Worker {
    sem_t wake;
    std::function<void()> task;
  };
  void work(Worker& self) {
    for (;;) {
      while (sem_wait(&self.wake) != 0) {
      }
      std::function<void()> task = std::move(self.task);
      task();
      const std::lock_guard lock(m_mutex);
      m_idle.push_back(&self);
    }
  }

  std::mutex m_mutex;
  std::deque<Worker> m_all;  // never shrinks, so a worker outlives every wake-up sent to it
  std::vector<Worker*> m_idle;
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

// What a thread that runs calls keeps: its kept-alive YouTrack connection and its database
// connection.
struct ThreadState {
  CURL* curl = nullptr;
  std::unique_ptr<Database> database;
  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  ~ThreadState() { curl_easy_cleanup(curl); }
};

ThreadState& thread_state(const Options& options) {
  thread_local ThreadState state;
  if (state.curl == nullptr) {
    state.curl = curl_easy_init();
    curl_easy_setopt(state.curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(state.curl, CURLOPT_NOSIGNAL, 1L);
    if (!options.database.empty()) {
      state.database = std::make_unique<Database>(options.database, options.key);
    }
  }
  return state;
}

// The tool: the recorded requests one after another with `token`, each answer parsed, the bodies
// as text.
std::string get_issue(CURL* curl, const Options& options, const std::string& token) {
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()), &curl_slist_free_all);
  curl_slist_append(headers.get(), "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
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
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return text;
}

// A tools/call: its caller's Hub token when there is a database to find it in, then the tool
// between two log lines.
nlohmann::json call_tool(const Options& options, const std::string& bearer) {
  ThreadState& state = thread_state(options);
  try {
    std::string token = options.token;
    if (state.database) {
      std::optional<std::string> found = state.database->hub_token(bearer);
      if (!found) {
        throw std::runtime_error("no valid bearer or Hub token");
      }
      token = std::move(*found);
    }
    log_line(options, "tool call started");
    nlohmann::json result = {{"content", {{{"type", "text"}, {"text", get_issue(state.curl, options, token)}}}}};
    log_line(options, "tool call succeeded");
    return result;
  } catch (const std::exception& e) {
    return {{"content", {{{"type", "text"}, {"text", e.what()}}}}, {"isError", true}};
  }
}

// Answers the connection's requests until the client closes it.
void serve_requests(int fd, const Options& options, Workers& workers) {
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
    std::string bearer;
    for (std::size_t line = in.find("\r\n") + 2; line < end; line = in.find("\r\n", line) + 2) {
      if (strncasecmp(in.data() + line, "content-length:", 15) == 0) {
        length = std::stoul(in.substr(line + 15, 20));
      } else if (strncasecmp(in.data() + line, "authorization: bearer ", 22) == 0) {
        bearer = in.substr(line + 22, in.find("\r\n", line) - line - 22);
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
    } else if (method == "tools/call" && options.handoff) {
      sem_t done;
      sem_init(&done, 0, 0);
      workers.run([&] {
        answer["result"] = call_tool(options, bearer);
        sem_post(&done);
      });
      while (sem_wait(&done) != 0) {
      }
      sem_destroy(&done);
    } else if (method == "tools/call") {
      answer["result"] = call_tool(options, bearer);
    } else {
      answer["result"] = nlohmann::json::object();
    }
    respond(fd, 200, answer.dump(), session);
    log_line(options, "handled request");
  }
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
    } else if (name == "--database") {
      options.database = argv[i + 1];
    } else if (name == "--log") {
      options.log = ::open(argv[i + 1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (options.log < 0) {
        std::perror("mcp_floor: log");
        return 1;
      }
    } else if (name == "--handoff") {
      options.handoff = std::string_view(argv[i + 1]) == "1";
    }
  }
  if (sodium_init() < 0) {
    std::fputs("mcp_floor: libsodium cannot start\n", stderr);
    return 1;
  }
  if (!options.database.empty()) {
    const char* key = std::getenv("VEXIL_MCP_MASTER_KEY");
    std::size_t length = 0;
    if (key == nullptr || sodium_base642bin(options.key.data(), options.key.size(), key, std::strlen(key), nullptr,
                                            &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != options.key.size()) {
      std::fputs("mcp_floor: --database needs VEXIL_MCP_MASTER_KEY, a base64 key of 32 bytes\n", stderr);
      return 1;
    }
  }
  Workers workers;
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
    std::thread([fd, &options, &workers] {
      serve_requests(fd, options, workers);
      ::close(fd);
    }).detach();
  }
}
