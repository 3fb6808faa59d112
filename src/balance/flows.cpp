/*
 * Adds up the cash that moved in a period, one figure per source, then lists the figures with
 * spending negated. With a start, the period runs from the following day; without one, it takes
 * everything up to the day, undated records included. Most figures go through the figure lambda,
 * which adds the date condition, while customer money comes from calc::cash_received and the
 * owner's entries from _sum. balance_sheet calls this once up to the opening entry's day and once
 * after it, so the two periods must neither overlap nor leave a gap.
 */
#include "balance/flows.h"

#include "balance/entries.h"
#include "calc/base/vocab.h"
#include "calc/reports/cash.h"
#include "core/clock.h"

namespace kr::balance {

namespace {

// The day after `start`, checked: the calendar has no day after 9999-12-31.
std::string day_after(const std::string& start) {
  const auto d = clock::parse_day(start);
  if (!d) throw BalanceError("The cash flows need a start that is a date (YYYY-MM-DD), not \"" + start + "\".");
  // Tested before add_days, which would have to step outside the calendar.
  if (*d == clock::Day{9999, 12, 31}) throw BalanceError("There is no day after 9999-12-31.");
  return clock::iso(clock::add_days(*d, 1));
}

}  // namespace

calc::Lines _cash_flows(db::Connection& conn, const std::optional<std::string>& start, const std::string& day) {
  // An empty start means the same as none.
  const bool windowed = start && !start->empty();
  const std::string first = windowed ? day_after(*start) : std::string();

  // One figure: the statement with the window on its day column appended.
  auto figure = [&](const calc::SqlFragment& sql, const calc::SqlFragment& col) {
    // The date condition is appended to the statement, so each one passed in must already have a
    // WHERE; that is why some end in WHERE 1=1.
    if (windowed) {
      calc::Range r = calc::_range(col, first, day);
      return calc::num_or(calc::_one(conn, sql.text() + r.sql, r.args));
    }
    const Upto u = _upto(col, day);
    return calc::num_or(calc::_one(conn, (sql + " AND " + u.sql).text(), u.args));
  };

  double received = calc::cash_received(conn, calc::Window{first, day});
  // Undated money can't be placed after a start, so it belongs to the run without one and is
  // counted once when the two runs are combined.
  if (!windowed) {
    // Undated here means NULL: a day stored as empty text already passes the
    // end bound above, and must not count twice.
    received += calc::num_or(calc::_one(
        conn,
        ("SELECT SUM(COALESCE(p.amount, 0)) FROM payments p WHERE p.date IS NULL AND " + calc::NOT_CREDIT).text()));
    received -= calc::num_or(
        calc::_one(conn, ("SELECT SUM(COALESCE(r.amount, 0)) FROM refunds r JOIN orders o ON o.order_id = r.order_id "
                          "WHERE " +
                          calc::MONEY_BACK + " AND " + calc::DAY + " IS NULL")
                             .text()));
  }
  // A claim counts as received when it is marked Paid or has a paid date, unless it was denied.
  // Its day falls back from the paid date to the ship date, then the order date.
  const double claims = figure(
      "SELECT SUM(COALESCE(claim_amount, 0)) FROM orders WHERE claim_amount IS NOT NULL AND "
      "COALESCE(claim_status, '') <> 'Denied' AND (claim_status = 'Paid' OR COALESCE(claim_paid_date, '') <> '')",
      "COALESCE(NULLIF(claim_paid_date, ''), NULLIF(ship_date, ''), order_date)");
  // The first ten characters of a timestamp are its day, which is what the bounds compare with.
  const double supplier = figure(
      "SELECT SUM(COALESCE(amount_back, 0)) FROM supplier_claims WHERE kind = 'damaged' AND amount_back > 0 "
      "AND status IN ('Credited', 'Refunded')",
      "substr(COALESCE(resolved_at, created_at), 1, 10)");
  // Vials already gone before the records began are taken off at loaded cost: 500 spent plus a 100
  // fee, less 10 such vials at 6, gives 540.
  const double stock = figure(
      "SELECT SUM(COALESCE(c.total_lot_spend, 0) + COALESCE(c.testing_fee, 0) - "
      "COALESCE(l.prior_depletion_vials, 0) * COALESCE(c.loaded_vial_cost, 0)) "
      "FROM lots l JOIN v_lot_cost c ON c.lot_id = l.lot_id WHERE l.status <> 'On Order'",
      "l.date_received");
  const double expenses = figure("SELECT SUM(COALESCE(amount, 0)) FROM expenses WHERE 1=1", "date");
  const double fees =
      figure("SELECT SUM(COALESCE(payment_cost, 0)) FROM v_order WHERE status <> 'Cancelled'", "order_date");
  // A cancelled order still cost its postage if it was shipped, whereas its payment fee above is
  // left out.
  const double postage = figure(
      "SELECT SUM(COALESCE(postage_cost, 0)) FROM v_order WHERE (status <> 'Cancelled' OR COALESCE(ship_date, '') <> "
      "'')",
      "order_date");
  const double payouts = figure("SELECT SUM(COALESCE(amount, 0)) FROM commission_payouts WHERE 1=1", "date");

  calc::Lines lines{{"Received from customers, less money refunded", received}};
  if (claims != 0 || supplier != 0) lines.emplace_back("Insurance claims and supplier credits", claims + supplier);
  // Subtracting from 0.0 keeps an empty figure at 0, where a plain minus would give negative zero.
  lines.emplace_back("Stock bought (lot cost, lab fees, shipping)", 0.0 - stock);
  lines.emplace_back("Expenses", 0.0 - expenses);
  if (fees != 0) lines.emplace_back("Payment fees (estimated)", 0.0 - fees);
  if (postage != 0) lines.emplace_back("Postage", 0.0 - postage);
  if (payouts != 0) lines.emplace_back("Commissions paid to affiliates", 0.0 - payouts);
  // _sum leaves out its `after` day itself, so it takes the start and not the day after it.
  const std::string after = windowed ? *start : std::string();
  struct Owner {
    std::string_view kind, label;
    double sign;
  };
  // Bank and opening entries are balances, not movements, so they have no place here.
  for (const Owner& o : {Owner{"tax_paid", "Sales tax paid to states", -1.0},
                         Owner{"owner_in", "Money you put in", 1.0}, Owner{"owner_out", "Money you took out", -1.0}}) {
    const double s = _sum(conn, o.kind, day, after);
    if (s != 0) lines.emplace_back(std::string(o.label), o.sign * s);
  }
  return lines;
}

}  // namespace kr::balance
