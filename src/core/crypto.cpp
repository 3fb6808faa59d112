/*
 * Wraps OpenSSL for random values, hashes, message authentication, key derivation, X25519 key
 * agreement and AES-256-GCM, and adds hex, base64 and base32 conversion of its own. Keys, digests
 * and ciphertexts pass through as raw bytes held in strings, and become text only through the
 * conversion functions. The base64 and base32 functions share one encoder and one decoder, driven
 * by an alphabet description. Random values come from a per-thread block refilled by OpenSSL, or
 * from OpenSSL directly when they are large. Some functions report failure by throwing and others
 * by an empty or false result, so a caller has to know which kind it is using.
 */
#include "core/crypto.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/error.h"
#include "core/text.h"

namespace kr::crypto {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// An RFC 4648 alphabet: each character stands for `bits` bits, and padded
// text comes in groups of `group` characters.
struct Alphabet {
  std::string_view chars;
  int bits;
  size_t group;
  // A character's value is its position in the alphabet, or -1 when it is not there. The
  // comparison is case-sensitive, so lower-case base32 is refused.
  int value(char c) const {
    size_t at = chars.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  }
};

// The group is the smallest number of characters that holds whole bytes: four of 6 bits make 3
// bytes, and eight of 5 bits make 5. The two base64 alphabets differ only in their last two
// characters.
constexpr Alphabet B64_URL{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 6, 4};
constexpr Alphabet B64_STD{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 6, 4};
constexpr Alphabet B32{"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 5, 8};

// The bytes as characters of the alphabet, the last one filled out with zero
// bits; with `pad`, "=" up to a whole group.
std::string encode(std::string_view bytes, const Alphabet& a, bool pad) {
  std::string out;
  out.reserve((bytes.size() * 8 + a.bits - 1) / a.bits + a.group);
  const uint32_t mask = (1u << a.bits) - 1;
  uint32_t acc = 0;
  int held = 0;
  for (unsigned char b : bytes) {
    acc = acc << 8 | b;
    held += 8;
    while (held >= a.bits) {
      held -= a.bits;
      out += a.chars[acc >> held & mask];
    }
    // Clears the bits already written, so acc never holds more than a few leftover bits plus one
    // new byte and cannot overflow.
    acc &= (1u << held) - 1;
  }
  if (held) out += a.chars[acc << (a.bits - held) & mask];
  if (pad)
    while (out.size() % a.group) out += '=';
  return out;
}

// Characters of the alphabet back to bytes, dropping the bits left over at
// the end; nullopt at the first character outside the alphabet.
std::optional<std::string> decode(std::string_view text, const Alphabet& a) {
  std::string out;
  out.reserve(text.size() * a.bits / 8);
  uint32_t acc = 0;
  int held = 0;
  for (char c : text) {
    int v = a.value(c);
    if (v < 0) return std::nullopt;
    acc = acc << a.bits | static_cast<uint32_t>(v);
    held += a.bits;
    // A single test is enough: at most 7 bits are left from before and at most 6 are added, so no
    // more than one byte can be complete.
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(acc >> held & 0xFF);
    }
    // Leftover bits are not required to be zero, so "TQ" and "TR" both decode to "M".
    acc &= (1u << held) - 1;
  }
  return out;
}

// Throws on failure, so a caller never goes on with a buffer that was not filled. A request for
// nothing succeeds without calling OpenSSL.
void fill_random(unsigned char* out, size_t n) {
  if (n && RAND_bytes(out, static_cast<int>(n)) != 1) throw kr::Error("The system's secure random source failed.");
}

// Each call into OpenSSL's generator costs a few microseconds whatever its
// size (the generator rekeys per call), and every page asks for a nonce and
// a form code. Small requests are therefore served from a per-thread block
// of the same generator's output; bytes handed out are wiped from it, and a
// forked child starts a block of its own rather than repeat its parent's.
std::atomic<uint64_t> g_forks{0};

struct RandomBlock {
  static constexpr size_t SIZE = 1024;
  unsigned char bytes[SIZE];
  // Starts as fully used, so a thread's first small request fills the block.
  size_t used = SIZE;
  uint64_t forks = 0;
  // Clears the bytes not yet handed out when the thread ends.
  ~RandomBlock() { OPENSSL_cleanse(bytes, SIZE); }
};

void take_random(unsigned char* out, size_t n) {
  static std::once_flag watch_forks;
  // Registered once for the process and run only in the child after a fork. Raising the counter is
  // all it does; the child's copied block notices the difference at its next request.
  std::call_once(watch_forks, [] { pthread_atfork(nullptr, nullptr, [] { g_forks++; }); });
  thread_local RandomBlock block;
  // Requests over 128 bytes go straight to OpenSSL and leave the block alone.
  if (n > RandomBlock::SIZE / 8) return fill_random(out, n);
  const uint64_t forks = g_forks.load(std::memory_order_relaxed);
  // When too little is left for the whole request, the block is filled afresh and the remainder
  // discarded. A differing fork count forces the same, because the parent holds an identical copy
  // of these bytes.
  if (block.used + n > RandomBlock::SIZE || block.forks != forks) {
    fill_random(block.bytes, RandomBlock::SIZE);
    block.used = 0;
    block.forks = forks;
  }
  std::memcpy(out, block.bytes + block.used, n);
  // Wiped as soon as they are copied out, so bytes already handed out cannot be read back from the
  // block.
  OPENSSL_cleanse(block.bytes + block.used, n);
  block.used += n;
}

}  // namespace

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  take_random(reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

std::string random_choice(std::string_view alphabet, size_t n) {
  // An empty alphabet would divide by zero below, and one larger than 256 would make the limit
  // zero, so that no byte would ever be accepted and the loop would not end.
  if (alphabet.empty() || alphabet.size() > 256) throw kr::Error("random_choice: bad alphabet");
  // Bytes at or above the largest multiple of the alphabet size are dropped,
  // so that every character is equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    // Asks for eight bytes more than needed, so that a few dropped ones seldom cost another round.
    for (unsigned char b : random_bytes(n - out.size() + 8)) {
      if (b >= limit) continue;
      out += alphabet[b % alphabet.size()];
      if (out.size() == n) break;
    }
  }
  return out;
}

// The argument counts random bytes, not characters: 32 bytes become 43 characters before any
// padding.
std::string token_urlsafe(size_t nbytes) { return b64url_encode(random_bytes(nbytes)); }

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// An odd number of digits or any character that is not a hex digit gives nullopt; empty input
// gives an empty string.
std::optional<std::string> unhex(std::string_view digits) {
  if (digits.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = text::hex_digit(digits[i]), lo = text::hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string b64url_encode(std::string_view bytes, bool pad) { return encode(bytes, B64_URL, pad); }

std::optional<std::string> b64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single character beyond a whole group carries only 6 bits, too few for a byte, so no encoder
  // produces that length. Padding itself is optional here.
  if (text.size() % 4 == 1) return std::nullopt;
  return decode(text, B64_URL);
}

std::string b64encode(std::string_view bytes) { return encode(bytes, B64_STD, true); }

std::optional<std::string> b64decode_lenient(std::string_view encoded) {
  // Only the alphabet's characters count; padding ends the data once it
  // completes a group, and stray "=" are skipped.
  if (!text::is_ascii(encoded)) return std::nullopt;
  std::string data;
  data.reserve(encoded.size());
  int pads = 0;
  for (char c : encoded) {
    if (c == '=') {
      size_t quad = data.size() % 4;
      // A group with two characters needs two "=" and one with three needs one; pads goes up only
      // when the group has at least two. Once the group is complete the rest of the text is
      // ignored, so "TQ==" followed by anything still gives "M".
      if (quad >= 2 && quad + ++pads >= 4) return decode(data, B64_STD);
      continue;
    }
    if (B64_STD.value(c) < 0) continue;
    // Padding counts only when no further data character comes in between.
    pads = 0;
    data += c;
  }
  // Without completing padding, the data has to consist of whole groups.
  if (data.size() % 4) return std::nullopt;
  return decode(data, B64_STD);
}

std::string b32encode(std::string_view bytes) { return encode(bytes, B32, true); }

std::optional<std::string> b32decode(std::string_view text) {
  // Unlike the base64 readers, this one insists on full padding.
  if (text.size() % 8) return std::nullopt;
  size_t len = text.size();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  size_t pad = len - text.size();
  // Groups of 1 to 5 bytes take 2, 4, 5, 7 or 8 characters, which leaves 6, 4, 3, 1 or 0 "="
  // signs. No other count can come from whole bytes.
  if (pad != 0 && pad != 1 && pad != 3 && pad != 4 && pad != 6) return std::nullopt;
  return decode(text, B32);
}

// Returns the 20 raw bytes, not hex; they may include zero bytes.
std::string sha1(std::string_view data) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(bytes_of(data), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string sha256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(bytes_of(data), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }

// Reads the file piece by piece, so memory use depends on chunk and not on the file's size. A
// failure to open or read throws a system_error carrying the path.
std::string sha256_file_hex(const std::string& path, size_t chunk) {
  auto fail = [&path](int err) { return std::system_error(err, std::generic_category(), path); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    throw kr::Error("SHA-256 is not available");
  }
  // A chunk of zero is raised to one byte, since a read of zero bytes returns 0 and would look
  // like the end of the file.
  std::unique_ptr<char[]> buf(new char[chunk == 0 ? 1 : chunk]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), chunk == 0 ? 1 : chunk);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw fail(err);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return hex(std::string_view(reinterpret_cast<char*>(md), len));
}

// Returns the raw bytes, as many as the named digest produces. The name is copied into a string
// because OpenSSL needs it null-terminated.
std::string hmac(std::string_view digest, std::string_view key, std::string_view data) {
  const EVP_MD* md = EVP_get_digestbyname(std::string(digest).c_str());
  if (!md) throw kr::Error("unknown digest: " + std::string(digest));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(), out, &len))
    throw kr::Error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

// Owns the keyed context. The constructor can throw at any point, since the states_ member is then
// destroyed and freeing a null context does nothing.
struct HmacSha256::States {
  EVP_MAC_CTX* keyed = nullptr;
  ~States() { EVP_MAC_CTX_free(keyed); }
};

// OpenSSL's own HMAC, keyed once; each message works on a copy of the keyed
// state, so the key's padding is never hashed again.
HmacSha256::HmacSha256(std::string_view key) : states_(std::make_unique<States>()) {
  // Fetched once and kept for the rest of the run, which spares later objects the lookup.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw kr::Error("HMAC is not available");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  states_->keyed = EVP_MAC_CTX_new(mac);
  if (!states_->keyed || EVP_MAC_init(states_->keyed, bytes_of(key), key.size(), params) != 1)
    throw kr::Error("HMAC failed");
}

// Defined here, where States is a complete type, because the unique_ptr holding it needs that in
// order to delete it.
HmacSha256::~HmacSha256() = default;

// Only the copy is updated and finished. The keyed state never changes, so one object can serve
// any number of messages, each independent of the last.
std::string HmacSha256::operator()(std::string_view data) const {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(EVP_MAC_CTX_dup(states_->keyed), EVP_MAC_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!c || EVP_MAC_update(c.get(), bytes_of(data), data.size()) != 1 ||
      EVP_MAC_final(c.get(), out, &len, sizeof out) != 1)
    throw kr::Error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::optional<std::string> scrypt(std::string_view password, std::string_view salt, uint64_t n, uint64_t r, uint64_t p,
                                  size_t dklen) {
  // OpenSSL's default memory limit (32 MiB) is just too small for N=32768,
  // r=8; allow what the parameters need with room to spare (132 bytes per
  // unit of n*r*p, or the working set plus 1 MiB), but never more than 1 GiB
  // for one hash.
  constexpr uint64_t cap = uint64_t{1} << 30;
  // Divides the limit instead of multiplying the parameters, whose product could overflow 64 bits.
  // For n = 32768, r = 8, p = 1 the bound on n is 1016801, so these pass.
  if (n < 2 || r == 0 || p == 0 || r > cap || p > cap || n > cap / r / p / 132) return std::nullopt;
  // For those same parameters the two terms are 34603008 and 34606080, and the second is used.
  uint64_t maxmem = std::max<uint64_t>(132 * n * r * p, 128 * r * (n + p + 2) + (uint64_t{1} << 20));
  std::string out(dklen, '\0');
  if (EVP_PBE_scrypt(password.data(), password.size(), bytes_of(salt), salt.size(), n, r, p, maxmem,
                     reinterpret_cast<unsigned char*>(out.data()), dklen) != 1) {
    // Cleared so that a later call does not pick up this failure.
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// A failure leaves nothing in OpenSSL's error queue for a later call (or a
// message) to trip over.
template <class T>
T failed(T answer) {
  ERR_clear_error();
  return answer;
}

}  // namespace

// The private key must be exactly 32 raw bytes; any other length gives nullopt before OpenSSL is
// called.
std::optional<std::string> x25519_public_key(std::string_view private_key) {
  if (private_key.size() != 32) return std::nullopt;
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(private_key), 32));
  if (!key) return failed(std::optional<std::string>());
  std::string pub(32, '\0');
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != 32)
    return failed(std::optional<std::string>());
  return pub;
}

// Each side passes its own private key and the other's public key, and both arrive at the same 32
// bytes. The result is the raw shared value, which by custom goes through a key derivation such as
// HKDF before it serves as a key.
std::optional<std::string> x25519(std::string_view private_key, std::string_view public_key) {
  if (private_key.size() != 32 || public_key.size() != 32) return std::nullopt;
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(private_key), 32));
  Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(public_key), 32));
  if (!mine || !theirs) return failed(std::optional<std::string>());
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  std::string shared(32, '\0');
  size_t len = shared.size();
  // OpenSSL refuses a small-order point itself; the check below holds
  // whatever the library version does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) != 1 || len != 32) {
    // A failed derivation may have written part of the secret already.
    wipe(shared);
    return failed(std::optional<std::string>());
  }
  static const std::string zeros(32, '\0');
  if (CRYPTO_memcmp(shared.data(), zeros.data(), 32) == 0) return std::nullopt;
  return shared;
}

std::optional<std::string> hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info,
                                       size_t length) {
  // HKDF numbers its output blocks with one byte, so SHA-256 can give at most 255 blocks of 32
  // bytes, 8160 in all.
  if (length == 0 || length > 255 * 32) return std::nullopt;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return failed(std::optional<std::string>());
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  // The context keeps its own reference to the algorithm, so this one can be released at once,
  // ahead of the early returns below.
  EVP_KDF_free(kdf);
  if (!ctx) return failed(std::optional<std::string>());
  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker. The index n is counted along because the
  // salt may be left out, and the end marker must directly follow the last entry used.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size());
  // An empty salt is not passed at all, which leaves HKDF to its own default for a missing salt.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params) != 1) {
    wipe(out);
    return failed(std::optional<std::string>());
  }
  return out;
}

// The caller must provide plain.size() + GCM_TAG bytes at out: the ciphertext has the plaintext's
// length and the tag follows it. A nonce must never be used twice with the same key, since GCM
// then loses its protection; nothing here keeps track of that.
void aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plain,
                    char* out) {
  if (key.size() != 32 || nonce.size() != 12 || plain.size() > 0x7fffffffU)
    throw Error("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  auto* o = reinterpret_cast<unsigned char*>(out);
  int len = 0, tail = 0;
  // The order is fixed by GCM: key and nonce, then the extra data, then the plaintext, then the
  // final step, and only then can the tag be read. Passing a null output makes OpenSSL
  // authenticate the extra data without encrypting it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), o, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG), o + plain.size()) != 1) {
    ERR_clear_error();
    throw Error("AES-256-GCM sealing failed");
  }
}

// Expects the layout aes256gcm_seal writes and stores sealed.size() - GCM_TAG bytes at out. Those
// bytes are written before the tag is verified, so after a false return the caller must discard
// them. Wrong sizes, a wrong key and altered data all give the same false.
bool aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                    char* out) {
  // The minimum size is tested before the subtraction, which would otherwise wrap round to a huge
  // number.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < GCM_TAG || sealed.size() - GCM_TAG > 0x7fffffffU)
    return false;
  const size_t n = sealed.size() - GCM_TAG;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  auto* o = reinterpret_cast<unsigned char*>(out);
  int len = 0, tail = 0;
  // The tag goes in before the final step, whose success alone vouches for
  // the plaintext.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), o, &len, bytes_of(sealed), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG),
                          const_cast<char*>(sealed.data() + n)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &tail) != 1)
    return failed(false);
  return true;
}

void wipe(std::string& secret) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again. It has to come before clear, which sets the size to zero.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// An unknown digest name, an iteration count below 1 or one too large for OpenSSL's int parameter
// gives nullopt.
std::optional<std::string> pbkdf2(std::string_view digest, std::string_view password, std::string_view salt,
                                  long iterations, size_t dklen) {
  const EVP_MD* md = EVP_get_digestbyname(std::string(digest).c_str());
  if (!md || iterations < 1 || iterations > 0x7fffffffL) return std::nullopt;
  // A length of zero asks for the digest's own size, for example 32 bytes with SHA-256.
  if (dklen == 0) dklen = static_cast<size_t>(EVP_MD_get_size(md));
  std::string out(dklen, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), md, static_cast<int>(dklen),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    return std::nullopt;
  return out;
}

// The time taken does not depend on where the contents differ, so it does not reveal how much of a
// guess was right. A difference in length returns at once and is therefore not hidden.
bool compare_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kr::crypto
