/*
 * Turns a browser session into a signed text token and back. seal writes the session as JSON and
 * SessionSigner::sign joins the base64url payload and its HMAC-SHA256 with a dot; open walks the
 * same path backwards, so the signature is checked before the JSON is parsed and expiry is checked
 * last. The payload is signed but not encrypted, so the holder of a token can read its fields.
 * Failed checks throw MessageError, with the lower-level cause nested inside where there is one.
 */
#include "vexil_mcp/web/session.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"

namespace vexil_mcp::web::session {
namespace {

using platform::MessageError;
using Json = platform::json::Json;

// A symbol's position is its 6-bit value, so the order is part of the token format: A is 0, a is
// 26, 0 is 52, - is 62 and _ is 63.
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for a character outside the alphabet. That includes =, so padded text is refused by the
// decoder.
int sextet(char c) {
  const std::size_t at = k_alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// sodium_init returns 1 when the library is already set up, so repeated calls are harmless and
// only a negative result is a failure.
void ensure_sodium() {
  if (sodium_init() < 0) {
    throw MessageError("initialising libsodium failed");
  }
}

}  // namespace

// An ordinary memset just before the object dies could be optimised away; sodium_memzero is not.
SessionSigner::~SessionSigner() { sodium_memzero(m_key.data(), m_key.size()); }

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // The step through unsigned char matters where char is signed: a byte of 0xFF would otherwise
  // widen to all ones and overwrite its neighbours in v.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
    out += k_alphabet[(v >> 6) & 63];
    out += k_alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One left-over byte fills two symbols, the last four bits being zero, and no padding follows:
  // 0xFF becomes "_w".
  if (rest == 1) {
    const unsigned v = byte(i) << 16;
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
    out += k_alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url_decode(std::string_view text) {
  // A length of 4n + 1 leaves one symbol over, and its 6 bits cannot make a byte.
  if (text.size() % 4 == 1) {
    throw MessageError("invalid length");
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = sextet(text[i]);
    if (v < 0) {
      throw MessageError(fmt::format("invalid symbol at offset {}", i));
    }
    // Old bits are never cleared; they shift out at the top of the unsigned value, and only the
    // low `bits` bits are still waiting for output.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Each byte string has one accepted spelling. "_w" decodes to 0xFF; "_x" would give the same
  // byte but has a spare bit set, so it is refused.
  if (bits > 0 && (buffer & ((1U << bits) - 1)) != 0) {
    throw MessageError("invalid last symbol: non-zero trailing bits");
  }
  return out;
}

std::array<unsigned char, 32> hmac_sha256(const std::array<unsigned char, 32>& key, std::string_view message) {
  ensure_sodium();
  std::array<unsigned char, 32> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.data());
  return mac;
}

std::array<unsigned char, 32> decode_session_key(std::string_view text) {
  ensure_sodium();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  std::string decoded(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still return 0, so the
  // check below also needs `end` to reach the end of the text. No characters are passed as
  // ignorable, so whitespace inside the key is refused.
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(),
                                   text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  bool valid = rc == 0 && end == text.data() + text.size();
  if (valid) {
    decoded.resize(length);
    // Canonical form only: the value must be what encoding the bytes gives back.
    std::string again(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(decoded.data()), length,
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, which must go before the comparison: 32 bytes
    // give 45, then 44.
    again.resize(again.size() - 1);
    valid = again == text;
  }
  if (!valid) {
    // throw_with_nested attaches the exception being handled, so one is thrown here first to give
    // the error an inner cause.
    try {
      throw MessageError("invalid base64 text");
    } catch (...) {
      std::throw_with_nested(MessageError("VEXIL_MCP_SESSION_KEY is not valid base64"));
    }
  }
  // A blank value gets past the base64 check as zero bytes and is turned away here.
  if (decoded.size() != 32) {
    throw MessageError(fmt::format("session key must decode to 32 bytes, got {}", decoded.size()));
  }
  std::array<unsigned char, 32> key{};
  std::copy(decoded.begin(), decoded.end(), key.begin());
  sodium_memzero(decoded.data(), decoded.size());
  return key;
}

SessionSigner SessionSigner::from_env() {
  const char* value = std::getenv("VEXIL_MCP_SESSION_KEY");
  if (value == nullptr) {
    try {
      throw MessageError("environment variable not found");
    } catch (...) {
      std::throw_with_nested(MessageError("VEXIL_MCP_SESSION_KEY environment variable is required"));
    }
  }
  return SessionSigner(decode_session_key(value));
}

std::string SessionSigner::sign(std::string_view payload) const {
  const std::array<unsigned char, 32> mac = hmac_sha256(m_key, payload);
  return base64url_encode(payload) + "." +
         base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string SessionSigner::verify(std::string_view token) const {
  // A dot is not in the alphabet, so the first one ends the payload, and a second one makes the
  // signature fail to decode.
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) {
    throw MessageError("malformed session token: missing signature");
  }
  std::string payload;
  try {
    payload = base64url_decode(token.substr(0, dot));
  } catch (...) {
    std::throw_with_nested(MessageError("session token payload is not valid base64url"));
  }
  std::string signature;
  try {
    signature = base64url_decode(token.substr(dot + 1));
  } catch (...) {
    std::throw_with_nested(MessageError("session token signature is not valid base64url"));
  }
  // The MAC covers the decoded bytes, as in sign. The size test has to come first, because
  // sodium_memcmp reads 32 bytes from the signature however short it is.
  const std::array<unsigned char, 32> expected = hmac_sha256(m_key, payload);
  // Compared whole, in constant time; the length is not secret.
  if (signature.size() != expected.size() ||
      sodium_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    throw MessageError("session token signature mismatch");
  }
  return payload;
}

std::string seal(const BrowserSession& session, const SessionSigner& signer) {
  Json object = Json::object();
  object["hub_state"] = session.hub_state;
  object["pkce_verifier"] = session.pkce_verifier;
  if (session.return_to) {
    object["return_to"] = *session.return_to;
  }
  if (session.user_id) {
    object["user_id"] = *session.user_id;
  }
  object["expires_at"] = session.expires_at;
  std::string payload;
  try {
    // The strict handler throws on text that is not valid UTF-8 instead of replacing the bad
    // bytes.
    payload = object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (...) {
    std::throw_with_nested(MessageError("serializing browser session"));
  }
  return signer.sign(payload);
}

BrowserSession open(const SessionSigner& signer, std::string_view token, std::int64_t now) {
  const std::string payload = signer.verify(token);
  BrowserSession session;
  try {
    const platform::json::Document document = platform::json::Document::parse(payload);
    const Json& root = document.root();
    if (!root.is_object()) {
      throw MessageError("expected an object");
    }
    for (const char* key : {"hub_state", "pkce_verifier", "return_to", "user_id", "expires_at"}) {
      if (document.is_duplicate(root, key)) {
        throw MessageError(fmt::format("duplicate field `{}`", key));
      }
    }
    // An optional field may be missing or null. A required one throws in both cases, null as a
    // wrong type, so the results can be dereferenced below without a test.
    const auto text = [&](const char* key, bool required) -> std::optional<std::string> {
      const auto it = root.find(key);
      if (it == root.end() || (!required && it->is_null())) {
        if (required) {
          throw MessageError(fmt::format("missing field `{}`", key));
        }
        return std::nullopt;
      }
      if (!it->is_string()) {
        throw MessageError(fmt::format("invalid type for `{}`", key));
      }
      return it->get<std::string>();
    };
    const auto integer = [&](const char* key, bool required) -> std::optional<std::int64_t> {
      const auto it = root.find(key);
      if (it == root.end() || (!required && it->is_null())) {
        if (required) {
          throw MessageError(fmt::format("missing field `{}`", key));
        }
        return std::nullopt;
      }
      if (!it->is_number_integer()) {
        throw MessageError(fmt::format("invalid type for `{}`", key));
      }
      return it->get<std::int64_t>();
    };
    session.hub_state = *text("hub_state", true);
    session.pkce_verifier = *text("pkce_verifier", true);
    session.return_to = text("return_to", false);
    session.user_id = integer("user_id", false);
    session.expires_at = *integer("expires_at", true);
  } catch (...) {
    std::throw_with_nested(MessageError("deserializing browser session"));
  }
  // The last second still counts: with expires_at 1000, a token opens at 1000 and is refused at
  // 1001.
  if (now > session.expires_at) {
    throw MessageError("browser session expired");
  }
  return session;
}

}  // namespace vexil_mcp::web::session
