/*
 * Builds the balance sheet for a day and explains why its two sides differ. Cash comes from
 * _cash_flows, customer balances from orders_position, and stock and profit from the calc
 * functions. The sheet's lines are filled first, then totalled, and the difference is set against
 * known causes, where P&L and stock records count the same event differently. What those causes
 * don't cover is reported as unexplained. Amounts within half a cent of zero are treated as zero
 * in the difference and the reasons.
 */
#include "balance/sheet.h"

#include <cmath>
#include <map>

#include "balance/flows.h"
#include "balance/history.h"
#include "balance/position.h"
#include "calc/base/vocab.h"
#include "calc/reports/refunds.h"
#include "calc/stock/stock_day.h"

namespace kr::balance {

namespace {

double total(const calc::Lines& lines) {
  double s = 0.0;
  for (const auto& [label, amount] : lines) s += amount;
  return s;
}

nlohmann::ordered_json lines_json(const calc::Lines& lines) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& [label, amount] : lines) j.push_back({label, amount});
  return j;
}

// What a P&L counts for stock that left other than by a sale.
double out_of_stock(const calc::Lines& opex) {
  // Both lookups go by the P&L's label text, so renaming a label there would silently drop its
  // amount here.
  std::map<std::string, double> by_label(opex.begin(), opex.end());
  double s = 0.0;
  for (const char* label : {"Inventory write-offs (damaged/lost)", "Disposed, expired or recalled stock"}) {
    auto it = by_label.find(label);
    if (it != by_label.end()) s += it->second;
  }
  // Matched by its beginning, so the label may carry further text.
  for (const auto& [label, amount] : by_label)
    if (label.starts_with("Lots used up in testing")) s += amount;
  return s;
}

// One single-row sum with the "up to the day" condition on `col` appended.
double upto_sum(db::Connection& conn, const calc::SqlFragment& sql, const calc::SqlFragment& col,
                const std::string& day) {
  const Upto u = _upto(col, day);
  return calc::num_or(calc::_one(conn, (sql + " AND " + u.sql).text(), u.args));
}

}  // namespace

nlohmann::ordered_json BalanceSheet::to_json() const {
  // A missing entry is written as null, so the keys stay the same on every sheet.
  auto entry = [](const std::optional<MoneyEntry>& e) { return e ? e->to_json() : nlohmann::ordered_json(); };
  nlohmann::ordered_json j;
  j["day"] = day;
  j["assets"] = lines_json(assets);
  j["liabilities"] = lines_json(liabilities);
  j["equity"] = lines_json(equity);
  j["total_assets"] = total_assets;
  j["total_liabilities"] = total_liabilities;
  j["total_equity"] = total_equity;
  j["difference"] = difference;
  j["reasons"] = lines_json(reasons);
  j["unexplained"] = unexplained;
  j["cash_lines"] = lines_json(cash_lines);
  j["cash"] = cash;
  j["opening"] = entry(opening);
  j["bank"] = entry(bank);
  j["bank_gap"] = bank_gap ? nlohmann::ordered_json(*bank_gap) : nlohmann::ordered_json();
  j["warnings"] = warnings;
  return j;
}

BalanceSheet balance_sheet(db::Connection& conn, const std::string& day) {
  BalanceSheet b;
  b.day = day;

  // Cash, from the owner's opening cash when there is one by the day.
  const auto openings = _entries(conn, "opening", day);
  double explained = 0.0;
  if (!openings.empty()) {
    // The entries come in date order, so the last is the latest one by the day.
    b.opening = openings.back();
    // What the records alone say cash was on the opening day. With 5,000 entered and 3,000
    // explained, the equity line below shows the other 2,000 as earned before the records started.
    explained = total(_cash_flows(conn, std::nullopt, b.opening->date));
    b.cash_lines.emplace_back("Cash on " + b.opening->date + " (entered)", b.opening->amount);
    // These flows begin the day after the opening entry, because the entered amount already holds
    // that day's movements.
    for (auto& line : _cash_flows(conn, b.opening->date, day)) b.cash_lines.push_back(std::move(line));
  } else {
    b.cash_lines = _cash_flows(conn, std::nullopt, day);
  }
  b.cash = total(b.cash_lines);

  const OrdersPosition pos = orders_position(conn, day);
  const calc::Stock stock = calc::inventory_at(conn, day, true);
  const StockHistory history = stock_history(conn, day);
  const calc::Window to_day{"", day};
  const calc::Pnl pnl = calc::pnl(conn, to_day);
  const calc::RefundParts refunded = calc::refund_totals(conn, to_day);

  // Tax on orders that aren't cancelled, less the tax given back in refunds and the tax already
  // paid to states.
  const double tax_owed =
      upto_sum(conn, "SELECT SUM(COALESCE(tax, 0)) FROM v_order WHERE status <> 'Cancelled'", "order_date", day) -
      refunded.tax - _sum(conn, "tax_paid", day);
  const double credit_held = upto_sum(conn, "SELECT SUM(COALESCE(amount, 0)) FROM store_credit WHERE 1=1", "date", day);
  const double commission_in_pnl = pnl.line("Affiliate commissions");
  const double paid_out =
      upto_sum(conn, "SELECT SUM(COALESCE(amount, 0)) FROM commission_payouts WHERE 1=1", "date", day);
  // Credit tied to neither a refund nor a payment is what the owner gave by hand.
  const double given =
      upto_sum(conn, "SELECT SUM(COALESCE(amount, 0)) FROM store_credit WHERE refund_id IS NULL AND payment_id IS NULL",
               "date", day);
  const double spent = upto_sum(conn,
                                "SELECT SUM(COALESCE(p.goodwill, 0)) FROM payments p JOIN orders o ON o.order_id = "
                                "p.order_id WHERE p.goodwill IS NOT NULL AND o.status <> 'Cancelled'",
                                "o.order_date", day);
  // Credit given by hand raises the liability without any money coming in, so the part not yet
  // spent is taken off equity below to keep the sides level.
  const double unspent = given - spent;
  const double as_revenue =
      upto_sum(conn, "SELECT SUM(COALESCE(o.goodwill_revenue, 0)) FROM v_order o WHERE o.status <> 'Cancelled'",
               "o.order_date", day);
  const double claims_unpaid = upto_sum(conn,
                                        "SELECT SUM(COALESCE(claim_amount, 0)) FROM orders WHERE claim_amount IS NOT "
                                        "NULL AND COALESCE(claim_status, '') NOT IN ('Denied', 'Paid') AND "
                                        "COALESCE(claim_paid_date, '') = ''",
                                        "COALESCE(NULLIF(ship_date, ''), order_date)", day);

  b.assets = {{"Cash (calculated)", b.cash}, {"Owed by customers", pos.owed}, {"Stock, at cost", stock.total}};
  if (std::abs(claims_unpaid) > kHalfCent) b.assets.emplace_back("Insurance claims not paid yet", claims_unpaid);
  // The two commission lines add up to the P&L's commission less payouts. Moving an order from
  // unpaid to paid in full shifts money between them and leaves the total alone.
  b.liabilities = {
      {"Sales tax charged, not yet paid to the states", tax_owed},
      {"Store credit customers hold", credit_held},
      {"Paid by customers beyond what they owe", pos.owed_back},
      {"Commissions owed to affiliates (orders paid in full)", pos.commission - paid_out},
      {"Commission on orders not yet paid in full (due once paid)", commission_in_pnl - pos.commission},
  };
  if (b.opening)
    b.equity.emplace_back("Before your records started (opening cash less what the records explain)",
                          b.opening->amount - explained);
  b.equity.emplace_back("Money you put in", _sum(conn, "owner_in", day));
  b.equity.emplace_back("Less: money you took out", 0.0 - _sum(conn, "owner_out", day));
  b.equity.emplace_back("Less: stock taken out without a sale (owner's draw, samples)", 0.0 - history.taken);
  if (std::abs(unspent) > kHalfCent)
    b.equity.emplace_back("Less: store credit you gave by hand, not yet spent", 0.0 - unspent);
  b.equity.emplace_back("Profit kept in the business (net operating profit to date)", pnl.net_operating_profit);

  b.total_assets = total(b.assets);
  b.total_liabilities = total(b.liabilities);
  b.total_equity = total(b.equity);
  // Kept unrounded, because the unexplained part is worked out from it further down.
  const double difference = b.total_assets - b.total_liabilities - b.total_equity;

  // Undated records are in no dated P&L but in the stock and the money: the
  // P&L over every record against the one over the dated records gives
  // their share. Worked out only when there is such a record.
  calc::Pnl all_records, dated_records;
  const bool undated = calc::truthy(calc::_one(
      conn, ("SELECT EXISTS (" + calc::SqlFragment::fill(calc::UNDATED_SQL(), "lot_extra", "") + ")").text()));
  if (undated) {
    all_records = calc::pnl(conn);
    // An open start with the last calendar day as its end takes in the dated records, future ones
    // too, so subtracting this P&L leaves just the undated share.
    dated_records = calc::pnl(conn, calc::Window{"", "9999-12-31"});
  }
  // The undated share is added because the lots' history isn't limited to dated records; without
  // it the same amount would show up under two reasons.
  const double stock_out_pnl =
      out_of_stock(pnl.opex) + out_of_stock(all_records.opex) - out_of_stock(dated_records.opex);
  const double cost_of_sales =
      upto_sum(conn,
               "SELECT SUM(COALESCE(v.line_cost, 0)) FROM v_order_line v JOIN orders o ON o.order_id = v.order_id "
               "WHERE o.status <> 'Cancelled'",
               "o.order_date", day) -
      refunded.cogs;

  // Each amount is signed like the difference, assets less liabilities and equity. If the P&L
  // wrote off 50 and the lots lost 30, equity is 20 too low, and the reason is plus 20.
  const calc::Lines candidates{
      {"Records with no date: in no P&L but in the stock and money (date them)",
       all_records.net_operating_profit - dated_records.net_operating_profit},
      {"Stock written off that the P&L counts differently", stock_out_pnl - history.out},
      {"Cost of goods on sales that took nothing from a lot in stock (no lot picked, or a lot not yet in)",
       cost_of_sales - history.sold},
      {"Store credit you gave by hand that paid tax or shipping (the P&L counts only its product part)",
       as_revenue - spent},
  };
  for (const auto& line : candidates)
    if (std::abs(line.second) > kHalfCent) b.reasons.push_back(line);

  b.difference = std::abs(difference) > kHalfCent ? difference : 0.0;
  // Taken from the reasons actually listed: a difference of 20.004 with reasons of 20 leaves
  // 0.004, which is shown as 0.
  const double unexplained = difference - total(b.reasons);
  b.unexplained = std::abs(unexplained) > kHalfCent ? unexplained : 0.0;

  const auto banks = _entries(conn, "bank", day);
  // Searched from the end, so when a day has several bank entries the last one entered wins. An
  // entry from an earlier day isn't used, since it can't be compared with this day's cash.
  for (auto it = banks.rbegin(); it != banks.rend(); ++it) {
    if (it->date == day) {
      b.bank = *it;
      // Above zero when the bank holds more than the calculated cash.
      b.bank_gap = it->amount - b.cash;
      break;
    }
  }
  b.warnings = stock.warnings;
  return b;
}

}  // namespace kr::balance
