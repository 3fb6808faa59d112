// kr::woo, store refunds of orders brought in: the day the store made each
// refund, the vials of an order never sent recorded as back, the sales tax
// on a store order's products, and the one-time repairs that put refunds
// brought in earlier under the rule that money is paid back only up to
// what was paid, the rest coming off what the customer owed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// Who the intake records its refunds as made by.
inline constexpr std::string_view REFUND_CREATOR = "WooCommerce import";

// Store refund id (as id_key writes it) to the day the current store made
// it (YYYY-MM-DD), from the store's refunds of order `w`. Refunds without a
// date are left out. Empty when the order's id is not a whole number, the
// store can't be reached, refuses, or answers with anything but a list;
// never throws. Waits on the network.
std::map<std::string, std::string> _refund_days(db::Connection& conn, const Json& w);

// Every line of order `oid` without a lot, with vials, and not a Testing
// service comes back in full, to stock and without a lot, on refund
// `refund_id`. The caller commits.
void _never_sent_back(db::Connection& conn, std::string_view oid, int64_t refund_id);

// The sales tax `tax` (0 when empty) of order `order_id` less the part its
// store copy says was charged on shipping, never below 0; none when the
// order came from no store, or its copy isn't a JSON record or gives no
// shipping tax (absent, null or empty). Reads only.
std::optional<double> tax_on_products(db::Connection& conn, std::string_view order_id, const Value& tax);

// Once (meta woo_store_refunds_split): the money refunds brought in from
// the stores that go beyond what the order was paid are split into money
// and owed, or made owed when nothing was left. Each order is committed on
// its own; one the database refuses (closed books) stays as it was and the
// walk goes on. A failed selection leaves the flag unset. Orders changed.
int64_t _split_store_refunds(db::Connection& conn);

// Runs _split_store_refunds, then once (meta woo_store_refunds_fixed), for
// each refunded store order never sent: an unpaid order's money refunds
// become owed, and one the store never completed, with no lot on any line
// and nothing back yet, has its vials recorded as back on its newest
// refund. Commits each order on its own; orders changed by both.
int64_t fix_store_refunds(db::Connection& conn);

}  // namespace kr::woo
