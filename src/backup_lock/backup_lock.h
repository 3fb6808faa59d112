// The backup password: a password turned through scrypt into an X25519 key
// pair, of which only the public half (with the salt and the cost figures)
// is kept, under meta "backup_lock". The public half locks new backups with
// nobody there; opening one always needs the password typed in.
//
// Neither the password nor the private key is ever stored, logged or
// returned; the buffers that hold a private key are wiped after use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace kr::db {
class Connection;
}

namespace kr::backup_lock {

// The first bytes of every locked backup; a plain backup is a zip.
inline constexpr std::string_view MAGIC = "KRLOCK01";
inline constexpr std::string_view EXT = ".krbackup";
// Plaintext piece size of a locked file, and the largest piece a reader
// takes.
inline constexpr size_t CHUNK = 1048576;
// scrypt figures for new passwords: N = 2^16, r = 8, p = 1 (64 MiB).
inline constexpr int LOG2N = 16;
inline constexpr int R = 8;
inline constexpr int P = 1;
// The fewest characters a backup password may have (checked by the page
// that sets it; nothing here refuses a shorter one).
inline constexpr size_t MIN_LENGTH = 8;
inline constexpr std::string_view META_KEY = "backup_lock";
// The most memory (128 * r * 2^log2n) one derivation may ask for.
inline constexpr uint64_t MAX_MEMORY = 268435456;

// Why a locked backup couldn't be opened, in the operator's words.
class LockError : public kr::Error {
 public:
  using kr::Error::Error;
};

// The lock record: v, salt, n, r, p, pub (and set_on, added by whoever
// stores a new one), in that order; any members a stored record holds.
using Lock = nlohmann::ordered_json;

// Whether `lock` locks anything: nothing, null and an empty object don't.
bool present(const std::optional<Lock>& lock);

// The 32-byte private key of a password (its UTF-8 bytes exactly as typed,
// neither trimmed nor normalised) under a salt and scrypt figures. Figures
// that need more than MAX_MEMORY, or that scrypt refuses, throw kr::Error.
std::string password_key(std::string_view password, std::string_view salt, int log2n, int r, int p);

// A new record for `password` with a fresh 16-byte salt and the figures of
// new locks; not stored. No length is checked.
Lock new_lock(std::string_view password);

// The stored record, or nothing when no password is set. A row that isn't
// JSON also reads as nothing (with a warning in the log, since automatic
// backups are then written unlocked).
std::optional<Lock> load(db::Connection& conn);
// Stores the record as JSON text; nothing or an empty record deletes the
// row (the password turned off). Doesn't commit.
void save(db::Connection& conn, const std::optional<Lock>& lock);

// Whether `password` is the one `lock` was set with. A record without a
// usable salt, figures or public key throws kr::Error.
bool matches(const Lock& lock, std::string_view password);

// The members a writer uses, checked: a 16-byte salt, figures a reader
// accepts and a 32-byte public key. Anything else throws kr::Error: a
// record like that is never used to lock a file.
struct PublicHalf {
  std::string salt;
  int log2n = 0, r = 0, p = 0;
  std::string pub;
};
PublicHalf public_half(const Lock& lock);

// Whether figures read from a file or a record are within what a reader
// will spend: 10 <= log2n <= 20, 1 <= r <= 32, 1 <= p <= 4, and at most
// MAX_MEMORY.
bool figures_allowed(int log2n, int r, int p);

}  // namespace kr::backup_lock
