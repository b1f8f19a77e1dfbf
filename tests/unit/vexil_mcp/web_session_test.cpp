/*
 * Checks the signed browser session token, which is a base64url JSON payload, a dot and a
 * base64url signature, and the reading of the signing key from the environment. A session is
 * sealed with a signer and opened with the same signer and a given time, so expiry is tested
 * without waiting. Refusals are compared by message text through message_of, which ties each bad
 * token or key to the check that must catch it.
 */
#include "vexil_mcp/web/session.hpp"

#include <gtest/gtest.h>

#include "environment.hpp"
#include "platform/error.hpp"

namespace {

using vexil_mcp::web::session::BrowserSession;
using vexil_mcp::web::session::SessionSigner;
namespace s = vexil_mcp::web::session;

std::array<unsigned char, 32> key_of(unsigned char fill) {
  std::array<unsigned char, 32> key{};
  key.fill(fill);
  return key;
}

// The first message of the error, for texts the callers see.
std::string message_of(const std::function<void()>& f) {
  // The returned marker "(no error)" lets a table hold accepted and refused inputs alike, as the
  // key test does.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SessionSigner, HmacMatchesAnIndependentComputation) {
  // Key 0x0b repeated 32 times and "Hi There", computed with Python's hmac module.
  const auto mac = s::hmac_sha256(key_of(0x0b), "Hi There");
  // 32 bytes take 43 base64url characters without padding, and the expected text contains both -
  // and _, the two characters that differ from plain base64.
  EXPECT_EQ(s::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size())),
            "GYpgfrRL-8aZA6Dxzyu9xboKo_PZrjwcejsWlqC2jPc");
}

TEST(SessionSigner, SealAndOpenRoundTrip) {
  const SessionSigner signer(key_of(1));
  // The cases vary the two optional fields, and add a negative user id and a state with a quote
  // and a non-ASCII character, which must survive JSON escaping.
  const BrowserSession cases[] = {
      {"st", "pv", std::nullopt, std::nullopt, 100},
      {"st", "pv", "/authorize?x=1", std::nullopt, 100},
      {"st", "pv", std::nullopt, -5, 100},
      {"st\"\xc3\xa9", "pv", "/a", 42, 100},
  };
  for (const BrowserSession& c : cases) {
    // Opened at 100, the expiry itself, which still counts as live; the next test shows that 101
    // is too late.
    EXPECT_EQ(s::open(signer, s::seal(c, signer), 100), c);
  }
  const std::string token = s::seal(cases[0], signer);
  // Absent optional fields are left out of the payload, not written as null.
  EXPECT_EQ(signer.verify(token), R"({"hub_state":"st","pkce_verifier":"pv","expires_at":100})");
}

TEST(SessionSigner, RefusesForgedMalformedAndExpiredTokens) {
  const SessionSigner signer(key_of(1));
  const SessionSigner other(key_of(2));
  const BrowserSession session{"st", "pv", std::nullopt, 7, 100};
  const std::string good = s::seal(session, signer);
  const std::string payload = good.substr(0, good.find('.'));
  // Encodes n bytes of x, so the signature decodes properly and only its length or value is wrong.
  const auto sig_of = [&](std::size_t n) { return s::base64url_encode(std::string(n, 'x')); };
  struct Case {
    std::string name;
    std::string token;
    std::int64_t now;
    std::string message;
  };
  // Tokens made with signer.sign carry a valid signature, so they get past it and fail on their
  // JSON. Both parts are decoded before the signature is compared: the bad payload comes with a
  // wrong 32-byte signature, yet the payload's encoding is what gets reported. The duplicate key
  // case is opened at 1 with expiry 9, so the repeated key alone refuses it.
  const Case cases[] = {
      {"other key", s::seal(session, other), 100, "session token signature mismatch"},
      {"31-byte signature", payload + "." + sig_of(31), 100, "session token signature mismatch"},
      {"33-byte signature", payload + "." + sig_of(33), 100, "session token signature mismatch"},
      {"padded signature", good + "=", 100, "session token signature is not valid base64url"},
      {"second dot", good + ".x", 100, "session token signature is not valid base64url"},
      {"no dot", payload, 100, "malformed session token: missing signature"},
      {"bad payload", "*." + sig_of(32), 100, "session token payload is not valid base64url"},
      {"not a session", signer.sign("{}"), 100, "deserializing browser session"},
      {"no expiry", signer.sign(R"({"hub_state":"a","pkce_verifier":"b"})"), 100, "deserializing browser session"},
      {"duplicate key", signer.sign(R"({"hub_state":"a","hub_state":"c","pkce_verifier":"b","expires_at":9})"), 1,
       "deserializing browser session"},
      {"expired", good, 101, "browser session expired"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { s::open(signer, c.token, c.now); }), c.message) << c.name;
  }
  // Unknown keys are ignored and a null user id is a pending session.
  const BrowserSession opened =
      s::open(signer, signer.sign(R"({"hub_state":"a","pkce_verifier":"b","user_id":null,"x":1,"expires_at":5})"), 5);
  EXPECT_EQ(opened.user_id, std::nullopt);
  // Non-zero unused bits in the last character are refused.
  EXPECT_THROW(s::base64url_decode("QR"), platform::Error);
  // Two characters hold 12 bits: the first 8 are the byte and the last 4 must be zero. Q is 16, so
  // QQ gives 01000001 and 0000, the letter A; R is 17, which leaves 0001.
  EXPECT_EQ(s::base64url_decode("QQ"), "A");
}

TEST(SessionSigner, KeyFromTheEnvironment) {
  const std::string valid = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  struct Case {
    std::optional<std::string> value;
    std::string message;  // empty: accepted
  };
  // Whitespace around the value is tolerated, but the padding is required and the URL alphabet is
  // refused: cutting the 44 characters to 43 drops the equals sign, and a leading - is not plain
  // base64. The last case differs from the valid key only in the character before the padding,
  // which sets an unused bit.
  const Case cases[] = {
      {valid, ""},
      {valid + "\n", ""},
      {"  " + valid, ""},
      {std::nullopt, "VEXIL_MCP_SESSION_KEY environment variable is required"},
      {"", "session key must decode to 32 bytes, got 0"},
      {valid.substr(0, 43), "VEXIL_MCP_SESSION_KEY is not valid base64"},
      {"-" + valid.substr(1), "VEXIL_MCP_SESSION_KEY is not valid base64"},
      {"AAAAAAAAAAAAAAAAAAAAAA==", "session key must decode to 32 bytes, got 16"},
      {"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQF=", "VEXIL_MCP_SESSION_KEY is not valid base64"},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv env("VEXIL_MCP_SESSION_KEY", c.value);
    EXPECT_EQ(message_of([] { SessionSigner::from_env(); }), c.message.empty() ? "(no error)" : c.message)
        << c.value.value_or("(unset)");
  }
}

}  // namespace
