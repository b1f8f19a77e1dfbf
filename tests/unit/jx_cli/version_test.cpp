#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/version/check.hpp"
#include "commands/version/shared.hpp"
#include "commands/version/update.hpp"
#include "error_chain.hpp"
#include "platform/error.hpp"
#include "scripted_server.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using jx::commands::version::PackageEntry;
using platform::semver::Version;
using test_support::error_chain;
using test_support::Reply;
using test_support::ScriptedServer;
namespace version = jx::commands::version;
namespace update = jx::commands::version::update;

// Kept in lower case, the form in which digests are expected back even when a sidecar has them in
// capitals.
const std::string k_hex_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256("abc")

// For valid version text only: the parse result is dereferenced without a check.
Version v(const char* text) { return *Version::parse(text); }

// Puts the messages of a chain in one line, outermost first, with " | " between them. An empty
// chain gives an empty string, which the tests use as the sign that nothing was thrown.
std::string joined(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    out += out.empty() ? "" : " | ";
    out += m;
  }
  return out;
}

// The path has the shape that the list URL is derived from: /api/packages/<owner>/generic/<name>,
// here with the owner vexil.
std::string package_base(const ScriptedServer& server, std::string_view name = "jx") {
  return server.base_url() + "/api/packages/vexil/generic/" + std::string(name);
}

// ---- registry protocol

TEST(VersionList, ParsesPublishedVersionsWithAnOptionalLowerCaseV) {
  struct Case {
    const char* text;
    std::optional<const char*> expected;
  };
  // One lower-case v may stand in front and is dropped from the result. A capital V, a second v,
  // blanks at either end and a version of two parts are all refused, not repaired.
  const std::vector<Case> cases = {
      {"0.12.0", "0.12.0"},         {"v0.12.0", "0.12.0"},     {"v1.0.0-rc.1+b7", "1.0.0-rc.1+b7"},
      {"V0.12.0", std::nullopt},    {"vv0.12.0", std::nullopt}, {" v0.12.0", std::nullopt},
      {"0.12.0 ", std::nullopt},    {"latest", std::nullopt},   {"", std::nullopt},
      {"v", std::nullopt},          {"0.12", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = version::parse_published_version(c.text);
    // Stops the test on a mismatch, so that the expected text below is only dereferenced when
    // there is one.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), *c.expected) << c.text;
    }
  }
}

// Entries are filtered by exact name and those that do not parse are skipped, then semver order
// decides. The filter is needed because the registry's search also returns names that merely
// contain the word: jx-extras 9.0.0 must not beat jx 0.12.0.
TEST(VersionList, PicksTheHighestVersionOfThePackage) {
  struct Case {
    const char* label;
    std::vector<PackageEntry> entries;
    std::optional<std::string_view> name;
    std::optional<const char*> expected;
  };
  const std::vector<Case> cases = {
      {"prefix optional", {{"jx", "v0.12.0"}, {"jx", "0.12.1"}}, "jx", "0.12.1"},
      {"order of the list does not matter", {{"jx", "0.12.1"}, {"jx", "v0.12.0"}}, "jx", "0.12.1"},
      {"other packages of the name search ignored", {{"jx-extras", "9.0.0"}, {"jx", "0.12.0"}, {"JX", "5.0.0"}}, "jx",
       "0.12.0"},
      {"pre-release counts", {{"jx", "0.11.0"}, {"jx", "0.12.0-rc.1"}}, "jx", "0.12.0-rc.1"},
      {"release above its pre-release", {{"jx", "0.12.0-rc.1"}, {"jx", "0.12.0"}}, "jx", "0.12.0"},
      {"unparsable skipped", {{"jx", "latest"}, {"jx", "V9.9.9"}, {"jx", "0.10.0"}}, "jx", "0.10.0"},
      {"no name: nothing skipped", {{"a", "1.0.0"}, {"b", "2.0.0"}}, std::nullopt, "2.0.0"},
      {"empty list", {}, "jx", std::nullopt},
      {"nothing parsable", {{"jx", "latest"}, {"other", "1.0.0"}}, "jx", std::nullopt},
  };
  // No usable entry gives nullopt rather than an error, both for an empty list and for one with
  // only unparsable or foreign entries.
  for (const Case& c : cases) {
    const auto highest = version::max_published_version(c.entries, c.name);
    ASSERT_EQ(highest.has_value(), c.expected.has_value()) << c.label;
    if (highest) {
      EXPECT_EQ(highest->to_string(), *c.expected) << c.label;
    }
  }
}

// The text before /api/packages/ is kept, including a sub-path such as /sub; the owner moves into
// the v1 path and the name into the query. Trailing slashes are dropped first. Nothing is encoded
// or checked beyond that shape, so "o w" and "n&x" pass through as they are.
TEST(VersionList, BuildsTheListUrlFromAPackageBase) {
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"https://git.example/api/packages/vexil/generic/jx", "https://git.example/api/v1/packages/vexil?type=generic&q=jx"},
      {"https://git.example/api/packages/vexil/generic/jx///",
       "https://git.example/api/v1/packages/vexil?type=generic&q=jx"},
      {"http://127.0.0.1:8080/sub/api/packages/o/generic/n", "http://127.0.0.1:8080/sub/api/v1/packages/o?type=generic&q=n"},
      {"anything/api/packages/o w/generic/n&x", "anything/api/v1/packages/o w?type=generic&q=n&x"},
  };
  for (const auto& [base, expected] : ok) {
    EXPECT_EQ(version::build_version_list_url(base), expected) << base;
  }

  // Two different errors: this one for a base without the /api/packages/ marker, the one below for
  // a base that has it but is not followed by exactly owner, generic and name. Both quote the base
  // as given, with its trailing slash.
  const std::string missing = "https://git.example/packages/vexil/generic/jx/";
  EXPECT_EQ(joined(error_chain([&] { version::build_version_list_url(missing); })),
            "update base " + missing + " is not a Generic Package URL (missing /api/packages/)");
  // In turn: a segment too many, "Generic" in the wrong case, an empty owner, no name, and a name
  // that is empty once the trailing slashes are gone.
  for (const std::string base : {"https://git.example/api/packages/vexil/generic/jx/extra",
                                 "https://git.example/api/packages/vexil/Generic/jx",
                                 "https://git.example/api/packages//generic/jx", "https://git.example/api/packages/vexil/generic",
                                 "https://git.example/api/packages/vexil/generic//"}) {
    EXPECT_EQ(joined(error_chain([&] { version::build_version_list_url(base); })),
              "update base " + base + " is not of the form https://<host>/api/packages/<owner>/generic/<name>")
        << base;
  }
}

TEST(VersionList, BuildsDownloadAddressesTheSameWithOrWithoutTrailingSlashes) {
  for (const std::string base : {"https://h/api/packages/o/generic/jx", "https://h/api/packages/o/generic/jx//"}) {
    EXPECT_EQ(version::base_package_name(base), "jx");
    // A release address always carries a v before the version, whichever way the registry list
    // spelled it; the rolling build sits under "latest" instead.
    EXPECT_EQ(version::build_release_url(base, v("0.12.0-rc.1"), "jx-linux-x86_64"),
              "https://h/api/packages/o/generic/jx/v0.12.0-rc.1/jx-linux-x86_64");
    EXPECT_EQ(version::build_download_url(base, "jx-linux-x86_64"),
              "https://h/api/packages/o/generic/jx/latest/jx-linux-x86_64");
  }
  // Without a slash the whole text is the name.
  EXPECT_EQ(version::base_package_name("jx"), "jx");
  EXPECT_EQ(version::asset_name(), std::optional<std::string_view>("jx-linux-x86_64"));
}

// The base is passed with a trailing slash, which must not reach the request. Of the three entries
// jx-extras has the highest version but another name, so 0.12.1 wins, although it is the one
// written without a v.
TEST(VersionList, FetchesTheListWithOnePlainGet) {
  ScriptedServer server;
  server.push(Reply::json(R"([{"id":1,"name":"jx","version":"v0.12.0","type":"generic"},
                             {"id":2,"name":"jx","version":"0.12.1"},{"id":3,"name":"jx-extras","version":"3.0.0"}])"));
  const auto highest = version::fetch_latest_version(package_base(server) + "/");
  ASSERT_TRUE(highest);
  EXPECT_EQ(highest->to_string(), "0.12.1");
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/packages/vexil?type=generic&q=jx");
  // The registry is asked anonymously: no credentials may go along with the request.
  EXPECT_FALSE(request.header("Authorization"));
}

// ---- version check

TEST(VersionCheck, DescribesTheResult) {
  // Only a strictly higher version is announced. For a running 0.12.0 the published 0.12.0-rc.1 is
  // lower, since a pre-release sorts below its release, and no published version at all also reads
  // as up to date.
  const std::string newer = "New version available: 0.12.0-rc.1 (running: 0.11.0)\nRun `jx version update` to install.";
  EXPECT_EQ(version::check::describe(v("0.11.0"), v("0.12.0-rc.1")), newer);
  EXPECT_EQ(version::check::describe(v("0.12.0"), v("0.12.0-rc.1")), "Up to date (running: 0.12.0).");
  EXPECT_EQ(version::check::describe(v("0.12.0"), v("0.12.0")), "Up to date (running: 0.12.0).");
  EXPECT_EQ(version::check::describe(v("0.12.0"), std::nullopt), "Up to date (running: 0.12.0).");
}

// A registry failure is written to the output as an ordinary line and run() returns normally; an
// exception would fail this test. The line holds the error chain joined by ": ", with the list
// address in it.
TEST(VersionCheck, ReportsARegistryThatCannotBeAskedAndSucceeds) {
  struct Case {
    const char* label;
    Reply reply;
    std::string expected;  // with {list} for the list URL
  };
  const std::vector<Case> cases = {
      {"newer", Reply::json(R"([{"name":"jx","version":"v0.12.0"}])"),
       "New version available: 0.12.0 (running: 0.11.0)\nRun `jx version update` to install.\n"},
      {"empty", Reply::json("[]"), "Up to date (running: 0.11.0).\n"},
      {"404", Reply::json("nope", 404),
       "Could not check for updates from the package registry: version list {list}: HTTP status client error (404 "
       "Not Found) for url ({list})\n"},
      {"503", Reply::json("busy", 503),
       "Could not check for updates from the package registry: version list {list}: HTTP status server error (503 "
       "Service Unavailable) for url ({list})\n"},
      {"member missing", Reply::json(R"([{"name":"jx"}])"),
       "Could not check for updates from the package registry: parse version list from {list}: missing field "
       "`version`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server for each case, so the expected text can only be completed once its address is
    // known.
    ScriptedServer server;
    server.push(c.reply);
    std::ostringstream out;
    version::check::run(out, "0.11.0", package_base(server));
    std::string expected = c.expected;
    const std::string list = server.base_url() + "/api/v1/packages/vexil?type=generic&q=jx";
    // Replaces each placeholder, as the HTTP errors name the address twice. 6 is the length of
    // "{list}"; the loop ends because the address put in does not contain the placeholder.
    for (std::size_t at; (at = expected.find("{list}")) != std::string::npos;) {
      expected.replace(at, 6, list);
    }
    EXPECT_EQ(out.str(), expected);
  }
}

TEST(VersionCheck, UnreachableOrMalformedBaseIsReportedNotFailed) {
  ScriptedServer server;
  server.push(Reply{200, "", {}, {}, true});  // connection dropped
  std::ostringstream out;
  version::check::run(out, "0.11.0", package_base(server));
  // Only the beginning is compared, because what follows the address is the transport's own
  // wording of the failure.
  EXPECT_TRUE(out.str().starts_with("Could not check for updates from the package registry: GET " + server.base_url() +
                                    "/api/v1/packages/vexil?type=generic&q=jx: "))
      << out.str();

  // No server is needed here: the base is refused while the list address is being built, before a
  // request could be made.
  std::ostringstream malformed;
  version::check::run(malformed, "0.11.0", "https://h/api/packages/o/Generic/jx");
  EXPECT_EQ(malformed.str(),
            "Could not check for updates from the package registry: update base https://h/api/packages/o/Generic/jx is "
            "not of the form https://<host>/api/packages/<owner>/generic/<name>\n");
}

// Unlike registry trouble, a bad running version is thrown. It is the only error in the chain and
// nothing has been printed by then.
TEST(VersionCheck, FailsOnlyForARunningVersionThatIsNoSemver) {
  std::ostringstream out;
  EXPECT_EQ(joined(error_chain([&] { version::check::run(out, "0.11", "https://h/api/packages/o/generic/jx"); })),
            "running version 0.11 is not valid semver");
  EXPECT_EQ(out.str(), "");
}

// ---- transport rules of the self-update

TEST(UpdateTransport, DownloadsOnlyOverHttpsOrFromLoopback) {
  // The scheme is compared without regard to case. Plain http is accepted for localhost, for ::1
  // and for the whole 127.x.x.x range, not just 127.0.0.1.
  for (const char* url : {"https://h/x", "HTTPS://h/x", "http://127.0.0.1:8080/x", "http://127.1.2.3/x",
                          "http://localhost:9/x", "http://[::1]:9/x"}) {
    EXPECT_NO_THROW(version::require_secure_transport(url)) << url;
  }
  for (const char* url : {"http://example.com/x", "http://127.0.0.1.evil.example/x", "http://10.0.0.1/x", "ftp://h/x",
                          "file:///tmp/x", "h/x", "http://[::2]/x"}) {
    EXPECT_EQ(joined(error_chain([&] { version::require_secure_transport(url); })),
              std::string("refusing to download ") + url +
                  ": the self-update only downloads over https (plain http only from a loopback host)")
        << url;
  }
}

TEST(UpdateTransport, ResolvesRedirectLocations) {
  // The starting address has a port, a path and a query, to show what each form of Location keeps.
  // "//cdn/y" keeps the scheme only, "/blob/1" also host and port, "other" replaces the last path
  // segment, and "?y=2" keeps the whole path. The old query is dropped in all of them.
  const std::string from = "https://h:1/api/packages/o/generic/jx/v1.0.0/asset?x=1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cdn/y", "https://cdn/y"},
      {"//cdn/y", "https://cdn/y"},
      {"/blob/1", "https://h:1/blob/1"},
      {"other", "https://h:1/api/packages/o/generic/jx/v1.0.0/other"},
      {"?y=2", "https://h:1/api/packages/o/generic/jx/v1.0.0/asset?y=2"},
  };
  for (const auto& [location, expected] : cases) {
    EXPECT_EQ(version::resolve_location(from, location), expected) << location;
  }
  // An address without a path gets the missing slash before the relative name.
  EXPECT_EQ(version::resolve_location("https://h", "a"), "https://h/a");
}

// The transport rule is applied to every hop, not only to the first address. The first redirect is
// relative and stays on the loopback server, so it is followed; the second leaves it over plain
// http and must stop the download.
TEST(UpdateTransport, RedirectCannotLeadToPlainHttp) {
  ScriptedServer server;
  server.push(Reply{302, "", {{"Location", "/moved/asset"}}});
  server.push(Reply{302, "", {{"Location", "http://example.com/asset"}}});
  const std::string url = server.base_url() + "/asset";
  EXPECT_EQ(joined(error_chain([&] { version::get_secure(url, jx::commands::Transfer::download); })),
            "refusing to download http://example.com/asset: the self-update only downloads over https (plain http only "
            "from a loopback host)");
  // Two requests, one for each queued redirect: the refusal comes from looking at the target, not
  // from trying to reach it.
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/moved/asset");
}

// ---- checksum sidecar

TEST(UpdateChecksum, ReadsTheSidecarLayouts) {
  const std::string hex(64, 'a');
  // The same digest as k_hex_abc in capitals, so the cases that use it also show that the result
  // is brought to lower case.
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> expected;
  };
  // The text after an '=' is tried first, then the lines in order, each by its first word. A
  // digest is exactly 64 hex digits: 63 or 65 do not count. In the case with "a=b" the part after
  // the '=' is no digest, so the search falls back to the line's first word.
  const std::vector<Case> cases = {
      {"digest alone", hex, hex},
      {"digest, two blanks, file name", hex + "  jx-linux-x86_64\n", hex},
      {"digest, blank and star (binary mode)", hex + " *jx-linux-x86_64", hex},
      {"equals layout, upper case", "SHA256 (jx-linux-x86_64) = " + upper + "\n", k_hex_abc},
      {"CRLF and leading blank lines", "\r\n\r\n  " + upper + "  jx\r\n", k_hex_abc},
      {"first line with a digest wins", "# checksums\n" + k_hex_abc + "  jx\n" + hex + "  other\n", k_hex_abc},
      {"equals without a digest after it falls back to lines", hex + "  a=b", hex},
      {"no-break space separates", hex + "\xC2\xA0jx", hex},
      {"file name only", "jx-linux-x86_64\n", std::nullopt},
      {"63 digits", std::string(63, 'a') + "  jx", std::nullopt},
      {"65 digits", std::string(65, 'a') + "  jx", std::nullopt},
      {"not hex", std::string(63, 'a') + "g  jx", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::parse_sha256_sidecar(c.text), c.expected) << c.label;
  }
  // Leading blanks are skipped but the digest must be the first word; one that comes after another
  // word is not looked for.
  EXPECT_EQ(update::first_hex_64("  " + upper + " x"), k_hex_abc);
  EXPECT_EQ(update::first_hex_64("x " + upper), std::nullopt);
}

TEST(UpdateChecksum, HashesWithSha256) {
  EXPECT_EQ(update::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(update::sha256_hex("abc"), k_hex_abc);
  EXPECT_EQ(update::sha256_hex(std::string("a\0b", 3)), update::sha256_hex(std::string("a\0b", 3)));
  // Hashing must cover the bytes after a NUL. If the content were cut there, both calls would hash
  // just "a" and agree.
  EXPECT_NE(update::sha256_hex(std::string("a\0b", 3)), update::sha256_hex("a"));
}

// verify_checksum() fetches the sidecar at the asset's address plus ".sha256" and compares its
// digest with the hash of the content, here "abc". It throws on a mismatch, on a missing sidecar
// and on one without a digest, so returning at all means the content matched.
TEST(UpdateChecksum, InstallsNothingUnverified) {
  struct Case {
    const char* label;
    Reply sidecar;
    std::string expected;  // {sidecar} stands for the sidecar address; empty: verified
  };
  const std::vector<Case> cases = {
      {"match", Reply{200, k_hex_abc + "  jx-linux-x86_64\n", {{"Content-Type", "text/plain"}}}, ""},
      {"mismatch", Reply{200, std::string(64, '0') + "\n", {{"Content-Type", "text/plain"}}},
       "checksum mismatch: expected " + std::string(64, '0') + " (from {sidecar}), got " + k_hex_abc +
           ". Refusing to install. Re-run `jx version update` later, or fetch the binary manually."},
      {"missing", Reply{404, "Not Found", {{"Content-Type", "text/plain"}}},
       "no checksum sidecar at {sidecar} (HTTP 404 Not Found); refusing to install an unverified binary"},
      {"no digest", Reply{200, "  jx-linux-x86_64 \n", {{"Content-Type", "text/plain"}}},
       "sidecar at {sidecar} did not contain a SHA-256 digest: jx-linux-x86_64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server;
    server.push(c.sidecar);
    const std::string address = server.base_url() + "/api/packages/o/generic/jx/v1.0.0/jx-linux-x86_64";
    std::string expected = c.expected;
    // The matching case expects no error and has no placeholder, hence the test for npos. 9 is the
    // length of "{sidecar}".
    if (const std::size_t at = expected.find("{sidecar}"); at != std::string::npos) {
      expected.replace(at, 9, address + ".sha256");
    }
    EXPECT_EQ(joined(error_chain([&] { update::verify_checksum(address, "abc"); })), expected);
    ASSERT_EQ(server.request_count(), 1u);
    // One request, for the sidecar alone: the content is handed in and not downloaded again.
    EXPECT_EQ(server.requests().front().target, "/api/packages/o/generic/jx/v1.0.0/jx-linux-x86_64.sha256");
  }
}

// A dropped connection counts as unverified, just like a missing sidecar. The chain has two
// messages, the refusal and the transport's cause; the wording of the second is not fixed here.
TEST(UpdateChecksum, UnreachableSidecarRefusesTheUpdate) {
  ScriptedServer server;
  server.push(Reply{200, "", {}, {}, true});
  const std::string address = server.base_url() + "/asset";
  const auto chain = error_chain([&] { update::verify_checksum(address, "abc"); });
  ASSERT_EQ(chain.size(), 2u) << joined(chain);
  EXPECT_EQ(chain[0], "could not fetch the checksum sidecar " + address +
                          ".sha256; refusing to install an unverified binary");
}

// ---- the rest of the self-update

TEST(Update, ResolvesTheTrain) {
  using jx::cli::Train;
  // A train asked for wins over the one the running build came from. Without a request only the
  // exact text "release" selects releases; anything else, also "Release" or an empty text, means
  // latest.
  EXPECT_EQ(update::resolve_train(Train::latest, "release"), Train::latest);
  EXPECT_EQ(update::resolve_train(Train::release, "nightly"), Train::release);
  EXPECT_EQ(update::resolve_train(std::nullopt, "release"), Train::release);
  EXPECT_EQ(update::resolve_train(std::nullopt, "Release"), Train::latest);
  EXPECT_EQ(update::resolve_train(std::nullopt, "latest"), Train::latest);
  EXPECT_EQ(update::resolve_train(std::nullopt, ""), Train::latest);
}

// When the version numbers differ, only they are shown. When they are equal, as for two builds of
// 0.11.0, that would say nothing, so both banners are printed in full.
TEST(Update, FormatsTheResult) {
  const fs::path exe = "/opt/bin/jx";
  EXPECT_EQ(update::format_update_result(exe, "0.11.0 (f1f3135a6350, built 2026-07-17T01:02:05Z)",
                                         "0.12.0 (0123456789ab, built 2026-08-01T00:00:00Z)"),
            "Updated /opt/bin/jx 0.11.0 -> 0.12.0");
  EXPECT_EQ(update::format_update_result(exe, "0.11.0 (a, built x)", "0.11.0 (b, built y)"),
            "Updated /opt/bin/jx\n  from: 0.11.0 (a, built x)\n  to:   0.11.0 (b, built y)");
  // An empty new banner has no version to name, so the long form is used, with nothing after
  // "to:".
  EXPECT_EQ(update::format_update_result(exe, "0.11.0 (a)", ""), "Updated /opt/bin/jx\n  from: 0.11.0 (a)\n  to:   ");
}

// Writes an executable shell script of that name into the directory and answers its path.
fs::path script(const test_support::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path file = dir.path() / name;
  // The stream is a temporary and closes at the end of this statement. The script is thereby
  // complete on disk, and no longer open for writing, which could make the system refuse to run
  // it.
  std::ofstream(file) << "#!/bin/sh\n" << body << '\n';
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

TEST(Update, ProbesTheDirectoryAndLeavesNothingBehind) {
  const test_support::TempDir dir("jx-version-test");
  update::check_writable(dir.path());
  // The probe may create something in the directory to find out, but has to remove it again.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const fs::path missing = dir.path() / "missing";
  // A missing directory gives a chain of two: what was attempted, then the system's reason. A
  // refused one, further down, gives a single message with advice instead.
  const auto chain = error_chain([&] { update::check_writable(missing); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "probe write access for " + missing.string());
  EXPECT_EQ(chain[1], "No such file or directory");

  // The permission check needs a user whom the directory refuses; root is refused nothing, so
  // as root the probe runs in a child that has become "nobody".
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string expected = "permission denied: cannot write to " + dir.path().string() +
                               ". Re-run as a user who may write there (e.g. with sudo), or move the binary to a "
                               "directory you own (e.g. `~/.local/bin/jx`).";
  // An ordinary user only has to take the write permission away from the own directory and can
  // probe it directly.
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(joined(error_chain([&] { update::check_writable(dir.path()); })), expected);
    return;
  }
  // The child's assertions would be lost with its process, so it sends the error text through a
  // pipe and the parent compares it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Sent if the change of user fails, so that the parent's comparison fails with a reason
    // instead of probing as root.
    std::string message = "could not become nobody";
    // The group has to change first: after setuid() the process is no longer root and may not
    // change its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      message = joined(error_chain([&] { update::check_writable(dir.path()); }));
    }
    const ssize_t written = ::write(fds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[512];
  // Reads until end of file, which only comes once no write end is open; that is why the parent
  // closes its own before this loop. An interrupted or failed read also ends it.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(message, expected);
}

TEST(Update, SmokeTestsTheInstalledBinary) {
  const test_support::TempDir dir("jx-version-test");
  // On success the answer is the standard output without the blanks around it; what the binary
  // writes to standard error is left out.
  const fs::path good = script(dir, "good", "echo '  jx 0.12.0 (0123456789ab, built 2026-08-01T00:00:00Z)'\necho noise >&2");
  EXPECT_EQ(update::verify_installed_binary(good), "jx 0.12.0 (0123456789ab, built 2026-08-01T00:00:00Z)");

  // Succeeds only if called with exactly one argument, --version, so it checks how the binary is
  // started.
  const fs::path args = script(dir, "args", "[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo ok");
  EXPECT_EQ(update::verify_installed_binary(args), "ok");

  struct Case {
    const char* name;
    const char* body;
    std::string expected;  // {} stands for the path
  };
  // A failure is described by exit status or signal, followed by the trimmed standard error or "no
  // stderr". The last case exits with 0 but prints only blanks, which is an error too, as no
  // banner can be taken from it.
  const std::vector<Case> cases = {
      {"fails", "echo ' boom ' >&2; exit 3", "{} --version exited with exit status: 3: boom"},
      {"fails-silently", "exit 1", "{} --version exited with exit status: 1: no stderr"},
      {"killed", "kill -9 $$", "{} --version exited with signal: 9 (SIGKILL): no stderr"},
      {"silent", "echo '   '", "{} --version produced no output (expected the version banner)"},
  };
  for (const Case& c : cases) {
    const fs::path exe = script(dir, c.name, c.body);
    std::string expected = c.expected;
    // Each expected text contains the placeholder, so find() cannot miss here.
    expected.replace(expected.find("{}"), 2, exe.string());
    EXPECT_EQ(joined(error_chain([&] { update::verify_installed_binary(exe); })), expected) << c.name;
  }

  // A binary that cannot be started at all is told apart from one that fails: the chain holds the
  // attempt and the system's reason.
  const fs::path missing = dir.path() / "missing";
  EXPECT_EQ(joined(error_chain([&] { update::verify_installed_binary(missing); })),
            "spawn " + missing.string() + " --version | No such file or directory");
}

// A probe that runs on past the time limit is killed and reaped, whatever it does with its
// outputs: it must neither hold up the update nor outlive it.
TEST(Update, AProbePastItsLimitIsKilledAndReaped) {
  const test_support::TempDir dir("jx-version-test");
  struct Case {
    const char* name;
    const char* body;  // after writing its pid to the file "pid"
  };
  // Three ways to defeat a simple wait: outputs held open with nothing written, outputs closed
  // while the process lives on, so that end of file does not mean exit, and output that keeps
  // coming, so that there is always something to read.
  const std::vector<Case> cases = {
      {"hangs", "exec sleep 30"},
      {"closes-its-outputs", "exec sleep 30 >&- 2>&-"},
      {"prints-without-end", "exec yes jx"},
  };
  for (const Case& c : cases) {
    const fs::path pid_file = dir.path() / (std::string(c.name) + ".pid");
    // $$ is the shell's pid, and exec in the bodies keeps it for sleep or yes. The pid in the file
    // is therefore that of the very process that has to be killed.
    const fs::path exe = script(dir, c.name, "echo $$ > '" + pid_file.string() + "'\n" + c.body);
    const auto start = std::chrono::steady_clock::now();
    const std::string message =
        joined(error_chain([&] { update::verify_installed_binary(exe, std::chrono::milliseconds(500)); }));
    // The limit is printed in whole seconds, so 500 milliseconds read as 0.
    EXPECT_EQ(message, exe.string() + " --version did not finish within 0 seconds") << c.name;
    // Well below the 30 seconds of the sleeping scripts: passing shows that the probe was cut
    // short and not waited out, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    std::ifstream pid_in(pid_file);
    pid_t pid = 0;
    // Must stop here if no pid can be read, since kill() with pid 0 would address the test's own
    // process group.
    ASSERT_TRUE(pid_in >> pid) << c.name;
    // Gone, and not a zombie either: the pid no longer names any process of ours.
    EXPECT_EQ(::kill(pid, 0), -1) << c.name;
    // ESRCH means that no such process exists. A zombie would still be found and kill() would
    // return 0, so this also proves that the child was waited for.
    EXPECT_EQ(errno, ESRCH) << c.name;
  }
}

}  // namespace
