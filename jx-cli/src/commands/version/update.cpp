#include "commands/version/update.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"
#include "commands/version/shared.hpp"
#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace jx::commands::version::update {
namespace {

namespace fs = std::filesystem;
using platform::MessageError;

constexpr std::string_view k_log_target = "jx::commands::version::update";
constexpr std::chrono::seconds k_smoke_test_limit{60};

[[noreturn]] void throw_system_error(int error, const std::string& context) {
  throw MessageError(context, std::make_exception_ptr(std::system_error(error, std::generic_category())));
}

using platform::text::trim;
using platform::text::utf8_lossy;

std::string first_word(std::string_view text) {
  text = trim(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const platform::text::Decoded d = platform::text::decode_utf8(text, end);
    if (d.valid && platform::text::is_unicode_space(d.code_point)) {
      break;
    }
    end += d.length;
  }
  return std::string(text.substr(0, end));
}

// How the shell would describe a wait status: "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) {
    return fmt::format("exit status: {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* abbreviation = sigabbrev_np(signal);
    std::string out = abbreviation != nullptr ? fmt::format("signal: {} (SIG{})", signal, abbreviation)
                                              : fmt::format("signal: {}", signal);
    if (WCOREDUMP(status)) {
      out += " (core dumped)";
    }
    return out;
  }
  return fmt::format("wait status: {}", status);
}

struct ChildOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// Enough for any version banner and its error text; more is read and dropped, so that a probe
// printing without end can neither fill our memory nor block on a full pipe.
constexpr std::size_t k_max_probe_output = 64 * 1024;

struct PipeEnds {
  platform::Descriptor read;
  platform::Descriptor write;
};

PipeEnds make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category());
  }
  return PipeEnds{platform::Descriptor(fds[0]), platform::Descriptor(fds[1])};
}

// The probe child until it has been reaped. Every way out that has not reaped it (the time limit,
// a failed poll, an exception) kills it and reaps it, so no probe outlives the update nor stays
// behind as a zombie.
class ProbeChild {
 public:
  explicit ProbeChild(pid_t pid) noexcept : m_pid(pid) {}
  ~ProbeChild() { kill_and_reap(); }
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;

  // Its wait status once it has ended by `deadline`; nullopt when it is still running then.
  std::optional<int> wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t reaped = ::waitpid(m_pid, &status, WNOHANG);
      if (reaped == m_pid) {
        m_pid = -1;
        return status;
      }
      if (reaped < 0 && errno != EINTR) {
        const int error = errno;
        m_pid = -1;  // not ours to wait for any more (nothing left to reap)
        throw std::system_error(error, std::generic_category());
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void kill_and_reap() noexcept {
    if (m_pid <= 0) {
      return;
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid;
};

// Runs `exe --version` with stdin from /dev/null and collects both outputs (each cut at
// k_max_probe_output). nullopt when it had not ended after `limit`, also when it closed its
// outputs and ran on; it is killed and reaped then. Throws std::system_error when it cannot start.
std::optional<ChildOutput> run_version_probe(const fs::path& exe, std::chrono::milliseconds limit) {
  PipeEnds out_pipe = make_pipe();
  PipeEnds err_pipe = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), STDERR_FILENO);
  std::string path = exe.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::system_error(spawned, std::generic_category());
  }
  ProbeChild child(pid);
  out_pipe.write.close();
  err_pipe.write.close();

  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true;
  bool err_open = true;
  char buffer[4096];
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd fds[2] = {{out_open ? out_pipe.read.get() : -1, POLLIN, 0},
                     {err_open ? err_pipe.read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category());
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& kept = i == 0 ? result.out : result.err;
        kept.append(buffer, std::min(static_cast<std::size_t>(n), k_max_probe_output - kept.size()));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  // Both outputs are closed; the probe may still run on without them.
  std::optional<int> status = child.wait_until(deadline);
  if (!status) {
    return std::nullopt;
  }
  result.status = *status;
  return result;
}

// Keeps the running executable under `backup` (a second name for the same file where the file
// system allows, a copy otherwise) so that it can be put back.
void keep_previous_binary(const fs::path& exe, const fs::path& backup, mode_t mode) {
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
    throw std::system_error(errno, std::generic_category());
  }
  if (::link(exe.c_str(), backup.c_str()) == 0) {
    return;
  }
  fs::copy_file(exe, backup);
  fs::permissions(backup, static_cast<fs::perms>(mode));
}

std::string download(const std::string& address) {
  platform::http::Response response;
  try {
    response = get_secure(address, Transfer::download);
  } catch (const platform::http::TransportError& error) {
    // The head arrived but the body did not: a failure to read the body.
    std::throw_with_nested(MessageError(
        error.status() != 0 ? fmt::format("read body from {}", address) : fmt::format("GET {}", address)));
  } catch (const platform::Error&) {
    std::throw_with_nested(MessageError(fmt::format("GET {}", address)));
  }
  if (response.status >= 400 && response.status <= 599) {
    throw MessageError(fmt::format("download {}", address),
                       std::make_exception_ptr(MessageError(status_error_text(response.status, address))));
  }
  return std::move(response.body);
}

// The executable's path with its extension replaced by `extension` ("jx" becomes "jx.new"); an
// executable that already carries that extension gets a second one, so the two never coincide.
fs::path beside(const fs::path& exe, const char* extension) {
  fs::path path = exe;
  path.replace_extension(extension);
  if (path == exe) {
    path += std::string(".") + extension;
  }
  return path;
}

std::string probe_file_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format(".jx-update-probe-{}-{}", ::getpid(), nanos < 0 ? 0 : nanos);
}

// Puts the new file in place and proves that it runs; the previous executable comes back when
// it does not. Returns the banner of the new executable.
std::string install(const fs::path& exe, std::string_view bytes) {
  struct stat old_file {};
  if (::stat(exe.c_str(), &old_file) != 0) {
    throw_system_error(errno, fmt::format("read the permissions of {}", exe.string()));
  }
  const mode_t mode = old_file.st_mode & 07777;

  // Written beside the executable with the old file's permission bits, never through a symbolic
  // link nor into a file someone else left there; dropped again on any failure before the swap.
  platform::AtomicFile replacement(exe, mode);
  replacement.write(bytes);

  const fs::path backup = beside(exe, "old");
  try {
    keep_previous_binary(exe, backup, mode);
  } catch (...) {
    std::throw_with_nested(MessageError(fmt::format("keep the previous binary as {}", backup.string())));
  }
  try {
    replacement.commit();
  } catch (...) {
    ::unlink(backup.c_str());
    std::throw_with_nested(MessageError(fmt::format("swap the new binary into place at {}", exe.string())));
  }

  std::string banner;
  try {
    banner = verify_installed_binary(exe);
  } catch (...) {
    if (::rename(backup.c_str(), exe.c_str()) != 0) {
      const int error = errno;
      throw MessageError(
          fmt::format("smoke test of the new binary at {} failed, and putting the previous binary back from {} "
                      "failed too ({})",
                      exe.string(), backup.string(), std::strerror(error)),
          std::current_exception());
    }
    std::throw_with_nested(MessageError(fmt::format(
        "smoke test of the new binary at {} failed; the previous binary was put back", exe.string())));
  }
  // The old binary is no longer needed; a leftover is replaced by the next update.
  ::unlink(backup.c_str());
  return banner;
}

}  // namespace

void run(const cli::UpdateArgs& args, std::ostream& out) {
  const std::string base = args.url && !trim(*args.url).empty() ? *args.url : std::string(build_info::k_update_url);

  const std::optional<std::string_view> asset = asset_name();
  if (!asset) {
    throw MessageError(fmt::format("no prebuilt binary published for the current platform at {}", base));
  }

  const fs::path exe = platform::with_context("locate current binary", [] { return fs::read_symlink("/proc/self/exe"); });
  const fs::path dir = exe.parent_path();
  if (dir.empty()) {
    throw MessageError(fmt::format("current binary {} has no parent dir", exe.string()));
  }
  check_writable(dir);

  std::string address;
  if (resolve_train(args.train, k_build_train) == cli::Train::latest) {
    address = build_download_url(base, *asset);
  } else {
    const std::optional<platform::semver::Version> highest = platform::with_context(
        fmt::format("resolve latest release from {}", base), [&] { return fetch_latest_version(base); });
    if (!highest) {
      throw MessageError(fmt::format("no published `v<semver>` release found at {} for the release train", base));
    }
    if (!args.force) {
      const std::optional<platform::semver::Version> running = parse_published_version(build_info::k_package_version);
      if (running && *highest <= *running) {
        out << "Already up to date (running: " << build_info::k_package_version
            << "). Pass `--force` to reinstall anyway.\n";
        out.flush();
        return;
      }
    }
    address = build_release_url(base, *highest, *asset);
  }
  // Refused before anything is announced, so that --dry-run shows the same outcome.
  require_secure_transport(address);

  out << "Downloading " << address << '\n';
  out.flush();
  if (args.dry_run) {
    out << "(dry-run) would download and replace the running binary\n";
    out.flush();
    return;
  }

  const std::string bytes = download(address);
  out << "Verifying checksum\n";
  out.flush();
  verify_checksum(address, bytes);

  std::string banner = install(exe, bytes);
  if (banner.starts_with("jx ")) {
    banner.erase(0, 3);
  }
  out << format_update_result(exe, build_info::k_version_text, banner) << '\n';
  out.flush();
}

cli::Train resolve_train(std::optional<cli::Train> train, std::string_view build_train) {
  if (train) {
    return *train;
  }
  return build_train == "release" ? cli::Train::release : cli::Train::latest;
}

void check_writable(const fs::path& dir) {
  const fs::path probe = dir / probe_file_name();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      throw MessageError(fmt::format(
          "permission denied: cannot write to {}. Re-run as a user who may write there (e.g. with sudo), or move the "
          "binary to a directory you own (e.g. `~/.local/bin/jx`).",
          dir.string()));
    }
    throw_system_error(error, fmt::format("probe write access for {}", dir.string()));
  }
  ::close(fd);
  // A probe that cannot be removed is harmless litter, not a reason to stop.
  ::unlink(probe.c_str());
}

void verify_checksum(std::string_view address, std::string_view bytes) {
  const std::string sidecar = fmt::format("{}.sha256", address);
  platform::http::Response response;
  try {
    response = get_secure(sidecar, Transfer::small);
  } catch (const platform::http::TransportError& error) {
    if (error.status() != 0) {
      std::throw_with_nested(MessageError(fmt::format("read body from {}", sidecar)));
    }
    std::throw_with_nested(MessageError(fmt::format(
        "could not fetch the checksum sidecar {}; refusing to install an unverified binary", sidecar)));
  } catch (const platform::Error&) {
    std::throw_with_nested(MessageError(fmt::format(
        "could not fetch the checksum sidecar {}; refusing to install an unverified binary", sidecar)));
  }
  if (response.status < 200 || response.status > 299) {
    throw MessageError(fmt::format("no checksum sidecar at {} (HTTP {}); refusing to install an unverified binary",
                                   sidecar, status_text(response.status)));
  }
  const std::string text = utf8_lossy(response.body);
  const std::optional<std::string> expected = parse_sha256_sidecar(text);
  if (!expected) {
    throw MessageError(fmt::format("sidecar at {} did not contain a SHA-256 digest: {}", sidecar, trim(text)));
  }
  const std::string actual = sha256_hex(bytes);
  if (actual != *expected) {
    throw MessageError(fmt::format(
        "checksum mismatch: expected {} (from {}), got {}. Refusing to install. Re-run `jx version update` later, "
        "or fetch the binary manually.",
        *expected, sidecar, actual));
  }
  LOG(platform::log::Level::debug, k_log_target, fmt::format("checksum verified: {}", actual));
}

std::optional<std::string> parse_sha256_sidecar(std::string_view text) {
  if (const std::size_t equals = text.rfind('='); equals != std::string_view::npos) {
    if (std::optional<std::string> digest = first_hex_64(trim(text.substr(equals + 1)))) {
      return digest;
    }
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (std::optional<std::string> digest = first_hex_64(trim(line))) {
      return digest;
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> first_hex_64(std::string_view text) {
  std::string word = first_word(text);
  if (word.size() != 64) {
    return std::nullopt;
  }
  for (char& c : word) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return word;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw MessageError("compute SHA-256 digest");
  }
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += fmt::format("{:02x}", digest[i]);
  }
  return out;
}

std::string verify_installed_binary(const fs::path& exe) { return verify_installed_binary(exe, k_smoke_test_limit); }

std::string verify_installed_binary(const fs::path& exe, std::chrono::milliseconds limit) {
  std::optional<ChildOutput> child;
  try {
    child = run_version_probe(exe, limit);
  } catch (const std::system_error&) {
    std::throw_with_nested(MessageError(fmt::format("spawn {} --version", exe.string())));
  }
  if (!child) {
    throw MessageError(fmt::format("{} --version did not finish within {} seconds", exe.string(),
                                   std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  if (!(WIFEXITED(child->status) && WEXITSTATUS(child->status) == 0)) {
    const std::string err = utf8_lossy(child->err);
    const std::string_view trimmed = trim(err);
    throw MessageError(fmt::format("{} --version exited with {}: {}", exe.string(), describe_wait_status(child->status),
                                   trimmed.empty() ? std::string_view("no stderr") : trimmed));
  }
  const std::string out = utf8_lossy(child->out);
  const std::string_view trimmed = trim(out);
  if (trimmed.empty()) {
    throw MessageError(fmt::format("{} --version produced no output (expected the version banner)", exe.string()));
  }
  return std::string(trimmed);
}

std::string format_update_result(const fs::path& path, std::string_view previous, std::string_view current) {
  const std::string previous_word = first_word(previous);
  const std::string current_word = first_word(current);
  if (!previous_word.empty() && !current_word.empty() && previous_word != current_word) {
    return fmt::format("Updated {} {} -> {}", path.string(), previous_word, current_word);
  }
  return fmt::format("Updated {}\n  from: {}\n  to:   {}", path.string(), previous, current);
}

}  // namespace jx::commands::version::update
