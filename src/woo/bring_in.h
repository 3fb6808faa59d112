// kr::woo, bringing one store order in as an order here: the order row
// with the store's money, a line per lot at a price per vial, the store's
// payment and, for a past order, its store refunds. Nothing here commits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

struct BroughtIn {
  std::string order_id;
  // "", "new customer", "total here $X vs $Y in the store", or both.
  std::string note;
};

// Makes store order `w` an order here, with the closed-books guard lifted
// for this connection while it works (a past order dated in closed books
// still comes in). With `history`, an order already finished in the store
// comes in finished and takes no lot. Refuses with stores::WooError, before
// anything of the order is written, for blocking problems (joined by "; ")
// or a customer problem; a line quantity that isn't whole (QuantityError),
// a value the database can't store and database errors pass through with
// what was written left to the caller to roll back. For a past order with
// refunds, asks the store for their days. The caller commits.
BroughtIn bring_in(db::Connection& conn, const Json& w, bool history = false);

// The store's fees on `w` above 0.004, as (their total to cents, their
// names, else "Fee", joined by ", " and cut to 60 characters); (0, none)
// when none counts.
std::pair<double, std::optional<std::string>> store_fee(const Json& w);
// What the negative fee lines of `w` took off, as a positive amount to
// cents; it belongs in the order's discount.
double store_fee_credit(const Json& w);

// Records the store's payment of `w` (its whole total, on the day it was
// paid) on order `oid`, unless the order has a store payment already. The
// caller commits.
void _record_payment(db::Connection& conn, std::string_view oid, const Json& w);

// For tests: `watch` sees each order row this thread brings in as soon as it
// is written, before its lines (none to stop); returns the earlier one.
using OrderRowWatcher = std::function<void(db::Connection&, const std::string& order_id)>;
OrderRowWatcher watch_order_rows(OrderRowWatcher watch);

}  // namespace kr::woo
