/*
 * Turns a backup password into a key pair and keeps a JSON record from which the public half can
 * be read back. new_lock derives the private key with password_key and records its public key;
 * save and load move that record to and from the database's meta table. Whoever uses a record goes
 * through public_half, which checks each member before any slow derivation starts, and matches
 * repeats the derivation to test a typed password.
 */
#include "backup_lock/backup_lock.h"

#include "core/crypto.h"
#include "core/log.h"
#include "db/db.h"

namespace kr::backup_lock {

namespace {

const char* const kDamagedRecord =
    "The backup password's record is damaged, so no backup can be locked with it: set the backup password again.";

// The bound on log2n keeps the shift within 64 bits for the r values a record can hold. With r =
// 8, log2n = 18 needs exactly 256 MiB and passes; 19 needs 512 MiB and doesn't.
bool memory_within(int log2n, int r) {
  return log2n >= 1 && log2n < 40 && r >= 1 && (uint64_t{128} * static_cast<uint64_t>(r) << log2n) <= MAX_MEMORY;
}

// The limit of 255 lets each figure fit the single byte it gets in a locked file's header. A
// number written as 16.0 or as text is refused.
int small_int(const Lock& lock, const char* key) {
  auto it = lock.find(key);
  if (it == lock.end() || !it->is_number_integer()) throw kr::Error(kDamagedRecord);
  auto v = it->get<int64_t>();
  if (v < 0 || v > 255) throw kr::Error(kDamagedRecord);
  return static_cast<int>(v);
}

// The size counts decoded bytes: a 16-byte salt is 32 hex digits in the record.
std::string hex_bytes(const Lock& lock, const char* key, size_t size) {
  auto it = lock.find(key);
  if (it == lock.end() || !it->is_string()) throw kr::Error(kDamagedRecord);
  auto bytes = crypto::unhex(it->get<std::string>());
  if (!bytes || bytes->size() != size) throw kr::Error(kDamagedRecord);
  return *bytes;
}

}  // namespace

bool present(const std::optional<Lock>& lock) { return lock && !lock->is_null() && !lock->empty(); }

// The ranges alone aren't enough: r = 32 with log2n = 17 is inside both, yet needs 512 MiB and is
// refused.
bool figures_allowed(int log2n, int r, int p) {
  return log2n >= 10 && log2n <= 20 && r >= 1 && r <= 32 && p >= 1 && p <= 4 && memory_within(log2n, r);
}

// Takes a wider range than figures_allowed (log2n below 10, any p from 1 up), so figures from a
// file or record must pass that check first.
std::string password_key(std::string_view password, std::string_view salt, int log2n, int r, int p) {
  if (!memory_within(log2n, r) || p < 1)
    throw kr::Error("Those scrypt figures would need more than 256 MiB of memory.");
  auto key =
      crypto::scrypt(password, salt, uint64_t{1} << log2n, static_cast<uint64_t>(r), static_cast<uint64_t>(p), 32);
  if (!key) throw kr::Error("scrypt refused those figures.");
  return std::move(*key);
}

Lock new_lock(std::string_view password) {
  const std::string salt = crypto::random_bytes(16);
  crypto::Secret key{password_key(password, salt, LOG2N, R, P)};
  auto pub = crypto::x25519_public_key(key.bytes);
  if (!pub) throw kr::Error("The backup password's key couldn't be made.");
  Lock lock;
  lock["v"] = 1;
  lock["salt"] = crypto::hex(salt);
  lock["n"] = LOG2N;
  lock["r"] = R;
  lock["p"] = P;
  lock["pub"] = crypto::hex(*pub);
  return lock;
}

std::optional<Lock> load(db::Connection& conn) {
  const std::string text = db::get_meta(conn, META_KEY).text_or_empty();
  if (text.empty()) return std::nullopt;
  auto lock = json::parse(text);
  if (!lock) {
    log::warning(
        "the backup password's record isn't readable: backups are written without the lock until it is set "
        "again");
    return std::nullopt;
  }
  // A stored null or empty object comes back as it is; present() is what tells it from a working
  // lock.
  return lock;
}

void save(db::Connection& conn, const std::optional<Lock>& lock) {
  db::set_meta(conn, META_KEY, present(lock) ? Value(json::dumps(*lock)) : Value());
}

PublicHalf public_half(const Lock& lock) {
  if (!lock.is_object()) throw kr::Error(kDamagedRecord);
  PublicHalf h;
  h.salt = hex_bytes(lock, "salt", 16);
  h.log2n = small_int(lock, "n");
  h.r = small_int(lock, "r");
  h.p = small_int(lock, "p");
  h.pub = hex_bytes(lock, "pub", 32);
  // A file locked with figures no reader accepts could never be opened.
  if (!figures_allowed(h.log2n, h.r, h.p)) throw kr::Error(kDamagedRecord);
  return h;
}

// Costs a full scrypt run, with the record's own figures and not the current constants, so a
// record made under other figures still matches.
bool matches(const Lock& lock, std::string_view password) {
  const PublicHalf h = public_half(lock);
  crypto::Secret key{password_key(password, h.salt, h.log2n, h.r, h.p)};
  auto pub = crypto::x25519_public_key(key.bytes);
  return pub && crypto::compare_digest(crypto::hex(*pub), crypto::hex(h.pub));
}

}  // namespace kr::backup_lock
