// kr::orders, giving an order another number and deleting an order: the
// rows that carry an order's number, and the checks before they go.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/customers/credit.h"
#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"
#include "db/keys_off.h"

namespace kr::orders {

// Foreign keys could not be switched back on after a renumbering: the
// connection must not be used for anything else.
using KeysStayOff = db::KeysStayOff;

// ---- another number ----

// Whether `number` can be an order number: 1 to 40 letters, digits, dots,
// dashes and underscores, starting with a letter or a digit.
bool good_number(std::string_view number);
// Whether an order already has that number, letter case aside.
bool number_taken(db::Connection& conn, const std::string& number);
// Rewrites every record that carries the number `from` to `to`, in one
// transaction with foreign keys off (what the connection held is committed
// first: the switch does nothing inside a transaction). Foreign keys are on
// again before it returns or throws: a failure is rolled back and thrown
// again, or KeysStayOff when the keys can't be switched back on.
void renumber(db::Connection& conn, const std::string& from, const std::string& to);

// ---- delete ----

// The order's order_id and status, or none for an unknown order.
std::optional<Value> order_and_status(db::Connection& conn, const std::string& order_id);
// The reships still pointing at the order, by number.
std::vector<std::string> reships_of(db::Connection& conn, const Value& order_id);
// The store-credit rows that go with the order: its own, and those of its
// payments and refunds.
calc::CreditLinks credit_links(db::Connection& conn, const Value& order_id);
// Removes the order's rows, and what points at it, in an order the guard
// triggers accept: returned items before their refunds, the order's own
// records before the order row, the history suffix last; its store links
// are cut and its store credit removed. Does not commit.
void delete_order_rows(db::Connection& conn, const Value& order_id);

}  // namespace kr::orders
