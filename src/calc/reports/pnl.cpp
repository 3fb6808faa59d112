/*
 * Works out the profit and loss of a window from aggregate statements whose sums are combined in
 * memory. pnl() reads the order sums first, takes refunds off by the day of the refund, and from
 * these gets gross profit; it then builds the list of operating-expense lines, whose sum leads to
 * net operating profit and from there to the cash-basis profit. A setting on shipping decides
 * whether postage and charged shipping count above gross profit or among the expense lines, and
 * several steps must agree on it. Stock positions and lifetime spending ignore the window.
 * Pnl::line and Pnl::to_json read the finished result.
 */
#include "calc/reports/pnl.h"

#include <cmath>
#include <map>
#include <set>

#include "calc/base/vocab.h"
#include "calc/reports/cash.h"
#include "calc/reports/refunds.h"
#include "calc/stock/lot_vocab.h"
#include "calc/stock/stock_day.h"
#include "db/kept_sums.h"
#include "vocab/vocab.h"

namespace kr::calc {

namespace {

// Sums by category; a missing category counts 0.
struct ByCategory {
  std::map<std::string, double> sums;
  // Takes several names so that categories can share a line; a name given twice would be added
  // twice.
  double of(std::initializer_list<std::string_view> categories) const {
    double t = 0.0;
    for (auto c : categories)
      if (auto it = sums.find(std::string(c)); it != sums.end()) t += it->second;
    return t;
  }
};

// A window condition as a CASE test, for a sum taken beside unwindowed ones.
std::string inside(const Range& r) { return "1=1" + r.sql; }

// The same sums, column for column, from the order sums kept by day,
// status, reship and sending.
const std::string KEPT_ORDER_SUMS =
    "SELECT SUM(CASE WHEN status <> 'Cancelled' THEN product_sales END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN shipping END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN tax END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN order_total END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN cogs + returned_cost END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN commission_gross END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN postage END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN postage_n ELSE 0 END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN payment_fee END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN payment_cost END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN subtotal END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN discount END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN goodwill_revenue END), "
    "SUM(CASE WHEN status <> 'Cancelled' THEN balance_due END), "
    "SUM(overpaid), "
    "SUM(CASE WHEN status <> 'Cancelled' AND reship THEN n ELSE 0 END), "
    "SUM(CASE WHEN status <> 'Cancelled' AND reship THEN cogs END), "
    "SUM(CASE WHEN status = 'Cancelled' AND shipped THEN postage END) "
    "FROM kept_order_days WHERE 1=1";

// Column i of a row of sums; an empty sum (or no row) reads 0.
double sum_at(const db::Row& row, size_t i) { return i < row.size() ? num_or(row[i]) : 0.0; }

}  // namespace

// The steps build on one another: the refunds correct the commission and cost sums before profit
// is taken, and the expense lines must be complete before they are totalled.
Pnl pnl(db::Connection& conn, const Window& w) {
  Pnl p;
  p.is_period = !w.all_time();

  // 1, 9, 12 and the postage of cancelled orders that had shipped: one pass
  // over the window's orders, cancelled ones included.
  Range ow = w.on("order_date");
  // Both statements must give the same 18 columns in the same order, since at() reads them by
  // position, 0 to 17. A column added to one has to go into the other at the same place.
  // Overpayments (column 14) count cancelled orders too, and the two sources agree only if the
  // kept figure also leaves out amounts of half a cent or less.
  auto o =
      conn.execute(
              db::kept_sums_current(conn)
                  ? KEPT_ORDER_SUMS + ow.sql
                  : "SELECT SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(product_sales, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(shipping, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(tax, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(order_total, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(cogs, 0) + COALESCE(returned_cost, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(commission_gross, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN postage_cost END), "
                    "SUM(CASE WHEN status <> 'Cancelled' AND postage_cost IS NOT NULL THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(payment_fee, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(payment_cost, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(subtotal, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(discount, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(goodwill_revenue, 0) END), "
                    "SUM(CASE WHEN status <> 'Cancelled' THEN COALESCE(balance_due, 0) END), "
                    "SUM(CASE WHEN overpaid > 0.005 THEN overpaid END), "
                    "SUM(CASE WHEN status <> 'Cancelled' AND reship_of IS NOT NULL THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN status <> 'Cancelled' AND reship_of IS NOT NULL THEN COALESCE(cogs, 0) END), "
                    "SUM(CASE WHEN status = 'Cancelled' AND COALESCE(ship_date, '') <> '' THEN postage_cost END) "
                    "FROM v_order WHERE 1=1" +
                        ow.sql,
              ow.args)
          .fetchone()
          .value_or(db::Row());
  auto at = [&](size_t i) { return sum_at(o, i); };
  p.product_sales = at(0);
  p.shipping_charged = at(1);
  p.sales_tax = at(2);
  p.billed = at(3);
  // Cost as it stood when the goods were sold: the returned cost is added back to the order's cogs
  // here, so that returns can be taken off on the day of the refund instead of the day of the
  // order.
  const double cost_before_returns = at(4);
  double commission = at(5);
  p.postage = at(6);
  // Counts orders that have a postage cost recorded, even one of 0, so the postage line can show
  // when the sum is 0.
  const int64_t postage_n = static_cast<int64_t>(at(7));
  p.payment_fees = at(8);
  p.payment_costs = at(9);
  p.gross_sales = at(10);
  p.discounts = at(11);
  p.goodwill_revenue = at(12);
  p.owed_ar = at(13);
  p.overpaid = at(14);
  p.reship_count = static_cast<int64_t>(at(15));
  p.reship_cost = at(16);
  const double sent_off = at(17);

  // 2. Refunds by their own day.
  const RefundParts back = refund_totals(conn, w);
  p.refunds = back.refunded;
  p.refunds_revenue = back.revenue;
  p.returned_cost = back.cogs;
  // Goods costing 100 sold in March, of which 30 come back in April, count 100 in March and -30 in
  // April. A window with returns but no sales therefore has a negative cost of goods.
  p.product_cogs = cost_before_returns - back.cogs;
  // Commission taken back follows the refund's day too, so this can go below zero in a window with
  // few sales.
  commission -= back.commission;

  // 3, 4. Revenue and cost of goods.
  const bool ship_in = shipping_in_profit(conn);
  p.shipping_in_profit = ship_in;
  // Sales tax is left out. The revenue part of the refunds was split under the same shipping
  // setting, so it includes refunded shipping just when the charged shipping is included here.
  p.gross_revenue =
      p.product_sales + p.payment_fees + (ship_in ? p.shipping_charged : 0.0) - p.refunds_revenue - p.goodwill_revenue;
  p.freight = 0.0;
  // Postage on cancelled orders is counted once either way. With 50 on live orders and 8 on
  // cancelled ones, shipping outside profit puts 58 in the postage line; shipping inside profit
  // puts 50 in the cost of goods and 8 in an expense line of its own.
  if (!ship_in) p.postage += sent_off;
  p.total_cogs = p.product_cogs + p.freight + (ship_in ? p.postage : 0.0);
  p.gross_profit = p.gross_revenue - p.total_cogs;

  // 5. Expenses and QC values of the window, each read once by category;
  // the categories in use come with the expenses, whatever their date.
  ByCategory exp, qc;
  std::set<std::string> in_use;
  Range ew = w.on("date");
  // The window is tested inside the SUM rather than in the WHERE, so a category with expenses on
  // other days still returns a row. Its sum is then null and reads 0, but in_use learns of the
  // category.
  for (const auto& r : conn.execute(
           "SELECT category, SUM(CASE WHEN " + inside(ew) + " THEN amount END) FROM expenses GROUP BY category",
           ew.args)) {
    if (r[0].is_null()) continue;
    in_use.insert(r[0].str());
    exp.sums[r[0].str()] = num_or(r[1]);
  }
  // Lots with a typed write-off count are left out here, except for testing, because their loss is
  // taken from the typed count below and would otherwise be counted twice. The left join keeps QC
  // rows that have no lot.
  Range qw = w.on("q.date");
  for (const auto& r :
       conn.execute("SELECT q.category, SUM(q.value) FROM v_qc q LEFT JOIN lots l ON l.lot_id = q.lot_id "
                    "WHERE (q.category = 'QC / Testing' OR l.writeoff_vials_override IS NULL)" +
                        qw.sql + " GROUP BY q.category",
                    qw.args))
    if (!r[0].is_null()) qc.sums[r[0].str()] = num_or(r[1]);

  // What shows a line whatever the window's figures.
  auto seen = conn.execute(
                      "SELECT EXISTS(SELECT 1 FROM payment_method_costs WHERE cost_pct > 0 OR cost_flat > 0), "
                      "EXISTS(SELECT 1 FROM lots WHERE status IN ('Disposed', 'Expired', 'Recalled')), "
                      "EXISTS(SELECT 1 FROM orders WHERE postage_cost IS NOT NULL), "
                      "EXISTS(SELECT 1 FROM orders WHERE claim_amount IS NOT NULL), "
                      "(SELECT SUM(amount) FROM expenses), (SELECT SUM(amount) FROM commission_payouts), "
                      "EXISTS(SELECT 1 FROM affiliates)")
                  .fetchone()
                  .value_or(db::Row());
  auto flag = [&](size_t i) { return i < seen.size() && seen[i].truthy(); };
  // These look at the whole tables, so a line stays on the report at 0 in a window without such
  // amounts once the records call for it.
  const bool method_costs = flag(0), dead_lots = flag(1), any_postage = flag(2), any_claim = flag(3);
  // This and the commission paid are sums over all dates, whatever the window; they feed
  // total_spent, not the profit.
  p.opex_ledger = seen.size() > 4 ? num_or(seen[4]) : 0.0;
  p.commission_paid = seen.size() > 5 ? num_or(seen[5]) : 0.0;
  p.has_affiliates = flag(6);

  // The amounts with a window column of their own.
  Range lw = w.on("l.date_received");
  // Typed write-offs have no day of their own, so they fall on the day the lot was received. Lots
  // still on order are left out.
  const double typed_off = num_or(_one(conn,
                                       "SELECT SUM(l.writeoff_vials_override * c.loaded_vial_cost) FROM lots l "
                                       "JOIN v_lot_cost c ON c.lot_id = l.lot_id WHERE l.writeoff_vials_override "
                                       "IS NOT NULL AND l.status <> 'On Order'" +
                                           lw.sql,
                                       lw.args));
  const double dead = dead_stock(conn, w.start, w.end);
  // A claim falls on the day it was paid, else the day the order was sent, else the order's day.
  // NULLIF turns an empty date into null so that COALESCE moves on to the next one. Claims without
  // a status count; denied ones don't.
  Range cw = w.on("COALESCE(NULLIF(claim_paid_date, ''), NULLIF(ship_date, ''), order_date)");
  const double claims = num_or(_one(conn,
                                    "SELECT SUM(claim_amount) FROM orders WHERE claim_amount IS NOT NULL "
                                    "AND COALESCE(claim_status, '') <> 'Denied'" +
                                        cw.sql,
                                    cw.args));
  // The first ten characters are the day of a timestamp, which is what the window compares. A
  // claim not marked resolved on a day falls on the day it was created.
  Range sw = w.on("substr(COALESCE(resolved_at, created_at), 1, 10)");
  const double credited = num_or(_one(conn,
                                      "SELECT SUM(amount_back) FROM supplier_claims WHERE kind = 'damaged' "
                                      "AND amount_back > 0 AND status IN ('Credited', 'Refunded')" +
                                          sw.sql,
                                      sw.args));
  Range uw = w.on(USED_UP_ON());
  // When testing has taken every vial received, none is left to carry the lot's cost into a sale,
  // so the whole spend and the testing fee become an expense.
  const double used_up = num_or(_one(conn,
                                     "SELECT SUM(COALESCE(c.total_lot_spend, 0) + COALESCE(c.testing_fee, 0)) "
                                     "FROM lots l JOIN v_lot_cost c ON c.lot_id = l.lot_id "
                                     "WHERE c.vials_received - c.test_vials <= 0 AND l.status <> 'On Order'" +
                                         uw.sql,
                                     uw.args));

  // 6, 7. The operating-expense lines, in their fixed order.
  Lines& lines = p.opex;
  // The lines added without a condition show even at 0, so line() finds them in any window.
  lines.emplace_back("Lab / third-party testing", exp.of({"Testing/Lab"}));
  lines.emplace_back("Web / software", exp.of({"Web/Software", "Software/Subscriptions"}));
  lines.emplace_back("Supplies", exp.of({"Supplies"}));
  lines.emplace_back("Payment processing", exp.of({"Payment Processing"}));
  if (p.payment_costs != 0 || method_costs)
    lines.emplace_back("Payment fees and conversion (estimated)", p.payment_costs);
  lines.emplace_back("Marketing / samples", exp.of({"Marketing"}));
  // in_use covers all dates, so a category last used in another year still gets its line, at 0.
  for (std::string_view category : TAX_FORM_CATEGORIES)
    if (in_use.count(std::string(category)))
      lines.emplace_back(std::string(expense_line(category)), exp.of({category}));
  lines.emplace_back("Other operating", exp.of({"Other"}));
  // Adding the typed counts to the QC values is sound because the QC query skipped the lots that
  // have a typed count.
  double written = typed_off;
  for (const std::string& c : vocab::WRITEOFF_EXPENSE_CATEGORIES) written += qc.of({c});
  lines.emplace_back("Inventory write-offs (damaged/lost)", written);
  if (dead != 0 || dead_lots) lines.emplace_back("Disposed, expired or recalled stock", dead);
  if (p.has_affiliates || commission != 0) lines.emplace_back("Affiliate commissions", commission);
  if (ship_in && sent_off != 0) lines.emplace_back("Postage on orders sent and then cancelled", sent_off);
  // With shipping inside profit the postage is already in total_cogs, and a line here would take
  // it off twice.
  if (!ship_in && (postage_n != 0 || any_postage)) lines.emplace_back("Postage (shipping labels)", p.postage);
  // With shipping outside profit, what customers paid for it offsets the postage instead of adding
  // to revenue. If 40 was charged and 10 of it refunded, the line is -30 and its label ends in
  // "(after refunds)", so a lookup by label must allow for both wordings.
  if (!ship_in && (p.shipping_charged != 0 || std::fabs(back.shipping) > 0.005)) {
    std::string label = "Less: shipping charged to customers";
    if (back.shipping > 0.005) label += " (after refunds)";
    lines.emplace_back(label, 0.0 - (p.shipping_charged - back.shipping));
  }
  // Subtracting from 0.0 instead of negating keeps a zero amount from turning into -0.
  if (claims != 0 || any_claim) lines.emplace_back("Less: insurance claims recovered", 0.0 - claims);
  if (credited != 0) lines.emplace_back("Less: supplier credits for damaged stock", 0.0 - credited);
  if (used_up != 0) lines.emplace_back("Lots used up in testing (what they cost, with lab fees and shipping)", used_up);
  // Must come after the last line is added; a line appended later would show but not count.
  for (const auto& [label, amount] : lines) p.total_opex += amount;
  p.net_operating_profit = p.gross_profit - p.total_opex;

  // 8. Cash figures.
  p.cash_collected = cash_received(conn, w);
  p.sales_cash = cash_sales(conn, w);
  p.store_credit_used = store_credit_used(conn, w);
  // Swaps accrual revenue for the cash from sales and leaves the costs as they are: a profit of
  // 200 on revenue of 1000 with 900 collected gives 100.
  p.net_profit_cash = p.net_operating_profit - p.gross_revenue + p.sales_cash;

  // 9, 10. Receivables and the memo figures.
  p.open_ar = p.owed_ar - p.overpaid;
  p.owners_draw = qc.of({"Personal Use"});
  p.qc_testing_vials = qc.of({"QC / Testing"});
  p.samples_promo = qc.of({"Sample/Promo"});

  // 11. Positions as of now.
  auto lots = conn.execute(
                      "SELECT SUM(COALESCE(inventory_value, 0)), SUM(COALESCE(total_lot_spend, 0)), "
                      "SUM(COALESCE(testing_fee, 0)), SUM(CASE WHEN inventory_value < -0.005 THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN inventory_value < -0.005 THEN inventory_value END) FROM v_lot")
                  .fetchone()
                  .value_or(db::Row());
  // Same reading by position as at(), here for the five columns of the stock statement.
  auto lot = [&](size_t i) { return sum_at(lots, i); };
  // Lots with a negative value pull this sum down; the oversold figures show how many there are
  // and by how much, passing over differences within half a cent.
  p.inventory_on_hand = lot(0);
  p.inventory_purchases = lot(1);
  p.lot_testing_fees = lot(2);
  p.oversold_lots = static_cast<int64_t>(lot(3));
  p.oversold_value = lot(4);
  // The four parts cover all dates, so this total is the same for every window.
  p.total_spent = p.inventory_purchases + p.lot_testing_fees + p.opex_ledger + p.commission_paid;

  // 13, 14. Flags and margins.
  p.fees_twice = exp.of({"Payment Processing"}) > 0.005 && p.payment_costs > 0.005;
  // Without revenue the margins are 0 rather than a division by zero.
  p.gross_margin = p.gross_revenue != 0 ? p.gross_profit / p.gross_revenue : 0.0;
  p.net_margin = p.gross_revenue != 0 ? p.net_operating_profit / p.gross_revenue : 0.0;
  return p;
}

// Compares the whole label, letter for letter, and returns the first match. An absent line and a
// line at 0 look the same to the caller.
double Pnl::line(std::string_view label) const {
  for (const auto& [l, amount] : opex)
    if (l == label) return amount;
  return 0.0;
}

nlohmann::ordered_json Pnl::to_json() const {
  // Started as an array so that an empty list is written as [] and not null.
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const auto& [label, amount] : opex) lines.push_back({label, amount});
  // The ordered type writes the keys in the order they are set below; moving a line changes the
  // output.
  nlohmann::ordered_json j;
  j["gross_revenue"] = gross_revenue;
  j["product_sales"] = product_sales;
  j["payment_fees"] = payment_fees;
  j["payment_costs"] = payment_costs;
  j["fees_twice"] = fees_twice;
  j["refunds"] = refunds;
  j["refunds_revenue"] = refunds_revenue;
  j["gross_sales"] = gross_sales;
  j["discounts"] = discounts;
  j["goodwill_revenue"] = goodwill_revenue;
  j["store_credit_used"] = store_credit_used;
  j["returned_cost"] = returned_cost;
  j["shipping_charged"] = shipping_charged;
  j["shipping_in_profit"] = shipping_in_profit;
  j["postage"] = postage;
  j["sales_tax"] = sales_tax;
  j["billed"] = billed;
  j["product_cogs"] = product_cogs;
  j["freight"] = freight;
  j["total_cogs"] = total_cogs;
  j["gross_profit"] = gross_profit;
  j["gross_margin"] = gross_margin;
  j["opex"] = lines;
  j["total_opex"] = total_opex;
  j["net_operating_profit"] = net_operating_profit;
  j["net_margin"] = net_margin;
  j["cash_collected"] = cash_collected;
  j["open_ar"] = open_ar;
  j["owed_ar"] = owed_ar;
  j["overpaid"] = overpaid;
  j["sales_cash"] = sales_cash;
  j["net_profit_cash"] = net_profit_cash;
  j["owners_draw"] = owners_draw;
  j["qc_testing_vials"] = qc_testing_vials;
  j["samples_promo"] = samples_promo;
  j["inventory_on_hand"] = inventory_on_hand;
  j["oversold_lots"] = oversold_lots;
  j["oversold_value"] = oversold_value;
  j["inventory_purchases"] = inventory_purchases;
  j["lot_testing_fees"] = lot_testing_fees;
  j["opex_ledger"] = opex_ledger;
  j["commission_paid"] = commission_paid;
  j["reship_count"] = reship_count;
  j["reship_cost"] = reship_cost;
  j["has_affiliates"] = has_affiliates;
  j["total_spent"] = total_spent;
  j["is_period"] = is_period;
  return j;
}

}  // namespace kr::calc
