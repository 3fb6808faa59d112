// The profit and loss: the figures of an empty business through the
// developer tool, window edges, a refund in a later month under both
// shipping settings, NULL money terms, and a small business written through
// the real schema whose figures are worked out by hand.
#include "calc/reports/pnl.h"

#include <gtest/gtest.h>

#include "calc/reports/cash.h"
#include "calc/reports/refunds.h"
#include "core/json.h"
#include "support/money.h"

namespace pnl_test {

namespace calc = kr::calc;
using kr::Value;

namespace {

// The options go after the database path. A reply that does not parse is recorded as a failure and
// becomes an empty object, so the cause is shown with the tool's own output.
nlohmann::ordered_json dev_pnl(const std::filesystem::path& db, const std::string& args = "") {
  auto r =
      kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev money pnl '" + db.string() + "' " + args + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  auto j = kr::json::parse(r.out);
  EXPECT_TRUE(j) << r.out;
  return j.value_or(nlohmann::ordered_json::object());
}

// In the order the tool prints them, which the test compares as well. A figure added to the output
// needs its place here.
const std::vector<std::string> KEYS = {"gross_revenue",
                                       "product_sales",
                                       "payment_fees",
                                       "payment_costs",
                                       "fees_twice",
                                       "refunds",
                                       "refunds_revenue",
                                       "gross_sales",
                                       "discounts",
                                       "goodwill_revenue",
                                       "store_credit_used",
                                       "returned_cost",
                                       "shipping_charged",
                                       "shipping_in_profit",
                                       "postage",
                                       "sales_tax",
                                       "billed",
                                       "product_cogs",
                                       "freight",
                                       "total_cogs",
                                       "gross_profit",
                                       "gross_margin",
                                       "opex",
                                       "total_opex",
                                       "net_operating_profit",
                                       "net_margin",
                                       "cash_collected",
                                       "open_ar",
                                       "owed_ar",
                                       "overpaid",
                                       "sales_cash",
                                       "net_profit_cash",
                                       "owners_draw",
                                       "qc_testing_vials",
                                       "samples_promo",
                                       "inventory_on_hand",
                                       "oversold_lots",
                                       "oversold_value",
                                       "inventory_purchases",
                                       "lot_testing_fees",
                                       "opex_ledger",
                                       "commission_paid",
                                       "reship_count",
                                       "reship_cost",
                                       "has_affiliates",
                                       "total_spent",
                                       "is_period"};

std::vector<std::string> labels(const calc::Pnl& p) {
  std::vector<std::string> out;
  for (const auto& [label, amount] : p.opex) out.push_back(label);
  return out;
}
// Tells whether the line is there at all, which an amount of 0 would leave open.
bool has_line(const calc::Pnl& p, const std::string& label) {
  auto l = labels(p);
  return std::find(l.begin(), l.end(), label) != l.end();
}

}  // namespace

using PnlTool = kr::testing::Books;

TEST_F(PnlTool, EmptyBusinessPrintsEveryKeyAtZero) {
  conn->commit();
  auto j = dev_pnl(conn->path());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, KEYS);
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The expense lines are a list of pairs and not a number; they are compared as a whole at the
    // end.
    if (it.key() == "opex") continue;
    if (it->is_boolean())
      EXPECT_FALSE(it->get<bool>()) << it.key();
    else
      EXPECT_EQ(it->get<double>(), 0.0) << it.key();
  }
  // The loop reads each figure as a double, so 0 and 0.0 look the same to it. These two lines
  // check that money prints as a decimal and a count as a whole number.
  EXPECT_TRUE(j["gross_margin"].is_number_float());
  EXPECT_TRUE(j["oversold_lots"].is_number_integer());
  // Seven lines are printed even at zero. The x in the raw string's delimiter is needed because a
  // label ends in a bracket followed by a quote, which would close a plain raw string.
  const std::string seven = R"x([["Lab / third-party testing", 0.0], ["Web / software", 0.0], ["Supplies", 0.0], )x"
                            R"x(["Payment processing", 0.0], ["Marketing / samples", 0.0], ["Other operating", 0.0], )x"
                            R"x(["Inventory write-offs (damaged/lost)", 0.0]])x";
  EXPECT_EQ(kr::json::dumps(j["opex"]), seven);
}

TEST_F(PnlTool, ClaimWithEmptyPaidAndShipDaysCountsInItsOrdersMonth) {
  // The paid day and the ship day are empty text, not NULL. Both must be passed over so that the
  // claim falls back to the order date in February.
  add("orders", {{"order_id", Value("ORD-0001")},
                 {"order_date", Value("2026-02-10")},
                 {"status", Value("Delivered")},
                 {"ship_date", Value("")},
                 {"claim_amount", Value(25.0)},
                 {"claim_status", Value("Filed")},
                 {"claim_paid_date", Value("")}});
  // A denied claim never counts.
  add("orders", {{"order_id", Value("ORD-0002")},
                 {"order_date", Value("2026-02-11")},
                 {"status", Value("Delivered")},
                 {"claim_amount", Value(40.0)},
                 {"claim_status", Value("Denied")}});
  conn->commit();
  auto claims = [&](const std::string& args) {
    const auto j = dev_pnl(conn->path(), args);
    for (const auto& line : j["opex"])
      if (line[0] == "Less: insurance claims recovered") return line[1].get<double>();
    ADD_FAILURE() << "no claims line for " << args;
    // No expected amount is 1.0, so a missing line fails the comparison too. March therefore has
    // to show the line at 0 rather than leave it out.
    return 1.0;
  };
  EXPECT_EQ(claims("--start 2026-02-01 --end 2026-02-28"), -25.0);
  EXPECT_EQ(claims("--start 2026-03-01 --end 2026-03-31"), 0.0);
  // All time gives 25 and not 65: the denied claim of 40 stays out here as well.
  EXPECT_EQ(claims(""), -25.0);
}

// ---- Window edges: NULL, empty, on the start, on the end, and after ----

using PnlWindows = kr::testing::RawBooks;

TEST_F(PnlWindows, EdgesOfEveryFigure) {
  const Value days[] = {Value(), Value(""), Value("2026-03-01"), Value("2026-03-31"), Value("2026-04-01")};
  // The five days get 1, 2, 4, 8 and 16, so a total tells exactly which days were counted: 12 can
  // only be 4 + 8, the first and the last day of March.
  double unit = 1;
  for (const Value& day : days) {
    const std::string id = "O" + std::to_string(static_cast<int>(unit));
    order({{"product_sales", Value(unit)}, {"order_total", Value(unit)}}, id, day);
    // Undated refunds count on their order's day; kept as credit, they move no cash.
    add("refunds", {{"order_id", Value(id)},
                    {"date", Value()},
                    {"amount", Value(10 * unit)},
                    {"kind", Value("credit")},
                    {"excess", Value(0)}});
    // Refunds are ten times and payments a hundred times the day's unit, so a figure that took in
    // the wrong kind of record would stand out.
    add("payments", {{"order_id", Value(id)}, {"date", day}, {"amount", Value(100 * unit)}, {"method", Value("Card")}});
    add("expenses", {{"date", day}, {"category", Value("Other")}, {"amount", Value(unit)}});
    unit *= 2;
  }
  struct Edge {
    calc::Window w;
    double sql, events;  // by the SQL bound; by the refund events' rule
  };
  // NULL counts only in all time; "" passes an end alone in SQL, and never
  // in a window for refund events.
  const Edge edges[] = {{{"", ""}, 31, 31},
                        {{"", "2026-03-31"}, 14, 12},
                        {{"2026-03-01", ""}, 28, 28},
                        {{"2026-03-01", "2026-03-31"}, 12, 12}};
  // With an end alone the SQL figures give 14 = 2 + 4 + 8, since an empty text sorts before any
  // date, while the refund events give 12. With a start alone both give 28 = 4 + 8 + 16, which
  // takes in April 1.
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.w.start + ".." + e.w.end);
    const calc::Pnl p = calc::pnl(*conn, e.w);
    EXPECT_EQ(p.product_sales, e.sql);
    EXPECT_EQ(p.line("Other operating"), e.sql);
    EXPECT_EQ(p.refunds, 10 * e.events);
    EXPECT_EQ(calc::refund_totals(*conn, e.w).refunded, 10 * e.events);
    // The refunds were kept as credit, so the cash is the payments alone, with nothing taken off.
    EXPECT_EQ(p.cash_collected, 100 * e.sql);
    EXPECT_EQ(calc::cash_received(*conn, e.w), 100 * e.sql);
    EXPECT_EQ(p.is_period, !e.w.all_time());
  }
}

// ---- A refund in a later month ----

class LaterRefund : public kr::testing::RawBooks {
 protected:
  void SetUp() override {
    // The base class prepares the database that the inserts below write to.
    RawBooks::SetUp();
    // March: products 100, shipping 10, tax 8, postage 7; four vials cost 40,
    // one of them came back (cogs 30 net of it, returned 10); commission 10.
    order({{"subtotal", Value(100.0)},
           {"discount", Value(0.0)},
           {"product_sales", Value(100.0)},
           {"shipping", Value(10.0)},
           {"tax", Value(8.0)},
           {"order_total", Value(118.0)},
           {"cogs", Value(30.0)},
           {"returned_cost", Value(10.0)},
           {"commission_gross", Value(10.0)},
           {"commission_rate", Value(10.0)},
           {"postage_cost", Value(7.0)},
           {"ship_date", Value("2026-03-06")}},
          "ORD-1", Value("2026-03-05"));
    // Shipped and then cancelled: only its postage is left.
    order({{"postage_cost", Value(5.0)}, {"ship_date", Value("2026-03-07")}}, "ORD-2", Value("2026-03-06"),
          "Cancelled");
    // 59 is half of the 118 billed, so half of each part goes back: 50 of products, 5 of shipping,
    // 4 of tax and 5 of the commission.
    const int64_t r = add("refunds", {{"order_id", Value("ORD-1")},
                                      {"date", Value("2026-04-02")},
                                      {"amount", Value(59.0)},
                                      {"kind", Value("money")},
                                      {"excess", Value(0)}});
    // In this fixture the order line is written straight in with its unit cost of 10; the returned
    // vial takes its cost from here.
    add("v_order_line", {{"id", Value(1)},
                         {"order_id", Value("ORD-1")},
                         {"order_date", Value("2026-03-05")},
                         {"order_status", Value("Delivered")},
                         {"unit_cost", Value(10.0)}});
    // Restock is set, so the vial went back on the shelf and its cost can be taken off again.
    add("returned_items",
        {{"refund_id", Value(r)}, {"order_line_id", Value(1)}, {"quantity", Value(1)}, {"restock", Value(1)}});
  }
  const calc::Window march{"2026-03-01", "2026-03-31"}, april{"2026-04-01", "2026-04-30"};
};

TEST_F(LaterRefund, ProductProfitOnly) {
  const calc::Pnl m = calc::pnl(*conn, march);
  EXPECT_EQ(m.gross_revenue, 100.0);
  // March shows the cost before the return: the stored 30 plus the 10 that came back. The return
  // belongs to April, when the refund was made.
  EXPECT_EQ(m.product_cogs, 40.0);
  EXPECT_EQ(m.total_cogs, 40.0);
  EXPECT_EQ(m.line("Affiliate commissions"), 10.0);
  // 7 for ORD-1 and 5 for the cancelled ORD-2, whose label was paid for all the same.
  EXPECT_EQ(m.postage, 12.0);
  EXPECT_EQ(m.line("Postage (shipping labels)"), 12.0);
  EXPECT_EQ(m.line("Less: shipping charged to customers"), -10.0);
  // The cancelled order's 5 is already within the 12, so a line of its own would count it twice.
  EXPECT_FALSE(has_line(m, "Postage on orders sent and then cancelled"));

  const calc::Pnl a = calc::pnl(*conn, april);
  // The share of products in the bill: 59 x 100 / 118 = 50. April has no sales, so the revenue
  // goes below zero.
  EXPECT_NEAR(a.gross_revenue, -59.0 * 100 / 118, 1e-9);
  EXPECT_EQ(a.returned_cost, 10.0);
  // No goods were sold in April, and the returned vial takes 10 off the cost.
  EXPECT_EQ(a.product_cogs, -10.0);
  // The commission of 10 shrinks by the refunded share, 59 / 118, which gives back 5.
  EXPECT_NEAR(a.line("Affiliate commissions"), -5.0, 1e-9);
  // Shipping refunded and none charged: the line shows what came back.
  EXPECT_NEAR(a.line("Less: shipping charged to customers (after refunds)"), 5.0, 1e-9);
  EXPECT_EQ(a.refunds, 59.0);
  EXPECT_EQ(a.cash_collected, -59.0);
}

TEST_F(LaterRefund, ShippingCountedAsRevenue) {
  // Set before the figures are computed, as it moves shipping and postage from the expenses into
  // revenue and cost.
  meta("profit_shipping", "include");
  const calc::Pnl m = calc::pnl(*conn, march);
  EXPECT_TRUE(m.shipping_in_profit);
  // Products 100 plus the 10 charged for shipping.
  EXPECT_EQ(m.gross_revenue, 110.0);
  // Goods 40 plus the postage of 7 on ORD-1. The cancelled order brought in no revenue, so its 5
  // is not a cost of sales and gets an expense line of its own.
  EXPECT_EQ(m.total_cogs, 47.0);
  EXPECT_EQ(m.postage, 7.0);
  EXPECT_EQ(m.line("Postage on orders sent and then cancelled"), 5.0);
  for (const auto& label : labels(m)) {
    EXPECT_NE(label, "Postage (shipping labels)");
    // Searching backwards from position 0 matches just the start of the text, so this rejects the
    // shipping line with and without "(after refunds)".
    EXPECT_EQ(label.rfind("Less: shipping", 0), std::string::npos) << label;
  }
  const calc::Pnl a = calc::pnl(*conn, april);
  // Shipping is now part of revenue, so its share of the refund counts as well: 59 x 110 / 118 =
  // 55.
  EXPECT_NEAR(a.gross_revenue, -59.0 * 110 / 118, 1e-9);
  EXPECT_EQ(a.product_cogs, -10.0);
}

// ---- NULL money terms still count ----

using NullTerms = kr::testing::RawBooks;

TEST_F(NullTerms, ReturnedCostAndTestingFee) {
  // The returned cost is NULL. Added up carelessly it would turn the sum into NULL and lose the
  // cost of 40.
  order({{"product_sales", Value(50.0)}, {"cogs", Value(40.0)}, {"returned_cost", Value()}}, "ORD-1",
        Value("2026-03-05"));
  // Both vials received went to testing, so nothing is left to sell and what the lot cost becomes
  // an expense.
  add("lots", {{"lot_id", Value("L1")},
               {"sku", Value("X")},
               {"status", Value("Available")},
               {"date_received", Value("2026-03-01")},
               {"vials_received", Value(2)},
               {"test_vials_override", Value(2)}});
  // The testing fee is NULL, and the lot's spend of 100 must still come through in full.
  add("v_lot_cost", {{"lot_id", Value("L1")},
                     {"total_lot_spend", Value(100.0)},
                     {"testing_fee", Value()},
                     {"vials_received", Value(2)},
                     {"test_vials", Value(2)}});
  const calc::Pnl p = calc::pnl(*conn);
  EXPECT_EQ(p.product_cogs, 40.0);
  EXPECT_EQ(p.line("Lots used up in testing (what they cost, with lab fees and shipping)"), 100.0);
  // Used up on the day it came in (test vials typed by hand).
  EXPECT_EQ(calc::pnl(*conn, {"2026-03-01", "2026-03-01"})
                .line("Lots used up in testing (what they cost, with lab fees and shipping)"),
            100.0);
}

using RealViews = kr::testing::Books;

// An order without lines and a lot without quantities or costs are the likeliest to sum to NULL.
// The report adds these columns up, so the real views must give 0 for them.
TEST_F(RealViews, SummedColumnsReadZeroNeverNull) {
  add("orders", {{"order_id", Value("ORD-0001")}, {"order_date", Value("2026-03-05")}});
  add("products", {{"sku", Value("X")}, {"product_name", Value("X")}});
  add("lots", {{"lot_id", Value("L1")}, {"sku", Value("X")}, {"status", Value("Available")}});
  const char* order_cols[] = {"subtotal",         "discount",     "product_sales",    "payment_fee", "tax",
                              "order_total",      "payment_cost", "goodwill_revenue", "cogs",        "returned_cost",
                              "commission_gross", "balance_due",  "overpaid"};
  for (const char* col : order_cols) EXPECT_FALSE(one(std::string("SELECT ") + col + " FROM v_order").is_null()) << col;
  for (const char* col : {"total_lot_spend", "testing_fee"})
    EXPECT_FALSE(one(std::string("SELECT ") + col + " FROM v_lot_cost").is_null()) << col;
  for (const char* col : {"inventory_value", "total_lot_spend", "testing_fee"})
    EXPECT_FALSE(one(std::string("SELECT ") + col + " FROM v_lot").is_null()) << col;
}

// ---- A small business through the real schema, worked out by hand ----

class SmallBusiness : public kr::testing::Books {
 protected:
  void SetUp() override {
    Books::SetUp();
    add("products", {{"sku", Value("BPC")}, {"product_name", Value("BPC-157")}, {"retail_price", Value(50.0)}});
    // 100 vials at 10 with 50 shipping and a 150 testing fee; 4 vials tested:
    // each vial carries (1000 + 50 + 150) / 96 = 12.50.
    add("lots", {{"lot_id", Value("L1")},
                 {"sku", Value("BPC")},
                 {"status", Value("Available")},
                 {"date_received", Value("2026-01-05")},
                 {"vials_received", Value(100)},
                 {"vial_cost", Value(10.0)},
                 {"shipping_and_fees", Value(50.0)},
                 {"testing_fee_override", Value(150.0)}});
    // Tested vials leave the stock, and the 96 that remain carry the cost of all 100.
    add("qc_entries", {{"lot_id", Value("L1")},
                       {"date", Value("2026-01-06")},
                       {"category", Value("QC / Testing")},
                       {"vials", Value(4)}});
    // 4 vials at 50 and the lab service at 30, 10 off, shipping 5, tax 2: 227.
    add("orders", {{"order_id", Value("ORD-0001")},
                   {"order_date", Value("2026-02-10")},
                   {"status", Value("Delivered")},
                   {"discount", Value(10.0)},
                   {"shipping", Value(5.0)},
                   {"tax", Value(2.0)},
                   {"ship_date", Value("2026-02-11")},
                   {"postage_cost", Value(6.0)}});
    add("order_lines",
        {{"order_id", Value("ORD-0001")}, {"sku", Value("BPC")}, {"quantity", Value(4)}, {"lot_id", Value("L1")}});
    // Sold without a lot, at a typed price of 30. It adds to the sales and nothing to the cost of
    // goods.
    add("order_lines", {{"order_id", Value("ORD-0001")},
                        {"sku", Value("TESTING")},
                        {"quantity", Value(1)},
                        {"price_override", Value(30.0)}});
    // Pays the order in full: 200 + 30 - 10 + 5 + 2 = 227.
    add("payments", {{"order_id", Value("ORD-0001")},
                     {"date", Value("2026-02-10")},
                     {"amount", Value(227.0)},
                     {"method", Value("Zelle")}});
    // 2 vials, 100 paid; in March 50 handed back with one vial put back.
    add("orders",
        {{"order_id", Value("ORD-0002")}, {"order_date", Value("2026-02-20")}, {"status", Value("Delivered")}});
    // The line's id is kept because the returned item has to point to the line it came from.
    const int64_t line =
        add("order_lines",
            {{"order_id", Value("ORD-0002")}, {"sku", Value("BPC")}, {"quantity", Value(2)}, {"lot_id", Value("L1")}});
    add("payments", {{"order_id", Value("ORD-0002")},
                     {"date", Value("2026-02-20")},
                     {"amount", Value(100.0)},
                     {"method", Value("Card")}});
    const int64_t r = add("refunds", {{"order_id", Value("ORD-0002")},
                                      {"date", Value("2026-03-03")},
                                      {"amount", Value(50.0)},
                                      {"kind", Value("money")}});
    // One of the two vials goes back into L1 at 12.50, so March gets that cost back and the stock
    // grows by one.
    add("returned_items", {{"refund_id", Value(r)},
                           {"order_line_id", Value(line)},
                           {"quantity", Value(1)},
                           {"restock", Value(1)},
                           {"lot_id", Value("L1")}});
    add("expenses", {{"date", Value("2026-02-15")}, {"category", Value("Rent/Storage")}, {"amount", Value(300.0)}});
    add("expenses", {{"date", Value("2026-02-01")}, {"category", Value("Testing/Lab")}, {"amount", Value(40.0)}});
  }
};

TEST_F(SmallBusiness, FebruaryByHand) {
  const calc::Pnl p = calc::pnl(*conn, {"2026-02-01", "2026-02-28"});
  // 200 and 30 on the first order and 100 on the second, before any discount.
  EXPECT_DOUBLE_EQ(p.gross_sales, 330.0);
  EXPECT_DOUBLE_EQ(p.discounts, 10.0);
  EXPECT_DOUBLE_EQ(p.product_sales, 320.0);  // after the discount, the service included
  EXPECT_DOUBLE_EQ(p.shipping_charged, 5.0);
  EXPECT_DOUBLE_EQ(p.sales_tax, 2.0);
  // Products 320, shipping 5 and tax 2.
  EXPECT_DOUBLE_EQ(p.billed, 327.0);
  EXPECT_DOUBLE_EQ(p.gross_revenue, 320.0);
  EXPECT_DOUBLE_EQ(p.product_cogs, 75.0);  // 6 vials at 12.50
  EXPECT_DOUBLE_EQ(p.gross_profit, 245.0);
  // The standard lines come even at zero; rent and the two shipping lines are there because
  // February has amounts for them. The comparison holds their order too.
  EXPECT_EQ(labels(p), (std::vector<std::string>{"Lab / third-party testing", "Web / software", "Supplies",
                                                 "Payment processing", "Marketing / samples", "Rent / storage",
                                                 "Other operating", "Inventory write-offs (damaged/lost)",
                                                 "Postage (shipping labels)", "Less: shipping charged to customers"}));
  EXPECT_DOUBLE_EQ(p.total_opex, 40 + 300 + 6 - 5);
  // 245 of gross profit less 341 of expenses is a loss of 96.
  EXPECT_DOUBLE_EQ(p.net_operating_profit, 245.0 - 341.0);
  EXPECT_DOUBLE_EQ(p.cash_collected, 327.0);
  // Shipping and tax are taken out of the 227 paid, which leaves 220; the 100 on the second order
  // is all products.
  EXPECT_NEAR(p.sales_cash, 320.0, 1e-9);  // 227 x 220/227 + 100
  // Both orders were paid within the month, so the profit by cash and by sales must agree.
  EXPECT_NEAR(p.net_profit_cash, p.net_operating_profit, 1e-9);
  EXPECT_DOUBLE_EQ(p.owed_ar, 0.0);
  EXPECT_DOUBLE_EQ(p.gross_margin, 245.0 / 320.0);
  // Positions as of now: the lot's spend leaves its testing fee out.
  EXPECT_DOUBLE_EQ(p.inventory_purchases, 1050.0);
  EXPECT_DOUBLE_EQ(p.lot_testing_fees, 150.0);
  EXPECT_DOUBLE_EQ(p.opex_ledger, 340.0);
  // 1050 for stock, 150 for testing and 340 of recorded expenses.
  EXPECT_DOUBLE_EQ(p.total_spent, 1540.0);
  // 100 received, 4 tested, 4 and 2 sold and 1 put back leave 91 vials, worth 1137.50. The vial
  // returned in March counts although the window ends in February.
  EXPECT_DOUBLE_EQ(p.inventory_on_hand, (100 - 4 - 4 - 2 + 1) * 12.5);
  EXPECT_DOUBLE_EQ(p.qc_testing_vials, 0.0);  // tested in January
  EXPECT_DOUBLE_EQ(calc::pnl(*conn).qc_testing_vials, 4 * 12.5);
}

TEST_F(SmallBusiness, MarchTakesTheRefund) {
  const calc::Pnl p = calc::pnl(*conn, {"2026-03-01", "2026-03-31"});
  EXPECT_DOUBLE_EQ(p.product_sales, 0.0);
  EXPECT_DOUBLE_EQ(p.refunds, 50.0);
  // The second order had no shipping or tax, so the whole 50 comes off product revenue.
  EXPECT_DOUBLE_EQ(p.refunds_revenue, 50.0);
  EXPECT_DOUBLE_EQ(p.gross_revenue, -50.0);
  EXPECT_DOUBLE_EQ(p.returned_cost, 12.5);
  // No sales in March, so the returned vial alone makes the cost negative.
  EXPECT_DOUBLE_EQ(p.product_cogs, -12.5);
  EXPECT_DOUBLE_EQ(p.cash_collected, -50.0);
  EXPECT_DOUBLE_EQ(p.sales_cash, -50.0);
  // A loss of 37.50 over a revenue of -50 gives 0.75.
  EXPECT_DOUBLE_EQ(p.gross_margin, (-50.0 + 12.5) / -50.0);  // a negative revenue still divides
}

}  // namespace pnl_test
