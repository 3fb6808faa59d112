// kr::crypto: the small set of cryptographic helpers the program shares,
// all over OpenSSL: secure random bytes and tokens, hashes, HMAC, scrypt and
// PBKDF2, X25519, Ed25519, HKDF and AES-256-GCM, hex, base64 and base32, and
// comparison in constant time.
//
// Byte strings are std::string holding raw bytes. Every function is
// thread-safe. A failure of the random source throws kr::Error: nothing here
// ever falls back to a weaker source.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kr::crypto {

// n bytes from the system's cryptographically secure random source.
std::string random_bytes(size_t n);
// n characters drawn uniformly and independently from `alphabet` (at most
// 256 characters), by rejection sampling so that no character is favoured.
std::string random_choice(std::string_view alphabet, size_t n);
// nbytes random bytes in URL-safe base64 without padding (32 bytes give 43
// characters).
std::string token_urlsafe(size_t nbytes);

// Lower-case hex of bytes, and back (nullopt for odd length or a non-hex
// character; either case accepted).
std::string hex(std::string_view bytes);
std::optional<std::string> unhex(std::string_view text);

// RFC 4648 URL-safe base64. The decoder accepts text with or without its
// trailing "=" and refuses any character outside the alphabet.
std::string b64url_encode(std::string_view bytes, bool pad = false);
std::optional<std::string> b64url_decode(std::string_view text);
// Standard base64 with its padding, on one line.
std::string b64encode(std::string_view bytes);
// Standard base64, read leniently: characters outside the alphabet (line
// breaks, blanks) are skipped, wrong padding fails, non-ASCII fails.
std::optional<std::string> b64decode_lenient(std::string_view text);
// RFC 4648 base32 with its padding. The decoder reads only padded
// upper-case text whose length is a multiple of 8, and refuses anything else
// (nullopt): lower case, a character outside the alphabet, wrong padding.
std::string b32encode(std::string_view bytes);
std::optional<std::string> b32decode(std::string_view text);

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// The SHA-256 of a whole file in lower-case hex, read from the start in
// chunks of `chunk` bytes, so memory stays at one chunk whatever the size.
// An error opening or reading the file (a folder, permission, I/O) throws
// std::system_error with the system's error code.
std::string sha256_file_hex(const std::string& path, size_t chunk = 1 << 20);
// HMAC with a digest named as OpenSSL names it ("SHA1", "SHA256").
std::string hmac(std::string_view digest, std::string_view key, std::string_view data);

// HMAC-SHA256 under one key for many messages: the same bytes as
// hmac("SHA256", key, data), with the key worked into the digest's inner
// and outer states once instead of on every message. Any number of threads
// may use one at once.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  std::string operator()(std::string_view data) const;

 private:
  struct States;
  std::unique_ptr<States> states_;
};

// scrypt (RFC 7914); nullopt when the parameters are refused or the memory
// they need is above 1 GiB.
std::optional<std::string> scrypt(std::string_view password, std::string_view salt, uint64_t n, uint64_t r, uint64_t p,
                                  size_t dklen);
// PBKDF2-HMAC with a digest named by its OpenSSL name ("sha256", "sha512");
// dklen 0 means the digest's own size. nullopt for an unknown digest or
// iterations below 1.
std::optional<std::string> pbkdf2(std::string_view digest, std::string_view password, std::string_view salt,
                                  long iterations, size_t dklen = 0);

// Raw X25519 (RFC 7748) on 32-byte keys. The public key of a private key;
// nullopt unless the key has 32 bytes.
std::optional<std::string> x25519_public_key(std::string_view private_key);
// The shared secret of a private key and another party's public key;
// nullopt for a key of the wrong size and for a public key that yields the
// all-zero secret (a point of small order), which must never be used.
std::optional<std::string> x25519(std::string_view private_key, std::string_view public_key);

// Pure Ed25519 (RFC 8032: no context, no pre-hashing) on exact integers,
// with SHA-512 for the hashes. The public key (32 bytes) of a 32-byte
// private key, and the deterministic 64-byte signature of a message; both
// throw std::invalid_argument "an Ed25519 private key is 32 bytes" for a
// key of any other length. Verification is cofactorless: [S]B = R + [k]A,
// with y of p or more, a set sign bit on x = 0, a y off the curve and an S
// of L or more refused; points of small order pass whenever the equation
// holds. It answers false for every malformed input and never throws.
std::string ed25519_public_key(std::string_view secret);
std::string ed25519_sign(std::string_view secret, std::string_view message);
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// HKDF with SHA-256 (RFC 5869): `length` bytes (at most 8160) from the input
// key material; an empty salt means none (RFC 5869's zeros).
std::optional<std::string> hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info,
                                       size_t length);

// AES-256-GCM with a 32-byte key, a 12-byte nonce and a 16-byte tag, one
// message at a time. `seal` writes the ciphertext then the tag into `out`
// (plain.size() + 16 bytes); it throws kr::Error for a key or nonce of the
// wrong size. `open` writes the plaintext (sealed.size() - 16 bytes) into
// `out` and answers false, with nothing in `out` to trust, when the tag
// doesn't check or the sizes are wrong: only a true answer releases it.
inline constexpr size_t GCM_TAG = 16;
void aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plain,
                    char* out);
bool aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                    char* out);

// Overwrites the bytes of a secret in a way the compiler keeps, then
// empties it.
void wipe(std::string& secret);
// The bytes of a secret (a private key, a password), wiped however the
// scope that holds them is left.
struct Secret {
  std::string bytes;
  Secret() = default;
  explicit Secret(std::string b) : bytes(std::move(b)) {}
  ~Secret() { wipe(bytes); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
};

// Equal texts, compared in time that does not depend on where they differ
// (texts of different lengths are unequal at once), as hmac.compare_digest.
bool compare_digest(std::string_view a, std::string_view b);

}  // namespace kr::crypto
