// Signed browser sessions: the record carried in the cookie `jx_mcp_session`, its sealing into a
// cookie value (Base64url JSON "." Base64url HMAC-SHA256) and opening back. The service keeps no
// session table; the signature and the expiry inside the signed payload are all that is checked.
// A session expires: pending sign-ins after 15 minutes, signed-in browsers after 7 days; a token
// whose payload carries no expiry opens as no session.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexil_mcp::web::session {

inline constexpr std::int64_t k_pending_lifetime_seconds = 15 * 60;
inline constexpr std::int64_t k_signed_in_lifetime_seconds = 7 * 24 * 3600;

struct BrowserSession {
  std::string hub_state;
  std::string pkce_verifier;
  std::optional<std::string> return_to;
  std::optional<std::int64_t> user_id;
  std::int64_t expires_at = 0;  // unix seconds; the session is valid while now <= expires_at

  friend bool operator==(const BrowserSession&, const BrowserSession&) = default;
};

class SessionSigner {
 public:
  explicit SessionSigner(const std::array<unsigned char, 32>& key) : m_key(key) {}
  SessionSigner(const SessionSigner&) = default;
  ~SessionSigner();

  // Reads VEXIL_MCP_SESSION_KEY. Throws platform::MessageError:
  //   "VEXIL_MCP_SESSION_KEY environment variable is required"
  //   "VEXIL_MCP_SESSION_KEY is not valid base64" (the decoder's reason as the cause)
  //   "session key must decode to 32 bytes, got {}"
  static SessionSigner from_env();

  // Base64url(payload) "." Base64url(HMAC-SHA256(key, payload)), both without padding.
  std::string sign(std::string_view payload) const;
  // The payload of a token signed with this key. Throws platform::MessageError:
  //   "malformed session token: missing signature"
  //   "session token payload is not valid base64url" / "session token signature is not valid base64url"
  //   "session token signature mismatch"
  std::string verify(std::string_view token) const;

 private:
  std::array<unsigned char, 32> m_key;
};

// Compact JSON (hub_state, pkce_verifier, return_to, user_id, expires_at; absent optionals left
// out), then sign.
std::string seal(const BrowserSession& session, const SessionSigner& signer);
// verify, then read the JSON back; fails "deserializing browser session" (with the reason) when
// the payload is not a session or carries no expiry, and "browser session expired" when `now` is
// past its expiry.
BrowserSession open(const SessionSigner& signer, std::string_view token, std::int64_t now);

// Module internals, exposed for tests.
std::array<unsigned char, 32> hmac_sha256(const std::array<unsigned char, 32>& key, std::string_view message);
std::array<unsigned char, 32> decode_session_key(std::string_view text);
std::string base64url_encode(std::string_view bytes);
// Strict: no padding, only the URL-safe alphabet, zero unused bits. Throws platform::MessageError.
std::string base64url_decode(std::string_view text);

}  // namespace vexil_mcp::web::session
