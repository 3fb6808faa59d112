/*
 * Carries supplier orders from draft through placed to received, and gathers what their pages
 * show. Line quantities are kept in kits even when a line's unit is vials; VIALS_PER_KIT converts
 * them for display, costs and claims. An order gets its PO number and perhaps a first line, is
 * placed, and is closed by turning whatever has not arrived into short claims. Remaining
 * quantities come from the order line view, and remaining shipping from what the lots made from
 * those lines already carry. Nothing here calls commit, so that is left to the callers.
 */
#include "lots/supplier.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "db/kept.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "lots/errors.h"
#include "lots/lots.h"
#include "stores/stores.h"
#include "wording/wording.h"

namespace kr::lots {

// Only the exact unit "unit" is converted; any other text is taken as kits already. If a kit held
// 10 vials, 25 typed as units would become 2.5 kits.
double in_kits(double n, const std::string& unit) { return unit == "unit" ? num::round(n / VIALS_PER_KIT, 6) : n; }

std::string unit_word(const std::string& unit, double n) {
  std::string word = unit == "unit" ? wording::say("vial") : std::string("kit");
  // Only exactly 1 is singular, so 0 and 0.5 take the plural.
  return n == 1.0 ? word : word + "s";
}

// The stored counter is only a starting point: numbers already on an order are stepped over. With
// po_next at 1005 and PO-1005 taken, this returns PO-1006 and stores 1007. Reading and storing are
// separate steps, so the caller must hold the write lock, as start_supplier_order does, or two
// callers could get the same number.
std::string _next_po(db::Connection& conn) {
  auto stored = helpers::num_or_none(db::get_meta(conn, "po_next"));
  // Anything that can't be a PO number (a negative or huge stored value
  // included) starts the numbering again rather than giving "PO--5".
  int64_t n = 1001;
  // The upper bound keeps the cast within int64_t and the range where a double holds whole numbers
  // exactly. A fraction is dropped, so 1007.9 starts at 1007.
  if (stored && *stored >= 1 && *stored < 1e15) n = static_cast<int64_t>(std::trunc(*stored));
  while (
      conn.execute("SELECT 1 FROM supplier_orders WHERE po_number = ?", {Value("PO-" + std::to_string(n))}).fetchone())
    ++n;
  db::set_meta(conn, "po_next", Value(std::to_string(n + 1)));
  return "PO-" + std::to_string(n);
}

// The cost of the newest lot that has one above 0, as a kit price. The IS NULL term sorts dated
// lots ahead of undated ones, the manufacturing date stands in for a missing received date, and
// rowid settles ties. If a kit held 10 vials, a vial cost of 4.25 would give 42.50. None when no
// lot of the product has a cost.
std::optional<double> _last_kit_cost(db::Connection& conn, const std::string& sku) {
  auto cost = conn.execute(
                      "SELECT vial_cost FROM lots WHERE sku = ? AND vial_cost > 0 "
                      "ORDER BY COALESCE(date_received, mfg_date) IS NULL, COALESCE(date_received, mfg_date) DESC, "
                      "rowid DESC LIMIT 1",
                      {Value(sku)})
                  .scalar();
  if (cost.is_none()) return std::nullopt;
  return num::round(figure(cost) * VIALS_PER_KIT, 2);
}

std::string _last_unit(db::Connection& conn, const std::string& sku) {
  auto unit = conn.execute("SELECT unit FROM supplier_order_lines WHERE sku = ? ORDER BY id DESC LIMIT 1", {Value(sku)})
                  .scalar();
  // A product never ordered, or any stored unit other than "unit", counts as ordered in kits.
  return unit.text_or_empty() == "unit" ? "unit" : "kit";
}

std::optional<Map> supplier_order(db::Connection& conn, int64_t oid) {
  auto row = conn.execute("SELECT * FROM v_supplier_order WHERE id = ?", {Value(oid)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

// Returns the shipping not yet carried by the order's lots, and the kits still to come. With 100
// of shipping and 40 already on lots, 60 is left. Each line is floored at 0 before adding, so a
// line received over its quantity doesn't hide another's shortage: 5 ordered with 2 in, and 3
// ordered with 4 in, leave 3 kits, not 2.
std::pair<double, double> _shipping_left(db::Connection& conn, const Map& order, const List& lines) {
  double given =
      figure(conn.execute("SELECT COALESCE(SUM(x.shipping_and_fees), 0) FROM lots x JOIN "
                          "supplier_order_lines sl ON sl.id = x.supplier_order_line_id WHERE sl.order_id = ?",
                          {order.get("id")})
                 .scalar());
  double left = std::max(0.0, figure(order.get("shipping_and_fees")) - given);
  double kits_left = 0.0;
  for (const auto& ln : lines) kits_left += std::max(0.0, figure(ln.get("kits")) - figure(ln.get("kits_received")));
  return {left, kits_left};
}

// Records a short claim for each line's missing vials, marks the order Received even when nothing
// is missing, and returns one text per new claim. Earlier short claims on the line are subtracted
// whatever their status, so the same vials aren't claimed twice: if a kit held 10 vials, 2 missing
// kits with 15 vials already claimed would give a claim for 5.
std::vector<std::string> _close_short(db::Connection& conn, int64_t oid, const std::optional<std::string>& who) {
  std::vector<std::string> texts;
  auto lines = conn.execute("SELECT * FROM v_supplier_order_line WHERE order_id = ?", {Value(oid)}).fetchall();
  const std::string now = clock::now_iso();
  for (const auto& ln : lines) {
    double claimed =
        figure(conn.execute("SELECT COALESCE(SUM(vials), 0) FROM supplier_claims WHERE line_id = ? AND kind = 'short'",
                            {ln.get("id")})
                   .scalar());
    double missing =
        num::round((figure(ln.get("kits")) - figure(ln.get("kits_received"))) * VIALS_PER_KIT - claimed, 6);
    // Also passes over lines received in full or over, where the figure is 0 or negative, and the
    // tiny remainders that fractions of kits leave.
    if (missing <= 0.0001) continue;
    Value kit_cost = ln.get("kit_cost");
    // A line without a cost gets a claim with no value, which keeps an unknown value apart from a
    // value of 0. If a kit held 10 vials, 5 missing at a kit cost of 42.50 would be worth 21.25.
    Value value = kit_cost.is_none() ? Value() : Value(num::round(missing * figure(kit_cost) / VIALS_PER_KIT, 2));
    db::insert(conn, "supplier_claims",
               Map{{"order_id", Value(oid)},
                   {"line_id", ln.get("id")},
                   {"sku", ln.get("sku")},
                   {"kind", Value("short")},
                   {"vials", Value(missing)},
                   {"value", value},
                   {"created_at", Value(now)},
                   {"created_by", Value(who)}});
    texts.push_back(text::fill(wording::say("{} vial{} of {}"),
                               {helpers::calc_qty(Value(missing)), missing == 1.0 ? "" : "s", ln.get("sku").str()}));
  }
  db::update(conn, "supplier_orders", Map{{"status", Value("Received")}, {"closed_at", Value(now)}}, "id", Value(oid));
  return texts;
}

// Gives one id per sku in the same order, which supplier_order_facts relies on to pair them by
// position. Two lines of sku AB with 0314 get AB-0314 and AB-0314-2.
std::vector<std::string> suggested_lot_ids(db::Connection& conn, const std::vector<std::string>& skus,
                                           const std::string& mmdd) {
  std::vector<std::string> out;
  std::set<std::string> offered;
  for (const auto& sku : skus) {
    const std::string base = sku + "-" + mmdd;
    std::string id = base;
    // Ids offered in this call aren't in the lots table yet, so they are remembered separately;
    // lower-casing them keeps two ids that differ only in case from both being offered.
    for (int n = 2; offered.count(text::ascii_lower(id)) ||
                    conn.execute("SELECT 1 FROM lots WHERE lot_id = ?", {Value(id)}).fetchone();
         ++n)
      id = base + "-" + std::to_string(n);
    offered.insert(text::ascii_lower(id));
    out.push_back(id);
  }
  return out;
}

// Lists placed orders first, then drafts, then the rest, newest first within each group. Only the
// list itself follows `all`; the claims and the open count cover every order either way.
Map supplier_list_facts(db::Connection& conn, bool all) {
  const std::string where = all ? "" : " WHERE status IN ('Draft', 'Placed')";
  List orders = conn.execute("SELECT * FROM v_supplier_order" + where +
                             " ORDER BY CASE status WHEN 'Placed' THEN 0 WHEN 'Draft' THEN 1 ELSE 2 END, "
                             "COALESCE(order_date, created_at) DESC, id DESC")
                    .fetchall_values();
  // Closing an order short leaves it Received, off the open list, so orders with open claims are
  // looked up separately.
  List claim_orders = conn.execute(
                              "SELECT DISTINCT o.id, o.po_number FROM supplier_claims cl JOIN supplier_orders o "
                              "ON o.id = cl.order_id WHERE cl.status = 'Open' ORDER BY o.po_number")
                          .fetchall_values();
  // An aggregate without GROUP BY gives a row even when no claim is open: n is then 0, while value
  // and pos are null.
  auto claims = conn.execute(
                        "SELECT COUNT(*) AS n, SUM(COALESCE(value, 0)) AS value, GROUP_CONCAT(DISTINCT "
                        "po_number) AS pos FROM v_supplier_claim WHERE status = 'Open'")
                    .fetchone();
  Value open_count = conn.execute("SELECT COUNT(*) FROM supplier_orders WHERE status IN ('Draft', 'Placed')").scalar();
  return Map{{"orders", Value(std::move(orders))},
             {"show", Value(all ? "all" : "open")},
             {"open_claim_orders", Value(std::move(claim_orders))},
             {"open_claims", claims ? std::move(*claims).to_value() : Value()},
             {"open_count", open_count}};
}

// An unknown sku is treated like none at all: no product, no last cost, and "kit" as the unit. A
// vendor passed in wins over the product's default one, and with neither the vendor stays none.
Map supplier_new_facts(db::Connection& conn, const std::string& sku, const std::string& vendor) {
  std::optional<Map> product;
  if (!sku.empty())
    if (auto row = conn.execute("SELECT * FROM products WHERE sku = ?", {Value(sku)}).fetchone())
      product = std::move(*row).to_map();
  Value shown_vendor;
  if (!vendor.empty())
    shown_vendor = Value(vendor);
  else if (product && !product->get("default_cdmo").text_or_empty().empty())
    shown_vendor = product->get("default_cdmo");
  // The sku as the products row spells it, used for the lookups below in place of the text passed
  // in.
  const std::string product_sku = product ? product->get("sku").str() : std::string();
  return Map{
      {"product", product ? Value(*product) : Value()},
      {"vendor", shown_vendor},
      {"last_cost", product ? Value(_last_kit_cost(conn, product_sku)) : Value()},
      {"last_unit", Value(product ? _last_unit(conn, product_sku) : std::string("kit"))},
      {"kit_size", Value(VIALS_PER_KIT)},
      {"vendors", Value(conn.execute("SELECT vendor_name FROM vendors ORDER BY vendor_name").fetchall_values())},
      {"products", Value(conn.execute("SELECT sku, product_name FROM products WHERE product_type = 'Vial' ORDER BY sku")
                             .fetchall_values())},
  };
}

// Returns the name as the vendors table spells it, so an order can carry the stored spelling
// rather than the typed one.
std::optional<std::string> find_vendor(db::Connection& conn, const std::string& typed) {
  const std::string name = text::strip(typed);
  if (name.empty()) return std::nullopt;
  Value found = conn.execute("SELECT vendor_name FROM vendors WHERE vendor_name = ?", {Value(name)}).scalar();
  if (found.is_none()) return std::nullopt;
  return found.str();
}

bool is_product(db::Connection& conn, const std::string& sku) {
  return conn.execute("SELECT 1 FROM products WHERE sku = ?", {Value(sku)}).fetchone().has_value();
}

// None means no cost was given, which start_supplier_order and add_supplier_line fill from the
// last lot; a typed 0 is a real cost and stays 0. "$1,250.50" gives 1250.5, and "$" alone gives
// none. Every comma is dropped as a thousands separator, so "12,50" reads as 1250. Text that isn't
// a number is refused with the same message as a negative cost.
std::optional<double> typed_cost(const std::string& text) {
  std::string bare;
  for (char ch : text)
    if (ch != '$' && ch != ',') bare.push_back(ch);
  bare = text::strip(bare);
  if (bare.empty()) return std::nullopt;
  auto n = helpers::num_or_none(Value(bare));
  if (!n || *n < 0) throw LotError("The cost must be 0 or more.");
  return *n;
}

int64_t start_supplier_order(db::Connection& conn, const NewSupplierOrder& order) {
  // Numbering and inserting under one write lock: two orders started at the
  // same instant get two numbers, and neither meets a busy database.
  db::_write_lock(conn);
  const std::string shipping = order.shipping.text_or_empty();
  const int64_t oid = db::insert(conn, "supplier_orders",
                                 Map{{"po_number", Value(_next_po(conn))},
                                     {"vendor", Value(order.vendor)},
                                     {"status", Value("Draft")},
                                     {"shipping_and_fees", shipping.empty() ? Value(0) : order.shipping},
                                     {"notes", order.notes},
                                     {"created_at", Value(clock::now_iso())},
                                     {"created_by", Value(order.who)}});
  if (order.line_sku) {
    // Tests whether a cost was given, not its size, so a cost of 0 is kept. The line's cost stays
    // none when no earlier lot has one either.
    std::optional<double> cost = order.line_cost ? order.line_cost : _last_kit_cost(conn, *order.line_sku);
    db::insert(conn, "supplier_order_lines",
               Map{{"order_id", Value(oid)},
                   {"sku", Value(*order.line_sku)},
                   {"kits", Value(order.line_kits)},
                   {"unit", Value(order.line_unit)},
                   {"kit_cost", Value(cost)}});
  }
  return oid;
}

ShortPreview short_preview(db::Connection& conn, const List& lines) {
  ShortPreview p;
  for (const auto& ln : lines) {
    double claimed =
        figure(conn.execute("SELECT COALESCE(SUM(vials), 0) FROM supplier_claims WHERE line_id = ? AND kind = 'short'",
                            {ln.get("id")})
                   .scalar());
    double missing = std::max(0.0, (figure(ln.get("kits")) - figure(ln.get("kits_received"))) * VIALS_PER_KIT);
    double fresh = std::max(0.0, missing - claimed);
    p.short_vials += fresh;
    p.short_value += fresh * figure(ln.get("kit_cost")) / VIALS_PER_KIT;
    // Capped at what is missing now, so a claim made before a late delivery doesn't count for more
    // than the present shortage: 20 claimed with 15 missing counts as 15.
    p.already_claimed += std::min(missing, claimed);
  }
  p.short_vials = num::round(p.short_vials, 6);
  p.already_claimed = num::round(p.already_claimed, 6);
  return p;
}

Map supplier_order_facts(db::Connection& conn, const Map& order, const std::string& today) {
  const Value oid = order.get("id");
  List lines =
      conn.execute("SELECT * FROM v_supplier_order_line WHERE order_id = ? ORDER BY id", {oid}).fetchall_values();
  // The lots made from the order's lines, found through the lots table and
  // read by their ids from the kept figures while they are current, so the
  // page never works out the lot view for the whole business.
  const std::string kept = db::kept_source(conn, "v_lot");
  List made = conn.execute(
                      "SELECT v.*, sl.id AS line_id FROM supplier_order_lines sl "
                      "JOIN lots l ON l.supplier_order_line_id = sl.id JOIN " +
                          (kept.empty() ? std::string("v_lot") : kept) +
                          " AS v ON v.lot_id = l.lot_id WHERE sl.order_id = ? "
                          "ORDER BY COALESCE(v.date_received, ''), v.lot_id",
                      {oid})
                  .fetchall_values();
  auto [ship_left, kits_left] = _shipping_left(conn, order, lines);
  // The month and day of today, as the suggested lot ids carry them.
  const std::string mmdd = today.size() >= 10 ? today.substr(5, 2) + today.substr(8, 2) : today;
  List open;
  std::vector<std::string> open_skus;
  for (const auto& ln : lines) {
    double left = std::max(0.0, figure(ln.get("kits")) - figure(ln.get("kits_received")));
    if (left <= 0.0001) continue;
    // The remaining shipping is split by kits still to come: 60 over lines with 3 and 1 kits left
    // gives 45 and 15. Each share is rounded by itself, so the shares can add up to a cent or so
    // off the total; three equal shares of 100 come to 99.99.
    double share = kits_left > 0 ? num::round(ship_left * std::min(left, kits_left) / kits_left, 2) : 0.0;
    // The remaining quantity in the line's own unit, for display; "left" beside it stays in kits.
    double shown = num::round(ln.get("unit").text_or_empty() == "unit" ? left * VIALS_PER_KIT : left, 6);
    open.push_back(
        Value(Map{{"line", ln}, {"left", Value(left)}, {"share", Value(share)}, {"shown_left", Value(shown)}}));
    open_skus.push_back(ln.get("sku").text_or_empty());
  }
  auto ids = suggested_lot_ids(conn, open_skus, mmdd);
  // The skus were collected in the same pass as the open lines, one for each, so position i means
  // the same line in both lists. Adding to one without the other would put ids on the wrong lines.
  for (size_t i = 0; i < open.size(); ++i) open[i].as_map().set("lot_id", Value(ids[i]));
  const ShortPreview preview = short_preview(conn, lines);
  List products =
      conn.execute("SELECT sku, product_name FROM products WHERE product_type = 'Vial' ORDER BY sku").fetchall_values();
  Map last_costs;
  for (const auto& p : products) {
    const std::string sku = p.get("sku").text_or_empty();
    last_costs.set(sku, Value(_last_kit_cost(conn, sku)));
  }
  Map last_units;
  // Rows come oldest first and each overwrites the one before, so the unit of the product's latest
  // line remains. A product never ordered has no entry.
  for (const auto& row : conn.execute("SELECT sku, unit FROM supplier_order_lines ORDER BY id").fetchall())
    last_units.set(row.get("sku").text_or_empty(), row.get("unit"));
  // A delivery's lots may be put under one store only while several are in
  // use: empty otherwise.
  List stores;
  for (const auto& [id, name] : stores::lot_store_choices(conn))
    stores.push_back(Value::tuple({Value(id), Value(name)}));
  // The lists are moved into the result only here, after the shares, the short preview and the
  // last costs have been worked out from them.
  return Map{
      {"lines", Value(std::move(lines))},
      {"lots", Value(std::move(made))},
      {"open_lines", Value(std::move(open))},
      {"short_vials", Value(preview.short_vials)},
      {"short_value", Value(preview.short_value)},
      {"already_claimed", Value(preview.already_claimed)},
      {"claims",
       Value(conn.execute("SELECT * FROM v_supplier_claim WHERE order_id = ? ORDER BY id", {oid}).fetchall_values())},
      {"kit_size", Value(VIALS_PER_KIT)},
      {"vendors", Value(conn.execute("SELECT vendor_name FROM vendors ORDER BY vendor_name").fetchall_values())},
      {"products", Value(std::move(products))},
      {"last_costs", Value(std::move(last_costs))},
      {"last_units", Value(std::move(last_units))},
      {"store_options", Value(std::move(stores))},
  };
}

std::optional<Map> supplier_order_line(db::Connection& conn, int64_t line_id) {
  auto row = conn.execute("SELECT * FROM v_supplier_order_line WHERE id = ?", {Value(line_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

void save_supplier_order(db::Connection& conn, int64_t oid, const Map& changes) {
  // With no changes there is no column to set, so the update is skipped.
  if (!changes.empty()) db::update(conn, "supplier_orders", changes, "id", Value(oid));
}

int64_t add_supplier_line(db::Connection& conn, int64_t oid, const std::string& sku, double kits,
                          const std::string& unit, std::optional<double> kit_cost) {
  // The cost can still be none after this, when no lot of the product has one; the line is then
  // stored without a cost.
  if (!kit_cost) kit_cost = _last_kit_cost(conn, sku);
  return db::insert(conn, "supplier_order_lines",
                    Map{{"order_id", Value(oid)},
                        {"sku", Value(sku)},
                        {"kits", Value(kits)},
                        {"unit", Value(unit)},
                        {"kit_cost", Value(kit_cost)}});
}

// Unlike add_supplier_line, this looks up no cost: passing none writes none over the stored one,
// so a caller that wants to keep the old cost must pass it.
void change_supplier_line(db::Connection& conn, int64_t line_id, double kits, const std::string& unit,
                          std::optional<double> kit_cost) {
  db::update(conn, "supplier_order_lines",
             Map{{"kits", Value(kits)}, {"kit_cost", Value(kit_cost)}, {"unit", Value(unit)}}, "id", Value(line_id));
}

void remove_supplier_line(db::Connection& conn, int64_t line_id) {
  conn.execute("DELETE FROM supplier_order_lines WHERE id = ?", {Value(line_id)});
}

void place_supplier_order(db::Connection& conn, int64_t oid, const std::string& order_date,
                          const std::optional<std::string>& expected_date) {
  Map changes{{"status", Value("Placed")}, {"order_date", Value(order_date)}};
  // Without an expected date the column is left out of the update, so a date saved earlier stays.
  if (expected_date) changes.set("expected_date", Value(*expected_date));
  db::update(conn, "supplier_orders", changes, "id", Value(oid));
}

}  // namespace kr::lots
