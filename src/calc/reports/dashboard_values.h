// The dashboard's figures as template values: the shapes the result cache
// keeps (one Value per figure, shared read-only by every request) and the
// pages draw. Each conversion is exact: nothing is rounded or dropped, and
// the trend rows come back from their value for the chart.
#pragma once

#include <vector>

#include "calc/reports/dashboard.h"
#include "calc/reports/exceptions.h"
#include "calc/reports/pnl.h"
#include "calc/reports/trend.h"
#include "calc/stock/reorder.h"

namespace kr::calc {

// Rows as maps of their columns, in order.
List to_value(const std::vector<db::Row>& rows);
// [rows, undated]; each row {month, label, year, long, revenue,
// gross_profit, margin, cash, orders}.
Value to_value(const Trend& t);
// The trend rows of such a value's first member, for the chart.
std::vector<TrendRow> trend_rows(const Value& trend);
// {orders, revenue, profit, vials, margin, cash}.
Value to_value(const PeriodSummary& s);
// [rows, [rest_count, rest_revenue]].
Value to_value(const BestOf& b);
// Rows {sku, product_name, vials_on_hand, reorder_point_vials, margin, on_order}.
Value to_value(const std::vector<ReorderRow>& rows);
// Bucket key to its rows, in the buckets' order.
Value to_value(const Exceptions& ex);
// The 47 figures under their names; `opex` as [label, amount] pairs.
Value to_value(const Pnl& p);

}  // namespace kr::calc
