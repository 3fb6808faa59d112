/*
 * Makes and checks the codes for 2-step sign-in along two separate paths. For time codes, code_at
 * turns a secret and a step into six digits, and check compares the typed digits with the steps
 * around now. For backup codes, new_backup_codes hashes a fresh set under one salt, and use_backup
 * hashes the typed code the same way and returns the set without it. Nothing is remembered here:
 * the caller has to store the step or the set it gets back and pass it in next time, or the same
 * code would be accepted again.
 */
#include "mfa/mfa.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/text.h"

namespace kr::mfa {

namespace {

// a to z without i, l and o, then 2 to 9: nothing that reads like another.
constexpr std::string_view BACKUP_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";
// 23 letters and 8 digits; a character dropped or added by mistake stops the build.
static_assert(BACKUP_ALPHABET.size() == 31);

// The zero of every run of ten Unicode decimal digits (category Nd), so a
// code typed in another script's digits reads by value.
constexpr char32_t DIGIT_ZEROS[] = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

// The offset from the run's zero is the value: U+0663 lies in the run from 0x660 and gives 3.
// Anything outside the runs gives -1.
int digit_value(char32_t c) {
  for (char32_t zero : DIGIT_ZEROS)
    if (c >= zero && c < zero + 10) return static_cast<int>(c - zero);
  return -1;
}

// Everything that isn't a digit is dropped, so "123 456" and "123-456" both become "123456".
// next_cp moves i on, which is why the loop has no step of its own.
std::string digits_of(std::string_view code) {
  std::string out;
  for (size_t i = 0; i < code.size();) {
    int d = digit_value(text::next_cp(code, i));
    if (d >= 0) out += static_cast<char>('0' + d);
  }
  return out;
}

// The codes stay as JSON values, so an entry that isn't a string survives being read and written
// back.
struct BackupSet {
  std::string salt;  // raw bytes
  std::vector<nlohmann::json> codes;
};

// A stored set of the current form, or nullopt when it is unreadable or of
// the older form (whose hash label is not known here, so it cannot be checked).
std::optional<BackupSet> parse_set(const std::optional<std::string>& stored) {
  // Nothing stored is a valid set with no codes, unlike text that can't be read, which gives
  // nullopt.
  if (!stored || stored->empty()) return BackupSet{};
  // The false turns off exceptions, so broken JSON comes back as a discarded value. The older bare
  // array parses but fails the is_object test.
  nlohmann::json j = nlohmann::json::parse(*stored, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("salt") || !j.contains("codes")) return std::nullopt;
  const auto& salt = j["salt"];
  const auto& codes = j["codes"];
  if (!salt.is_string() || !codes.is_array()) return std::nullopt;
  auto raw = crypto::unhex(salt.get<std::string>());
  if (!raw) return std::nullopt;
  return BackupSet{*raw, std::vector<nlohmann::json>(codes.begin(), codes.end())};
}

// The stored form, written with ", " and ": " as the stored sets always were.
std::string dump_set(const BackupSet& set) {
  // nlohmann's own dump would sort the keys and leave out the spaces, so only the single codes go
  // through it.
  std::string out = "{\"v\": 2, \"salt\": \"" + crypto::hex(set.salt) + "\", \"codes\": [";
  for (size_t i = 0; i < set.codes.size(); ++i) {
    if (i) out += ", ";
    out += set.codes[i].dump(-1, ' ', true);
  }
  return out + "]}";
}

}  // namespace

std::string new_secret() {
  // 20 bytes are 160 bits, exactly 32 characters of 5 bits, so no padding arises at this length;
  // the loop matters only if the length changes.
  std::string s = crypto::b32encode(crypto::random_bytes(20));
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

std::string _key(std::string_view secret) {
  std::string s;
  for (char c : secret)
    if (c != ' ') s += c;
  // Base32 decodes in groups of eight characters, so the "=" signs that stored secrets go without
  // are put back until the length is a multiple of 8.
  s = text::ascii_upper(s);
  while (s.size() % 8) s += '=';
  auto key = crypto::b32decode(s);
  if (!key) throw BadSecret("Not a base32 secret (wrong padding or a character outside A-Z and 2-7).");
  return *key;
}

std::string code_at(std::string_view secret, int64_t step) {
  // HOTP hashes the counter as 8 bytes, highest first: step 1 becomes seven zero bytes and then
  // 0x01.
  std::string counter(8, '\0');
  auto c = static_cast<uint64_t>(step);
  for (int i = 7; i >= 0; --i, c >>= 8) counter[i] = static_cast<char>(c & 0xFF);
  std::string h = crypto::hmac("SHA1", _key(secret), counter);
  // The low four bits of the last of the 20 hash bytes pick where to read, 0 to 15, so the four
  // bytes end at index 18 at the latest. The 0x7F clears the top bit, keeping the number within 31
  // bits.
  int o = h[19] & 0xF;
  uint32_t bin = (uint32_t(uint8_t(h[o])) & 0x7F) << 24 | uint32_t(uint8_t(h[o + 1])) << 16 |
                 uint32_t(uint8_t(h[o + 2])) << 8 | uint32_t(uint8_t(h[o + 3]));
  std::string code = std::to_string(bin % 1000000);
  // to_string drops leading zeros, so 42 has to be filled up to "000042" to equal what an
  // authenticator app shows.
  return std::string(DIGITS - code.size(), '0') + code;
}

// Rounds down, so seconds 30 to 59 are all step 1. floor also keeps a moment before the epoch
// negative, where a plain cast would turn -0.5 into step 0.
int64_t now_step(std::optional<double> when) {
  double t = when ? *when : std::chrono::duration<double>(clock::now().time_since_epoch()).count();
  return static_cast<int64_t>(std::floor(t / STEP));
}

std::optional<int64_t> check(std::string_view secret, std::string_view code, std::optional<int64_t> last_step,
                             std::optional<double> when, bool only_same, const std::set<int64_t>& used) {
  std::string digits = digits_of(code);
  if (digits.size() != DIGITS || secret.empty()) return std::nullopt;
  // Decoded once up front so that a bad secret ends in nullopt here; code_at would throw BadSecret
  // from inside the loop.
  std::string key;
  try {
    key = _key(secret);
  } catch (const BadSecret&) {
    return std::nullopt;  // a damaged secret matches nothing; backup codes still can
  }
  int64_t here = now_step(when);
  // Nearest steps come first. At second 100 the current step is 3, so 3, 2, 4, 1 and 5 are tried,
  // covering codes from second 30 to 179.
  for (int64_t delta : {0, -1, 1, -2, 2}) {
    int64_t step = here + delta;
    if (step < 0) continue;
    // With the current step 4 and last_step 3, the default leaves 4, 5 and 6, so a code older than
    // the last one used is refused as well. only_same leaves out just 3, and step 2 can still
    // match.
    if (last_step && (only_same ? step == *last_step : step <= *last_step)) continue;
    if (used.count(step)) continue;
    if (crypto::compare_digest(code_at(secret, step), digits)) return step;
  }
  return std::nullopt;
}

std::string uri(std::string_view secret, std::string_view username, const std::optional<std::string>& company) {
  std::string name = company && !company->empty() ? *company : ISSUER;
  std::string label = name + ":" + std::string(username);
  return "otpauth://totp/" + text::url_quote(label, "/") + "?secret=" + text::url_quote_plus(secret) +
         "&issuer=" + text::url_quote_plus(name) + "&digits=" + std::to_string(DIGITS) +
         "&period=" + std::to_string(STEP);
}

std::string spaced(std::string_view secret) {
  std::string out;
  for (size_t i = 0; i < secret.size(); i += 4) {
    if (i) out += ' ';
    out += secret.substr(i, 4);
  }
  return out;
}

// Lets people type a backup code with or without its hyphen and in capitals: "ABCD-EFGH" becomes
// "abcdefgh".
std::string _clean(std::string_view code) {
  std::string lowered = text::lower(code), out;
  for (size_t i = 0; i < lowered.size();) {
    char32_t c = text::next_cp(lowered, i);
    if (text::is_alnum(c)) text::append_utf8(out, c);
  }
  return out;
}

// Cleans the code itself, so an already cleaned one gives the same hash. These settings need about
// 16 MiB of memory per call (128 * 16384 * 8 bytes), which is why callers should hash as seldom as
// they can.
std::string _slow(std::string_view code, std::string_view salt) {
  auto h = crypto::scrypt(_clean(code), salt, 16384, 8, 1, 32);
  if (!h) throw kr::Error("scrypt failed");
  return crypto::hex(*h);
}

std::pair<std::vector<std::string>, std::string> new_backup_codes() {
  std::vector<std::string> shown;
  std::vector<std::string> raw;
  for (int i = 0; i < BACKUP_COUNT; ++i) {
    std::string c = crypto::random_choice(BACKUP_ALPHABET, 8);
    shown.push_back(c.substr(0, 4) + "-" + c.substr(4));
    raw.push_back(std::move(c));
  }
  // One salt serves the whole set, so use_backup needs a single scrypt run to compare a typed code
  // with every stored hash.
  BackupSet set{crypto::random_bytes(16), {}};
  for (const auto& c : raw) set.codes.emplace_back(_slow(c, set.salt));
  return {shown, dump_set(set)};
}

std::pair<bool, std::optional<std::string>> use_backup(const std::optional<std::string>& stored,
                                                       std::string_view code) {
  auto set = parse_set(stored);
  if (!set) return {false, stored};
  std::string cleaned = _clean(code);
  // Counted in characters and tested before hashing, so a code of the wrong length never costs a
  // scrypt run.
  if (text::length(cleaned) != 8) return {false, stored};
  if (set->codes.empty()) return {false, stored};
  std::string h = _slow(cleaned, set->salt);
  for (size_t i = 0; i < set->codes.size(); ++i) {
    const auto& c = set->codes[i];
    // The is_string test must come first, because get_ref throws on a value of another type.
    if (c.is_string() && crypto::compare_digest(c.get_ref<const std::string&>(), h)) {
      set->codes.erase(set->codes.begin() + static_cast<std::ptrdiff_t>(i));
      return {true, dump_set(*set)};
    }
  }
  return {false, stored};
}

int backups_left(const std::optional<std::string>& stored) {
  auto set = parse_set(stored);
  return set ? static_cast<int>(set->codes.size()) : 0;
}

// The plain token is only returned, never kept; a token that comes back later has to go through
// token_hash to be compared with the stored hash.
std::pair<std::string, std::string> device_token() {
  std::string t = crypto::token_urlsafe(32);
  return {t, token_hash(t)};
}

std::string token_hash(std::string_view token) { return crypto::sha256_hex(token); }

std::string remember_until() { return clock::now_iso_plus(int64_t{REMEMBER_DAYS} * 86400); }

}  // namespace kr::mfa
