// The locked backup file: a 59-byte header (MAGIC, the scrypt salt, the
// figures log2n, r and p as one byte each, and a one-off X25519 public
// key), then piece records of at most CHUNK plaintext bytes, each a final
// flag (1 byte), its length L (4 bytes, big-endian) and L bytes of
// AES-256-GCM ciphertext with a 16-byte tag. Every piece is sealed with the
// whole header, its index and its final flag, so a changed, missing,
// repeated or reordered piece, a cut file and bytes added at the end are
// all caught.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "backup_lock/backup_lock.h"

namespace kr::backup_lock {

inline constexpr size_t HEADER_SIZE = 59;

// Byte streams: a reader gives up to n bytes and 0 at the end only; a
// writer takes all it is given or throws. Errors of either reach the
// caller as they are.
using Reader = std::function<size_t(char* buf, size_t n)>;
using Writer = std::function<void(const char* data, size_t n)>;
// Over a file descriptor (retrying interrupted and short calls); a failure
// throws std::system_error.
Reader fd_reader(int fd);
Writer fd_writer(int fd);

// Locks everything `src` gives into `dst`, in order, one piece record per
// write, holding about two pieces at a time. Only the record's public half
// is used: no password, no scrypt. A record without a usable public half,
// or whose public key gives the all-zero secret, throws kr::Error. Nothing
// is flushed or closed; a failure leaves `dst` partly written.
void lock_stream(const Reader& src, const Writer& dst, const Lock& lock);

// Opens a locked file from `src` into `dst` with the password typed in.
// Throws LockError with the operator's message: not a locked backup, a
// damaged file (figures out of bounds are refused before any key is
// derived), a cut file, or the wrong password (the first piece's tag).
// Only pieces whose tag checked are ever written; on a LockError `dst`
// holds a verified beginning and the caller throws it away.
void unlock_stream(const Reader& src, const Writer& dst, std::string_view password);

// The 32-byte key of one file: HKDF-SHA256 over the shared secret, no
// salt, info the fixed label then the one-off and the lock's public keys.
std::string file_key(std::string_view shared, std::string_view eph_pub, std::string_view pub);
// Piece i's nonce: 4 zero bytes, then i (8 bytes, big-endian).
std::string nonce(uint64_t i);

}  // namespace kr::backup_lock
