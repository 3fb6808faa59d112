// kr::customers, what the customer pages show: the list, the customer page
// and the single rows the other pages start from. Each reader takes the
// connection and plain values and gives rows as values; an unknown
// customer is an empty optional, never an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calc/customers/blocked.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::customers {

// How the list is searched and ordered.
struct ListQuery {
  std::string q;         // matched anywhere in name, id, email or phone ("%" and "_" are wildcards)
  bool blocked = false;  // the blocked customers instead of the others
  bool compact = false;  // the compact view's order: who owes most, then who ordered last
  int64_t offset = 0;    // the matches to pass over, in the list's order
  int64_t limit = -1;    // at most this many rows after them; -1 for every one
};

// The list's values: "customers" (the matches from `offset`, at most
// `limit`, as v_customer rows in the list's order), "customer_count" (how
// many match in all), "price_list_names" (price list id as text -> name),
// "blocked_count", "ruo_current" and "ruo_on". The rows come from the kept
// figures while they are current, so a page of them costs its own rows.
Map list_facts(db::Connection& conn, const ListQuery& query);

// The customer page's values (customer, store notes, history, accounts and
// labels, privacy, removed_at, tax_certs, custom_coas, orders, payments,
// credit, credit_rows (the newest 50), agreements, ruo, ruo_current,
// ruo_mode, ruo_terms_url, ruo_files, lookalikes); none for an unknown id.
// Lookalikes are only looked for while the customer isn't blocked.
// `blocked`, when given, is calc::blocked_only() for the data as it is now
// (kept by the caller between changes).
std::optional<Map> page_facts(db::Connection& conn, const std::string& customer_id,
                              const calc::BlockedContext* blocked = nullptr);

// Agreement id (as text) -> its signed copies, each list in id order.
Map _ruo_files(db::Connection& conn, const Value& customer_id);

// The customer's v_customer row; none for an unknown id.
std::optional<Value> view_row(db::Connection& conn, const std::string& customer_id);
// The customer's customers row; none for an unknown id.
std::optional<Map> stored_row(db::Connection& conn, const std::string& customer_id);
// The stored id (its letter case as stored) of the customer the id names
// in any case; none for an unknown id.
std::optional<std::string> stored_id(db::Connection& conn, const std::string& customer_id);

// The id the new-customer form gives the next customer.
std::string next_id(db::Connection& conn);
// The stored id of the order a new customer is made for; null when there is
// no such order.
Value order_for_new(db::Connection& conn, const std::string& order_id);
// How many of the customer's orders are still Pending.
int64_t pending_orders(db::Connection& conn, const Value& customer_id);

// The customers who ordered most recently, at most `limit`, newest first:
// customer_id, name, last_order (their latest order date) and orders (how
// many), cancelled orders not counted and blocked customers left out.
std::vector<db::Row> recently_ordered(db::Connection& conn, int64_t limit);

// The still-owing orders a statement numbers (not cancelled, balance due
// over half a cent), in the database's own row order for that customer:
// the order their invoice numbers go out in.
std::vector<std::string> _open_invoice_ids(db::Connection& conn, const std::string& customer_id);

}  // namespace kr::customers
