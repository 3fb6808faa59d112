// The per-install data key, and stored secrets locked with it.
//
// A stored secret (mail password, a store's consumer secret, the EZFormz
// API key, a server's 2-step secrets) is one line of ASCII text, kind:body:
//   "key1:" + a Fernet token under a key made from the data key;
//   "b64:"  + standard base64, when this copy has no data key (this only
//             keeps the secret out of plain sight);
//   "dpapi:" + sealed bytes from a Windows copy, unreadable here.
// Secrets are turned back into text only when used; an empty answer means
// there is no usable secret and it must be typed again. Nothing here logs a
// key or a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::db {
class Connection;
}

namespace kr::secrets {

inline constexpr const char* KEYFILE_NAME = "data.key";

// The data key: KR_DATA_KEY (trimmed, 32 characters or more) when set; else,
// in the installed desktop layout or with KR_KEYFILE=1, the key in the data
// folder's data.key, made on first use (64 URL-safe characters and a line
// end, mode 0600 from creation, never replaced); else none. A key file that
// is there but unreadable or too short gives none and a warning naming its
// path. Never throws. Safe from any thread and any number of processes.
std::optional<std::string> data_key();
// True when the data key comes from KR_DATA_KEY and so travels with the
// server's settings rather than staying on one computer.
bool key_travels();

// A secret's stored form: "key1:..." with a data key, else "b64:...".
// Each call gives a new token for the same secret.
std::string lock(std::string_view secret);
// The secret in a stored form, or "" when this copy can't read it (another
// or no data key, damage, "dpapi", an unknown kind). Never throws.
std::string unlock(std::string_view stored);
// True for a "key1:" value this copy can't unlock: the secret was saved
// under a data key this copy doesn't have and must be typed again.
bool locked_away(std::string_view stored);

// 2-step secrets: locked only where the key travels with the data (a
// server); saved plain on a desktop.
std::string mfa_secret(std::string_view saved);
std::string lock_mfa(std::string_view secret);
// In a backup copy leaving this desktop: rewrites 2-step secrets still
// locked with this desktop's key as plain text. Returns how many. The
// caller commits.
int unlock_mfa_for_moving(db::Connection& conn);
// Locks again with the data key every secret still stored "b64:" (mail
// password, stores' consumer secrets, the EZFormz key, and a server's 2-step
// secrets). Returns how many rows it rewrote; 0 without a data key. The
// caller commits.
int relock(db::Connection& conn);

// A meta row that holds a stored secret: the mail password (the whole
// value), each store's settings (member "secret") and the EZFormz settings
// (member "key"). Every secret-bearing row is one of these.
struct SecretRow {
  std::string key;
  std::string member;  // "" when the whole value is the secret
  std::string value;   // the stored text, "" for NULL
};
// Every such row of the database, all read before the caller changes any.
std::vector<SecretRow> secret_meta_rows(db::Connection& conn);

// Fernet tokens (version 0x80, AES-128-CBC, HMAC-SHA256, URL-safe base64),
// readable by any other Fernet implementation. `key` is the URL-safe base64
// of 32 bytes (the first 16 sign, the last 16 encrypt); a bad key throws
// kr::Error.
namespace fernet {
std::string encrypt(std::string_view key, std::string_view data);
// With the time stamp and 16-byte IV given (for known-answer checks).
std::string encrypt_at(std::string_view key, std::string_view data, uint64_t unix_time, std::string_view iv);
// The data, or none when the token fails its check. No age limit.
std::optional<std::string> decrypt(std::string_view key, std::string_view token);
}  // namespace fernet

}  // namespace kr::secrets
