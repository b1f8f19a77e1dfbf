/*
 * Checks key decoding, sealing, hashing, token generation and PKCE verification. A base64 text is
 * decoded into a key, the key builds the sealing object, and a sealed blob opens only under the
 * same key. Fixed vectors cover what is deterministic, while random output is checked for its
 * length, its alphabet and the absence of repeats. The tests live in the module's own namespace,
 * so its functions are called unqualified.
 */
#include "vexil_mcp/crypto.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "environment.hpp"
#include "error_chain.hpp"

namespace vexil_mcp::crypto {
namespace {

using test_support::error_chain;
using test_support::ScopedEnv;

// 32 bytes 00 01 .. 1f.
constexpr const char* k_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Writes the high four bits first, so 0x1f becomes `1f`.
std::string hex(std::span<const unsigned char> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Keys cannot be handed to a formatter, so they cannot reach a log line or a message.
static_assert(!fmt::is_formattable<Key>::value);
// The sealing object is built from a key, so it falls under the same rule; adding a formatter for
// either type stops the build.
static_assert(!fmt::is_formattable<Crypto>::value);

// Uses the same key on every call, so a blob sealed by one of these objects can be opened by
// another.
Crypto test_crypto() { return Crypto(decode_key(k_key, "VEXIL_MCP_MASTER_KEY", "master")); }

TEST(CryptoKeys, AcceptsOnlyCanonicalPaddedBase64OfThirtyTwoBytes) {
  struct Case {
    std::string text;
    std::vector<std::string> chain;  // empty: accepted
  };
  const std::vector<std::string> not_base64 = {"VEXIL_MCP_MASTER_KEY is not valid base64"};
  // White space is trimmed at the ends but refused inside. The length is checked after decoding:
  // the text ending in `Hg==` is sound base64 for 31 bytes and gets the length message. Empty text
  // decodes to 0 bytes, so it too fails on length and not as base64.
  const std::vector<Case> cases = {
      {k_key, {}},
      {std::string("  ") + k_key + "\n", {}},
      {std::string("\t") + k_key + " \r\n", {}},
      // the same key without its padding
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", not_base64},
      // stray low bits in the last character: decodes leniently to the same bytes, not canonical
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", not_base64},
      // padding beyond the canonical one
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8==", not_base64},
      // the URL-safe alphabet
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=", not_base64},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX GBkaGxwdHh8=", not_base64},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", {"master key must decode to 32 bytes, got 31"}},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", {"master key must decode to 32 bytes, got 33"}},
      {"", {"master key must decode to 32 bytes, got 0"}},
      {"  \n", {"master key must decode to 32 bytes, got 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> chain = error_chain([&] { (void)decode_key(c.text, "VEXIL_MCP_MASTER_KEY", "master"); });
    // Only the base64 failures carry a second message. It is dropped once its presence is
    // confirmed, so the table does not depend on the decoder's wording.
    if (!chain.empty() && c.chain.size() == 1 && c.chain[0] == not_base64[0]) {
      ASSERT_EQ(chain.size(), 2u);  // the decoder's reason sits beneath
      chain.resize(1);
    }
    EXPECT_EQ(chain, c.chain);
  }
  // The two labels serve only error messages, so any text will do when the key is good.
  const Key key = decode_key(k_key, "V", "master");
  EXPECT_EQ(hex(key.bytes()), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(CryptoKeys, FromEnvironment) {
  {
    ScopedEnv env("VEXIL_MCP_MASTER_KEY", std::nullopt);
    EXPECT_EQ(error_chain([] { (void)Crypto::from_env(); }),
              (std::vector<std::string>{"VEXIL_MCP_MASTER_KEY environment variable is required",
                                        "environment variable not found"}));
  }
  {
    // These bytes are not UTF-8. The outer message is the same as for an absent variable, so only
    // the cause beneath could tell the two apart.
    ScopedEnv env("VEXIL_MCP_MASTER_KEY", std::string("\xff\xfe"));
    EXPECT_EQ(error_chain([] { (void)Crypto::from_env(); }).at(0),
              "VEXIL_MCP_MASTER_KEY environment variable is required");
  }
  {
    ScopedEnv env("VEXIL_MCP_MASTER_KEY", std::string(k_key) + "\n");
    const Crypto crypto = Crypto::from_env();
    // Sealing with the object from the environment and opening with the fixed one proves that both
    // hold the same key, and that the trailing newline was ignored.
    EXPECT_EQ(test_crypto().decrypt(crypto.encrypt("same key")).reveal(), "same key");
  }
}

TEST(CryptoKeys, GeneratedKeysDecodeAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const platform::SecretString key = generate_key();
    // 32 bytes fill eleven groups of three, the last one short by a byte, which gives 44
    // characters ending in a single `=`.
    EXPECT_EQ(key.reveal().size(), 44u);
    EXPECT_EQ(key.reveal().back(), '=');
    EXPECT_NO_THROW((void)decode_key(key.reveal(), "V", "master"));
    seen.insert(std::string(key.reveal()));
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(CryptoSealing, RoundTripsAndUsesFreshNonces) {
  const Crypto crypto = test_crypto();
  // Covers empty, large and binary text. The explicit length 8 keeps the leading NUL, which would
  // otherwise end the string at once.
  for (const std::string& plain : {std::string(), std::string("hub-access-token"), std::string(100'000, 'x'),
                                   std::string("\0binary\xff", 8)}) {
    const std::vector<unsigned char> blob = crypto.encrypt(plain);
    // The fixed overhead of 40 bytes is the 24-byte nonce at the front plus 16 bytes of
    // authentication tag.
    EXPECT_EQ(blob.size(), plain.size() + 40);
    EXPECT_EQ(crypto.decrypt(blob).reveal(), plain);
  }
  const std::vector<unsigned char> a = crypto.encrypt("same");
  const std::vector<unsigned char> b = crypto.encrypt("same");
  EXPECT_NE(a, b);
  // Compares just the nonces. Sealing the same text twice under one key must not reuse one, as
  // reuse would break the cipher's guarantees.
  EXPECT_NE(std::vector<unsigned char>(a.begin(), a.begin() + 24), std::vector<unsigned char>(b.begin(), b.begin() + 24));
}

TEST(CryptoSealing, RefusesShortTamperedAndForeignBlobs) {
  const Crypto crypto = test_crypto();
  const std::vector<unsigned char> blob = crypto.encrypt("secret token");
  struct Case {
    std::vector<unsigned char> blob;
    std::string prefix;
  };
  // The length check covers only the nonce: 23 bytes are too short, while 24 to 39 bytes pass it
  // and then fail to authenticate.
  std::vector<Case> cases = {
      {std::vector<unsigned char>(23, 0), "ciphertext too short: 23 bytes"},
      {{}, "ciphertext too short: 0 bytes"},
      {std::vector<unsigned char>(24, 0), "AEAD decryption failed: "},
      {std::vector<unsigned char>(39, 0), "AEAD decryption failed: "},
      {std::vector<unsigned char>(blob.begin(), blob.end() - 1), "AEAD decryption failed: "},
  };
  // Flips one bit in every byte in turn, 52 cases for the 12-byte text, so that nonce, ciphertext
  // and tag are each shown to be authenticated.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::vector<unsigned char> flipped = blob;
    flipped[i] ^= 0x01;
    cases.push_back({flipped, "AEAD decryption failed: "});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob.size());
    try {
      (void)crypto.decrypt(c.blob);
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.prefix)) << e.what();
      // The plaintext contains this word, so finding it would mean that the error message leaks
      // sealed data.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
  }
  // Under another key.
  const Crypto other(decode_key(generate_key().reveal(), "V", "master"));
  EXPECT_THROW((void)other.decrypt(blob), std::exception);
}

TEST(CryptoHashing, KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The SHA-384 function returns raw bytes, unlike the SHA-256 one, hence the conversion before
  // comparing.
  EXPECT_EQ(hex(sha384("")),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
  EXPECT_EQ(hex(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(CryptoTokens, AreFortyThreeUrlSafeCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const platform::SecretString token = generate_token();
    const std::string_view text = token.reveal();
    // 43 characters is what 32 bytes take in base64 without padding: 256 bits at six per
    // character, rounded up.
    ASSERT_EQ(text.size(), 43u);
    for (const char c : text) {
      // The cast matters because passing a negative char to isalnum is undefined behaviour.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << text;
    }
    seen.insert(std::string(text));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CryptoPkce, S256Verification) {
  // The S256 example of the PKCE standard.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  struct Case {
    std::string verifier;
    std::string challenge;
    bool expected;
  };
  // The challenge is matched as text, not as decoded bytes. Changing the final `M` to `N` touches
  // only bits that a lenient decoder would drop, yet it must fail, as must added padding. Passing
  // the verifier as its own challenge fails too, so the plain method is not accepted.
  const std::vector<Case> cases = {
      {verifier, challenge, true},
      {verifier, challenge + "=", false},
      {verifier, "F9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", false},
      {verifier, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cN", false},
      {verifier, "", false},
      {verifier, verifier, false},
      {verifier + "x", challenge, false},
      // the standard (padded, "+/") alphabet is not the S256 form
      {verifier, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw+cM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    EXPECT_EQ(verify_pkce_s256(c.verifier, c.challenge), c.expected);
  }
}

}  // namespace
}  // namespace vexil_mcp::crypto
