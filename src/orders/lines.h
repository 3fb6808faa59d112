// kr::orders, the lines of an order: whose stock an order draws on
// (sales-person holders), splitting a quantity over lots, the checks a lot
// and a line go through, and the small helpers the line routes and order
// saving share.
//
// Quantities are vials, real numbers, compared with a tolerance of 1e-9.
// SKUs and lot ids compare without regard to letter case. Nothing here
// commits unless it says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "orders/orders.h"

namespace kr::orders {

// Quantities closer than this are the same.
inline constexpr double VIAL_EPS = 1e-9;

// A stored or typed amount as a number: numbers as they are, numeric text
// read, anything else 0.
double number_or_0(const Value& v);
// Two codes (SKUs, lot ids) are the same without regard to letter case; none
// counts as empty text.
bool same_code(const Value& a, const Value& b);

// ---- sales-person holders ----

// The order's sales person (its holder); none for the business's order and
// for an unknown order.
std::optional<int64_t> order_holder(db::Connection& conn, std::string_view order_id);

// Who may sell a lot: nobody named (the business's stock), a sales person
// holding the business's stock, or a sales person's own lot ("own"), which
// no order sells.
struct LotHolder {
  std::optional<int64_t> person;
  bool own = false;
  bool operator==(const LotHolder&) const = default;
};
// An unknown lot has the business as holder.
LotHolder lot_holder(db::Connection& conn, std::string_view lot_id);
// Whether a line of an order with this holder may take the lot.
bool held_for(const LotHolder& lot, const std::optional<int64_t>& order_holder);

// The vials a sales person holds of a product that their orders may take by
// themselves: sellable, in stock, not Reserved, not their own.
double held_vials(db::Connection& conn, int64_t person, const Value& sku);

// The refusal of a change to an order that holds a sales person's stock:
// "Not saved: " and the reason, for the page to flash as "error". None when
// the order may change.
std::optional<std::string> _held_refusal(db::Connection& conn, std::string_view order_id);

// Whether the sales person holds enough for a new order of these (SKU,
// vials) items, summed per SKU (testing services need none): none, or the
// first shortfall in lower case for the caller's prefix.
std::optional<std::string> _holder_short(db::Connection& conn, int64_t person,
                                         const std::vector<std::pair<Value, Value>>& items,
                                         std::optional<int64_t> store = std::nullopt);

// Whether a changed line of a sales person's order still fits what the
// person holds: none, or the shortfall in lower case. For a sales person's
// order with a SKU this takes the write lock and keeps it for the caller's
// save; a refusal rolls the connection back, which lets it go.
std::optional<std::string> _over_held(db::Connection& conn, const Value& line, const Value& new_sku,
                                      const Value& new_lot, double new_qty);

// ---- lots for a new line ----

struct Pick {
  std::string lot_id;
  double vials;
};
// `quantity` split over the lots the owner's lot choice gives (a sales
// person's order always oldest first over their own lots), each lot taking
// what it has and the rest going on the last (with `rest_on_last` false
// the rest stays out: the picks then hold only what the lots have free).
// None when the business picks by hand or no lot may be picked; empty for
// a quantity of 0 or less.
std::optional<std::vector<Pick>> _allocate(db::Connection& conn, const Value& sku, double quantity,
                                           std::optional<int64_t> store = std::nullopt,
                                           std::optional<int64_t> holder = std::nullopt, bool rest_on_last = true);
// A SKU is given and the lot is one of its lots.
bool _lot_of(db::Connection& conn, const Value& sku, const Value& lot_id);
// The lot's status when nothing may be sold from it, else none.
std::optional<std::string> _lot_cant_sell(db::Connection& conn, const Value& lot_id);

// The lot picker's options for a line: the lots `sku` (empty: every
// product) may take on the order (empty: the business's own lots), in stock,
// in the Settings order, and `current` (the line's own lot) last when not
// among them. Each option: lot_id, sku, status, available, loaded_cost (0
// without `money`), mfg_date, date_received, dated and its label.
List lot_options(db::Connection& conn, const std::string& sku, const std::string& current, const std::string& order,
                 bool money);

// ---- guards shared by the line routes ----

// The line (a stored order_lines row) takes vials out of a lot: it has a
// lot and isn't a testing service.
bool _takes_stock(db::Connection& conn, const Value& line);
// Vials of the line that came back with a refund.
double _returned_on(db::Connection& conn, const Value& line_id);
// The refusal for taking vials off a sent order's line, none while the
// order hasn't gone out.
std::optional<std::string> _sent_lines_refused(db::Connection& conn, const Value& order_id);

// ---- what order saving shares ----

struct LineExtras {
  Map fields;  // price_override, custom_coa and the four custom-COA columns
  std::optional<std::string> error;
  bool service = false;  // the SKU is a testing service
};
// The typed price and custom-COA details of a posted line form ({field:
// its first value}).
LineExtras _line_extras(db::Connection& conn, const Map& form, const Value& sku);
// The record changes the line's product, lot or quantity: a packing tick no
// longer holds.
bool _line_changed(const Value& stored, const Map& record);
// A warning ("warn") for each lot of the order that is now below zero.
Notes _warn_short(db::Connection& conn, std::string_view order_id);

// ---- the line routes' reads and writes ----

// The stored order_lines row, or none.
std::optional<Value> line_row(db::Connection& conn, int64_t line_id);
// The order's order_id and price_list_id, or none for an unknown order.
std::optional<Value> order_and_list(db::Connection& conn, std::string_view order_id);
// Inserts one line per pick after the order's last line (seq), each with
// `fields` (order_id, sku, price, kit, notes and the like), its pick's lot
// (none for an empty lot id) and vials. Does not commit.
void insert_lines(db::Connection& conn, const Map& fields, const std::vector<Pick>& picks);
// Writes `record` (columns to values) on the line. Does not commit.
void update_line(db::Connection& conn, const Value& line_id, const Map& record);
// The line's new quantity in vials; its packing tick no longer holds. Does
// not commit.
void set_line_quantity(db::Connection& conn, const Value& line_id, double vials);
// Ticks the line as packed now by `by` (`packed`), or unticks it. Does not
// commit.
void set_line_packed(db::Connection& conn, const Value& line_id, bool packed, const std::optional<std::string>& by);
// The order's product lines (testing services aside) and how many of them
// are packed.
struct PackCount {
  Value total;
  Value done;
};
PackCount packing_counts(db::Connection& conn, const Value& order_id);
// Whether vials of the line came back with a refund.
bool line_has_returns(db::Connection& conn, const Value& line_id);
// Removes the line; its custom COA documents stay, no longer linked. Does
// not commit.
void delete_line(db::Connection& conn, const Value& line_id);

// ---- price lists and customers ----

// Active price lists, and `keep` whatever its state, by name.
List _active_price_lists(db::Connection& conn, const Value& keep = Value());
// Puts the customer on the order: an open order is repriced on the
// customer's price list, and its code discount and card fee follow; the
// customer's tax rate is taken. Returns a note of what changed ("" when
// nothing to say). The caller commits.
std::string _assign_customer(db::Connection& conn, std::string_view order_id, const Value& customer_id);

// The write lock, then the code discount and the card fee refreshed, in
// that order. The caller commits.
void _refresh_money(db::Connection& conn, std::string_view order_id);

}  // namespace kr::orders
