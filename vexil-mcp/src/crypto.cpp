/*
 * Seals and opens secrets with XChaCha20-Poly1305 under one master key, and makes the random
 * tokens and hashes used around them. The key arrives as Base64 text from the environment, is
 * decoded and length-checked, and lives in a Key that zeroes itself on destruction. encrypt writes
 * nonce, ciphertext and tag as one blob and decrypt takes the same layout apart, so the two must
 * change together. Functions that draw random bytes run ensure_sodium first.
 */
#include "vexil_mcp/crypto.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace vexil_mcp::crypto {
namespace {

using platform::MessageError;

constexpr std::size_t k_nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t k_tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Stored blobs depend on this layout: 24 nonce bytes, the ciphertext, then 16 tag bytes, so 5
// bytes of plaintext make a 45-byte blob. Other sizes fail the build instead of misreading old
// data.
static_assert(k_nonce_size == 24 && k_tag_size == 16);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == Key::size);

// libsodium must be initialised once before its random source is used; sodium_init is safe to
// race but cheap to skip after the first call.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      // Without a working random source no token or nonce can be made safely.
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::string base64(std::span<const unsigned char> bytes, int variant) {
  // The encoded length counts the closing NUL, 45 for 32 padded bytes; the resize below cuts the
  // string back to its 44 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

Key::Key(std::span<const unsigned char, size> bytes) noexcept { std::memcpy(m_bytes.data(), bytes.data(), size); }

Key::Key(const Key& other) noexcept : m_bytes(other.m_bytes) {}

Key& Key::operator=(const Key& other) noexcept {
  m_bytes = other.m_bytes;
  return *this;
}

// A plain memset just before the storage dies could be optimised away; sodium_memzero is not. Each
// copy of a key clears its own bytes.
Key::~Key() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

// `variable` and `label` serve only the error texts, which carry the decoded length at most and
// not the key.
Key decode_key(std::string_view text, std::string_view variable, std::string_view label) {
  const std::string_view trimmed = platform::text::trim(text);
  // Room for any length the text could decode to, so the length check below sees the real count.
  std::string decoded(trimmed.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), trimmed.data(),
                                   trimmed.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // With an end pointer given, sodium_base642bin can succeed while stopping at a foreign
  // character, so the position is checked too; otherwise a valid prefix would pass for the whole
  // key.
  if (rc != 0 || end != trimmed.data() + trimmed.size()) {
    platform::wipe_string(decoded);
    throw MessageError(fmt::format("{} is not valid base64", variable),
                       std::make_exception_ptr(MessageError(
                           "expected standard Base64 (A-Z a-z 0-9 + /) with canonical = padding and no stray bits")));
  }
  if (length != Key::size) {
    platform::wipe_string(decoded);
    throw MessageError(fmt::format("{} key must decode to {} bytes, got {}", label, Key::size, length));
  }
  Key key(std::span<const unsigned char, Key::size>(reinterpret_cast<const unsigned char*>(decoded.data()), Key::size));
  platform::wipe_string(decoded);
  return key;
}

Key key_from_env(const char* variable, std::string_view label) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr || !platform::text::is_valid_utf8(raw)) {
    throw MessageError(fmt::format("{} environment variable is required", variable),
                       std::make_exception_ptr(MessageError(raw == nullptr
                                                                ? "environment variable not found"
                                                                : "environment variable was not valid unicode")));
  }
  return decode_key(raw, variable, label);
}

// Gives 44 characters in the same Base64 variant that decode_key expects, so the output can be
// used directly as the key variable's value.
platform::SecretString generate_key() {
  ensure_sodium();
  std::array<unsigned char, Key::size> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  platform::SecretString out(base64(bytes, sodium_base64_VARIANT_ORIGINAL));
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

Crypto Crypto::from_env() { return Crypto(key_from_env("VEXIL_MCP_MASTER_KEY", "master")); }

std::vector<unsigned char> Crypto::encrypt(std::string_view plaintext) const {
  ensure_sodium();
  // The second limit keeps the sum for the blob size below from wrapping around size_t.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      plaintext.size() > SIZE_MAX - k_nonce_size - k_tag_size) {
    throw MessageError("AEAD encryption failed: plaintext too long");
  }
  std::vector<unsigned char> blob(k_nonce_size + plaintext.size() + k_tag_size);
  // A fresh random nonce per call makes equal plaintexts give different blobs; reusing one under
  // the same key would break the cipher. It is not secret and travels at the front for decrypt.
  randombytes_buf(blob.data(), k_nonce_size);
  unsigned long long written = 0;
  // No additional data is passed, so decrypt must pass none either or the tag will not match.
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      blob.data() + k_nonce_size, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
      plaintext.size(), nullptr, 0, nullptr, blob.data(), m_key.bytes().data());
  if (rc != 0) {
    throw MessageError("AEAD encryption failed: cipher refused the input");
  }
  return blob;
}

platform::SecretString Crypto::decrypt(std::span<const unsigned char> blob) const {
  ensure_sodium();
  if (blob.size() < k_nonce_size) {
    throw MessageError(fmt::format("ciphertext too short: {} bytes", blob.size()));
  }
  const std::span<const unsigned char> sealed = blob.subspan(k_nonce_size);
  // Guards the subtraction below, which would wrap for fewer than 16 sealed bytes. The shortest
  // blob that can open is thus 40 bytes, holding an empty text.
  if (sealed.size() < k_tag_size) {
    throw MessageError("AEAD decryption failed: sealed data shorter than the authentication tag");
  }
  std::string plain(sealed.size() - k_tag_size, '\0');
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
                                                            &written, nullptr, sealed.data(), sealed.size(), nullptr,
                                                            0, blob.data(), m_key.bytes().data());
  // A wrong key or a single changed byte in nonce, ciphertext or tag ends here, and nothing of the
  // buffer is returned.
  if (rc != 0) {
    platform::wipe_string(plain);
    throw MessageError("AEAD decryption failed: authentication tag mismatch");
  }
  plain.resize(written);
  return platform::SecretString(std::move(plain));
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

// libsodium has no SHA-384, so this hash comes from OpenSSL. The migration checksums are built
// from it.
std::array<unsigned char, 48> sha384(std::string_view bytes) {
  std::array<unsigned char, 48> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr) != 1 ||
      length != digest.size()) {
    throw MessageError("computing SHA-384 failed");
  }
  return digest;
}

// 32 random bytes become 43 characters of the URL-safe alphabet without padding, so a token fits
// into a query string as it is.
platform::SecretString generate_token() {
  ensure_sodium();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  platform::SecretString out(base64(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

bool verify_pkce_s256(std::string_view verifier, std::string_view challenge) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  const std::string expected = base64(digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The expected text has 43 characters for any verifier, so this early exit depends only on the
  // challenge's length. A challenge with `=` padding has 44 and is refused.
  if (expected.size() != challenge.size()) {
    return false;
  }
  // Every byte is compared; the differences are accumulated so the time does not depend on
  // where the first one is.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(expected[i]) ^
                                              static_cast<unsigned char>(challenge[i])));
  }
  return diff == 0;
}

}  // namespace vexil_mcp::crypto
