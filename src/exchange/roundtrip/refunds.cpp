/*
 * Writes refunds from the workbook and keeps the store credit tied to refunds and payments in step
 * with them. _save_refund checks a row against its order's figures, inserts or updates the record
 * and ends with _refund_credit; _payment_credit does the like for a payment. _return_values works
 * out what to store for a returned item but writes nothing. New refunds must be saved before the
 * returns that name them, because _save_refund notes in ctx.refund_ids which id each sheet number
 * got. The code after each refuse relies on it not returning.
 */
#include "exchange/roundtrip/refunds.h"

#include <algorithm>
#include <cmath>

#include "calc/customers/credit.h"
#include "core/pyfmt.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/roundtrip/cells.h"
#include "exchange/roundtrip/tables.h"
#include "vocab/vocab.h"

namespace kr::roundtrip {

namespace {

// Null and text count as 0, so a missing figure never stops the sums.
double money_of(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }
std::optional<int64_t> whole_int(const Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c)) return *i;
  return std::nullopt;
}

}  // namespace

int64_t _save_refund(db::Connection& conn, const SheetRow& row, const std::optional<Cell>& match, RunContext& ctx) {
  _check_refs(conn, "refunds", row, match.has_value());
  Columns cols;
  // Columns the row lacks stay out of the update, except amount, kind and order_id, which are set
  // below in any case.
  for (const auto& c : REFUND_COLS)
    if (row.has(c)) cols.push_back(c);
  Map vals = _checked(conn, "refunds", row, cols);
  if (const Value* e = vals.find("excess"); e && e->is_none()) vals.set("excess", Value(int64_t{0}));
  std::optional<db::Row> stored;
  if (match) stored = conn.execute("SELECT * FROM refunds WHERE id = ?", {value_of(*match)}).fetchone();

  const Value order = vals.contains("order_id") ? vals.get("order_id") : (stored ? stored->get("order_id") : Value());
  double amount;
  // A blank cell and an absent column differ on an update: with 30 stored, a blank amount means 0,
  // while a row without the column keeps 30. The kind below follows the same rule, with money for
  // a blank.
  if (const Value a = vals.get("amount"); !a.is_none())
    amount = money_of(a);
  else if (!stored || row.has("amount"))
    amount = 0;
  else
    amount = money_of(stored->get("amount"));
  std::string kind = vals.get("kind").text_or_empty();
  if (kind.empty()) kind = (!stored || row.has("kind")) ? "money" : stored->get("kind").text_or_empty();
  kind = text::lower(kind);
  if (kind != "money" && kind != "credit" && kind != "owed") refuse("kind must be money, credit or owed");
  if (amount < 0) refuse("amount can't be below zero");

  auto fig =
      conn.execute("SELECT amount_paid, balance_due, order_id FROM v_order WHERE order_id = ?", {order}).fetchone();
  // The order number as the view gives it replaces the typed one in the messages and in the
  // record. An order the view lacks counts as nothing paid and nothing owed.
  const Value order_here = fig ? fig->get("order_id") : order;
  const double paid = fig ? money_of(fig->get("amount_paid")) : 0.0,
               owing = fig ? money_of(fig->get("balance_due")) : 0.0;
  // What the stored refund already took off counts only where it was taken:
  // a refund moved to another order is judged on that order's figures alone.
  double back_out = 0, back_owed = 0;
  // If 100 was paid and a stored money refund took off 30, the view shows 70; raising that refund
  // to 90 is judged against 70 + 30 and passes. The old amount goes back on the side of its old
  // kind, so turning an owed refund into money adds nothing to what was paid.
  if (stored && text::lower(stored->get("order_id").text_or_empty()) == text::lower(order.text_or_empty())) {
    const double was = money_of(stored->get("amount"));
    (stored->get("kind").text_or_empty() == "owed" ? back_owed : back_out) = was;
  }
  if (kind != "owed" && amount > paid + back_out + calc::CREDIT_TOLERANCE)
    refuse("a %s refund of $%.2f is more than was paid on %s ($%.2f); use kind 'owed' to take it off what's still owed",
           {Value(kind), Value(amount), order_here, Value(paid + back_out)});
  if (kind == "owed" && amount > owing + back_owed + calc::CREDIT_TOLERANCE)
    refuse("$%.2f is more than %s still owes ($%.2f)", {Value(amount), order_here, Value(owing + back_owed)});
  // Set even when the row lacks these columns, so what is written is what was checked, and the
  // UPDATE below always has something to set.
  vals.set("amount", Value(amount));
  vals.set("kind", Value(kind));
  vals.set("order_id", order_here);

  int64_t rid;
  if (!stored) {
    const Cell sheet_no = _id(row.get("id"));
    const auto n = whole_int(sheet_no);
    // The sheet's number becomes the id only if it is whole, above zero and free; otherwise the
    // database picks one. If 7 is taken and the new refund gets 12, refund_ids maps 7 to 12, and
    // returns that say 7 reach refund 12.
    const bool keep =
        n && *n > 0 && !conn.execute("SELECT 1 FROM refunds WHERE id = ?", {Value(*n)}).fetchone().has_value();
    std::string names;
    db::Params params;
    if (keep) {
      names = "id";
      params.emplace_back(*n);
    }
    for (const auto& [k, v] : vals) {
      names += (names.empty() ? "" : ",") + db::quote_ident(k);
      params.push_back(v);
    }
    rid = conn.execute("INSERT INTO refunds (" + names + ") VALUES (" + db::placeholders(params.size()) + ")", params)
              .lastrowid();
    if (n) ctx.refund_ids[*n] = rid;
  } else {
    std::string sets;
    db::Params params;
    for (const auto& [k, v] : vals) {
      sets += (sets.empty() ? "" : ",") + db::quote_ident(k) + " = ?";
      params.push_back(v);
    }
    params.push_back(value_of(*match));
    conn.execute("UPDATE refunds SET " + sets + " WHERE id = ?", params);
    rid = stored->get("id").as_int();
  }
  // Runs for every kind, so a refund changed from credit to money loses its old credit entry.
  _refund_credit(conn, rid);
  return rid;
}

void _refund_credit(db::Connection& conn, int64_t rid) {
  // Removing first means a repeated call replaces the entry instead of adding a second one.
  calc::remove_credit(conn, calc::CreditLinks{{}, {Value(rid)}, {}});
  auto r =
      conn.execute("SELECT r.*, o.customer_id FROM refunds r JOIN orders o ON o.order_id = r.order_id WHERE r.id = ?",
                   {Value(rid)})
          .fetchone();
  // No row comes back if the refund or its order is gone; the old credit then stays removed.
  if (!r || r->get("kind").text_or_empty() != "credit" || money_of(r->get("amount")) == 0) return;
  // By now _save_refund has already written the refund, so undoing that after a refusal is up to
  // the caller.
  if (r->get("customer_id").text_or_empty().empty())
    refuse("store credit belongs to a customer, and order %s has none", {r->get("order_id")});
  calc::credit_from_refund(conn, r->get("customer_id"), r->get("order_id"), rid, money_of(r->get("amount")),
                           r->get("date"), std::nullopt);
}

void _payment_credit(db::Connection& conn, int64_t pid) {
  calc::remove_credit(conn, calc::CreditLinks{{}, {}, {Value(pid)}});
  auto p =
      conn.execute("SELECT p.*, o.customer_id FROM payments p JOIN orders o ON o.order_id = p.order_id WHERE p.id = ?",
                   {Value(pid)})
          .fetchone();
  if (!p || text::lower(text::strip(p->get("method").text_or_empty())) != text::lower(vocab::STORE_CREDIT)) return;
  if (p->get("customer_id").text_or_empty().empty())
    refuse("a store-credit payment needs a customer on order %s", {p->get("order_id")});
  // The amount is passed without its sign, so a payment of -20 counts as 20 of credit spent.
  calc::credit_spent(conn, p->get("customer_id"), p->get("order_id"), pid, std::fabs(money_of(p->get("amount"))),
                     p->get("date"), std::nullopt);
}

Map _return_values(db::Connection& conn, const SheetRow& row, const RunContext& ctx,
                   const std::optional<int64_t>& own_id) {
  const Cell n = _id(row.get("refund_id"));
  if (is_blank(n)) refuse("refund_id is missing");
  Value number = value_of(n);
  // A number from this run's sheet is translated to the id the refund really got; a number not in
  // the map is looked up as a stored id.
  if (const auto w = whole_int(n))
    if (auto it = ctx.refund_ids.find(*w); it != ctx.refund_ids.end()) number = Value(it->second);
  auto refund = conn.execute("SELECT id, order_id FROM refunds WHERE id = ?", {number}).fetchone();
  if (!refund)
    refuse("there's no refund %s (put it on the refunds tab with that number in its id column)", {value_of(n)});
  const Value order = refund->get("order_id");
  const std::string sku = value_of(_store(row.get("sku"))).text_or_empty();
  if (sku.empty()) refuse("sku is missing");
  const double qty = _number(row.get("quantity"), "quantity");
  if (qty <= 0) refuse("quantity must be more than 0");
  const std::string sold_from = value_of(_store(row.get("sold_from_lot"))).text_or_empty();

  // own_id is the returned item being updated, and IS NOT leaves it out so that its old quantity
  // doesn't count against itself. For a new item own_id is null: IS NOT then keeps every row,
  // where <> would keep none.
  std::string sql =
      "SELECT ol.id, ol.lot_id, ol.quantity, COALESCE((SELECT SUM(x.quantity) FROM returned_items x "
      "WHERE x.order_line_id = ol.id AND x.id IS NOT ?), 0) AS back FROM order_lines ol "
      "WHERE ol.order_id = ? AND LOWER(ol.sku) = LOWER(?)";
  db::Params params{own_id ? Value(*own_id) : Value(), order, Value(sku)};
  if (!sold_from.empty()) {
    sql += " AND LOWER(ol.lot_id) = LOWER(?)";
    params.emplace_back(sold_from);
  }
  sql += " ORDER BY ol.seq, ol.id";
  const auto lines = conn.execute(sql, params).fetchall();
  if (lines.empty())
    refuse("order %s has no %s line%s",
           {order, Value(sku), Value(sold_from.empty() ? "" : text::pyfmt(" sold from lot %s", {Value(sold_from)}))});
  const db::Row* line = nullptr;
  double most = -1e300;
  for (const auto& l : lines) {
    const double room = money_of(l.get("quantity")) - money_of(l.get("back"));
    most = std::max(most, room);
    // The first line in order with room takes the whole quantity; a return is not split. With 5
    // sold and 4 back on one line and 3 sold on the next, a return of 2 skips the first and goes
    // to the second. The small margin absorbs rounding in the sums.
    if (!line && room >= qty - 1e-09) line = &l;
  }
  if (!line) refuse("only %g of %s can come back on order %s", {Value(std::max(0.0, most)), Value(sku), order});

  int64_t restock = 1;
  const Cell r = _norm(row.get("restock"));
  if (!is_blank(r)) {
    std::optional<double> x;
    try {
      // A failed parse leaves x empty, so unreadable text meets the same refusal as a number other
      // than 0 or 1.
      x = db::parse_number(value_of(r));
    } catch (const std::exception&) {
    }
    if (!x || (*x != 0 && *x != 1)) refuse("restock must be 1 (back in stock) or 0 (not restocked)");
    restock = *x == 1 ? 1 : 0;
  }
  Value lot;
  // Without into_lot the vials go back to the lot they were sold from. Either way the lot must
  // belong to the same product, and its stored spelling is used. With restock 0 the lot stays
  // null, whatever into_lot says.
  if (restock == 1) {
    std::string wanted = value_of(_store(row.get("into_lot"))).text_or_empty();
    if (wanted.empty()) wanted = line->get("lot_id").text_or_empty();
    if (wanted.empty()) refuse("into_lot is missing: which lot do the vials go back into?");
    auto found = conn.execute("SELECT lot_id FROM lots WHERE LOWER(lot_id) = LOWER(?) AND LOWER(sku) = LOWER(?)",
                              {Value(wanted), Value(sku)})
                     .fetchone();
    if (!found) refuse("lot %s isn't a lot of %s", {Value(wanted), Value(sku)});
    lot = (*found)[0];
  }
  Map out;
  out.set("refund_id", refund->get("id"));
  out.set("order_line_id", line->get("id"));
  out.set("quantity", Value(qty));
  out.set("restock", Value(restock));
  out.set("lot_id", lot);
  return out;
}

}  // namespace kr::roundtrip
