#include "exchange/roundtrip/whose.h"

#include <cmath>

#include "calc/money/promo.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/roundtrip/cells.h"
#include "exchange/roundtrip/checks.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

namespace {

bool same_key(const Cell& a, const Value& b) { return _key(a) == _key(sheet::cell_of(b)); }
bool same_key(const Value& a, const Value& b) { return same_key(sheet::cell_of(a), b); }
Value cell_value(const SheetRow& row, const char* col) { return value_of(_store(row.get(col))); }
bool any_row(db::Connection& conn, const std::string& sql, const db::Params& p) {
  return conn.execute(sql, p).fetchone().has_value();
}

void own_sale(db::Connection& conn, const SheetRow& row) {
  const Value customer = cell_value(row, "customer_id"), person = cell_value(row, "sales_person_id");
  if (!customer.is_none() &&
      !any_row(conn, "SELECT 1 FROM customers WHERE customer_id = ? AND sales_person_id = ?", {customer, person}))
    refuse("an own sale's customer is one of that sales person's own customers");
  const Value oid = cell_value(row, "settlement_order_id");
  if (oid.is_none()) return;
  if (!any_row(conn,
               "SELECT 1 FROM orders o JOIN sales_people sp ON sp.customer_id = o.customer_id "
               "WHERE o.order_id = ? AND sp.id = ?",
               {oid, person}))
    refuse("an own sale's settlement_order_id is the business's order to that sales person as a customer");
  if (any_row(conn, "SELECT 1 FROM orders WHERE order_id = ? AND ship_date IS NULL", {oid}) ||
      any_row(conn, "SELECT 1 FROM own_sales WHERE settlement_order_id = ?", {oid}) ||
      any_row(conn, "SELECT 1 FROM stock_moves WHERE order_id = ?", {oid}) ||
      any_row(conn,
              "SELECT 1 FROM order_lines ol LEFT JOIN lots l ON l.lot_id = ol.lot_id WHERE ol.order_id = ? "
              "AND (l.holder IS NOT ? OR COALESCE(l.owned_by_holder, 0) = 1)",
              {oid, person}))
    refuse(
        "settlement_order_id %s isn't an order the app made for this sale (what they owe for the business's stock "
        "they sold on it): an own sale's settlement order is made in the app, by selling on their Own sales page",
        {oid});
}

void own_sale_line(db::Connection& conn, const SheetRow& row) {
  const Value lot_id = cell_value(row, "lot_id");
  auto sale = conn.execute("SELECT sales_person_id, settlement_order_id, status FROM own_sales WHERE id = ?",
                           {cell_value(row, "sale_id")})
                  .fetchone();
  auto lot =
      conn.execute("SELECT holder, COALESCE(owned_by_holder, 0) AS owned, sku FROM lots WHERE lot_id = ?", {lot_id})
          .fetchone();
  const Value sale_person = sale ? sale->get("sales_person_id") : Value();
  if (!lot || lot->get("holder").is_none() || lot->get("holder").str() != sale_person.str())
    refuse("an own sale's line comes from a lot that sales person holds");
  const Value sku = cell_value(row, "sku");
  if (!sku.is_none() && !same_key(sku, lot->get("sku"))) refuse("the line's sku isn't lot %s's product", {lot_id});
  const Cell counts_cell = _norm(row.get("counts_stock"));
  const Value counts = is_blank(counts_cell) ? Value(1.0) : value_of(counts_cell);
  auto counts_is = [&](double n) { return counts.is_number() && counts.as_real() == n; };
  const Value settles = cell_value(row, "settlement_line_id");
  const bool owned = lot->get("owned").is_number() && lot->get("owned").as_real() != 0;
  if (sale && sale->get("status").text_or_empty() == "Cancelled") {
    if (!settles.is_none() || !counts_is(owned ? 1 : 0))
      refuse("a cancelled own sale's line has no settlement_line_id, and counts_stock %d (a line from %s)",
             {Value(int64_t{owned ? 1 : 0}), Value(owned ? "their own lot" : "the business's stock they hold")});
    return;
  }
  if (owned) {
    if (!counts_is(1) || !settles.is_none())
      refuse("a line from their own lot takes its own vials (counts_stock 1, no settlement_line_id)");
    return;
  }
  std::optional<db::Row> line;
  if (!settles.is_none())
    line = conn.execute("SELECT order_id, lot_id, quantity FROM order_lines WHERE id = ?", {settles}).fetchone();
  if (!counts_is(0) || !line || !same_key(line->get("order_id"), sale ? sale->get("settlement_order_id") : Value()) ||
      !same_key(line->get("lot_id"), lot_id))
    refuse(
        "a line from the business's stock they hold is taken by its line on the sale's settlement order "
        "(counts_stock 0, and settlement_line_id that line's id on order_lines)");
  if (any_row(conn, "SELECT 1 FROM own_sale_lines WHERE settlement_line_id = ?", {settles}))
    refuse("order line %s already settles another own sale line: each one settles just one", {settles});
  const Value q = line->get("quantity");
  if (!_equal(row.get("quantity"), sheet::cell_of(q)))
    refuse("the quantity (%s) isn't its settlement line's (%g on order line %s): they're the same vials",
           {cell_value(row, "quantity"), Value(q.is_number() ? q.as_real() : 0.0), settles});
}

void inbound_line(db::Connection& conn, const SheetRow& row) {
  const Value who =
      conn.execute("SELECT sales_person_id FROM inbound_shipments WHERE id = ?", {cell_value(row, "shipment_id")})
          .scalar();
  const Value person_lot = cell_value(row, "person_lot"), business_lot = cell_value(row, "business_lot");
  if (!person_lot.is_none() &&
      !any_row(conn, "SELECT 1 FROM lots WHERE lot_id = ? AND holder = ? AND owned_by_holder = 1", {person_lot, who}))
    refuse("person_lot is that sales person's own lot");
  if (!business_lot.is_none() &&
      !any_row(conn, "SELECT 1 FROM lots WHERE lot_id = ? AND holder IS NULL", {business_lot}))
    refuse("business_lot is one of the business's lots");
}

}  // namespace

void _whose_kept(db::Connection& conn, const std::string& table, const std::string& key, const SheetRow& row) {
  auto whose = WHOSE.find(table);
  if (whose == WHOSE.end() || !row.has(key)) return;
  Columns cols;
  for (const auto& c : whose->second)
    if (row.has(c)) cols.push_back(c);
  if (cols.empty()) return;
  std::string list;
  for (const auto& c : cols) list += (list.empty() ? "" : ", ") + db::quote_ident(c);
  // Table, key and columns come from the fixed tables alone.
  auto here =
      conn.execute("SELECT " + list + " FROM " + db::quote_ident(table) + " WHERE " + db::quote_ident(key) + " = ?",
                   {value_of(_store(row.get(key)))})
          .fetchone();
  if (!here) return;
  for (const auto& c : cols)
    if (!same_key(row.get(c), here->get(c)))
      refuse("whose it is (%s) changes in the app, by moving stock under Catalog → Sales people, not in the workbook",
             {Value(c)});
}

void _whose_new(const SheetRow& row, const std::string& table) {
  if (table == "lots") {
    const Cell owned_cell = _norm(row.get("owned_by_holder"));
    const auto* n = std::get_if<double>(&owned_cell);
    const auto* i = std::get_if<int64_t>(&owned_cell);
    const bool owned = (n && *n == 1) || (i && *i == 1);
    const bool no_holder = is_blank(row.get("holder")), no_batch = is_blank(row.get("parent_lot_id"));
    if (no_holder != no_batch && !(owned && !no_holder))
      refuse(
          "a sales person's lot needs both holder and parent_lot_id (a business lot neither; their own shipment's "
          "lot has holder and owned_by_holder 1)");
  }
  if (table == "sales_payments") {
    const Cell k = _key(_norm(row.get("status")));
    const std::string status = std::holds_alternative<std::monostate>(k) ? "waiting" : value_of(k).str();
    if (status != "waiting" && status != "declined")
      refuse("status must be waiting or declined (a payment the owner OK'd goes on the Payments tab)");
  }
}

void _rep_code(db::Connection& conn, const std::string& table, const std::string& key, const SheetRow& row) {
  if (table != "orders" || is_blank(row.get("promo_code"))) return;
  const Value code = value_of(_store(row.get("promo_code")));
  auto rep = calc::code_sales_person(conn, code);
  if (!rep) return;
  Value whose;
  if (row.has("sales_person_id")) {
    whose = value_of(_id(row.get("sales_person_id")));
  } else {
    auto here = conn.execute("SELECT sales_person_id FROM orders WHERE " + db::quote_ident(key) + " = ?",
                             {value_of(_store(row.get(key)))})
                    .fetchone();
    if (here) whose = value_of(_id(sheet::cell_of((*here)[0])));
  }
  if (whose.str() != rep->get("id").str())
    refuse("%s is %s's own code: it goes only on the orders they make", {code, rep->get("name")});
}

void _move_ok(db::Connection& conn, const SheetRow& row) {
  const Cell kind_key = _key(row.get("kind"));
  const std::string kind = std::holds_alternative<std::string>(kind_key) ? std::get<std::string>(kind_key) : "";
  // A blank, or anything that is not a number, counts as no vials.
  double vials = 0;
  const Cell n = _norm(row.get("vials"));
  if (!is_blank(n)) try {
      vials = db::parse_number(value_of(n));
    } catch (const std::exception&) {
    }
  if (kind != "out" && kind != "back") refuse("kind must be out or back");
  if (vials <= 0 || std::floor(vials) != vials) refuse("vials must be a whole number, 1 or more");
  const bool out = kind == "out";
  const Cell theirs = row.get(out ? "to_lot" : "from_lot"), batch = row.get(out ? "from_lot" : "to_lot");
  auto lot =
      conn.execute("SELECT holder, parent_lot_id FROM lots WHERE lot_id = ?", {value_of(_store(theirs))}).fetchone();
  if (!lot || lot->get("holder").is_none() || !same_key(batch, lot->get("parent_lot_id")) ||
      !same_key(row.get("sales_person_id"), lot->get("holder")))
    refuse(
        "a move goes between a batch and that sales person's own lot of it (%s): moves are made under Catalog → "
        "Sales people",
        {Value(out ? "from_lot to to_lot" : "from_lot back to to_lot")});
}

void _own_ok(db::Connection& conn, const std::string& table, const SheetRow& row) {
  if (table == "own_sales") own_sale(conn, row);
  if (table == "own_sale_lines") own_sale_line(conn, row);
  if (table == "inbound_lines") inbound_line(conn, row);
}

void _own_stock(db::Connection& conn, int64_t line_id, const std::optional<LineStock>& before, bool as_was) {
  if (as_was) return;
  auto r = conn.execute(
                   "SELECT ol.lot_id FROM own_sale_lines ol WHERE ol.id = ? AND ol.counts_stock = 1 "
                   "AND ol.lot_id IS NOT NULL",
                   {Value(line_id)})
               .fetchone();
  if (!r) return;
  auto now = _lot_now(conn, sheet::cell_of((*r)[0]));
  if (!now) return;
  _not_lower(before, now->lot_id, now->vials_available);
}

}  // namespace kr::roundtrip
