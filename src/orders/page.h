// kr::orders, the order page: everything it shows of one order, and the
// reads and writes of its price-list and promo-code forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"
#include "orders/orders.h"

namespace kr::orders {

// What the order page shows of one order.
struct PageFacts {
  // The order's v_order row.
  Value order;
  // False when the viewer may not see the order's sales side (no
  // view_sales): the page sends them to the pack page, and `values` stays
  // empty.
  bool sales_view = false;
  // The template's values: order, customer, codes and the order's own code,
  // the price lists and their choices, the customer and product pickers,
  // lines with their price boxes, payments with their proofs, refunds,
  // store credit, money changes, the five latest emails, photos, reships,
  // the research-use state, the shipped email, custom COAs, and the phone
  // line editor's stock, lot choices and usual SKUs.
  Map values;
};
// None for an unknown order. The figures the page shares with other orders
// (the editor's stock and lot choices) come through `keep`.
std::optional<PageFacts> page_facts(db::Connection& conn, std::string_view order_id, const access::Viewer& viewer,
                                    const Keep& keep = {});

// One row of the order's money history (money_history, as its triggers
// store it) in the person's words: "Discount: $0.00 → $10.00", "Line 2
// quantity: 30 → 3", "Payment of $185.25 recorded", "—" for nothing.
// `line_numbers` maps a line's id to its number on the order (a line no
// longer there is named by its id).
std::string money_change_text(const Value& row, const Map& line_numbers);

// ---- the customer picker ----

// How many customers a picker offers at once.
inline constexpr int CUSTOMER_PICKS = 20;
// The customers a picker offers, at most `limit`, as (customer_id, label)
// pairs: for a search `q`, those whose name, number, email or phone holds
// it ("%" and "_" as LIKE's wildcards), by name; with an empty `q`, those
// of the newest orders, newest first. The label is the name, with the
// number beside it when another customer offered has the same name.
List customer_picks(db::Connection& conn, const std::string& q, int limit = CUSTOMER_PICKS);

// ---- the price-list form ----

// Whether a price list has this id.
bool price_list_exists(db::Connection& conn, int64_t list_id);
// The order goes on the price list `list` (none: retail prices): its lines
// repriced (typed prices kept), then its code discount and card fee. Takes
// the write lock; does not commit.
void set_price_list(db::Connection& conn, const Value& order_id, const Value& list);
// The name of a price list (none for none).
Value price_list_name(db::Connection& conn, const Value& list);
// The order's lines, and how many of them have a typed price.
std::pair<int64_t, int64_t> line_price_counts(db::Connection& conn, const Value& order_id);

// ---- the promo-code form ----

// The code (any letter case) as the code view gives it, or none.
std::optional<Value> promo_code_row(db::Connection& conn, const std::string& code);
// Writes `data` (promo_code, and discount when it changes) and the code's
// discount now (none without a code) on the order; its commission rates are
// fixed from the code and the card fee follows. Takes the write lock; does
// not commit.
void set_code(db::Connection& conn, const Value& order_id, const Map& data, const Value& code_discount);

// ---- the SKU lookup ----

// The product's sku, product_name and retail_price, or none.
std::optional<Value> product_basics(db::Connection& conn, const std::string& sku);

}  // namespace kr::orders
