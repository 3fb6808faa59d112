/*
 * Checks the stock rules around the writing of one workbook row. A caller reads the lot first with
 * _lot_figures or _lot_now, writes the row, then hands the old figures to _lot_after or
 * _line_stock, which read the lot again on the same connection and refuse the row if it breaks a
 * rule. _line_stock ends in _not_lower, the test for a lot taken below zero. Nothing is kept
 * between calls, so figures read after the write instead of before it would make a fall look like
 * no change.
 */
#include "exchange/roundtrip/stock.h"

#include <algorithm>

#include "core/text.h"
#include "exchange/roundtrip/checks.h"
#include "exchange/roundtrip/tables.h"
#include "vocab/vocab.h"

namespace kr::roundtrip {

namespace {

// A null or text figure counts as 0, so a lot with no figure is compared as an empty one.
double vials_of(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }
bool blank_text(const Value& v) { return v.text_or_empty().empty(); }

// What the sales person holds of the sku that may go on their lotless
// lines: their sellable lots with vials available, each read alone.
double held_by(db::Connection& conn, const Value& person, const Value& sku) {
  double held = 0;
  for (const auto& lot :
       conn.execute("SELECT lot_id FROM lots WHERE holder = ? AND sku = ?", {person, sku}).fetchall()) {
    auto v =
        conn.execute("SELECT vials_available, is_sellable, status FROM v_lot WHERE lot_id = ?", {lot[0]}).fetchone();
    if (!v) continue;
    const double avail = vials_of(v->get("vials_available"));
    // Lots below zero are left out rather than subtracted: lots with 10 and -3 available give 10,
    // not 7. A null is_sellable reads as 0 and leaves its lot out too.
    if (avail > 0 && vials_of(v->get("is_sellable")) == 1 && v->get("status").text_or_empty() != "Reserved")
      held += avail;
  }
  return held;
}

}  // namespace

std::optional<LotFigures> _lot_figures(db::Connection& conn, const Cell& lot) {
  if (is_blank(lot)) return std::nullopt;
  // LotFigures is filled by position below, so this column order has to stay that of the struct's
  // fields.
  auto r = conn.execute("SELECT lot_id, vials_on_hand, vials_available, vials_reserved FROM v_lot WHERE lot_id = ?",
                        {value_of(_store(lot))})
               .fetchone();
  if (!r) return std::nullopt;
  return LotFigures{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
}

std::optional<LineStock> _lot_now(db::Connection& conn, const Cell& lot) {
  if (is_blank(lot)) return std::nullopt;
  auto r =
      conn.execute("SELECT lot_id, vials_available FROM v_lot WHERE lot_id = ?", {value_of(_store(lot))}).fetchone();
  if (!r) return std::nullopt;
  return LineStock{(*r)[0], vials_of((*r)[1])};
}

void _lot_after(db::Connection& conn, const std::optional<LotFigures>& before, const Cell& lot) {
  const auto after = _lot_figures(conn, lot);
  if (!after) return;
  const LotFigures had = before ? *before : LotFigures{};
  const double on_hand = vials_of(after->vials_on_hand), was = vials_of(had.vials_on_hand);
  // Both tests must hold. Going from 3 to -2 is refused and so is -5 to -6, but -5 staying at -5
  // passes, so a lot already short can still have its other cells edited.
  if (on_hand < -VIAL_TOLERANCE && on_hand < was - VIAL_TOLERANCE)
    refuse("that leaves lot %s at %g vials on hand: it has sold, tested and written off %g more than that allows",
           {after->lot_id, Value(on_hand), Value(-on_hand)});
  const double reserved = vials_of(after->vials_reserved), available = vials_of(after->vials_available);
  // Available is taken as already less the reserved count, so adding the two gives the most that
  // can be held back: 12 reserved with -2 available means 10.
  if (reserved > vials_of(had.vials_reserved) + VIAL_TOLERANCE && available < -VIAL_TOLERANCE)
    refuse("lot %s can hold back at most %g vials (what it has, less its orders)",
           {after->lot_id, Value(std::max(0.0, available + reserved))});
}

void _line_stock(db::Connection& conn, int64_t line_id, const std::optional<LineStock>& before, bool new_lot,
                 bool cleared, bool as_was) {
  // The line, its order, its product and whose its lot is, from the tables;
  // the lot's stock figures from the one-lot read of the lot view.
  auto line = conn.execute(
                      "SELECT l.lot_id, l.sku, l.quantity, o.ship_date, o.status AS order_status, "
                      "o.sales_person_id, o.customer_id, p.product_type, x.holder, "
                      "COALESCE(x.owned_by_holder, 0) AS owned, "
                      "(SELECT sp.customer_id FROM sales_people sp WHERE sp.id = x.holder) AS holder_customer "
                      "FROM order_lines l JOIN orders o ON o.order_id = l.order_id "
                      "LEFT JOIN lots x ON x.lot_id = l.lot_id LEFT JOIN products p ON p.sku = l.sku "
                      "WHERE l.id = ?",
                      {Value(line_id)})
                  .fetchone();
  if (!line) return;
  const Value lot = line->get("lot_id"), person = line->get("sales_person_id");
  const bool unsent = blank_text(line->get("ship_date"));
  if (lot.is_none()) {
    // Only a pending, unsent order of a sales person is held to this; testing products and rows
    // going in as downloaded pass without a lot.
    if (!person.is_none() && !blank_text(line->get("sku")) && !as_was &&
        line->get("product_type").text_or_empty() != vocab::TESTING && unsent &&
        line->get("order_status").text_or_empty() == "Pending") {
      if (cleared) refuse("a line on a sales person's order needs one of their lots");
      // Other lotless lines waiting on the same person's orders draw on the same vials, so they
      // come off first. With 20 held and 12 on other lines, 8 are left and a line of 9 is refused.
      // This line is kept out of the sum because it is already written.
      const double others = vials_of(conn.execute("SELECT COALESCE(SUM(l.quantity), 0) FROM order_lines l "
                                                  "JOIN orders o ON o.order_id = l.order_id "
                                                  "WHERE o.sales_person_id = ? AND o.status = 'Pending' "
                                                  "AND o.ship_date IS NULL AND l.sku = ? AND l.lot_id IS NULL "
                                                  "AND l.id <> ?",
                                                  {person, line->get("sku"), Value(line_id)})
                                         .scalar());
      const double held = held_by(conn, person, line->get("sku")) - others;
      if (vials_of(line->get("quantity")) > held + VIAL_TOLERANCE)
        refuse("a line on a sales person's order with no lot can't be more than they hold (%g)",
               {Value(std::max(0.0, held))});
    }
    return;
  }
  auto figures = conn.execute("SELECT status, vials_available, holder FROM v_lot WHERE lot_id = ?", {lot}).fetchone();
  const Value status = figures ? figures->get("status") : Value();
  const Value holder = figures ? figures->get("holder") : line->get("holder");
  if (new_lot && vials_of(line->get("owned")) != 0)
    refuse("lot %s is a sales person's own stock: it never goes on an order", {lot});
  // The blank test matters: without it a holder with no customer record would match an order with
  // no customer.
  const bool to_them =
      person.is_none() && !holder.is_none() && !blank_text(line->get("holder_customer")) &&
      _key(sheet::cell_of(line->get("customer_id"))) == _key(sheet::cell_of(line->get("holder_customer")));
  const bool same_whose = _key(sheet::cell_of(holder)) == _key(sheet::cell_of(person));
  if (new_lot && !same_whose && !to_them)
    refuse("lot %s is %s, and this order is %s", {lot, Value(holder.is_none() ? "the business's" : "a sales person's"),
                                                  Value(person.is_none() ? "the business's" : "a sales person's")});
  if (as_was) return;
  const std::string st = status.text_or_empty();
  if (new_lot && std::find(CANT_SELL.begin(), CANT_SELL.end(), st) != CANT_SELL.end() && unsent)
    refuse("lot %s is %s, so it can't go on an order still to be sent", {lot, status});
  _not_lower(before, lot, figures ? vials_of(figures->get("vials_available")) : 0.0);
}

void _not_lower(const std::optional<LineStock>& before, const Value& lot, double left) {
  std::optional<double> had;
  // Figures of another lot don't count: a line moved from lot A to lot B is judged on B alone, so
  // B left at -1 is refused however low A was.
  if (before && text::lower(before->lot_id.text_or_empty()) == text::lower(lot.text_or_empty()))
    had = before->vials_available;
  if (left < -VIAL_TOLERANCE && (!had || left < *had - VIAL_TOLERANCE))
    refuse("lot %s doesn't have enough vials: this would leave it at %g", {lot, Value(left)});
}

}  // namespace kr::roundtrip
