// kr::orders: what the order pages and order saving share about one order:
// its row, the open-order rule, the money refresh (code discount and card
// fee) while an order is open, reship numbers and the phone line editor's
// facts.
//
// None of these commits: the caller commits (or the request ends and its
// connection rolls back). The refreshes run inside the caller's write lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// A message for the person, with its category (ok, warn or error): what a
// change has to say, for the page to flash.
struct Note {
  std::string message;
  std::string category;
  bool operator==(const Note&) const = default;
};
using Notes = std::vector<Note>;

// The largest quantity (vials) one order line may hold.
inline constexpr double MAX_LINE_QTY = 100000;

// The label of a fee the system added for a payment method: "3% Card fee"
// (rate, method), matched on the whole label (a label with a trailing line
// break was typed, not made here). Group 1 is the rate, group 2 the method.
inline constexpr const char* _AUTO_FEE = "^([0-9.]+)% (.+) fee$";
// The automatic label for `rate` and `method`: "{:g}% {} fee".
std::string auto_fee_label(double rate, std::string_view method);
// The rate of an automatic label, or none when the label isn't automatic
// (including a rate part that isn't a number, such as "1.2.3": a hand-typed
// fee); the method part goes to `method` when given.
std::optional<double> auto_fee_rate(std::string_view label, std::string* method = nullptr);

// An amount as it goes into an input box (helpers::f_box_money).
Value box_money(const Value& v);

// The order's v_order row (with its figures worked out), or none for an
// unknown order.
std::optional<Value> order_view(db::Connection& conn, std::string_view order_id);
// The order's own row (orders, not the view), or none for an unknown order.
std::optional<Value> order_record(db::Connection& conn, std::string_view order_id);
// Whether the order exists (its number exactly as typed).
bool order_exists(db::Connection& conn, std::string_view order_id);

// ---- the open-order rule and the money refresh ----

// Pending, not sent, not invoiced, nothing paid and dated after the
// closed-books day (or undated). False for an unknown order.
bool _order_is_open(db::Connection& conn, std::string_view order_id);
// Whether a store connection (WooCommerce, EZFormz by the connection or its
// export file) set the order's discount and fee.
bool _store_set_money(db::Connection& conn, std::string_view order_id);
// An open, not store-set order with a promo code: its discount (and
// code_discount) becomes what the code gives on the products now, when that
// moves by more than 0.004. Nothing else changes.
void _refresh_code_discount(db::Connection& conn, std::string_view order_id);
// An automatic card fee follows the order: the label's rate while the
// method stays, the new method's surcharge when it changes, none without.
// Hand-typed fees, cancelled orders, orders in the closed books and
// store-set orders are left alone.
void _refresh_auto_fee(db::Connection& conn, std::string_view order_id);

// ---- numbers ----

// The id of a new reship of `order` (a row with order_id and reship_of):
// the chain's first order, "-R" and the smallest free number from 1. Only
// reads: hold the write lock until the new order is inserted. A chain of
// reship_of links that comes back to an order already seen stops there.
std::string _reship_id(db::Connection& conn, const Value& order);

// ---- the phone line editor ----

// A figure that is the same for every order until the data or the day
// changes, asked for by its name: a caller that kept it for that name hands
// it back, else calls `work`. Empty: always worked out.
using Keep = std::function<Value(const std::string& name, const std::function<Value()>& work)>;

// {stock: {sku: vials to sell now}, lot_choices: {sku: [(lot id, label)]},
// usual_skus: [up to 8 skus]} for the order (a v_order row, or none). The
// stock and choices, and the business's usual products, through `keep`.
Map _phone_editor(db::Connection& conn, const Value& order, const Keep& keep = {});

// Whose lots the editor offers: the order's sales person's (none: the
// business's), of the order's store (none: every store's).
struct StockFor {
  std::optional<int64_t> holder, store;
  // The same for every order with this holder and store, as text.
  std::string key() const;
};
// For the order (a v_order row, or none).
StockFor stock_for(db::Connection& conn, const Value& order);
// The editor's {stock, lot_choices} for those lots, by the owner's pick
// method. The same for every order with the same StockFor until the data
// or the day changes.
Map stock_choices(db::Connection& conn, const StockFor& whose);
// The editor's usual_skus for the order (a v_order row, or none): the
// customer's most ordered products, else the business's (through `keep`).
List usual_skus(db::Connection& conn, const Value& order, const Keep& keep = {});

// ---- what order saving will own ----

// The settings an order's customer-facing texts use: the business's, read
// once per request however many orders ask.
std::shared_ptr<const Map> _order_meta(db::Connection& conn, std::string_view order_id);

}  // namespace kr::orders
