// kr::stores: the store connections and sales people, as far as the order
// pages ask of them so far.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// Days a store's differing ship-to details stay on offer.
inline constexpr int ADDRESS_WAITING_DAYS = 30;

// The connected store's ship-to details for this customer that differ from
// the ones kept here and arrived within ADDRESS_WAITING_DAYS, one entry per
// field. Empty without a customer id; empty until the stores send customer
// details.
List address_waiting(db::Connection& conn, const Value& customer_id);

// Those of `customer_ids` (spelled as stored) for whom a store sent ship-to
// details in the last ADDRESS_WAITING_DAYS that differ from the ones kept
// here. Absent, empty and repeated ids are read once; 500 ids per
// statement; no ids, no statement. Stores send no customer details yet, so
// the set holds only the customers named through
// name_address_waiting_for_tests (no statement runs either way).
std::set<std::string> customers_with_address_waiting(db::Connection& conn, const std::vector<Value>& customer_ids);
// The seam until the stores send customer details: these customer ids
// (any letter case) count as having differing details waiting. Empty: none.
void name_address_waiting_for_tests(std::set<std::string> customer_ids);

// The imported store order (`woo_orders` row, state "imported") the order
// was made from, or none, also when the table can't be read.
std::optional<Value> woo_link(db::Connection& conn, std::string_view order_id);

// Why the order holds a sales person's stock and so can't be cancelled,
// deleted or have its lines changed, or none: the settlement order of a
// sales person's own sale, or the order through which stock went to a
// sales person up front.
std::optional<std::string> held_order(db::Connection& conn, std::string_view order_id);
// The name of the sales person whose stock the order holds (the settlement
// order of their own sale, or the order through which stock went to them
// up front), or none.
std::optional<std::string> held_order_person(db::Connection& conn, std::string_view order_id);

// What the owner calls store `sid` (0: the store being worked on): its name
// when the store has a row with a name that is not empty, else "My store"
// for store 1 and "Store N" for any other, also when the table can't be
// read. Never empty. Reads only.
std::string store_name(db::Connection& conn, int64_t sid);

// The store an order belongs to: the store it was brought in from (its
// imported store order), else the store a sales person made it for, else,
// for a reship, the store of the order it replaces, found the same two ways
// (one step back only). None for an order made here or an empty id, and
// when a read fails while following the reship. Reads only.
std::optional<int64_t> order_store(db::Connection& conn, std::string_view order_id);

// The stores to tell orders apart by, (id, name) in ascending id: the
// stores in use or with an order brought in, and every store a sales
// person's order was made for (ids from 1). Empty when that is fewer than two stores,
// so that nothing about stores shows. A database error on the stores read
// gives the empty list; one on the sales people's stores leaves them out.
std::vector<std::pair<int64_t, std::string>> store_choices(db::Connection& conn);

// Promo codes that are not a sales person's own (active or not), as a
// condition on `code` joined with " AND " (or in brackets) into a WHERE
// clause over promo_codes. A constant: never append outside text to it.
inline constexpr const char* NOT_PERSONAL =
    "code NOT IN (SELECT promo_code FROM sales_people WHERE promo_code IS NOT NULL)";
// True when `code` is some sales person's own promo code, active or not,
// whatever the ASCII letter case on either side; false for an empty code.
bool personal_code(db::Connection& conn, std::string_view code);

// One listed store as the store pickers show it: its row (the name as
// stored, possibly empty) and, from its settings, the address ("" when none)
// and what the last check left (none when the settings hold nothing).
struct StoreSummary {
  int64_t id = 0;
  std::string name;
  bool active = false;
  std::string url;
  std::optional<std::string> last_check;
  std::optional<double> last_secs;
  std::optional<std::string> last_error;
};

// Every store ever listed, disconnected ones too, lowest id first; empty
// when none is listed. The rows are read in full before any settings, and
// each store's settings under its own scope. Database errors reach the
// caller.
std::vector<StoreSummary> stores(db::Connection& conn);

// The stores a lot may be sold under, (id, name): the stores in use, and
// `keep` (the lot's store now; 0 counts as none) named with
// " (disconnected)" when it is not among them. Empty while only one store
// is in use and `keep` is none or that store.
std::vector<std::pair<int64_t, std::string>> lot_store_choices(db::Connection& conn,
                                                               std::optional<int64_t> keep = std::nullopt);

// The store tag of every order that is a store's, by lower-cased order id,
// while the business has more than one store to tell apart (store_choices);
// else empty. An order brought in from a store reads "name #number"; a
// sales person's order made for a store, the store's name alone; the store
// it was brought in from wins when both apply. A database error on the
// store orders reaches the caller.
Map order_stores(db::Connection& conn);

// A test of an order id (any letter case) for a Store filter's value:
// "none" passes the orders that are no store's; a whole number (blanks
// around it and a sign allowed) passes the orders of that store (brought
// in from it, else a sales person's order made for it). No test (nullopt)
// for an empty value or any other text. The stores of the orders are read
// once, when the test is made; a database error on the store orders
// reaches the caller.
using OrderTest = std::function<bool(std::string_view order_id)>;
std::optional<OrderTest> store_pick(db::Connection& conn, std::string_view value);

// The order's store tag as order_stores gives it; "" for an order that is
// no store's and while there is one store. The tags are read once and kept
// in `request` (the request's own storage, key "store_tags"); none outside
// a request reads them each time.
std::string store_tag(db::Connection& conn, std::string_view order_id, Map* request);

}  // namespace kr::stores
