// Store customer details: what the connected stores say about a customer
// here, the store accounts linked to them, and the hand-edit marks that
// keep a store from undoing what was typed here.
//
// A detail edited here keeps its value when the store later sends another
// (the store's value is only noted); a link found from the email alone
// stays unconfirmed until the owner says the account is the customer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// The details a customer's store account is followed for, key and label,
// in the order pages show them.
const std::vector<std::pair<std::string, std::string>>& CUSTOMER_LABELS();
// The label of a followed detail, or none.
std::optional<std::string> customer_label(std::string_view field);

// The store accounts linked to the customer, by store id then account
// number: {store_id, store (its name, "Store N" without one), account,
// confirmed (false while the link rests on the email alone)}. Reads only.
List linked_accounts(db::Connection& conn, const Value& customer_id);

// The followed details whose store value differs from the one here
// (ignoring case and runs of white space), in label order: {field, label,
// store_value, store_at, here}. Empty for an unknown customer. Reads only.
List store_notes(db::Connection& conn, const Value& customer_id);

// The customer's change log, newest first, at most `limit` rows. Reads only.
List customer_history(db::Connection& conn, const Value& customer_id, int limit = 20);

// Sets the customer's detail to the store's value, makes the detail follow
// the store again and logs the change ("Store's value taken", " by " and
// who when given). False, changing nothing, for a field that isn't
// followed, no stored store value, or no such customer. The caller commits.
bool use_store_value(db::Connection& conn, const Value& customer_id, const std::string& field,
                     const std::optional<std::string>& who = std::nullopt);

// Theirs: the link is confirmed; not theirs: the link is removed. True
// when this customer had that link. The caller commits.
bool confirm_account(db::Connection& conn, const Value& customer_id, int64_t store_id, int64_t account, bool theirs);

// Links store account `account` of the store being worked on to the
// customer. Nothing for no account (or 0) or an empty customer id. With
// `by_email` the link is made unconfirmed, and an account already linked
// keeps its link; without, the link is made confirmed, or an existing one
// is pointed at the customer and confirmed. The caller commits.
void _link_account(db::Connection& conn, std::optional<int64_t> account, const std::string& customer_id,
                   bool by_email = false);

// Marks each followed detail in `after` whose value differs from `before`
// (runs of white space folded, none counted as empty) as edited here now
// by `who`. Does not commit.
void edited_here(db::Connection& conn, const Value& customer_id, const Map& before, const Map& after,
                 const std::optional<std::string>& who);

}  // namespace kr::stores
