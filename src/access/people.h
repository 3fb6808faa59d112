// The Users tab's writes to one account, and the records an activity log's
// ids name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::access {

// One account's row, or none.
std::optional<db::Row> find_user(db::Connection& conn, int64_t user_id);
// What the Users tab's save writes of one account; the caller commits.
struct AccountChange {
  std::optional<std::string> display_name;  // none: no display name
  std::string role;
  bool can_see_money = false;
  bool active = true;
  Value sales_person_id;  // an integer, or null
};
void save_account(db::Connection& conn, int64_t user_id, const AccountChange& change);
// Stores a new password for the account and ends any pause of wrong tries.
// The caller ends the sessions and commits.
void set_password(db::Connection& conn, int64_t user_id, std::string_view password);
// The account's sign-in generation (0 when none was raised, or no account).
int64_t session_version(db::Connection& conn, int64_t user_id);
// Removes the account with its remembered browsers and any 2-step set-up it
// had begun; its activity-log rows stay. The caller commits.
void remove_user(db::Connection& conn, int64_t user_id);

// The records an activity log's ids may name, in the order they are looked
// up: the record page's endpoint, its address argument, and the lead before
// the name.
struct RecordKind {
  const char* endpoint;
  const char* arg;
  const char* lead;
};
const std::vector<RecordKind>& RECORD_KINDS();
// For each kind of RECORD_KINDS in order, the (key, name) pairs of its
// records whose key is one of `ids`, one statement per kind with each id
// bound. A kind whose statement fails (its table missing, say) answers
// none. `ids` empty: no statement runs.
std::vector<std::vector<std::pair<Value, Value>>> records_named(db::Connection& conn,
                                                                const std::vector<std::string>& ids);
}  // namespace kr::access
