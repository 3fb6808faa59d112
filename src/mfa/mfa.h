// kr::mfa: the arithmetic of 2-step sign-in. Time-based codes (TOTP over
// HOTP: HMAC-SHA-1, 30-second steps from the Unix epoch, 6 digits), the
// base32 secret and its otpauth set-up link, backup codes in their stored
// form, and remembered-browser tokens.
//
// No state and no database: every function depends only on its arguments,
// the clock and the secure random source, and may run on any thread. The
// callers store what these return.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace kr::mfa {

inline constexpr int STEP = 30;        // seconds in one code step
inline constexpr int DIGITS = 6;       // digits in a code
inline constexpr int SLACK_STEPS = 2;  // steps either side of now still taken
inline constexpr const char* ISSUER = "Kestrum";
inline constexpr int PENDING_MINUTES = 5;  // a password sign-in waits this long for its code
inline constexpr int BACKUP_COUNT = 10;    // backup codes in a set
inline constexpr int REMEMBER_DAYS = 30;   // days a remembered browser skips the code

// A secret that is not valid base32 once spaces are dropped and it is
// upper-cased and padded.
class BadSecret : public kr::Error {
 public:
  using kr::Error::Error;
};

// A new secret: 20 random bytes as 32 upper-case base32 characters.
std::string new_secret();
// The key bytes of a secret; throws BadSecret.
std::string _key(std::string_view secret);
// The code of a step (HOTP with the step as counter); throws BadSecret.
std::string code_at(std::string_view secret, int64_t step);
// The step of a moment (seconds since the epoch; nullopt: now).
int64_t now_step(std::optional<double> when = std::nullopt);

// The step the typed code belongs to, or nullopt. Only the digits of the
// code count (digits of other scripts by their value); a code with other
// than 6 digits, an empty secret or a secret that cannot be decoded never
// matches. Steps here, -1, +1, -2, +2 are tried in that order; with
// last_step set, only_same skips that one step, otherwise every step up to
// and including it; steps in `used` are skipped.
std::optional<int64_t> check(std::string_view secret, std::string_view code,
                             std::optional<int64_t> last_step = std::nullopt, std::optional<double> when = std::nullopt,
                             bool only_same = false, const std::set<int64_t>& used = {});

// The otpauth://totp/ set-up link; the company (when not empty) names the
// entry, else ISSUER.
std::string uri(std::string_view secret, std::string_view username,
                const std::optional<std::string>& company = std::nullopt);
// The secret in groups of four joined by single spaces.
std::string spaced(std::string_view secret);

// ---- backup codes

// BACKUP_COUNT new codes as shown ("abcd-efgh", shown once, never stored)
// and their stored set: {"v": 2, "salt": "<32 hex>", "codes": [<slow hashes>]}.
std::pair<std::vector<std::string>, std::string> new_backup_codes();
// When the code is one of the set's unused codes: true and the set to store
// from now on (that code gone, the rest in order, the same salt). Otherwise
// false and `stored` unchanged. Sets of the older form (a bare array of
// quick hashes) cannot be checked any more and accept no code.
std::pair<bool, std::optional<std::string>> use_backup(const std::optional<std::string>& stored, std::string_view code);
// How many codes of the set can still be used; 0 for a missing, unreadable
// or older-form set (the person is then offered new codes).
int backups_left(const std::optional<std::string>& stored);

// The typed code in lower case with only its letters and digits.
std::string _clean(std::string_view code);
// scrypt (N=16384, r=8, p=1, 32 bytes) of the cleaned code, as hex.
std::string _slow(std::string_view code, std::string_view salt);

// ---- remembered browsers

// A new token for the cookie (43 URL-safe characters) and its hash to store.
std::pair<std::string, std::string> device_token();
// SHA-256 hex of the token.
std::string token_hash(std::string_view token);
// The local moment REMEMBER_DAYS days from now, YYYY-MM-DDTHH:MM:SS.
std::string remember_until();

}  // namespace kr::mfa
