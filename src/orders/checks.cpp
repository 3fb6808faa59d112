/*
 * Works out what an order takes from each lot, and tests lot changes or a typed date sent before
 * they are accepted. The two stock functions share the StockEffect type but use opposite signs:
 * _stock_effect counts vials taken as positive, while _below_zero reads a negative change as
 * taking, so one's result needs its signs turned before it goes to the other. A refusal comes back
 * as a value, and nullopt means the change can stand.
 */
#include "orders/checks.h"

#include "calc/base/base.h"
#include "calc/stock/pick.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "orders/lines.h"

namespace kr::orders {

StockEffect _stock_effect(db::Connection& conn, std::string_view order_id) {
  // Lines and restocked returns summed together per lot, the lot compared
  // without regard to letter case as its key is: a line on "a-1" and a
  // return into "A-1" are one lot with one net change.
  StockEffect out;
  // Ten vials on a lot's lines and four restocked into it come out as 6. The left join keeps a lot
  // id that isn't in lots, under the spelling its line or return used.
  for (const auto& r :
       conn.execute("SELECT COALESCE(MAX(l.lot_id), MIN(x.lot_id)) AS lot, TOTAL(x.q) AS vials FROM ("
                    " SELECT lot_id, quantity AS q FROM order_lines WHERE order_id = ?1 AND lot_id IS NOT NULL"
                    " UNION ALL"
                    " SELECT ri.lot_id, -ri.quantity FROM returned_items ri"
                    " JOIN order_lines ol ON ol.id = ri.order_line_id"
                    " WHERE ol.order_id = ?1 AND ri.restock = 1 AND ri.lot_id IS NOT NULL"
                    ") x LEFT JOIN lots l ON l.lot_id = x.lot_id GROUP BY x.lot_id COLLATE NOCASE",
                    {Value(order_id)})
           .fetchall())
    out[r["lot"].str()] += number_or_0(r["vials"]);
  return out;
}

std::optional<Shortfall> _below_zero(db::Connection& conn, const StockEffect& changes) {
  for (const auto& [lot_id, change] : changes) {
    if (change >= -VIAL_EPS) continue;
    double left = 0;
    if (auto row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone()) {
      if (calc::is_presale(conn, lot_id))
        left = calc::presale_left(row->to_value().as_map());
      else
        left = number_or_0((*row)["vials_available"]);
    }
    // With 5 left, a change of -6 gives -1 and returns {lot, 5, 6}; a change of -5 lands on zero
    // and passes.
    if (left + change < -VIAL_EPS) return Shortfall{lot_id, left, -change};
  }
  return std::nullopt;
}

std::optional<std::string> _ship_date_problem(db::Connection&, const Value& order, std::string_view day) {
  const Value typed{std::string(day)};
  if (!helpers::_is_date(typed)) return "Enter the date sent as a date, e.g. 2026-09-24.";
  if (calc::in_future(typed)) return "The date sent can't be in the future.";
  const Value ordered = order.is_map() ? order.get("order_date") : Value();
  if (ordered.is_string() && helpers::_is_date(ordered) && std::string(day) < ordered.str())
    return text::fill("The date sent can't be before the order date ({}).", {helpers::f_date(ordered).str()});
  return std::nullopt;
}

}  // namespace kr::orders
