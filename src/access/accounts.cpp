// Accounts and passwords, password sign-in with pauses, the server owner
// account and the activity log.
#include "access/internal/accounts.h"

#include <cmath>
#include <mutex>
#include <semaphore>
#include <unordered_map>

#include "access/access.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"

namespace kr::access {

namespace {

// Letters and digits without the dollar sign, because a stored hash is method, salt and digest
// joined by that sign and check_password_hash cuts at the first two. A salt holding one would be
// cut in the wrong place.
constexpr std::string_view SALT_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Very common passwords, refused as too easy to guess (compared in lower case).
const char* const COMMON[] = {
    "password", "password1",  "password12", "password123", "passw0rd", "12345678",   "123456789", "1234567890",
    "87654321", "qwertyuiop", "qwerty123",  "1q2w3e4r",    "1qaz2wsx", "zaq12wsx",   "q1w2e3r4",  "iloveyou",
    "sunshine", "princess",   "football",   "baseball",    "welcome1", "welcome123", "admin123",  "letmein1",
    "trustno1", "abc12345",   "abcd1234",   "superman",    "starwars", "whatever",   "changeme",  "mypassword"};

const char* const WRONG = "That username or password isn't right.";
const char* const PAUSED = "Too many wrong passwords. Try again in a few minutes.";

// Told on the try that begins a pause, when the full PAUSE_MINUTES still lie ahead. Later tries
// get PAUSED instead, since less time is left by then.
std::string pause_begun() {
  return "Too many wrong passwords. Try again in " + std::to_string(PAUSE_MINUTES) + " minutes.";
}

// scrypt needs 32 MiB per password check; a few at once is plenty and keeps
// a burst of sign-in attempts from taking the machine's memory.
std::counting_semaphore<4>& hash_slots() {
  // Built on the first call and shared by all threads, so the limit holds for the whole process
  // and not per connection. At 32 MiB a check, four slots come to 128 MiB.
  static std::counting_semaphore<4> slots(4);
  return slots;
}

// Holds one hashing slot for the length of a scope. The constructor waits until a slot is free,
// and the destructor gives it back on every way out, an exception included. Copying is off because
// a copy would release a slot it never took.
struct Slot {
  Slot() { hash_slots().acquire(); }
  ~Slot() { hash_slots().release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// The hex digest of a password under a Werkzeug method text, or none when
// the method is not one this program reads.
std::optional<std::string> werkzeug_digest(std::string_view method, std::string_view salt, std::string_view pw) {
  auto parts = text::split(method, ":");
  const std::string& name = parts[0];
  std::vector<int64_t> nums;
  if (name == "scrypt") {
    uint64_t n = 32768, r = 8, p = 1;
    // A bare "scrypt" keeps the defaults above, while "scrypt:32768:8:1" has four parts and
    // replaces all three numbers. Two, three or more than four parts are refused, so a half-given
    // method is not filled up with guesses.
    if (parts.size() == 4) {
      for (size_t i = 1; i < 4; ++i) {
        auto v = num::parse_int(parts[i]);
        if (!v || *v < 1) return std::nullopt;
        nums.push_back(*v);
      }
      // The casts to unsigned are sound because the loop has already turned away numbers below 1.
      n = static_cast<uint64_t>(nums[0]), r = static_cast<uint64_t>(nums[1]), p = static_cast<uint64_t>(nums[2]);
    } else if (parts.size() != 1) {
      return std::nullopt;
    }
    // Taken after the method text has been checked, so a malformed hash returns without waiting
    // for a slot.
    Slot slot;
    auto h = crypto::scrypt(pw, salt, n, r, p, 64);
    return h ? std::optional<std::string>(crypto::hex(*h)) : std::nullopt;
  }
  if (name == "pbkdf2") {
    if (parts.size() > 3) return std::nullopt;
    // Missing parts fall back one by one: "pbkdf2" means sha256 with 1000000 rounds, "pbkdf2:sha1"
    // changes the digest alone, and "pbkdf2:sha256:600000" sets both.
    std::string digest = parts.size() >= 2 ? parts[1] : "sha256";
    int64_t iterations = 1000000;
    if (parts.size() == 3) {
      auto v = num::parse_int(parts[2]);
      if (!v) return std::nullopt;
      iterations = *v;
    }
    Slot slot;
    auto h = crypto::pbkdf2(digest, pw, salt, static_cast<long>(iterations));
    return h ? std::optional<std::string>(crypto::hex(*h)) : std::nullopt;
  }
  return std::nullopt;
}

bool has_space(std::string_view s) {
  // The loop has no step of its own: next_cp moves i past the character it reads. Going by code
  // point keeps the bytes of a longer character from being tested singly.
  for (size_t i = 0; i < s.size();)
    if (text::is_space(text::next_cp(s, i))) return true;
  return false;
}

std::optional<int64_t> whole_number(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_text()) return num::parse_int(v.text());
  if (v.is_real()) {
    double d = v.as_real();
    // An int64 ends near 9.223e18 and converting a larger double is undefined, so the bound stays
    // a little below. NaN and infinities fail the first test.
    if (std::isfinite(d) && std::abs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// The pause records of user names that have no account, in memory only.
struct Ghost {
  // Wrong tries since the last pause began; it goes back to 0 when a pause starts.
  int count = 0;
  std::optional<std::string> until;
};
// Guards the map below. Requests on different threads reach it through authenticate, which holds
// this lock for each look-up and change.
std::mutex ghosts_mutex;
std::unordered_map<std::string, Ghost> ghosts;

// Made by hash_password itself, so checking against it costs the same scrypt work as checking a
// hash this program stored. It is computed once, on first use.
const std::string& dummy_hash() {
  static const std::string h = hash_password("not a password anyone has: kestrum");
  return h;
}

}  // namespace

namespace internal {

// The text comparison gives time order because both sides come from the same clock format. A null
// or empty end means no pause, and a pause is over once the clock reaches its end.
bool paused(const Value& until) { return until.is_text() && !until.text().empty() && until.text() > clock::now_iso(); }

bool count_wrong(db::Connection& conn, int64_t user_id, Counter which) {
  // In an UPDATE the right-hand sides read the row as it was before, so both CASEs see the same
  // old count. With a limit of 5, a stored 3 becomes 4 with no pause end; a stored 4 becomes 0
  // with the pause end set. Both statements take their values in the same order, which lets one
  // parameter list serve either.
  static const std::string password_sql =
      "UPDATE users SET "
      "locked_until = CASE WHEN COALESCE(failed_logins, 0) + 1 >= ? THEN ? ELSE NULL END, "
      "failed_logins = CASE WHEN COALESCE(failed_logins, 0) + 1 >= ? THEN 0 ELSE COALESCE(failed_logins, 0) + 1 END "
      "WHERE id = ? AND NOT (COALESCE(locked_until, '') > ?) RETURNING locked_until";
  static const std::string two_step_sql =
      "UPDATE users SET "
      "mfa_locked_until = CASE WHEN COALESCE(mfa_failed, 0) + 1 >= ? THEN ? ELSE NULL END, "
      "mfa_failed = CASE WHEN COALESCE(mfa_failed, 0) + 1 >= ? THEN 0 ELSE COALESCE(mfa_failed, 0) + 1 END "
      "WHERE id = ? AND NOT (COALESCE(mfa_locked_until, '') > ?) RETURNING mfa_locked_until";
  const std::string stamp = clock::now_iso();
  const std::string until = clock::now_iso_plus(int64_t{PAUSE_MINUTES} * 60);
  auto cur =
      conn.execute(which == Counter::Password ? password_sql : two_step_sql,
                   {Value(int64_t{MAX_TRIES}), Value(until), Value(int64_t{MAX_TRIES}), Value(user_id), Value(stamp)});
  auto row = cur.fetchone();
  // Lets go of the statement before the commit. After one fetched row the RETURNING statement is
  // still unfinished, and SQLite refuses to commit while a writing statement is open.
  cur = db::Cursor();
  conn.commit();
  // No row: paused meanwhile by another request (or the account is gone).
  return !row || !(*row)[0].is_null();
}

}  // namespace internal

// Makes the text kept in password_hash: method, salt and digest. The method travels with the hash,
// so changing the numbers here leaves older hashes checkable. A fresh salt gives equal passwords
// different hashes. A failed digest throws, so no half-made hash can be stored.
std::string hash_password(std::string_view pw) {
  std::string salt = crypto::random_choice(SALT_CHARS, 16);
  std::string method = "scrypt:32768:8:1";
  auto hex = werkzeug_digest(method, salt, pw);
  if (!hex) throw kr::Error("Could not hash the password.");
  return method + "$" + salt + "$" + *hex;
}

// Cuts the stored text at its first two dollar signs and recomputes the digest with the method and
// salt found there. Text without two separators, such as the empty text authenticate passes for a
// null hash, gives false, as does a method werkzeug_digest can't read.
bool check_password_hash(std::string_view pwhash, std::string_view pw) {
  size_t a = pwhash.find('$');
  if (a == std::string_view::npos) return false;
  size_t b = pwhash.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  auto hex = werkzeug_digest(pwhash.substr(0, a), pwhash.substr(a + 1, b - a - 1), pw);
  // compare_digest stands in for == so that the time taken does not show how many leading digits
  // agree.
  return hex && crypto::compare_digest(*hex, pwhash.substr(b + 1));
}

// Gives the first problem as a sentence, or none when the password will do. Without pw2 the match
// test is skipped, which is how create_user calls it; without a username the likeness test is
// skipped.
Found password_problem(const std::optional<std::string>& pw, const std::optional<std::string>& pw2,
                       const std::optional<std::string>& username) {
  if (!pw || text::length(*pw) < static_cast<size_t>(MIN_PASSWORD))
    return "A password needs at least " + std::to_string(MIN_PASSWORD) + " characters.";
  auto cps = text::to_u32(*pw);
  // Counts different characters with case kept: "aaaabbbb" has 2 and is refused, "aaaabbbc" has 3
  // and passes this test.
  std::set<char32_t> distinct(cps.begin(), cps.end());
  std::string lowered = text::lower(*pw);
  bool common = false;
  // The whole password must equal an entry: "PassWord1" is refused, but a longer phrase that
  // merely contains "password1" is not.
  for (const char* c : COMMON) common = common || lowered == c;
  bool like_name =
      username && !username->empty() && text::lower(text::strip(*pw)) == text::lower(text::strip(*username));
  if (text::strip(*pw).empty() || distinct.size() < 3 || common || like_name)
    return std::string("That password is too easy to guess. Use a few words, or mix letters and numbers.");
  if (pw2 && *pw2 != *pw) return std::string("The two passwords don't match.");
  return std::nullopt;
}

// Builds the signed-in person from a users row. A blank display name falls back to the username,
// and a role that isn't text becomes empty, which caps_for answers with no capabilities.
User user_from_row(const db::Row& r) {
  std::optional<int64_t> id;
  if (!r["id"].is_null()) id = r["id"].as_int();
  std::optional<std::string> username;
  if (r["username"].is_text()) username = r["username"].text();
  Value display = r["display_name"];
  std::string name = display.is_text() && !display.text().empty() ? display.text() : username.value_or("");
  std::string role = r["role"].is_text() ? r["role"].text() : std::string();
  // A row without this column counts as allowed. That gives nothing extra, since the User
  // constructor uses the flag just to take remove_users away from what the role grants.
  bool can_remove = r.has("can_remove_users") ? r["can_remove_users"].truthy() : true;
  Value sales = r.has("sales_person_id") ? r["sales_person_id"] : Value();
  return User(id, username, name, role, r["can_see_money"].truthy(), false, can_remove, sales);
}

std::vector<db::Row> list_users(db::Connection& conn) {
  return conn.execute("SELECT * FROM users ORDER BY CASE WHEN role = 'owner' THEN 0 ELSE 1 END, lower(username)")
      .fetchall();
}

// The value is bound twice: null makes the first half of the test true, so all active owners
// count. With 7 the count leaves out account 7, and 0 then means that no other active owner
// exists.
int64_t active_owner_count(db::Connection& conn, std::optional<int64_t> excluding) {
  Value n = conn.execute("SELECT COUNT(*) FROM users WHERE role = 'owner' AND active = 1 AND (? IS NULL OR id != ?)",
                         {excluding ? Value(*excluding) : Value(), excluding ? Value(*excluding) : Value()})
                .scalar();
  return n.as_int();
}

// Checks in order of cost and inserts last, since hashing is the slow step. A refusal comes back
// as a sentence without an id. The insert is not committed here; ensure_server_owner, for one,
// commits after its log row.
Created create_user(db::Connection& conn, const std::optional<std::string>& username, std::string_view password,
                    std::string_view role, const std::optional<std::string>& display_name, bool can_see_money,
                    const Value& sales_person_id) {
  std::string name = text::strip(username.value_or(""));
  if (name.empty() || text::length(name) > 40 || has_space(name))
    return {std::nullopt, "A username needs 1-40 characters and no spaces."};
  if (!is_role(role)) return {std::nullopt, "Pick one of the roles."};
  if (role == "sales" && !sales_person_ok(conn, sales_person_id))
    return {std::nullopt, "Choose which sales person this sign-in is for (Catalog \u2192 Sales people)."};
  if (auto problem = password_problem(std::string(password), std::nullopt, name)) return {std::nullopt, problem};
  const std::string taken = "There's already a user called " + name + ".";
  if (conn.execute("SELECT 1 FROM users WHERE username = ?", {Value(name)}).fetchone()) return {std::nullopt, taken};

  std::string shown = text::strip(display_name.value_or(""));
  // Stays null for roles other than sales, whatever the caller passed, so a link can't linger on
  // an account that doesn't use it.
  Value sales;
  if (role == "sales") {
    if (auto n = whole_number(sales_person_id)) sales = Value(*n);
  }
  try {
    auto cur = conn.execute(
        "INSERT INTO users (username, display_name, password_hash, role, can_see_money, created_at, "
        "sales_person_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {Value(name), shown.empty() ? Value() : Value(shown), Value(hash_password(password)), Value(std::string(role)),
         Value(int64_t{can_see_money && money_optional(role) ? 1 : 0}), Value(clock::now_iso()), sales});
    return {cur.lastrowid(), std::nullopt};
  } catch (const db::IntegrityError& e) {
    // Another request made the same name between the check and the insert.
    if (e.code() == SQLITE_CONSTRAINT_UNIQUE || e.code() == SQLITE_CONSTRAINT_PRIMARYKEY) return {std::nullopt, taken};
    // Other constraint failures are not about the name, so they go on to the caller instead of
    // being reported as a taken username.
    throw;
  }
}

bool sales_person_ok(db::Connection& conn, const Value& sales_person_id) {
  auto id = whole_number(sales_person_id);
  if (!id) return false;
  return conn.execute("SELECT 1 FROM sales_people WHERE id = ? AND active = 1", {Value(*id)}).fetchone().has_value();
}

// None lets the request go on. Otherwise the text is either a sentence to show or the bare word
// "home", given for the dashboard. The link is looked up on each call for the sales role, so
// switching a sales person off takes effect at that sign-in's next check.
Found sales_gate(db::Connection& conn, const User& user, const std::optional<std::string>& endpoint) {
  if (user.role != "sales") return std::nullopt;
  if (!sales_person_ok(conn, user.sales_person_id))
    return std::string("This sign-in isn't linked to an active sales person. Ask the owner.");
  if (endpoint && *endpoint == "dashboard") return std::string("home");
  return std::nullopt;
}

SignIn authenticate(db::Connection& conn, const std::optional<std::string>& username,
                    const std::optional<std::string>& password, const std::function<bool(int64_t)>& known) {
  const std::string name = text::strip(username.value_or(""));
  const std::string pw = password.value_or("");
  auto row = conn.execute("SELECT * FROM users WHERE username = ?", {Value(name)}).fetchone();

  if (!row) {
    // Spend the time a real check takes, so the answer does not tell which
    // names exist.
    (void)check_password_hash(dummy_hash(), pw);
    const std::string key = text::lower(name);
    // Locked after the slow hash above, so one unknown name does not hold up the others while it
    // is checked.
    std::lock_guard<std::mutex> hold(ghosts_mutex);
    Ghost& g = ghosts[key];
    // An expired pause falls through to the count, which was set back to 0 when the pause began,
    // so the name gets a full set of tries again.
    if (g.until && *g.until > clock::now_iso()) return {std::nullopt, std::string(PAUSED)};
    if (++g.count >= MAX_TRIES) {
      g.count = 0;
      g.until = clock::now_iso_plus(int64_t{PAUSE_MINUTES} * 60);
      // Clearing destroys the record g refers to, so g must not be read after this line; the
      // return below uses fixed text.
      if (ghosts.size() > 5000) ghosts.clear();
      return {std::nullopt, pause_begun()};
    }
    return {std::nullopt, std::string(WRONG)};
  }

  const Value hash = (*row)["password_hash"];
  // Checked before the pause is considered, because a paused account may still let in someone with
  // the right password whom known accepts.
  const bool right = check_password_hash(hash.is_text() ? hash.text() : std::string(), pw);
  const bool is_paused = internal::paused((*row)["locked_until"]);
  const bool active = (*row)["active"].truthy();
  const int64_t id = (*row)["id"].as_int();
  // known comes last: an empty function must not be called, and it is asked just for a right
  // password on an active account. Other tries during a pause stop here uncounted, so they don't
  // lengthen it.
  if (is_paused && !(right && active && known && known(id))) return {std::nullopt, std::string(PAUSED)};
  if (right) {
    // Told after the right password alone; a wrong one on a switched-off account gets the ordinary
    // answer.
    if (!active) return {std::nullopt, std::string("This account is switched off. Ask the owner.")};
    // A sign-in let through a pause leaves the count and the pause end alone, so the pause goes on
    // for everyone else. The usual sign-in clears both.
    if (is_paused)
      conn.execute("UPDATE users SET last_login_at = ? WHERE id = ?", {Value(clock::now_iso()), Value(id)});
    else
      conn.execute("UPDATE users SET failed_logins = 0, locked_until = NULL, last_login_at = ? WHERE id = ?",
                   {Value(clock::now_iso()), Value(id)});
    conn.commit();
    return {user_from_row(*row), std::nullopt};
  }
  bool began = internal::count_wrong(conn, id, internal::Counter::Password);
  return {std::nullopt, began ? pause_begun() : std::string(WRONG)};
}

std::optional<int64_t> ensure_server_owner(db::Connection& conn, std::string_view password,
                                           const std::optional<std::string>& username) {
  // Asked on every page of a server: once there are accounts, the answer is
  // kept with the connection while the database is unchanged.
  if (conn.remembered("has_users")) return std::nullopt;
  if (conn.execute("SELECT 1 FROM users LIMIT 1").fetchone()) {
    // Just the yes is remembered. While there are no accounts the query runs again on each call,
    // so the first account is noticed.
    conn.remember("has_users", std::make_shared<const bool>(true));
    return std::nullopt;
  }
  std::string name = text::strip(username.value_or(""));
  if (name.empty()) name = "owner";
  Created made = create_user(conn, name, password, "owner", std::string("Owner"));
  // A refused password or name ends here with none, the same answer as when accounts already
  // exist, so the caller can't tell the two apart.
  if (!made.id) return std::nullopt;
  log(conn, nullptr, std::string("(server setup)"), "Created the owner account", name, "ok");
  // One commit covers the account and its log row.
  conn.commit();
  return made.id;
}

bool any_account(db::Connection& conn) { return conn.execute("SELECT 1 FROM users LIMIT 1").fetchone().has_value(); }

// Adds one row and leaves the commit to the caller. The name is the first of these that isn't
// empty: the username passed in, the user's username, the user's display name. The last covers
// NO_SIGN_IN, which has no username and is logged as "Owner" with a null id.
void log(db::Connection& conn, const User* user, const std::optional<std::string>& username, std::string_view action,
         const std::optional<std::string>& target, std::string_view outcome) {
  Value who;
  if (username && !username->empty())
    who = Value(*username);
  else if (user && user->username && !user->username->empty())
    who = Value(*user->username);
  else if (user)
    who = Value(user->name);
  if (who.is_text()) who = Value(text::cut(who.text(), USERNAME_LOG_CHARS));
  Value uid = user && user->id ? Value(*user->id) : Value();
  conn.execute("INSERT INTO activity_log (at, user_id, username, action, target, outcome) VALUES (?, ?, ?, ?, ?, ?)",
               {Value(clock::now_iso()), uid, who, Value(std::string(action)), target ? Value(*target) : Value(),
                Value(std::string(outcome))});
}

// Removes refused sign-ins older than the given days: 7 days go to the clock as -604800 seconds.
// Other denied actions stay. The caller commits.
void prune_failed_sign_ins(db::Connection& conn, int days) {
  conn.execute("DELETE FROM activity_log WHERE outcome = 'denied' AND action IN (?, ?) AND at < ?",
               {Value(FAILED_SIGN_IN_ACTIONS[0]), Value(FAILED_SIGN_IN_ACTIONS[1]),
                Value(clock::now_iso_plus(-int64_t{days} * 86400))});
}

namespace {

// The newest rows of a log, one person's through the fixed `one` statement
// (the name always bound), everyone's through `all`.
std::vector<db::Row> newest(db::Connection& conn, const char* all, const char* one,
                            const std::optional<std::string>& username, int limit) {
  // The two statements take different parameters: `one` has the name and then the limit, `all`
  // just the limit. An empty name counts as no filter.
  if (username && !username->empty()) return conn.execute(one, {Value(*username), Value(int64_t{limit})}).fetchall();
  return conn.execute(all, {Value(int64_t{limit})}).fetchall();
}

}  // namespace

std::vector<db::Row> recent_activity(db::Connection& conn, const std::optional<std::string>& username, int limit) {
  return newest(conn, "SELECT * FROM activity_log ORDER BY id DESC LIMIT ?",
                "SELECT * FROM activity_log WHERE username = ? ORDER BY id DESC LIMIT ?", username, limit);
}

std::vector<db::Row> money_log(db::Connection& conn, const std::optional<std::string>& username, int limit) {
  return newest(conn, "SELECT * FROM money_history ORDER BY id DESC LIMIT ?",
                "SELECT * FROM money_history WHERE who = ? ORDER BY id DESC LIMIT ?", username, limit);
}

std::vector<std::string> activity_people(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r :
       conn.execute("SELECT DISTINCT username FROM activity_log WHERE username IS NOT NULL ORDER BY username")
           .fetchall())
    out.push_back(r[0].str());
  return out;
}

// Compares as text. A bare date sorts before the same date followed by a time, so the rows of that
// whole day are counted too.
int64_t activity_since(db::Connection& conn, std::string_view day) {
  return conn.execute("SELECT count(*) FROM activity_log WHERE at >= ?", {Value(std::string(day))}).scalar().as_int();
}

AccountCounts account_counts(db::Connection& conn) {
  // An aggregate without GROUP BY gives one row even when no account matches, so the row can be
  // read unchecked. The sum over no rows would be null, hence the coalesce to 0.
  auto r = conn.execute("SELECT count(*), coalesce(sum(mfa_on = 1), 0) FROM users WHERE active = 1").fetchone();
  return {(*r)[0].as_int(), (*r)[1].as_int()};
}

List sales_people_choices(db::Connection& conn) {
  List out;
  for (auto& r : conn.execute("SELECT id, name FROM sales_people WHERE active = 1 ORDER BY name").fetchall())
    out.push_back(std::move(r).to_value());
  return out;
}

}  // namespace kr::access
