// kr::access: who is behind a request and what that person may do.
//
// Fifteen capabilities, six roles, the rule of every endpoint and the one
// permission check; user accounts, passwords and password sign-in with
// pauses; the server owner account and the activity log; sessions,
// sign-out and the database side of 2-step sign-in.
//
// The tables are built once, on first use, and only read afterwards, so
// every function here may be called from any request thread. Account and
// sign-in operations report a refusal as a returned message for the person,
// never as an exception; database errors reach the caller. Every time stored
// here is clock::now_iso()'s local "YYYY-MM-DDTHH:MM:SS", compared as text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::db {
class Connection;
class Row;
}  // namespace kr::db

namespace kr::access {

// ---------------------------------------------------------------- capabilities

struct Capability {
  const char* key;
  const char* description;  // shown on the forbidden page
};

// The fifteen capabilities, in their display order.
inline constexpr std::array<Capability, 15> CAPS{{
    {"view", "See orders, customers, inventory and the catalog"},
    {"view_sales", "See sales amounts: order totals, payments, prices and balances"},
    {"view_money", "See costs, margins, profit, commissions and the P&L"},
    {"edit_orders", "Take orders: orders, customers, payments, research-use agreements"},
    {"ship", "Ship orders: the queue, tracking, packing slips"},
    {"receive", "Receive stock in"},
    {"edit_inventory", "Lots, QC, COAs, movements, vendors, expenses and receipts"},
    {"edit_catalog", "Products and prices, price lists, promo codes, affiliates, sales tax"},
    {"delete", "Delete records"},
    {"unblock", "Unblock customers and say a look-alike isn't the blocked customer"},
    {"export", "Export data"},
    {"backup", "Make backups"},
    {"admin", "Settings, users, import, restore and erase"},
    {"remove_users", "Remove users"},
    {"sales_self", "Their own stock, customers and orders (a sales person's sign-in)"},
}};

// Position of a capability key in CAPS, or -1 for a key that is not one.
int cap_index(std::string_view key);
// The description of a capability key, or "" for a key that is not one.
std::string cap_description(std::string_view key);

// An immutable set of capability keys, held as a bit mask over CAPS.
class CapSet {
 public:
  constexpr CapSet() = default;
  constexpr explicit CapSet(uint32_t bits) : bits_(bits) {}
  // The keys of a space-separated text ("edit_orders delete"); "" is the
  // empty set. An unknown key throws kr::Error (tables are checked at load).
  static CapSet parse(std::string_view keys);

  bool contains(std::string_view key) const;
  bool contains_all(CapSet other) const { return (bits_ & other.bits_) == other.bits_; }
  CapSet with(std::string_view key) const;
  CapSet without(std::string_view key) const;
  size_t size() const;
  bool empty() const { return bits_ == 0; }
  // The keys in ascending order of key.
  std::vector<std::string> sorted_keys() const;
  // The keys in the order of CAPS.
  std::vector<std::string> keys() const;
  uint32_t bits() const { return bits_; }
  bool operator==(const CapSet&) const = default;

 private:
  uint32_t bits_ = 0;
};

inline constexpr CapSet ALL{(1u << CAPS.size()) - 1};

// ---------------------------------------------------------------- roles

struct Role {
  const char* key;
  const char* name;
  const char* description;
};

// The six roles, in the order they are offered and listed.
inline constexpr std::array<Role, 6> ROLES{{
    {"owner", "Owner", "Everything, including users, settings, import, restore and erase."},
    {"manager", "Manager",
     "All day-to-day work, including deleting records, prices, promo codes, affiliates and payouts. "
     "Not users, settings, import, restore or erase."},
    {"order_entry", "Order entry",
     "Takes orders: orders, customers and payments, and ships them. Can't delete, change prices or "
     "touch inventory."},
    {"shipping", "Shipping",
     "Packs and ships: the shipping queue, tracking and packing slips, and receiving stock. No money: no "
     "costs, profit or sales amounts."},
    {"read_only", "Read-only", "Sees what it's allowed to and changes nothing."},
    {"sales", "Sales",
     "A sales person: only their own pages. The stock they hold, their customers, their orders or own "
     "sales, their incoming shipments, and their commission or what they owe the business. Nothing of "
     "the business's."},
}};

// Roles for which the "can see costs and profit" switch counts, in order.
inline constexpr std::array<const char*, 2> MONEY_OPTIONAL{{"order_entry", "read_only"}};
bool money_optional(std::string_view role);

// Role key to display name.
const std::map<std::string, std::string>& ROLE_NAMES();
// Role key to its capability set (without the money switch).
const std::map<std::string, CapSet>& ROLE_CAPS();
bool is_role(std::string_view role);

// The capabilities of a role with the money switch; an unknown role gets none.
CapSet caps_for(std::string_view role, bool can_see_money = false);

// ---------------------------------------------------------------- the person

// The person behind a request. `caps` is worked out once when the record is
// made; the can_remove_users setting only decides whether it holds remove_users.
struct User {
  std::optional<int64_t> id;
  std::optional<std::string> username;
  std::string name;
  std::string role;
  Value sales_person_id;  // as passed in; null when none
  bool can_see_money = false;
  bool implicit = false;
  CapSet caps;

  User(std::optional<int64_t> id, std::optional<std::string> username, std::string name, std::string role,
       bool can_see_money = false, bool implicit = false, bool can_remove_users = true,
       Value sales_person_id = Value());

  std::string role_name() const;
  // Holds every one of the fifteen capabilities: refused nothing.
  bool is_full() const { return caps == ALL; }
  bool can(std::string_view cap) const { return caps.contains(cap); }
};

// The implicit owner of a computer with sign-in off: one shared record.
const User& NO_SIGN_IN();

// ---------------------------------------------------------------- endpoint rules

struct Rule {
  std::optional<CapSet> GET;   // none: reads refused to all but a full person
  std::optional<CapSet> POST;  // none: writes refused to all but a full person
  std::optional<std::string> label;
};

// Makes a rule from space-separated capability keys (nullptr: none).
Rule _r(const char* get = nullptr, const char* post = nullptr, const char* label = nullptr);

// Endpoint name to rule, one for every endpoint that needs a sign-in.
const std::unordered_map<std::string, Rule>& RULES();
// Endpoints that need no sign-in and have no rule.
const std::unordered_set<std::string>& PUBLIC();
// The only endpoints, besides the public ones, a sales sign-in may use.
const std::unordered_set<std::string>& SALES_ENDPOINTS();

// May this person use this endpoint with this method (in capitals)?
// An endpoint of nullopt (no route matched) is allowed.
bool allowed(const User& user, const std::optional<std::string>& endpoint, std::string_view method);
// The keys the endpoint's rule for that method needs and the person lacks,
// in ascending order of key.
std::vector<std::string> missing_caps(const User& user, const std::optional<std::string>& endpoint,
                                      std::string_view method);
// The activity-log wording of a write to the endpoint.
std::string label(const std::optional<std::string>& endpoint);

// ---------------------------------------------------------------- accounts

inline constexpr int MIN_PASSWORD = 8;
inline constexpr int MAX_TRIES = 5;       // wrong tries in a row that start a pause
inline constexpr int PAUSE_MINUTES = 10;  // length of a pause
inline constexpr size_t USERNAME_LOG_CHARS = 80;
inline constexpr int FAILED_SIGN_IN_DAYS = 90;
inline constexpr std::array<const char*, 2> FAILED_SIGN_IN_ACTIONS{{"Sign-in failed", "Sign-in code wrong"}};

using Found = std::optional<std::string>;  // a message for the person, or none

// A new password hash in the stored form other tools write and check
// (Werkzeug's default, byte for byte),
// "scrypt:32768:8:1$<16-character salt>$<128 hex digits>".
std::string hash_password(std::string_view pw);
// Checks a password against a Werkzeug hash (scrypt or pbkdf2). A hash that
// cannot be read, or names any other method, answers false.
bool check_password_hash(std::string_view pwhash, std::string_view pw);

// Why the password won't do, or none. pw2: the second typing (none: not
// asked); username: the account's user name (none: not known).
Found password_problem(const std::optional<std::string>& pw, const std::optional<std::string>& pw2 = std::nullopt,
                       const std::optional<std::string>& username = std::nullopt);

// The person of one `users` row; rows of databases from before the
// can_remove_users and sales_person_id columns read as well.
User user_from_row(const db::Row& r);
// Every account, Owners first, then by user name in lower case.
std::vector<db::Row> list_users(db::Connection& conn);
// Active owner accounts, leaving out the row `excluding`.
int64_t active_owner_count(db::Connection& conn, std::optional<int64_t> excluding = std::nullopt);

struct Created {
  std::optional<int64_t> id;
  Found problem;
};
// Checks and inserts one account; the caller commits. Hashes only after
// every other check has passed.
Created create_user(db::Connection& conn, const std::optional<std::string>& username, std::string_view password,
                    std::string_view role, const std::optional<std::string>& display_name = std::nullopt,
                    bool can_see_money = false, const Value& sales_person_id = Value());

// True when the id (an integer, or text holding one) names an active sales person.
bool sales_person_ok(db::Connection& conn, const Value& sales_person_id);
// For a sales sign-in: "home" when it asks for the dashboard, a message
// ending the sign-in when its sales person is gone or switched off, else none.
Found sales_gate(db::Connection& conn, const User& user, const std::optional<std::string>& endpoint);

// ---------------------------------------------------------------- sign-in

struct SignIn {
  std::optional<User> user;
  Found message;
};
// Does this name and password sign someone in? Exactly one hash check per
// call, whether the name exists or is paused. Counts wrong tries per account
// (and per unknown name, in memory) and pauses after MAX_TRIES; during a
// pause only the right password from a browser `known` vouches for gets
// through. Commits its own writes.
SignIn authenticate(db::Connection& conn, const std::optional<std::string>& username,
                    const std::optional<std::string>& password, const std::function<bool(int64_t)>& known = nullptr);

// On a server with no account at all, makes the owner account from the
// server's settings (name "owner" when none is given) and commits; returns
// its id, or none when nothing was made.
std::optional<int64_t> ensure_server_owner(db::Connection& conn, std::string_view password,
                                           const std::optional<std::string>& username = std::nullopt);
// Whether the database holds any account at all. Reads only.
bool any_account(db::Connection& conn);

// ---------------------------------------------------------------- activity log

// Inserts one entry; the caller commits.
void log(db::Connection& conn, const User* user, const std::optional<std::string>& username, std::string_view action,
         const std::optional<std::string>& target = std::nullopt, std::string_view outcome = "ok");
// Deletes failed sign-ins older than `days` days; the caller commits.
void prune_failed_sign_ins(db::Connection& conn, int days = FAILED_SIGN_IN_DAYS);
// Up to `limit` entries, newest first; one person's when username is given.
std::vector<db::Row> recent_activity(db::Connection& conn, const std::optional<std::string>& username = std::nullopt,
                                     int limit = 300);
// Up to `limit` money changes (money_history), newest first; only those
// whose `who` is `username` when one is given (empty counts as none).
std::vector<db::Row> money_log(db::Connection& conn, const std::optional<std::string>& username = std::nullopt,
                               int limit = 300);
// Every user name the activity log holds, once each, in ascending order.
std::vector<std::string> activity_people(db::Connection& conn);
// How many entries were made at or after the start of `day` (YYYY-MM-DD).
int64_t activity_since(db::Connection& conn, std::string_view day);
// Active accounts, and of them those with 2-step sign-in on.
struct AccountCounts {
  int64_t active = 0, two_step = 0;
};
AccountCounts account_counts(db::Connection& conn);
// The active sales people an account may be tied to: {id, name}, by name.
List sales_people_choices(db::Connection& conn);

// ---------------------------------------------------------------- sessions

inline constexpr const char* EPOCH_KEY = "session_epoch";

// A whole number kept in the session: an integer, or a float with no
// fraction (3.0 counts as 3); otherwise none.
std::optional<int64_t> session_int(const Value& v);

// The person the session (`uid`, `ver`, `sid`, `ep`) belongs to, or none:
// not when its sid was signed out, its generation is old, or the account is
// gone, switched off or has a newer session version. Reads only.
std::optional<User> session_user(db::Connection& conn, const Map& sess);
// The database's sign-in generation, "" while none was made.
std::string session_epoch(db::Connection& conn);
// A new generation: every existing session ends. The caller commits.
void new_session_epoch(db::Connection& conn);
// A new sign-in id: 24 URL-safe characters.
std::string new_sid();
// Records that sign-in `sid` is over (for `days` days). Never raises: a
// failure is logged and the browser's own session is all that ends. The
// caller commits.
void sign_out(db::Connection& conn, const std::optional<std::string>& sid, int days = 31);
// The signed-in person's password again, counted with the sign-in page's
// wrong tries; commits a wrong try itself, leaves a right one to the caller.
std::pair<bool, Found> confirm_password(db::Connection& conn, int64_t user_id,
                                        const std::optional<std::string>& password);
// Ends every session of the person and forgets their remembered browsers.
// The caller commits.
void end_sessions(db::Connection& conn, int64_t user_id);

// ---------------------------------------------------------------- 2-step sign-in

// 2-step is on and has a secret.
bool two_step_on(db::Connection& conn, int64_t user_id);

struct CodeCheck {
  bool ok = false;
  Found message;
  bool used_backup = false;
};
// Checks a typed code: the time-based code first, then the backup codes;
// counts wrong codes and pauses like wrong passwords. Each time-based code
// is taken once. Commits its own writes.
CodeCheck check_two_step(db::Connection& conn, int64_t user_id, std::string_view code);
// This browser's token is remembered for this person and not expired.
bool two_step_trusted(db::Connection& conn, int64_t user_id, const std::optional<std::string>& token);
// Remembers a new browser (dropping every expired one first); returns the
// token for its cookie. The caller commits.
std::string two_step_remember(db::Connection& conn, int64_t user_id);
// Switches 2-step on with a proven secret; `step` is the proving code's step.
// The caller commits.
void two_step_set(db::Connection& conn, int64_t user_id, const std::string& secret, const std::string& backup_json,
                  std::optional<int64_t> step = std::nullopt);
// Switches 2-step off and forgets remembered browsers. The caller commits.
void two_step_off(db::Connection& conn, int64_t user_id);

// ---------------------------------------------------------------- reset file

inline constexpr const char* RESET_FILE = "RESET-SIGN-IN.txt";

// Applies RESET-SIGN-IN.txt from the data folder when one is there: the new
// password on line 1, optionally a user name on line 2. Returns the user
// name reset, or none. Commits. With no file it costs one file-system test.
std::optional<std::string> apply_reset_file(db::Connection& conn);

}  // namespace kr::access
