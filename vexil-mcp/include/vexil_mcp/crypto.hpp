// Sealing of stored Hub tokens, hashing and random tokens of the HTTP service.
//
// Hub tokens must be read back, so they are sealed with XChaCha20-Poly1305 under the master key:
// a sealed blob is the 24-byte nonce, the ciphertext (as long as the plaintext) and the 16-byte
// tag. The service's own codes and tokens only need to be recognised, so only their SHA-256 hex is
// stored. Every function may be called from any thread; Crypto is immutable after construction.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret.hpp"

namespace vexil_mcp::crypto {

// 32 key bytes whose memory is wiped when the object goes. Deliberately has no formatter or
// stream operator, so a key cannot reach a log line or an error text.
class Key {
 public:
  static constexpr std::size_t size = 32;

  explicit Key(std::span<const unsigned char, size> bytes) noexcept;
  Key(const Key& other) noexcept;
  Key& operator=(const Key& other) noexcept;
  ~Key();

  std::span<const unsigned char, size> bytes() const noexcept { return m_bytes; }

 private:
  std::array<unsigned char, size> m_bytes{};
};

// Decodes a key as the environment holds it: white space trimmed at both ends, standard Base64
// ("+" and "/") with exactly the canonical "=" padding and zero unused bits, 32 bytes.
// Throws "<variable> is not valid base64" (with the decoder's reason as cause) or
// "<label> key must decode to 32 bytes, got N".
Key decode_key(std::string_view text, std::string_view variable, std::string_view label);

// Reads `variable` from the process environment and decodes it with decode_key. A missing or
// non-UTF-8 variable throws "<variable> environment variable is required".
Key key_from_env(const char* variable, std::string_view label);

// A new random key in the form decode_key accepts: 44 characters of padded standard Base64.
platform::SecretString generate_key();

// The master key that seals Hub tokens.
class Crypto {
 public:
  explicit Crypto(Key key) noexcept : m_key(std::move(key)) {}

  // From VEXIL_MCP_MASTER_KEY; throws with the messages of decode_key / key_from_env.
  static Crypto from_env();

  // Seals `plaintext` under a fresh random nonce. Throws "AEAD encryption failed: ..." only for a
  // plaintext beyond the cipher's length limit.
  std::vector<unsigned char> encrypt(std::string_view plaintext) const;

  // Opens a sealed blob; the plaintext bytes come back in wiping storage. Throws
  // "ciphertext too short: N bytes" (under 24 bytes) or "AEAD decryption failed: ..." (wrong key,
  // changed byte, missing tag); nothing of the plaintext is returned on failure.
  platform::SecretString decrypt(std::span<const unsigned char> blob) const;

 private:
  Key m_key;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// SHA-384 digest of the bytes (48 bytes).
std::array<unsigned char, 48> sha384(std::string_view bytes);

// 32 random bytes as unpadded URL-safe Base64: always 43 characters of A-Z a-z 0-9 - _.
platform::SecretString generate_token();

// PKCE S256: true when the unpadded URL-safe Base64 of SHA-256(verifier) equals `challenge`,
// compared in time independent of where the texts differ.
bool verify_pkce_s256(std::string_view verifier, std::string_view challenge);

}  // namespace vexil_mcp::crypto
