// Money and invoice rules that read and write the database, on the small
// fixture database of calc/rules_fixture.h.
#include <gtest/gtest.h>

#include <thread>

#include "calc/money/guards.h"
#include "calc/money/invoice.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/money/tax.h"
#include "calc/rules_fixture.h"
#include "support/testing.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;
using kr::db::Connection;
using kr::rulestest::Fixture;

using InvoicesDb = Fixture;

TEST_F(InvoicesDb, OverdueOrders) {
  auto today = kr::clock::today_day();
  // Due dates are counted from today, so the test gives the same answer on whatever day it runs.
  auto day = [&](int n) { return kr::clock::iso(kr::clock::add_days(today, n)); };
  // An order is overdue from the day after its due date, so 'due-today' is left out. A balance of
  // 0.01 counts and 0.005 doesn't. Cancelled orders are skipped, but a delivered one with money
  // owing is kept.
  run("INSERT INTO v_order (order_id, due_date, balance_due, status) VALUES "
      "('due-today', ?, 50, 'Pending'), ('late', ?, 0.01, 'Pending'), ('half-cent', ?, 0.005, 'Pending'), "
      "('cancelled', ?, 50, 'Cancelled'), ('older', ?, 5, 'Delivered')",
      {Value(day(0)), Value(day(-1)), Value(day(-1)), Value(day(-9)), Value(day(-9))});
  std::vector<std::string> ids;
  for (const auto& r : calc::overdue_orders(c())) ids.push_back(r["order_id"].str());
  // The longest overdue comes first: 'older' was due nine days ago and 'late' yesterday, though
  // they were inserted the other way round.
  EXPECT_EQ(ids, (std::vector<std::string>{"older", "late"}));
}

using PromoCodesDb = Fixture;

TEST_F(PromoCodesDb, RefusalsInOrder) {
  // The expiry checks below compare with today, so the clock is held at 10 March 2026.
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 10));
  run("INSERT INTO sales_people (id, name, promo_code) VALUES (7, 'Rita', 'RITA10')");
  // R1 belongs to Rita, id 7, and P1 to no sales person. The three orders with code TWO differ
  // only in status, to show which of them use up a limit.
  run("INSERT INTO orders (order_id, promo_code, status, sales_person_id) VALUES "
      "('R1', 'RITA10', 'Pending', 7), ('P1', 'ONE', 'Pending', NULL), ('P2', 'TWO', 'Cancelled', NULL), "
      "('P3', 'TWO', 'Refunded', NULL), ('P4', 'TWO', 'Delivered', NULL)");
  // Starts from a code that nothing refuses, active with no expiry and no limit, and lets each
  // check override just the fields it is about.
  auto code = [](std::initializer_list<Map::Item> f) {
    Map m{{"code", "X"}, {"active", 1}, {"expiry_date", ""}, {"usage_limit", Value()}};
    for (const auto& [k, v] : f) m.set(k, v);
    return Value(m);
  };
  // This code is both turned off and expired. The message for being turned off wins, which fixes
  // the order of the checks.
  EXPECT_EQ(calc::code_refused(c(), code({{"active", 0}, {"expiry_date", "2020-01-01"}})), "Code X is turned off.");
  // The sales person's code matches whatever its case, and is accepted because R1 has sales person
  // 7.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "rita10"}}), std::string("R1")), std::nullopt);
  // With no order given there is no sales person to match, so the code is refused. The message
  // repeats the code as typed, not as stored.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "rita10"}})),
            "Code rita10 is Rita's own code: it goes only on the orders they make.");
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "RITA10"}}), std::string("P1")),
            "Code RITA10 is Rita's own code: it goes only on the orders they make.");
  // A code still works on its expiry date and is refused from the next day.
  EXPECT_EQ(calc::code_refused(c(), code({{"expiry_date", "2026-03-10"}})), std::nullopt);
  EXPECT_EQ(calc::code_refused(c(), code({{"expiry_date", "2026-03-09"}})), "Code X ended on 2026-03-09.");
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "ONE"}, {"usage_limit", 1}})),
            "Code ONE is already on 1 order, its limit.");
  // The order being checked doesn't count against the limit, so saving P1 again with its own code
  // is allowed though the limit of 1 is reached.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "ONE"}, {"usage_limit", 1}}), std::string("P1")), std::nullopt);
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "TWO"}, {"usage_limit", 2}})), std::nullopt);
  // Of the three orders with TWO, the cancelled and the refunded one don't count. That leaves P4:
  // under a limit of 2, but at a limit of 1.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "TWO"}, {"usage_limit", 1}})),
            "Code TWO is already on 1 order, its limit.");

  // A database without the sales_people table must give no sales person rather than an error.
  conn->execute("DROP TABLE sales_people");
  EXPECT_EQ(calc::code_sales_person(c(), Value("RITA10")), std::nullopt);
}

TEST_F(PromoCodesDb, CommissionTermsAreFixedOnce) {
  // One code pays a percentage, one pays per vial with no amount filled in, and NOAFF has a
  // percentage but no affiliate to pay.
  run("INSERT INTO promo_codes (code, affiliate_id, commission_type, commission_pct, commission_per_vial, "
      "rep_pays_discount) VALUES ('PCT', 'A1', 'percent', 15, NULL, 1), ('VIAL', 'A2', 'per_vial', NULL, NULL, 0), "
      "('NOAFF', NULL, 'percent', 10, NULL, 0)");
  run("INSERT INTO orders (order_id, promo_code) VALUES ('O1', 'PCT'), ('O2', 'VIAL'), ('O3', 'NOAFF'), "
      "('O4', 'GHOST'), ('O5', '')");
  // O5 has no code but carries terms, so the sync has something to clear.
  run("UPDATE orders SET commission_rate = 9, rep_pays_discount = 1 WHERE order_id = 'O5'");
  calc::sync_commission_rates(c());
  // quote() turns a null into the word NULL. Without it one null column would make the whole
  // joined text null. It also shows the stored type, as in 15.0.
  auto terms = [&](const char* id) {
    return c()
        .execute(
            "SELECT quote(commission_rate) || ' ' || quote(commission_per_vial) || ' ' || "
            "quote(rep_pays_discount) FROM orders WHERE order_id = ?",
            {Value(id)})
        .scalar()
        .str();
  };
  EXPECT_EQ(terms("O1"), "15.0 NULL 1");
  // A per-vial code with no amount is stored as 0.0, not null, so the order still counts as having
  // its terms fixed.
  EXPECT_EQ(terms("O2"), "NULL 0.0 0");
  // No affiliate, an unknown code and an empty code all leave the three columns null, and for O5
  // the old values are wiped.
  EXPECT_EQ(terms("O3"), "NULL NULL NULL");
  EXPECT_EQ(terms("O4"), "NULL NULL NULL");
  EXPECT_EQ(terms("O5"), "NULL NULL NULL");

  // O1 took its 15% in the first sync. After the code changes to 20%, a general sync fills O6,
  // which has no terms yet, and leaves O1 alone.
  run("UPDATE promo_codes SET commission_pct = 20 WHERE code = 'PCT'");
  run("INSERT INTO orders (order_id, promo_code) VALUES ('O6', 'PCT')");
  calc::sync_commission_rates(c());
  EXPECT_EQ(terms("O1"), "15.0 NULL 1");  // earned terms stay
  EXPECT_EQ(terms("O6"), "20.0 NULL 1");
  calc::sync_commission_rates(c(), std::string("O1"));
  EXPECT_EQ(terms("O1"), "20.0 NULL 1");  // the named order takes them afresh
}

TEST_F(PromoCodesDb, UnknownCodes) {
  // GHOST sells 100 - 10 = 90 on order 1. Order 2 has a discount greater than its subtotal and
  // adds 0, not -5, though it still counts as an order. BETA has just a refunded order, so it
  // isn't listed, and KNOWN is a known code.
  run("INSERT INTO v_order (order_id, promo_code, promo_code_known, subtotal, discount, status, order_date) VALUES "
      "('1', 'GHOST', 0, 100, 10, 'Pending', '2024-01-01'), ('2', 'GHOST', 0, 5, 10, 'Delivered', '2024-02-01'), "
      "('3', 'ALPHA', 0, 50, 0, 'Pending', '2024-03-01'), ('4', 'ALPHA', 0, 50, 0, 'Cancelled', '2024-04-01'), "
      "('5', 'KNOWN', 1, 50, 0, 'Pending', '2024-01-01'), ('6', 'BETA', 0, 70, 0, 'Refunded', '2024-01-01')");
  auto rows = calc::unknown_codes(c());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["code"], Value("GHOST"));
  EXPECT_EQ(rows[0]["order_count"], Value(2));
  EXPECT_EQ(rows[0]["sales"], Value(90.0));
  EXPECT_EQ(rows[0]["last_used"], Value("2024-02-01"));
  // GHOST, with more orders and more sales, comes before ALPHA, so the list isn't alphabetical.
  EXPECT_EQ(rows[1]["code"], Value("ALPHA"));
}

using GuardsDb = Fixture;

TEST_F(GuardsDb, SentOrdersPriceListsAndProducts) {
  // An order counts as sent when it has a ship date and isn't cancelled. A refunded order did go
  // out, so R counts. An empty ship date or an unknown order gives false.
  run("INSERT INTO orders (order_id, ship_date, status) VALUES ('P', '2024-01-02', 'Pending'), "
      "('C', '2024-01-02', 'Cancelled'), ('R', '2024-01-02', 'Refunded'), ('N', '', 'Pending')");
  for (auto [id, want] : {std::pair{"P", true}, {"C", false}, {"R", true}, {"N", false}, {"none", false}})
    EXPECT_EQ(calc::sent_not_cancelled(c(), Value(id)), want) << id;

  run("INSERT INTO price_lists (id, percent_off) VALUES (3, 10)");
  // A blank value means no list was chosen, so there is nothing to object to. List 3 is also found
  // when its id arrives as text, with spaces or as a decimal.
  for (Value v : {Value(), Value(""), Value("  "), Value(3), Value("3"), Value("3.0"), Value(" 3.00 "), Value(3.0)})
    EXPECT_FALSE(calc::no_such_price_list(c(), v)) << v.repr();
  // A number with no list, a name, a negative and a fraction are all reported. "3.5" must not be
  // cut down to list 3.
  for (Value v : {Value(4), Value("Wholesale"), Value("-3"), Value("3.5")})
    EXPECT_TRUE(calc::no_such_price_list(c(), v)) << v.repr();

  // A testing service is let through even with the not_for_sale flag set. A product with no type
  // gets no such exception, and an unknown or empty sku isn't reported as withheld.
  run("INSERT INTO products (sku, not_for_sale, product_type) VALUES ('T', 1, 'Testing service'), "
      "('NS', 1, 'Vial'), ('OK', 0, 'Vial'), ('NT', 1, NULL)");
  EXPECT_FALSE(calc::not_for_sale(c(), Value("T")));
  EXPECT_TRUE(calc::not_for_sale(c(), Value("NS")));
  EXPECT_TRUE(calc::not_for_sale(c(), Value("NT")));
  EXPECT_FALSE(calc::not_for_sale(c(), Value("OK")));
  EXPECT_FALSE(calc::not_for_sale(c(), Value("missing")));
  EXPECT_FALSE(calc::not_for_sale(c(), Value("")));
}

TEST_F(GuardsDb, FillingContactsOnlyFillsBlanks) {
  // The phone holds just spaces, which counts as blank and may be filled, while the telegram
  // handle must survive.
  run("INSERT INTO customers (customer_id, telegram, whatsapp, phone) VALUES ('C-1', '@kept', NULL, '   ')");
  // Each value is tidied before it is stored: runs of spaces shrink to one, a lone "@" is no
  // handle and leaves discord null, and the 50 digits are cut to 40.
  Value found(
      Map{{"telegram", "@new"}, {"whatsapp", " +1 555  0100 "}, {"discord", "@"}, {"phone", std::string(50, '5')}});
  calc::fill_contacts(c(), Value("C-1"), found);
  auto row = c().execute("SELECT telegram, whatsapp, discord, phone FROM customers").fetchone();
  EXPECT_EQ((*row)[0], Value("@kept"));
  EXPECT_EQ((*row)[1], Value("+1 555 0100"));
  EXPECT_TRUE((*row)[2].is_null());
  EXPECT_EQ((*row)[3], Value(std::string(40, '5')));
  // With an empty customer id nothing is written, so the one customer's discord stays null.
  calc::fill_contacts(c(), Value(""), Value(Map{{"discord", "someone"}}));
  EXPECT_TRUE(c().execute("SELECT discord FROM customers").scalar().is_null());
}

using PricesDb = Fixture;

TEST_F(PricesDb, ListsKitsAndRepricing) {
  // The products cover the awkward cases: N has no retail price, T is a testing service with kit
  // fields filled in, KR is sold in kits without a kit price, and S has a kit size of 0.
  run("INSERT INTO products (sku, retail_price, product_type, sell_unit, kit_size, kit_price) VALUES "
      "('A', 5.35, 'Vial', 'vial', NULL, NULL), ('B', 17.85, 'Vial', 'vial', NULL, NULL), "
      "('T', 50, 'Testing service', 'kit', 5, 100), ('N', NULL, 'Vial', 'vial', NULL, NULL), "
      "('K', 12, 'Vial', 'either', 10, 100), ('KR', 9.99, 'Vial', 'kit', 10, NULL), ('S', 3, 'Vial', 'vial', 0, NULL)");
  // List 1 takes half off, list 2 has no percentage and relies on set prices, and list 3 takes 15%
  // off. B's price on list 2 is null, so there is a row but no price.
  run("INSERT INTO price_lists (id, percent_off) VALUES (1, 50), (2, NULL), (3, 15)");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'S', 0), (1, 'T', 1), (2, 'A', 4.125), "
      "(2, 'B', NULL), (3, 'K', 7.25)");

  // Half of 5.35 lies just under 2.675 in binary and rounds down, while half of 17.85 lies just
  // over 8.925 and rounds up. Rounding through the decimal text, as cents does, would give 2.68
  // for the first.
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("A")), 2.67);
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("B")), 8.93);
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("S")), 0.0);  // a set price of 0 counts
  // The testing service gets no list price, even though list 1 has a row for it.
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("T")), std::nullopt);
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("N")), std::nullopt);
  EXPECT_EQ(calc::list_price(c(), Value(2), Value("A")), 4.125);  // as stored, no rounding
  EXPECT_EQ(calc::list_price(c(), Value(99), Value("A")), std::nullopt);
  EXPECT_EQ(calc::list_price(c(), Value(""), Value("A")), std::nullopt);

  auto listed = calc::list_prices(c(), Value(1));
  EXPECT_EQ(listed.count("T"), 0u);
  EXPECT_EQ(listed.count("N"), 0u);
  EXPECT_EQ(listed.at("K"), 6.0);
  // For an unknown list price_map falls back to retail, where list_price gives nothing. N stays in
  // the map with a null price, so callers must expect nulls.
  auto map = calc::price_map(c(), Value(99));
  EXPECT_EQ(map.at("A"), Value(5.35));
  EXPECT_TRUE(map.at("N").is_null());
  EXPECT_EQ(calc::price_map(c(), Value(2)).at("A"), Value(4.125));
  EXPECT_EQ(calc::listed_skus(c(), Value(99)).size(), 0u);

  // The count is of rows, not of usable prices: it includes S at 0 and T on list 1, and B's null
  // price on list 2.
  EXPECT_EQ(calc::list_summary(c(), Value(1)), "50% off retail \xC2\xB7 2 set prices");
  EXPECT_EQ(calc::list_summary(c(), Value(2)), "2 set prices");
  EXPECT_EQ(calc::list_summary(c(), Value(3)), "15% off retail \xC2\xB7 1 set price");
  run("INSERT INTO price_lists (id, percent_off) VALUES (4, 12.5), (5, 0)");
  EXPECT_EQ(calc::list_summary(c(), Value(4)), "12.5% off retail");
  // A percentage of 0 with no rows reads as plain retail, and an unknown list gives an empty text.
  EXPECT_EQ(calc::list_summary(c(), Value(5)), "retail prices (nothing set yet)");
  EXPECT_EQ(calc::list_summary(c(), Value(99)), "");

  // Kits: the kit price per vial, less the list's percentage unless it sets its own price.
  EXPECT_EQ(calc::line_list_price(c(), Value(3), Value("K"), 10), 7.25);
  // With its own price of 7.25 gone, K falls back to the kit price: 100 / 10 = 10 a vial, less 15%
  // is 8.5.
  run("DELETE FROM price_list_items WHERE price_list_id = 3");
  EXPECT_EQ(calc::line_list_price(c(), Value(3), Value("K"), 10), 8.5);
  EXPECT_EQ(calc::line_list_price(c(), Value(), Value("K"), 10), 10.0);
  // Without a kit size the line is priced by the vial: 12 less 50% is 6, not the 5 a kit vial
  // would cost.
  EXPECT_EQ(calc::line_list_price(c(), Value(1), Value("K"), std::nullopt), 6.0);

  // For a testing service the stored unit 'kit' and size 5 are ignored: it is sold by the vial,
  // with the default size of 10. S shows that a stored size of 0 also becomes 10.
  auto info = calc::kit_info(c(), Value("T"));
  EXPECT_EQ(info.sell, "vial");
  EXPECT_EQ(info.size, 10);
  info = calc::kit_info(c(), Value("S"));
  EXPECT_EQ(info.size, 10);

  auto kits = calc::kit_map(c(), Value());
  EXPECT_EQ(kits.count("T"), 0u);
  EXPECT_EQ(kits.count("A"), 0u);
  EXPECT_EQ(kits.at("K").price, 100.0);
  // KR has no kit price, so ten vials at 9.99 make 99.9. A list's percentage comes off the whole
  // kit: 100 less 15% is 85.
  EXPECT_EQ(kits.at("KR").price, 99.9);
  EXPECT_EQ(calc::kit_map(c(), Value(3)).at("K").price, 85.0);

  // The lines start with an old list price of 9, or with an override, so the test shows what
  // repricing replaces and what it keeps.
  run("INSERT INTO order_lines (id, order_id, sku, kit_size, price_list_price, price_override) VALUES "
      "(1, 'O', 'A', NULL, 9, NULL), (2, 'O', 'K', 10, 9, NULL), (3, 'O', 'B', NULL, NULL, 1.5)");
  calc::reprice_order(c(), Value("O"), Value());
  // The inner SELECT puts the lines in id order, and quote() keeps a null price visible in the
  // joined text.
  auto prices = [&] {
    return c()
        .execute(
            "SELECT group_concat(quote(price_list_price) || '/' || quote(price_override), ' ') "
            "FROM (SELECT * FROM order_lines ORDER BY id)")
        .scalar()
        .str();
  };
  // Without a price list the vial lines lose their list price, but the kit line still gets its kit
  // price per vial, 100 / 10. The override of 1.5 is left as it was.
  EXPECT_EQ(prices(), "NULL/NULL 10.0/NULL NULL/1.5");
  calc::reprice_order(c(), Value("O"), Value(1));
  // List 1 halves the kit vial from 10 to 5 and gives A and B the same prices as list_price above.
  EXPECT_EQ(prices(), "2.67/NULL 5.0/NULL 8.93/1.5");

  run("UPDATE products SET sell_unit = 'vial' WHERE sku = 'K'");
  // K is no longer sold in kits, yet a line asking for a kit keeps the size passed in, 5. Without
  // that size the kit is refused and the line counts in vials.
  EXPECT_EQ(calc::line_kit_size(c(), Value("K"), std::string("kit"), 5), 5);
  EXPECT_EQ(calc::line_kit_size(c(), Value("K"), std::string("kit")), std::nullopt);
  run("UPDATE products SET sell_unit = 'either' WHERE sku = 'K'");
  // Once the product is sold in kits again, its own size of 10 wins over the 5 passed in.
  EXPECT_EQ(calc::line_kit_size(c(), Value("K"), std::string("kit"), 5), 10);
}
