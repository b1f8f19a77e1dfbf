// `jx version update`: replace the running executable by a prebuilt one from the package registry.
//
// Nothing unverified is ever installed or run: the download must match the SHA-256 digest of its
// ".sha256" sidecar (a missing, unreachable or digest-less sidecar refuses the update), and it
// travels over https (plain http only from a loopback host). The new file takes the old file's
// permission bits and replaces it by rename(2) in the same directory; the old executable is kept
// beside it until the new one answers `--version`, and is put back when it does not.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/version.hpp"

namespace jx::commands::version::update {

// The train this executable was built from; `--train` overrides it.
inline constexpr std::string_view k_build_train = "release";

// Runs the update, printing its progress on `out`. Throws platform::Error with context messages.
void run(const cli::UpdateArgs& args, std::ostream& out);

// A given train wins; otherwise release when the build train is exactly "release", else latest.
cli::Train resolve_train(std::optional<cli::Train> train, std::string_view build_train);

// Creates and deletes a probe file in `dir`. Throws platform::Error ("permission denied: cannot
// write to ..." or "probe write access for ..." over the system error).
void check_writable(const std::filesystem::path& dir);

// Fetches "<address>.sha256" and compares its digest with the SHA-256 of `bytes`. Throws
// platform::Error when the sidecar is missing, unreachable, holds no digest or another one.
void verify_checksum(std::string_view address, std::string_view bytes);

// The digest named by a sidecar: after the last "=" ("SHA256 (file) = <hex>"), else the first word
// of the first line that starts with one ("<hex>  file"). 64 lower-case hex digits, or nullopt.
std::optional<std::string> parse_sha256_sidecar(std::string_view text);

// The first word of the text, lower-cased, when it is exactly 64 hexadecimal digits.
std::optional<std::string> first_hex_64(std::string_view text);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Runs `exe --version` (killed after 60 s) and returns its trimmed standard output. Throws
// platform::Error when it cannot start, fails, hangs or prints nothing. The probe is killed and
// reaped on every way out.
std::string verify_installed_binary(const std::filesystem::path& exe);
// The same with another time limit (tests).
std::string verify_installed_binary(const std::filesystem::path& exe, std::chrono::milliseconds limit);

// "Updated <path> <old> -> <new>" when the first words of the two versions differ, else the
// three-line form naming both texts whole.
std::string format_update_result(const std::filesystem::path& path, std::string_view previous, std::string_view current);

}  // namespace jx::commands::version::update
