// Sessions and sign-out, the database side of 2-step sign-in, and the
// sign-in reset file.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <unordered_map>

#include "access/access.h"
#include "access/internal/accounts.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "mfa/mfa.h"
#include "paths/paths.h"
#include "secrets/secrets.h"

namespace kr::access {

namespace {

// ---- stored 2-step secrets: plain on a desktop, locked on a server.
std::string plain_secret(const Value& stored) {
  // A column that holds no text, such as NULL, gives an empty secret, so check_two_step can pass
  // the result on without a test of its own.
  return stored.is_text() ? secrets::mfa_secret(stored.text()) : std::string();
}
// Asked only once a code has failed, to choose the message that sends the person to a backup code.
bool secret_locked_away(const Value& stored) { return stored.is_text() && secrets::locked_away(stored.text()); }

std::string session_text(const Map& sess, std::string_view key) {
  Value v = sess.get(key);
  return v.is_text() ? v.text() : std::string();
}

// The time steps of accepted codes during this run, per person.
std::mutex used_mutex;
// Keyed by user id and touched only while used_mutex is held. It starts empty with each run; what
// outlives a restart is mfa_last_step in the users row.
std::unordered_map<int64_t, std::set<int64_t>> used_steps;

// Contents of a reset file that was applied but could not be deleted, so
// that it is not applied again on every request.
std::mutex reset_mutex;
// Holds the SHA-256 digest of the file, not its text, and stays empty until a deletion fails.
// Guarded by reset_mutex.
std::string reset_applied;

constexpr std::uintmax_t RESET_FILE_MAX = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------- sessions

std::optional<int64_t> session_int(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_real()) {
    double d = v.as_real();
    // The round trip through an integer accepts whole numbers only: 7.0 comes back as 7, while 7.5
    // is cut to 7, compares unequal and gives nothing.
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// Turns the values of a session cookie into a user, or nothing as soon as one test fails. The
// tests run from the single session (sid) to the whole site (ep) to the person (active, ver), so
// each way of ending sessions has its own check here.
std::optional<User> session_user(db::Connection& conn, const Map& sess) {
  auto uid = session_int(sess.get("uid"));
  const std::string sid = session_text(sess, "sid");
  if (!uid || sid.empty()) return std::nullopt;
  try {
    // A listed sid is refused whatever its until says; the date only decides when sign_out may
    // drop the row.
    if (conn.execute("SELECT 1 FROM signed_out WHERE sid = ?", {Value(sid)}).fetchone()) return std::nullopt;
  } catch (const db::OperationalError& e) {
    // A database from before the sign-out list has nothing to look up. Any
    // other failure must not let a signed-out cookie through.
    if (!text::contains(e.what(), "no such table")) throw;
  }
  // new_session_epoch changes the stored value, which makes this comparison fail for every session
  // begun earlier. A missing value reads as empty on both sides.
  if (session_text(sess, "ep") != session_epoch(conn)) return std::nullopt;
  auto row = conn.execute("SELECT * FROM users WHERE id = ?", {Value(*uid)}).fetchone();
  if (!row || !(*row)["active"].truthy()) return std::nullopt;
  auto ver = session_int(sess.get("ver"));
  auto row_ver = session_int((*row)["session_ver"]);
  // Both numbers must be present and equal. After end_sessions raises session_ver from 4 to 5, a
  // cookie that carries 4 stops here.
  if (!ver || !row_ver || *ver != *row_ver) return std::nullopt;
  return user_from_row(*row);
}

std::string session_epoch(db::Connection& conn) {
  std::optional<Value> v = db::meta_row(conn, EPOCH_KEY);
  return v && v->is_text() ? v->text() : std::string();
}

void new_session_epoch(db::Connection& conn) {
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)",
               {Value(EPOCH_KEY), Value(crypto::token_urlsafe(12))});
}

std::string new_sid() { return crypto::token_urlsafe(18); }

// Puts the sid on the list that session_user consults. The entry can be purged after the given
// number of days, so days must cover the whole time the cookie could still be presented.
void sign_out(db::Connection& conn, const std::optional<std::string>& sid, int days) {
  if (!sid || sid->empty()) return;
  try {
    conn.execute("DELETE FROM signed_out WHERE until < ?", {Value(clock::now_iso())});
    // Widening days before multiplying keeps the product out of int range trouble: 30 days are
    // 2592000 seconds, but 24856 days would already exceed a 32-bit int.
    conn.execute("INSERT OR REPLACE INTO signed_out (sid, until) VALUES (?, ?)",
                 {Value(*sid), Value(clock::now_iso_plus(int64_t{days} * 86400))});
  } catch (const std::exception& e) {
    // A database failure is logged and not passed on, so the caller's sign-out continues without a
    // row in the list.
    std::string kind = dynamic_cast<const db::OperationalError*>(&e) ? "OperationalError"
                       : dynamic_cast<const db::IntegrityError*>(&e) ? "IntegrityError"
                                                                     : "Error";
    log::warning("sign-out not recorded on the server: " + kind + "(" + text::repr(e.what()) + ")");
  }
}

std::pair<bool, Found> confirm_password(db::Connection& conn, int64_t user_id,
                                        const std::optional<std::string>& password) {
  auto row = conn.execute("SELECT * FROM users WHERE id = ?", {Value(user_id)}).fetchone();
  if (!row) return {false, std::string("Sign in again.")};
  const Value hash = (*row)["password_hash"];
  // The hash is worked out before the pause is looked at, so a paused account goes through the
  // same check; its result is then ignored.
  const bool right = check_password_hash(hash.is_text() ? hash.text() : std::string(), password.value_or(""));
  // During a pause even the right password is refused, and a wrong one is not counted.
  if (internal::paused((*row)["locked_until"]))
    return {false, std::string("Too many wrong passwords. Try again in a few minutes.")};
  if (right) {
    conn.execute("UPDATE users SET failed_logins = 0 WHERE id = ?", {Value(user_id)});
    return {true, std::nullopt};
  }
  // Counts this failure; a true result is reported as the start of a pause.
  if (internal::count_wrong(conn, user_id, internal::Counter::Password))
    return {false, "Too many wrong passwords. Try again in " + std::to_string(PAUSE_MINUTES) + " minutes."};
  return {false, std::string("Your password isn't right.")};
}

// Raises the number that session_user compares with the cookie, counting NULL as 0, so the first
// call stores 1. Remembered devices go too, so two_step_trusted no longer accepts their tokens.
void end_sessions(db::Connection& conn, int64_t user_id) {
  conn.execute("UPDATE users SET session_ver = COALESCE(session_ver, 0) + 1 WHERE id = ?", {Value(user_id)});
  conn.execute("DELETE FROM mfa_devices WHERE user_id = ?", {Value(user_id)});
}

// ---------------------------------------------------------------- 2-step sign-in

bool two_step_on(db::Connection& conn, int64_t user_id) {
  auto row = conn.execute("SELECT mfa_on, mfa_secret FROM users WHERE id = ?", {Value(user_id)}).fetchone();
  // The flag alone is not enough: a row without a stored secret counts as off.
  return row && (*row)[0].truthy() && (*row)[1].is_text() && !(*row)[1].text().empty();
}

// Tries the code as an app code first and as a backup code second; only if both fail is one wrong
// attempt counted. The last field of the result is true only when a backup code was spent.
CodeCheck check_two_step(db::Connection& conn, int64_t user_id, std::string_view code) {
  auto row = conn.execute("SELECT * FROM users WHERE id = ?", {Value(user_id)}).fetchone();
  if (!row || !(*row)["mfa_on"].truthy()) return {false, std::string("Sign in again."), false};
  if (internal::paused((*row)["mfa_locked_until"]))
    return {false, std::string("Too many wrong codes. Try again in a few minutes."), false};

  const Value stored_secret = (*row)["mfa_secret"];
  const Value last = (*row)["mfa_last_step"];
  std::optional<int64_t> last_step;
  if (last.is_int()) last_step = last.as_int();
  std::optional<int64_t> step;
  {
    // Cutting, testing and adding to the person's used steps must not
    // interleave with another request's check of the same person.
    std::lock_guard<std::mutex> hold(used_mutex);
    const int64_t here = mfa::now_step();
    auto& used = used_steps[user_id];
    // Drops steps too old to matter, which keeps the set small. If SLACK_STEPS were 1 and the
    // current step 1000, steps below 997 would go and 997 onwards would stay.
    used.erase(used.begin(), used.lower_bound(here - 2 * mfa::SLACK_STEPS - 1));
    step = mfa::check(plain_secret(stored_secret), code, last_step, std::nullopt, true, used);
    // Recorded before the lock is released, so a second request with the same code finds the step
    // already in the set.
    if (step) used.insert(*step);
  }
  if (step) {
    conn.execute("UPDATE users SET mfa_last_step = ?, mfa_failed = 0, mfa_locked_until = NULL WHERE id = ?",
                 {Value(*step), Value(user_id)});
    // Committed at once, so the used step stays on record even if the caller's later work is
    // rolled back. The backup branch does the same for a spent code.
    conn.commit();
    return {true, std::nullopt, false};
  }

  const Value backup = (*row)["mfa_backup"];
  auto [accepted, rest] =
      mfa::use_backup(backup.is_text() ? std::optional<std::string>(backup.text()) : std::nullopt, code);
  if (accepted) {
    // Writes back what use_backup left over, or NULL if it left nothing, so the accepted code is
    // gone from the row.
    conn.execute("UPDATE users SET mfa_backup = ?, mfa_failed = 0, mfa_locked_until = NULL WHERE id = ?",
                 {rest ? Value(*rest) : Value(), Value(user_id)});
    conn.commit();
    return {true, std::nullopt, true};
  }

  if (internal::count_wrong(conn, user_id, internal::Counter::TwoStep))
    return {false, "Too many wrong codes. Try again in " + std::to_string(PAUSE_MINUTES) + " minutes.", false};
  if (secret_locked_away(stored_secret))
    return {false,
            std::string("Codes from your app can't be checked here: the 2-step key was saved with a different data "
                        "key. Sign in with one of your backup codes, then on My 2-step sign-in switch it off and on "
                        "again."),
            false};
  return {false,
          std::string("That code isn't right. Use the newest code in your authenticator app; if codes never work, "
                      "check that this computer's and your phone's clocks are right."),
          false};
}

bool two_step_trusted(db::Connection& conn, int64_t user_id, const std::optional<std::string>& token) {
  if (!token || token->empty()) return false;
  // The table holds only hashes, so the token is hashed before the lookup. It must belong to this
  // user, and a device whose expiry equals the present moment is already refused, matching the
  // purge in two_step_remember.
  return conn
      .execute("SELECT 1 FROM mfa_devices WHERE token_hash = ? AND user_id = ? AND expires_at > ?",
               {Value(mfa::token_hash(*token)), Value(user_id), Value(clock::now_iso())})
      .fetchone()
      .has_value();
}

std::string two_step_remember(db::Connection& conn, int64_t user_id) {
  auto [token, hash] = mfa::device_token();
  const std::string stamp = clock::now_iso();
  // Clears expired devices of all users, not just this one.
  conn.execute("DELETE FROM mfa_devices WHERE expires_at <= ?", {Value(stamp)});
  conn.execute("INSERT INTO mfa_devices (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
               {Value(hash), Value(user_id), Value(stamp), Value(mfa::remember_until())});
  // The caller must hand this on to the browser: only the hash was stored, so the token can't be
  // read back later.
  return token;
}

void two_step_set(db::Connection& conn, int64_t user_id, const std::string& secret, const std::string& backup_json,
                  std::optional<int64_t> step) {
  // The secret is stored through lock_mfa, and plain_secret reads it back. A given step becomes
  // mfa_last_step, which check_two_step passes to mfa::check; without one the column is NULL.
  conn.execute(
      "UPDATE users SET mfa_on = 1, mfa_secret = ?, mfa_backup = ?, mfa_last_step = ?, mfa_failed = 0, "
      "mfa_locked_until = NULL, mfa_since = ? WHERE id = ?",
      {Value(secrets::lock_mfa(secret)), Value(backup_json), step ? Value(*step) : Value(), Value(clock::now_iso()),
       Value(user_id)});
  // Devices remembered under an earlier setup must ask for a code from the new one.
  conn.execute("DELETE FROM mfa_devices WHERE user_id = ?", {Value(user_id)});
}

void two_step_off(db::Connection& conn, int64_t user_id) {
  conn.execute(
      "UPDATE users SET mfa_on = 0, mfa_failed = 0, mfa_secret = NULL, mfa_backup = NULL, mfa_last_step = NULL, "
      "mfa_locked_until = NULL, mfa_since = NULL WHERE id = ?",
      {Value(user_id)});
  conn.execute("DELETE FROM mfa_devices WHERE user_id = ?", {Value(user_id)});
}

// ---------------------------------------------------------------- reset file

std::optional<std::string> apply_reset_file(db::Connection& conn) {
  namespace fs = std::filesystem;
  const fs::path file = paths::data_dir() / RESET_FILE;
  std::error_code ec;
  // With an error code passed in, a missing or unreachable file simply means there is nothing to
  // do, without an exception.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;

  // A file that cannot be read, is implausibly large or is not UTF-8 text
  // is left alone, as is one whose password the rules refuse.
  std::string content;
  {
    auto size = fs::file_size(file, ec);
    if (ec || size > RESET_FILE_MAX) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
  }
  // Taken over the raw bytes, so any edit to a file that could not be deleted gives a new digest
  // and lets it be applied.
  const std::string digest = crypto::sha256_hex(content);
  {
    std::lock_guard<std::mutex> hold(reset_mutex);
    if (digest == reset_applied) return std::nullopt;
  }
  if (!text::valid_utf8(content)) return std::nullopt;
  std::string_view body = content;
  // Some editors put a UTF-8 byte order mark first; left in, its three bytes would become part of
  // the password.
  if (text::starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
  auto lines = text::splitlines(body);
  // The first line is the password and the optional second line the username, both trimmed. An
  // empty file yields an empty password, which goes to password_problem like any other.
  const std::string password = lines.empty() ? std::string() : text::strip(lines[0]);
  std::optional<std::string> name;
  if (lines.size() >= 2 && !text::strip(lines[1]).empty()) name = text::strip(lines[1]);
  if (password_problem(password, std::nullopt, name)) return std::nullopt;

  // With no name given, an active owner is preferred to an inactive one, and among equals the
  // lowest id wins.
  auto row = name
                 ? conn.execute("SELECT * FROM users WHERE username = ?", {Value(*name)}).fetchone()
                 : conn.execute("SELECT * FROM users WHERE role = 'owner' ORDER BY active DESC, id LIMIT 1").fetchone();
  std::string reset_name;
  if (row) {
    const int64_t id = (*row)["id"].as_int();
    // Also reactivates the account, lifts a password pause and raises session_ver, so existing
    // sessions end along with the old password.
    conn.execute(
        "UPDATE users SET password_hash = ?, active = 1, failed_logins = 0, locked_until = NULL, "
        "session_ver = COALESCE(session_ver, 0) + 1 WHERE id = ?",
        {Value(hash_password(password)), Value(id)});
    two_step_off(conn, id);
    reset_name = (*row)["username"].str();
  } else {
    reset_name = name.value_or("owner");
    // A name the account rules refuse changes nothing: the file stays for
    // the person to mend, and no reset is reported.
    if (!create_user(conn, reset_name, password, "owner").id) return std::nullopt;
  }
  log(conn, nullptr, std::string("(reset file)"), "Reset the sign-in password", reset_name, "ok");
  conn.commit();
  // Deleted only after the commit: a crash in between leaves the file to be applied again, whereas
  // the other order could lose the reset.
  fs::remove(file, ec);
  if (ec) {
    std::lock_guard<std::mutex> hold(reset_mutex);
    // Stops the next call at the digest test for as long as the program runs; after a restart the
    // file would be applied once more.
    reset_applied = digest;
  }
  return reset_name;
}

}  // namespace kr::access
