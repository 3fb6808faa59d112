/*
 * Turns the dashboard's result types into generic values that templates can read by name. The
 * to_value overloads build on each other, with row lists converted by the first one and then
 * nested in the larger shapes. trend_rows goes the other way for the trend alone, so its keys and
 * the position of its row list must match what to_value writes.
 */
#include "calc/reports/dashboard_values.h"

namespace kr::calc {

List to_value(const std::vector<db::Row>& rows) {
  List out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.to_value());
  return out;
}

Value to_value(const Trend& t) {
  List rows;
  rows.reserve(t.rows.size());
  for (const auto& r : t.rows) {
    rows.push_back(Value(Map{{"month", Value(r.month)},
                             {"label", Value(r.label)},
                             {"year", Value(r.year)},
                             {"long", Value(r.long_name)},
                             {"revenue", Value(r.revenue)},
                             {"gross_profit", Value(r.gross_profit)},
                             {"margin", Value(r.margin)},
                             {"cash", Value(r.cash)},
                             {"orders", Value(r.orders)}}));
  }
  // The rows have to stay the first member, because trend_rows takes them from position 0.
  return Value::tuple({Value(std::move(rows)), Value(t.undated)});
}

std::vector<TrendRow> trend_rows(const Value& trend) {
  std::vector<TrendRow> out;
  Value rows = trend.at(0);
  // A value whose first member is not a list gives no rows rather than an error.
  if (!rows.is_list()) return out;
  for (const auto& v : rows.as_list()) {
    TrendRow r;
    r.month = v.get("month").str();
    r.label = v.get("label").str();
    r.year = static_cast<int>(v.get("year").as_int());
    r.long_name = v.get("long").str();
    r.revenue = v.get("revenue").as_real();
    r.gross_profit = v.get("gross_profit").as_real();
    Value m = v.get("margin");
    // A month without a margin keeps the field unset, so it stays distinct from a margin of 0.
    if (!m.is_none()) r.margin = m.as_real();
    r.cash = v.get("cash").as_real();
    r.orders = v.get("orders").as_int();
    out.push_back(std::move(r));
  }
  return out;
}

Value to_value(const PeriodSummary& s) {
  return Value(Map{{"orders", Value(s.orders)},
                   {"revenue", Value(s.revenue)},
                   {"profit", Value(s.profit)},
                   {"vials", Value(s.vials)},
                   {"margin", Value(s.margin)},
                   {"cash", Value(s.cash)}});
}

// The remainder is a pair of its own inside the outer pair: 3 left over worth 800 becomes [rows,
// [3, 800]].
Value to_value(const BestOf& b) {
  return Value::tuple({Value(to_value(b.top)), Value::tuple({Value(b.rest_count), Value(b.rest_revenue)})});
}

Value to_value(const std::vector<ReorderRow>& rows) {
  List out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(Value(Map{{"sku", r.sku},
                            {"product_name", r.product_name},
                            {"vials_on_hand", r.vials_on_hand},
                            {"reorder_point_vials", r.reorder_point_vials},
                            {"margin", Value(r.margin)},
                            {"on_order", Value(r.on_order)}}));
  }
  return Value(std::move(out));
}

Value to_value(const Exceptions& ex) {
  Map out;
  for (const auto& [key, rows] : ex) out.set(key, Value(to_value(rows)));
  return Value(std::move(out));
}

// Names and figures come from Pnl's own to_json, so there is no second list here to keep in step.
Value to_value(const Pnl& p) { return Value::from_json(p.to_json()); }

}  // namespace kr::calc
