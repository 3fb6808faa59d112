// kr::customers, the changes the customer pages make. Each writer commits
// what it wrote unless it says otherwise, so a change is never half saved.
#pragma once

#include <optional>
#include <string>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::customers {

// Makes the customer from cleaned values under the write lock, with the
// next customer id; returns the id. Not committed: the caller's commit (the
// one-time form's) saves it.
std::string add(db::Connection& conn, Map data);
// Saves the edited values over the stored row, tells the store links what
// changed here (as `who`) and commits.
void save_edit(db::Connection& conn, const Value& customer_id, const Map& stored, const Map& data,
               const std::optional<std::string>& who);

// Status back to Active, the ban's reason, date and author cleared.
void unblock(db::Connection& conn, const Value& customer_id);
// The blocked customers this one was said not to be, as stored text.
void set_cleared(db::Connection& conn, const Value& customer_id, const std::string& cleared);
// Status Blocked with the stamp's reason, date and author.
void block(db::Connection& conn, const Value& customer_id, const Map& stamp);

// Takes the store's value for one followed detail (as `who`); committed
// and true when there was one to take.
bool take_store_value(db::Connection& conn, const Value& customer_id, const std::string& field,
                      const std::optional<std::string>& who);
// A linked store account confirmed as the customer's (`theirs`) or
// unlinked; committed and true when the account was linked to them.
bool confirm_store_account(db::Connection& conn, const Value& customer_id, int64_t store_id, int64_t account,
                           bool theirs);

// Gives the customer's still-owing orders their invoice numbers and
// commits once, when the viewer may change orders and the request is not
// cross-site; else does nothing.
void _number_open_invoices(db::Connection& conn, const std::string& customer_id, const access::Viewer& viewer,
                           bool cross_site);

}  // namespace kr::customers
