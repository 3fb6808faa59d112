/*
 * Turns dates into reporting windows and adds up orders, refunds and payments into the dashboard's
 * period figures and monthly trend rows. period_range picks a window and the one before it,
 * period_summary works out the figures for one window, and change compares two such figures.
 * sales_trend instead collects several grouped queries in one map keyed by "YYYY-MM" and then
 * reads it out month by month. Order sums come from the sums kept by day while those are current,
 * and otherwise from v_order.
 */
#include "calc/reports/trend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "calc/base/vocab.h"
#include "calc/reports/cash.h"
#include "calc/reports/periods.h"
#include "calc/reports/pnl.h"
#include "calc/reports/refunds.h"
#include "db/kept_sums.h"

namespace kr::calc {

namespace {

clock::Day first_of(clock::Day d) { return {d.year, d.month, 1}; }

// Must give the same text as substr(date, 1, 7) in the queries, zero padding included, or
// sales_trend finds no sums for the month.
std::string month_key(int year, int month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
  return buf;
}

}  // namespace

// Counts months from year 0, so crossing a year needs no special case: January 2024 less one is
// 2024 * 12 + 0 - 1 = 24287, which gives year 2023 and month 24287 - 2023 * 12 + 1 = 12.
clock::Day _months_back(clock::Day day, int n) {
  const int t = day.year * 12 + (day.month - 1) - n;
  const int year = static_cast<int>(std::floor(t / 12.0));
  const int month = t - year * 12 + 1;
  const clock::Day last = _month_end(year, month);
  return {year, month, std::min(day.day, last.day)};
}

std::optional<PeriodRange> period_range(std::string_view key, std::optional<clock::Day> today) {
  const clock::Day t = today.value_or(clock::today_day());
  // Both windows are whole months, so their lengths can differ: any day in March compares all of
  // February with all of January.
  if (key == "last_month") {
    const clock::Day end = clock::add_days(first_of(t), -1);
    const clock::Day start = first_of(end);
    const clock::Day prev_end = clock::add_days(start, -1);
    return PeriodRange{start, end, first_of(prev_end), prev_end};
  }
  int k = 0;
  clock::Day start;
  if (key == "month") {
    k = 1;
    start = first_of(t);
  } else if (key == "quarter") {
    k = 3;
    // Integer division drops to the quarter's first month: August gives (8 - 1) / 3 * 3 + 1 = 7.
    start = {t.year, (t.month - 1) / 3 * 3 + 1, 1};
  } else if (key == "year") {
    k = 12;
    start = {t.year, 1, 1};
  } else {
    return std::nullopt;
  }
  // Both ends move back by the same k months, so a quarter running 1 April to 20 May is set
  // against 1 January to 20 February.
  return PeriodRange{start, t, _months_back(start, k), _months_back(t, k)};
}

PeriodSummary period_summary(db::Connection& conn, std::optional<clock::Day> start, std::optional<clock::Day> end) {
  Window w;
  // The order sums kept by day count the same orders and vials.
  std::string sql =
      db::kept_sums_current(conn)
          ? "SELECT COALESCE(SUM(n), 0) n, COALESCE(SUM(vials),0) vials FROM kept_order_days WHERE status "
            "<> 'Cancelled'"
          : "SELECT COUNT(*) n, COALESCE(SUM(vial_count),0) vials FROM v_order WHERE status <> 'Cancelled'";
  db::Params args;
  // Without a start the window stays at its default and any end is ignored. Both statements above
  // finish inside their WHERE, so the date condition fits either.
  if (start) {
    w = {clock::iso(*start), end ? clock::iso(*end) : std::string()};
    sql += " AND order_date BETWEEN ? AND ?";
    args = {Value(w.start), end ? Value(w.end) : Value()};
  }
  PeriodSummary s;
  if (auto r = conn.execute(sql, args).fetchone()) {
    s.orders = static_cast<int64_t>(num_or((*r)[0]));
    s.vials = num_or((*r)[1]);
  }
  const Pnl p = pnl(conn, w);
  s.revenue = p.gross_revenue;
  s.profit = p.gross_profit;
  if (s.revenue != 0) s.margin = s.profit / s.revenue;
  s.cash = cash_received(conn, w);
  if (s.cash == 0) s.cash = 0.0;  // never -0.0
  return s;
}

std::optional<double> change(std::optional<double> now, std::optional<double> before) {
  if (!before || *before == 0 || !now) return std::nullopt;
  // Dividing by the absolute value keeps the sign meaning better or worse when the base is
  // negative: from -200 to -100 gives 100 / 200 = +0.5.
  return (*now - *before) / std::fabs(*before);
}

Trend sales_trend(db::Connection& conn, int months, std::optional<clock::Day> today) {
  const clock::Day t = today.value_or(clock::today_day());
  months = std::max(months, 1);
  std::vector<clock::Day> firsts;
  // Counts down so the oldest month comes first; its first day is then the lower bound of the
  // queries below.
  for (int i = months - 1; i >= 0; --i) firsts.push_back(_months_back(first_of(t), i));
  const std::string start = clock::iso(firsts.front());

  struct Month {
    double revenue = 0, cost = 0, refunded_revenue = 0, refunded_cost = 0, paid = 0, back = 0;
    bool has_back = false;
    int64_t orders = 0;
  };
  // The queries set no upper bound, so later months may land here too; the output loop reads just
  // the months in firsts.
  std::map<std::string, Month> by;

  // Bound twice, once for shipping charged and once for postage paid, so that profit counts both
  // or neither. Both statements take the same three values in the same order.
  const int64_t ship = shipping_in_profit(conn) ? 1 : 0;
  // The order sums kept by day hold the same months' sums.
  const char* months_sql =
      db::kept_sums_current(conn)
          ? "SELECT substr(order_date,1,7) m, SUM(product_sales + payment_fee + CASE WHEN ? THEN shipping ELSE 0 END - "
            "goodwill_revenue) revenue, SUM(cogs + returned_cost + CASE WHEN ? THEN postage ELSE 0 END) cost, SUM(n) n "
            "FROM kept_order_days WHERE status <> 'Cancelled' AND order_date >= ? GROUP BY m"
          : "SELECT substr(order_date,1,7) m, SUM(product_sales + payment_fee + CASE WHEN ? THEN COALESCE(shipping, 0) "
            "ELSE 0 END - goodwill_revenue) revenue, SUM(cogs + returned_cost + CASE WHEN ? THEN "
            "COALESCE(postage_cost, 0) ELSE 0 END) cost, COUNT(*) n FROM v_order WHERE status <> 'Cancelled' AND "
            "order_date >= ? GROUP BY m";
  for (const auto& r : conn.execute(months_sql, {Value(ship), Value(ship), Value(start)})) {
    Month& m = by[text_or(r[0])];
    m.revenue = num_or(r[1]);
    m.cost = num_or(r[2]);
    m.orders = static_cast<int64_t>(num_or(r[3]));
  }
  // A refund lowers the month it happened in, not the month of its order. Events without a day fit
  // no month and are passed over.
  for (const auto& e : refund_events(conn)) {
    if (e.day.empty() || e.day.substr(0, 10) < start) continue;
    Month& m = by[e.day.substr(0, 7)];
    m.refunded_revenue += e.parts.revenue;
    m.refunded_cost += e.parts.cogs;
  }
  for (const auto& r :
       conn.execute("SELECT substr(p.date,1,7) m, SUM(p.amount) FROM payments p WHERE p.date >= ? AND " +
                        NOT_CREDIT.text() + " GROUP BY m",
                    {Value(start)}))
    by[text_or(r[0])].paid = num_or(r[1]);
  for (const auto& r : conn.execute("SELECT substr(" + DAY.text() +
                                        ",1,7) m, SUM(r.amount) FROM refunds r JOIN orders o ON "
                                        "o.order_id = r.order_id WHERE " +
                                        MONEY_BACK.text() + " AND " + DAY.text() + " >= ? GROUP BY m",
                                    {Value(start)})) {
    Month& m = by[text_or(r[0])];
    m.back = num_or(r[1]);
    m.has_back = true;
  }

  Trend out;
  for (const clock::Day& d : firsts) {
    const std::string key = month_key(d.year, d.month);
    // A month with no activity still gets a row, filled with zeros, so the chart has no gaps.
    const Month m = by.count(key) ? by[key] : Month{};
    TrendRow row;
    row.month = key;
    row.label = std::string(clock::month_abbr(d.month));
    row.year = d.year;
    row.long_name = std::string(clock::month_name(d.month)) + " " + std::to_string(d.year);
    row.revenue = m.revenue - m.refunded_revenue;
    // Refunded cost comes back off the cost: revenue 1000 less 100 refunded is 900, cost 600 less
    // 60 is 540, so profit is 360 and margin 0.4.
    row.gross_profit = row.revenue - (m.cost - m.refunded_cost);
    if (row.revenue != 0) row.margin = row.gross_profit / row.revenue;
    row.cash = m.has_back ? m.paid - m.back : m.paid;
    // Negative zero equals 0, so this assignment swaps it for a plain zero.
    if (row.cash == 0) row.cash = 0.0;
    row.orders = m.orders;
    out.rows.push_back(std::move(row));
  }
  // These orders fail the date bound of the monthly query, so they are in none of the rows and are
  // reported apart.
  out.undated = static_cast<int64_t>(num_or(_one(
      conn, "SELECT COUNT(*) FROM orders WHERE status <> 'Cancelled' AND (order_date IS NULL OR order_date = '')")));
  return out;
}

}  // namespace kr::calc
