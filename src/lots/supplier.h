// kr::lots, supplier orders: the rules that read or write the database for
// every supplier order page and action. PO numbers, what a kit cost last
// time and how the product was last ordered, the read of one order, the
// shipping still to give out, and closing an order short.
//
// A supplier kit is always VIALS_PER_KIT (10) vials whatever kit size the
// product is sold in. Nothing here commits or takes a lock of its own: the
// caller's transaction keeps the number, the claims and the closing
// together with whatever else the request writes, or takes them all back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// Vials in one supplier kit, whatever kit size the product is sold in.
inline constexpr int VIALS_PER_KIT = 10;

// A quantity typed on a line kept in `unit`, in kits: single units / 10 to
// 6 decimals (half to even); kits unchanged.
double in_kits(double n, const std::string& unit);

// "kit"/"kits", or the count word ("vial"/"vials", "unit"/"units") for a
// line kept in units; no "s" only when n is exactly 1.
std::string unit_word(const std::string& unit, double n);

// The next PO number, "PO-1001" style: meta po_next read as a number
// (absent, blank, not a number or 0 start again at 1001; a fraction is cut
// to its whole part), passed over every number an order already has, and
// one past it stored back in po_next. The caller must hold the write lock
// until the order is inserted, so that two orders never share a number.
std::string _next_po(db::Connection& conn);

// What one supplier kit of the product cost last time: the latest lot with a
// cost per vial above 0 (by date received, else manufacture date, newest
// first, undated lots last, then the lot inserted last) times 10, to the
// cent. None when no lot of the SKU has a cost.
std::optional<double> _last_kit_cost(db::Connection& conn, const std::string& sku);

// "kit" or "unit": the unit of the product's newest supplier order line on
// any order; "kit" when the product was never on one.
std::string _last_unit(db::Connection& conn, const std::string& sku);

// The v_supplier_order row with that id, or none.
std::optional<Map> supplier_order(db::Connection& conn, int64_t oid);

// (shipping and fees still to give, kits still to come): the order's
// shipping and fees less what the lots received on its lines already
// carry, not below 0; and over the lines (v_supplier_order_line rows) the
// kits ordered less the kits received, each not below 0.
std::pair<double, double> _shipping_left(db::Connection& conn, const Map& order, const List& lines);

// Closes an order with nothing more coming: each line's missing vials (less
// the short claims already made on it, in any status) become an "Open"
// short claim stamped with `who`, valued at the line's kit cost when it has
// one; the order becomes "Received" with closed_at now. Returns one text
// per claim ("5 vials of SKU"), in the order the lines were read.
std::vector<std::string> _close_short(db::Connection& conn, int64_t oid, const std::optional<std::string>& who);

// The lot ids offered to a delivery's lines, one per SKU given (the open
// lines in line id order) with `mmdd` today's month and day: the first of
// SKU-MMDD, SKU-MMDD-2, SKU-MMDD-3 ... that no lot has and no earlier line
// was offered (letter case aside, as lot ids compare), so two lines of one
// product never share an id. Reserves nothing.
std::vector<std::string> suggested_lot_ids(db::Connection& conn, const std::vector<std::string>& skus,
                                           const std::string& mmdd);

// ---- the supplier order list ----

// The list's figures: orders (v_supplier_order rows; only "Draft" and
// "Placed" unless `all`), "Placed" first, then "Draft", then the rest, each
// by order date (else created_at, compared as text) newest first, then id
// highest first; open_claim_orders ({id, po_number} of each order with an
// "Open" claim, once, by PO number as text); open_claims ({n, value, pos}
// over every "Open" claim); open_count (drafts and placed orders, whatever
// `all` says). Reads only.
Map supplier_list_facts(db::Connection& conn, bool all);

// ---- a new supplier order ----

// The new order form's figures: product (the products row of `sku`, any
// type, or none), vendor (the typed one when not empty, else the product's
// default_cdmo, else none), last_cost and last_unit of the product (none
// and "kit" without one), kit_size, vendors (every vendor_name, by name)
// and products (sku and product_name of the "Vial" products, by SKU).
Map supplier_new_facts(db::Connection& conn, const std::string& sku, const std::string& vendor);

// The vendor's name as the vendors table spells it, for a name typed with
// any blanks around it; none when no vendor has that name.
std::optional<std::string> find_vendor(db::Connection& conn, const std::string& typed);

// Whether a product has that SKU (any type).
bool is_product(db::Connection& conn, const std::string& sku);

// A cost as typed on a supplier line: every "$" and "," taken out, then
// trimmed. Blank gives none; text that doesn't read as a number, or reads
// below 0, throws LotError("The cost must be 0 or more.").
std::optional<double> typed_cost(const std::string& text);

// What a new draft order holds. `shipping` is stored as the columns store
// numbers (blank is 0); `line_kits` and `line_cost` are already per kit.
struct NewSupplierOrder {
  std::string vendor;
  Value shipping;
  Value notes;
  std::optional<std::string> who;
  // The first line, when one is added.
  std::optional<std::string> line_sku;
  double line_kits = 0;
  std::string line_unit = "kit";
  std::optional<double> line_cost;
};

// Inserts the draft with the next PO number (taking the write lock first, so
// the number and the order are committed together), and its first line
// with the given cost or, without one, what a kit cost last time. Returns
// the new order's id. Doesn't commit; db::BadValue for a shipping figure
// that isn't a number.
int64_t start_supplier_order(db::Connection& conn, const NewSupplierOrder& order);

// ---- the supplier order page ----

// What marking the order complete would claim back as short, over the
// lines (v_supplier_order_line rows): vials never received less those
// already under short claims (any status), their value at each line's
// kit cost (not rounded), and the missing vials already claimed.
struct ShortPreview {
  double short_vials = 0;
  double short_value = 0;
  double already_claimed = 0;
};
ShortPreview short_preview(db::Connection& conn, const List& lines);

// The order page's figures for `order` (a v_supplier_order row) on the
// day `today` (YYYY-MM-DD): lines (v_supplier_order_line rows by id),
// lots (v_lot rows made from its lines, with line_id, by date received
// then lot id), open_lines ({line, left, share, shown_left, lot_id} for
// each line with more than 0.0001 kits to come, the shipping still to give
// shared over them to the cent), short_vials, short_value,
// already_claimed, claims, kit_size, vendors, products ("Vial" ones),
// last_costs (SKU -> last kit cost), last_units (SKU -> unit of its
// newest line) and store_options ((id, name) of the stores in use, empty
// unless there are several). Reads only.
Map supplier_order_facts(db::Connection& conn, const Map& order, const std::string& today);

// The v_supplier_order_line row with that id, or none.
std::optional<Map> supplier_order_line(db::Connection& conn, int64_t line_id);

// ---- editing a supplier order (none commits) ----

// Writes `changes` (columns of supplier_orders) to the order; nothing when
// empty. db::BadValue for a value the column can't take.
void save_supplier_order(db::Connection& conn, int64_t oid, const Map& changes);

// Adds a line of `kits` kits; without a cost, what a kit of the product cost
// last time (or none). Returns the line's id.
int64_t add_supplier_line(db::Connection& conn, int64_t oid, const std::string& sku, double kits,
                          const std::string& unit, std::optional<double> kit_cost);

// Sets a line's kits, unit and kit cost (none clears it).
void change_supplier_line(db::Connection& conn, int64_t line_id, double kits, const std::string& unit,
                          std::optional<double> kit_cost);

void remove_supplier_line(db::Connection& conn, int64_t line_id);

// Makes a draft "Placed" on `order_date`; `expected_date` replaces the
// stored one only when given.
void place_supplier_order(db::Connection& conn, int64_t oid, const std::string& order_date,
                          const std::optional<std::string>& expected_date);

}  // namespace kr::lots
