/*
 * Writes and reads locked backup files as a stream of separately sealed pieces. lock_stream makes
 * a one-off key pair, combines it with the record's public key into a file key, writes the header
 * and then seals piece after piece. unlock_stream rebuilds the same file key from the typed
 * password and the one-off public key in the header, and passes on a piece once its tag has
 * checked. Both sides share file_key, nonce and associated, so a change to any of these makes
 * existing files unreadable.
 */
#include "backup_lock/format.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/crypto.h"

namespace kr::backup_lock {

namespace {

// Public: it only keeps this format's keys apart from any other use of the
// same exchange.
constexpr std::string_view kLabel = "Kestrum backup 1";

const char* const kNotLocked = "That isn't a locked Kestrum backup.";
const char* const kDamaged = "That backup file is damaged.";
const char* const kIncomplete = "That backup file is incomplete (it was cut off while copying).";
const char* const kWrongPassword = "That password doesn't open this backup.";

// Fills from the last byte backwards: 300 in 4 bytes becomes 0, 0, 1, 44.
void put_be(char* at, uint64_t v, int size) {
  for (int k = size - 1; k >= 0; --k, v >>= 8) at[k] = static_cast<char>(v & 0xff);
}

uint64_t get_be(const char* at, int size) {
  uint64_t v = 0;
  // Without the unsigned cast, a byte of 128 or more could turn negative and set the higher bits
  // of the result.
  for (int k = 0; k < size; ++k) v = (v << 8) | static_cast<unsigned char>(at[k]);
  return v;
}

// Reads until `n` bytes have come or the stream ends; how many came.
size_t read_full(const Reader& src, char* buf, size_t n) {
  size_t got = 0;
  // A reader may give less than asked before its end, as a pipe does, so a short count alone
  // doesn't mean the end. With this loop it does.
  while (got < n) {
    size_t k = src(buf + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

// The associated data of piece i: the header, i, the final flag.
std::string associated(std::string_view header, uint64_t i, bool final) {
  std::string ad(header);
  // 59 header bytes, 8 for the index and 1 for the flag: 68 in all.
  ad.resize(HEADER_SIZE + 9);
  put_be(ad.data() + HEADER_SIZE, i, 8);
  ad[HEADER_SIZE + 8] = final ? 1 : 0;
  return ad;
}

}  // namespace

Reader fd_reader(int fd) {
  return [fd](char* buf, size_t n) -> size_t {
    for (;;) {
      ssize_t k = ::read(fd, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
  };
}

Writer fd_writer(int fd) {
  return [fd](const char* data, size_t n) {
    while (n > 0) {
      ssize_t k = ::write(fd, data, n);
      if (k < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "write");
      }
      data += k;
      n -= static_cast<size_t>(k);
    }
  };
}

std::string file_key(std::string_view shared, std::string_view eph_pub, std::string_view pub) {
  std::string info(kLabel);
  // The one-off key goes first, then the lock's key; both directions must keep this order to reach
  // the same file key.
  info.append(eph_pub).append(pub);
  auto key = crypto::hkdf_sha256(shared, "", info, 32);
  if (!key) throw kr::Error("The backup's file key couldn't be made.");
  return std::move(*key);
}

// The same nonces recur in each file, starting from 0. That holds up because lock_stream's fresh
// one-off key gives each file a key of its own.
std::string nonce(uint64_t i) {
  std::string n(12, '\0');
  put_be(n.data() + 4, i, 8);
  return n;
}

void lock_stream(const Reader& src, const Writer& dst, const Lock& lock) {
  const PublicHalf half = public_half(lock);
  crypto::Secret eph{crypto::random_bytes(32)};
  auto eph_pub = crypto::x25519_public_key(eph.bytes);
  if (!eph_pub) throw kr::Error("The backup's one-off key couldn't be made.");
  crypto::Secret key;
  {
    auto shared = crypto::x25519(eph.bytes, half.pub);
    if (!shared)
      throw kr::Error(
          "The backup password's record holds a key that can't lock a backup: set the backup password again.");
    crypto::Secret s{std::move(*shared)};
    key.bytes = file_key(s.bytes, *eph_pub, half.pub);
  }
  // The one-off private key has done its work once the file key exists, so it is wiped before the
  // long copy and not at its end.
  crypto::wipe(eph.bytes);

  std::string header(MAGIC);
  header += half.salt;
  // The casts lose nothing, since public_half has held the figures to at most 20, 32 and 4.
  header += static_cast<char>(half.log2n);
  header += static_cast<char>(half.r);
  header += static_cast<char>(half.p);
  header += *eph_pub;
  dst(header.data(), header.size());

  std::string piece(CHUNK, '\0'), next(CHUNK, '\0');
  std::string record(5 + CHUNK + crypto::GCM_TAG, '\0');
  size_t len = read_full(src, piece.data(), CHUNK);
  for (uint64_t i = 0;; ++i) {
    // Reading one piece ahead tells the last piece without knowing the
    // length of the source.
    size_t next_len = len == 0 ? 0 : read_full(src, next.data(), CHUNK);
    // A source of exactly CHUNK bytes gives one final piece and no empty one after it. An empty
    // source still gives one final record with no plaintext, 21 bytes long, so the reader finds an
    // end.
    const bool final = next_len == 0;
    record[0] = final ? 1 : 0;
    put_be(record.data() + 1, len, 4);
    crypto::aes256gcm_seal(key.bytes, nonce(i), associated(header, i, final), std::string_view(piece.data(), len),
                           record.data() + 5);
    dst(record.data(), 5 + len + crypto::GCM_TAG);
    if (final) break;
    piece.swap(next);
    len = next_len;
  }
}

void unlock_stream(const Reader& src, const Writer& dst, std::string_view password) {
  std::string header(HEADER_SIZE, '\0');
  if (read_full(src, header.data(), HEADER_SIZE) < HEADER_SIZE || !std::string_view(header).starts_with(MAGIC))
    throw LockError(kNotLocked);
  // The header's layout by offset: MAGIC at 0, salt at 8, the figures at 24, 25 and 26, the
  // one-off public key at 27 to 58.
  const std::string salt = header.substr(8, 16);
  const int log2n = static_cast<unsigned char>(header[24]);
  const int r = static_cast<unsigned char>(header[25]);
  const int p = static_cast<unsigned char>(header[26]);
  // Before any derivation, so no file can make the reader spend more than
  // the bound or work for long.
  if (!figures_allowed(log2n, r, p)) throw LockError(kDamaged);
  const std::string eph_pub = header.substr(27, 32);
  // A small-order one-off key gives the all-zero secret for every private
  // key: answered before the password's slow derivation.
  {
    crypto::Secret probe{crypto::random_bytes(32)};
    if (!crypto::x25519(probe.bytes, eph_pub)) throw LockError(kDamaged);
  }
  crypto::Secret key;
  {
    crypto::Secret priv;
    try {
      priv.bytes = password_key(password, salt, log2n, r, p);
    } catch (const kr::Error&) {
      throw LockError(kDamaged);
    }
    auto pub = crypto::x25519_public_key(priv.bytes);
    auto shared = crypto::x25519(priv.bytes, eph_pub);
    if (!pub || !shared) throw LockError(kDamaged);
    crypto::Secret s{std::move(*shared)};
    // A wrong password gives no error here, just a different file key; the first piece's tag then
    // fails.
    key.bytes = file_key(s.bytes, eph_pub, *pub);
  }

  std::string sealed(CHUNK + crypto::GCM_TAG, '\0'), plain(CHUNK, '\0');
  char head[5];
  // Piece 0 is where a wrong password shows. Once its tag has checked, the key is right, so a
  // later failure means damage.
  for (uint64_t i = 0;; ++i) {
    // Running out here means no final piece has been seen, even when the cut falls exactly between
    // two records.
    if (read_full(src, head, 5) < 5) throw LockError(kIncomplete);
    const int flag = static_cast<unsigned char>(head[0]);
    const uint64_t len = get_be(head + 1, 4);
    // The length comes from the file and isn't verified yet; this bound keeps the read below
    // inside the buffer.
    if (flag > 1 || len > CHUNK) throw LockError(kDamaged);
    const size_t want = static_cast<size_t>(len) + crypto::GCM_TAG;
    if (read_full(src, sealed.data(), want) < want) throw LockError(kIncomplete);
    // The plaintext waits in `plain` until its tag has checked.
    if (!crypto::aes256gcm_open(key.bytes, nonce(i), associated(header, i, flag == 1),
                                std::string_view(sealed.data(), want), plain.data()))
      throw LockError(i == 0 ? kWrongPassword : kDamaged);
    if (len > 0) dst(plain.data(), static_cast<size_t>(len));
    if (flag == 1) {
      char extra;
      // The final flag must be the end of the stream too, so one more byte makes the file damaged,
      // though the pieces are already written to dst.
      if (read_full(src, &extra, 1) > 0) throw LockError(kDamaged);
      return;
    }
  }
}

}  // namespace kr::backup_lock
