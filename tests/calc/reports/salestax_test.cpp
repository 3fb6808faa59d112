// Sales by state and the sales-tax report, on the small fixture database of
// calc/rules_fixture.h.
#include "calc/reports/salestax.h"

#include <gtest/gtest.h>

#include "calc/money/tax.h"
#include "calc/rules_fixture.h"
#include "support/testing.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;
using kr::rulestest::Fixture;

using SalesTaxDb = Fixture;

// First the state records, with and without rows in state_tax, then the starting rate for a
// customer. The steps share one database, so each later check sees the rows and settings written
// before it.
TEST_F(SalesTaxDb, StateRecordsAndStartingRate) {
  auto rules = calc::state_rules(c());
  ASSERT_EQ(rules.size(), 51u);
  // Index 8 fits an order by full name, where Delaware comes just before; by code, DC would stand
  // at 7.
  EXPECT_EQ(rules[8].code, "DC");
  for (const auto& r : rules) {
    EXPECT_FALSE(r.registered || r.changed) << r.code;
    EXPECT_EQ(r.threshold, r.default_text) << r.code;
  }
  // Returns a copy of the record. The code must be one of the 51, since the search result is
  // dereferenced directly.
  auto by = [&](const std::vector<calc::StateRecord>& rs, const char* code) {
    return *std::find_if(rs.begin(), rs.end(), [&](const auto& r) { return r.code == code; });
  };
  EXPECT_EQ(by(rules, "NY").threshold, "$500,000 and 100 orders");
  EXPECT_EQ(by(rules, "CT").threshold, "$100,000 and 200 orders");
  EXPECT_EQ(by(rules, "TX").threshold, "$500,000");
  EXPECT_EQ(by(rules, "OR").threshold, "No state sales tax");
  EXPECT_EQ(by(rules, "AK").notes, Value(std::string(*calc::state_tax_note("AK"))));

  // The ca row only restates the defaults, with its null rule read as "or", so it is not a change.
  // The ct row keeps both figures but turns "and" into "or", which is one. PR has no record and
  // adds none.
  run("INSERT INTO state_tax (state, sales_threshold, order_threshold, rule) VALUES "
      "('ca', 500000, NULL, NULL), ('ct', 100000, 200, 'or'), ('PR', 1, 1, 'or')");
  rules = calc::state_rules(c());
  EXPECT_EQ(by(rules, "CA").rule, "or");
  EXPECT_FALSE(by(rules, "CA").changed);
  EXPECT_TRUE(by(rules, "CT").changed);
  EXPECT_EQ(rules.size(), 51u);

  // Starting tax rates.
  meta("tax_rate_default", "8.25");
  // A stored rate of 0 is a real rate: the California customer gets 0 with the state's name as
  // reason, not the default.
  run("INSERT INTO tax_rates (state, rate) VALUES ('tx', 6.25), ('CA', 0)");
  // This customer is both exempt and abroad, and the expected reason shows that exemption is
  // looked at first.
  customer("EX", "TX", "Canada", 1);
  customer("TXC", "tx", "");
  customer("PRC", "NY", "Puerto Rico");
  customer("USPR", "PR", "US");
  customer("CAC", "California", "USA");
  struct {
    Value cid;
    Value rate;
    std::optional<std::string> reason;
  } cases[] = {
      {Value(), 8.25, "default rate"},  {"EX", 0, "tax-exempt customer"}, {"TXC", 6.25, "Texas rate"},
      {"PRC", 0, "outside the US"},     {"USPR", 8.25, "default rate"},   {"CAC", 0.0, "California rate"},
      {"nobody", 8.25, "default rate"},
  };
  for (const auto& k : cases) {
    auto got = calc::tax_rate_for(c(), k.cid);
    EXPECT_EQ(got.rate, k.rate) << k.cid.repr();
    EXPECT_EQ(got.reason, k.reason) << k.cid.repr();
  }
  // Each call replaces the setting before it. A blank default leaves the rate null and "nan"
  // leaves no reason, while "0" is a valid rate.
  meta("tax_rate_default", "");
  EXPECT_TRUE(calc::tax_rate_for(c(), Value()).rate.is_null());
  meta("tax_rate_default", "nan");
  EXPECT_FALSE(calc::tax_rate_for(c(), Value()).reason);
  meta("tax_rate_default", "0");
  EXPECT_EQ(calc::tax_rate_for(c(), Value()).rate, Value(0.0));
  meta("tax_shipping", "1");
  EXPECT_TRUE(calc::tax_settings(c()).shipping);
  meta("tax_shipping", "yes");
  EXPECT_FALSE(calc::tax_settings(c()).shipping);
}

TEST_F(SalesTaxDb, SalesByStateWindowsAndBuckets) {
  customer("NYC", "New York");
  customer("CAN", "ON", "Canada");
  customer("NOS", "Atlantis");
  customer("OR1", "Oregon");
  customer("TX1", "TX");
  // An order counts only when more than half a cent is left: 0.005 drops out and 0.006 stays.
  order("half", "NYC", "2026-03-01", 0.005, 0);
  order("tiny", "NYC", "2026-03-01", 0.006, 0);
  // Of 108 with 8 tax, half is refunded, so half of the 100 before tax remains. The two orders
  // after it are refunded in full or beyond and drop out rather than going negative.
  order("refund", "NYC", "2026-03-01", 108, 8, 54);  // counts 50
  order("full", "NYC", "2026-03-01", 108, 8, 108);
  order("over", "NYC", "2026-03-01", 108, 8, 200);
  // The twelve months up to 2026-03-15 begin on 2025-03-16, so these two orders sit on either side
  // of the edge; both fall in calendar year 2025.
  order("in12", "NYC", "2025-03-16", 10, 0);
  order("out12", "NYC", "2025-03-15", 20, 0);
  order("later", "NYC", "2026-11-02", 40, 0);
  order("time", "NYC", "2026-03-15T10:00:00", 5, 0);
  order("undated", "NYC", "", 7, 0);
  order("cancel", "NYC", "2026-03-01", 999, 0, 0, "Cancelled");
  // Undated as well as foreign, yet expected under outside and not under undated, so the country
  // decides first.
  order("canada", "CAN", "", 30, 0);
  order("lost1", "NOS", "2026-01-01", 11, 0);
  order("lost2", "NOS", "2026-01-02", 12, 0);
  order("nocust", "", "2026-01-02", 100, 0);
  order("oregon", "OR1", "2026-01-02", 300, 0);
  order("tx", "TX1", "2026-01-02", 500000, 0);
  run("UPDATE orders SET ship_state = 'NY' WHERE order_id = 'tx'");  // stamped before the customer moved
  order("tx2", "TX1", "2026-01-03", 400000, 0);

  auto r = calc::sales_by_state(c(), std::string("2026-03-15"));
  EXPECT_EQ(r.on, "2026-03-15");
  EXPECT_EQ(r.windows[0].first, "2025-03-16");
  EXPECT_EQ(r.windows[1].last, "2026-12-31");
  EXPECT_EQ(r.windows[2].first, "2025-01-01");
  EXPECT_EQ(r.outside_orders, 1);
  EXPECT_EQ(r.outside_sales, 30.0);
  EXPECT_EQ(r.undated_orders, 1);
  EXPECT_EQ(r.undated_sales, 7.0);
  ASSERT_EQ(r.missing.size(), 2u);
  EXPECT_TRUE(r.missing[0].customer_id.is_null());  // 100 beats 23
  EXPECT_EQ(r.missing[1].orders, 2);
  EXPECT_EQ(r.missing[1].sales, 23.0);
  EXPECT_EQ(r.missing[1].state, Value("Atlantis"));

  auto row = [&](const char* code) {
    return *std::find_if(r.rows.begin(), r.rows.end(), [&](const auto& s) { return s.rec.code == code; });
  };
  auto ny = row("NY");
  // l12: tiny, refund(50), in12, time, tx(500000); ytd adds later, not in12.
  EXPECT_EQ(ny.w[0].orders, 5);
  EXPECT_NEAR(ny.w[0].sales, 0.006 + 50 + 10 + 5 + 500000, 1e-6);
  EXPECT_EQ(ny.w[1].orders, 5);
  EXPECT_NEAR(ny.w[1].sales, 0.006 + 50 + 40 + 5 + 500000, 1e-6);
  EXPECT_EQ(ny.w[2].orders, 2);   // in12 and out12
  EXPECT_EQ(ny.status, "under");  // NY needs both: 500,000 and 100 orders
  auto tx = row("TX");
  EXPECT_EQ(tx.status, "close");
  EXPECT_EQ(tx.progress, 0.8);
  // The calendar year holds the same 400,000 of 500,000, so on a tie the first window is named.
  EXPECT_EQ(tx.best_window, "Last 12 months");
  auto oregon = row("OR");
  EXPECT_EQ(oregon.status, "none");
  EXPECT_FALSE(oregon.progress);
  EXPECT_TRUE(oregon.has_sales);
  EXPECT_EQ(r.rows.size(), 51u);
  // NY's sales are already past 500,000, but its rule needs both figures, so the lesser ratio,
  // 5/100, is its progress.
  EXPECT_EQ(r.rows[0].rec.code, "TX");  // greatest progress first: 0.8 against NY's 5 of 100 orders
  EXPECT_EQ(r.rows[1].rec.code, "NY");

  run("UPDATE v_order SET order_total = 600000 WHERE order_id = 'tx2'");
  auto reached = calc::states_reached(c());
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].rec.code, "TX");
  // Being registered takes the state off the list even though its sales still pass the threshold.
  run("INSERT INTO state_tax (state, sales_threshold, rule, registered) VALUES ('TX', 500000, 'or', 1)");
  EXPECT_TRUE(calc::states_reached(c()).empty());

  EXPECT_THROW(calc::sales_by_state(c(), std::string("03/15/2026")), std::invalid_argument);
  // 2027 has no 29 February, so the twelve months begin right after its 28th.
  auto leap = calc::sales_by_state(c(), std::string("2028-02-29"));
  EXPECT_EQ(leap.windows[0].first, "2027-03-01");
}

TEST_F(SalesTaxDb, ReportSplitsRefundsAndTaxBases) {
  customer("NYC", "NY");
  customer("EXC", "NY", "", 1);
  customer("CAN", "ON", "Canada");
  customer("NOS", "Atlantis");
  order("main", "NYC", "2026-02-10", 108, 8);
  // The id in capitals still finds its order, and the 999 marked as excess must not appear in any
  // refund figure.
  run("INSERT INTO refunds (order_id, amount, date, excess) VALUES ('MAIN', 54, '2026-04-02', 0), "
      "('main', 999, '2026-02-11', 1)");
  order("taxed", "NYC", "2026-02-11", 108, 8);
  // The taxed base is 90 - 10 = 80 of the 100 before tax, and the other 20 goes to charges.
  run("UPDATE v_order SET subtotal = 90, discount = 10, shipping = 15 WHERE order_id = 'taxed'");
  // A tax of half a cent does not make the order a taxed one: its 49.995 is exempt, though the
  // 0.005 still enters the tax total.
  order("exempt", "EXC", "2026-02-12", 50, 0.005);
  order("untaxed", "NYC", "2026-02-12", 20, 0);
  order("zero", "NYC", "2026-02-12", 0.004, 0);
  run("INSERT INTO refunds (order_id, amount, date) VALUES ('zero', 0.004, '2026-02-12')");
  order("abroad", "CAN", "2026-02-12", 30, 0);
  order("nowhere", "NOS", "2026-02-12", 40, 0);
  order("undated", "NYC", "", 10, 0);
  order("undated2", "CAN", "", 10, 0, 0, "Cancelled");
  order("refund-nodate", "NYC", "2026-02-20", 100, 0);
  // A refund without a date falls on its order's day, so it lands in February and cuts the untaxed
  // 100 to 75.
  run("INSERT INTO refunds (order_id, amount, date) VALUES ('refund-nodate', 25, NULL)");

  auto feb = calc::sales_tax_report(c(), std::string("2026-02-01"), std::string("2026-02-28"));
  ASSERT_EQ(feb.rows.size(), 1u);
  const auto& ny = feb.rows[0];
  EXPECT_EQ(ny.code, "NY");
  EXPECT_EQ(ny.name, "New York");
  EXPECT_EQ(ny.orders, 5);
  EXPECT_NEAR(ny.sales, 100 + 100 + 49.995 + 20 + 100, 1e-9);
  EXPECT_NEAR(ny.refunded, 25, 1e-9);
  EXPECT_NEAR(ny.tax, 16.005, 1e-9);
  // taxed, shipping not taxed: base 80 of 100.
  EXPECT_NEAR(ny.taxable, 100 + 80, 1e-9);  // main is taxed with its whole bill as base
  EXPECT_NEAR(ny.charges, 20, 1e-9);
  EXPECT_NEAR(ny.exempt, 49.995, 1e-9);
  EXPECT_NEAR(ny.untaxed, 20 + 75, 1e-9);
  // The four classes must divide the net with nothing left over: 180 + 20 + 49.995 + 95 = 344.995,
  // the same as 369.995 - 25.
  EXPECT_NEAR(ny.net, ny.taxable + ny.charges + ny.exempt + ny.untaxed, 1e-9);
  EXPECT_NEAR(ny.net, ny.sales - ny.refunded, 1e-9);
  EXPECT_EQ(feb.outside.orders, 1);
  EXPECT_EQ(feb.missing.orders, 1);
  EXPECT_EQ(feb.undated, 1);
  EXPECT_EQ(feb.total.orders, 5);

  // The order is from February, so April holds only its refund: 54 of 108 takes back 50 of sales
  // and 4 of tax, and no order is counted.
  auto april = calc::sales_tax_report(c(), std::string("2026-04-01"), std::string("2026-04-30"));
  ASSERT_EQ(april.rows.size(), 1u);
  EXPECT_EQ(april.rows[0].orders, 0);
  EXPECT_NEAR(april.rows[0].refunded, 50, 1e-9);
  EXPECT_NEAR(april.rows[0].net, -50, 1e-9);
  EXPECT_NEAR(april.rows[0].tax, -4, 1e-9);
  EXPECT_NEAR(april.rows[0].taxable, -50, 1e-9);

  // With shipping taxed on this order, 15 moves from charges into the base: 80 + 15 = 95, leaving
  // 5. The other orders are deleted so that the first row holds this one alone.
  run("UPDATE v_order SET tax_shipping = 1 WHERE order_id = 'taxed'");
  run("DELETE FROM v_order WHERE order_id <> 'taxed'");
  auto shipping = calc::sales_tax_report(c(), std::nullopt, std::nullopt);
  EXPECT_NEAR(shipping.rows[0].taxable, 95, 1e-9);
  EXPECT_NEAR(shipping.rows[0].charges, 5, 1e-9);

  auto empty = calc::sales_tax_report(c(), std::string("2030-01-01"), std::string("2030-12-31"));
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.total.net, 0.0);
}
