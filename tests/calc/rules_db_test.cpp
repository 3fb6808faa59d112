// Rules that read and write the database, on a small fixture database whose
// order view is a plain table of given figures, so each case states the
// money it is about.
#include <gtest/gtest.h>

#include <thread>

#include "calc/guards.h"
#include "calc/invoice.h"
#include "calc/prices.h"
#include "calc/promo.h"
#include "calc/ruo.h"
#include "calc/salestax.h"
#include "calc/tax.h"
#include "support/testing.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;
using kr::db::Connection;

namespace {

// No foreign keys are declared, so a case may name customers, codes or orders that have no row.
// orders and v_order are filled separately: a row put in one is not seen by a rule that reads the
// other, and nothing keeps their figures in step.
const char* kFixture = R"SQL(
CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE customers (customer_id TEXT PRIMARY KEY, name TEXT, payment_terms_days, tax_exempt INTEGER DEFAULT 0,
  ship_to_state TEXT, country TEXT, telegram TEXT, whatsapp TEXT, discord TEXT, phone TEXT);
CREATE TABLE orders (order_id TEXT PRIMARY KEY, status TEXT DEFAULT 'Pending', customer_id TEXT, order_date TEXT,
  ship_date TEXT, invoice_number TEXT, invoice_date TEXT, due_date TEXT, promo_code TEXT DEFAULT '',
  code_discount REAL, commission_rate REAL, commission_per_vial REAL, rep_pays_discount INTEGER,
  sales_person_id INTEGER, ship_state TEXT);
CREATE UNIQUE INDEX ux_orders_invoice ON orders(invoice_number) WHERE invoice_number IS NOT NULL;
CREATE TABLE v_order (order_id TEXT PRIMARY KEY, customer_id TEXT, status TEXT DEFAULT 'Pending', order_date TEXT,
  promo_code TEXT DEFAULT '', promo_code_known INTEGER DEFAULT 0, subtotal REAL DEFAULT 0, discount REAL DEFAULT 0,
  shipping REAL DEFAULT 0, tax REAL DEFAULT 0, tax_shipping INTEGER DEFAULT 0, order_total REAL DEFAULT 0,
  refunded REAL DEFAULT 0, payments_total REAL DEFAULT 0, refunded_out REAL DEFAULT 0, balance_due REAL DEFAULT 0,
  invoice_date TEXT, due_date TEXT);
CREATE TABLE promo_codes (code TEXT PRIMARY KEY, discount_type TEXT, discount_value REAL, affiliate_id TEXT,
  commission_type TEXT, commission_pct REAL, commission_per_vial REAL, rep_pays_discount INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1, expiry_date TEXT DEFAULT '', usage_limit INTEGER);
CREATE TABLE sales_people (id INTEGER PRIMARY KEY, name TEXT, promo_code TEXT);
CREATE TABLE price_lists (id INTEGER PRIMARY KEY, percent_off REAL);
CREATE TABLE price_list_items (price_list_id INTEGER, sku TEXT, price REAL);
CREATE TABLE products (sku TEXT PRIMARY KEY, retail_price REAL, product_type TEXT DEFAULT 'Vial',
  not_for_sale INTEGER DEFAULT 0, sell_unit TEXT DEFAULT 'vial', kit_size INTEGER, kit_price REAL);
CREATE TABLE order_lines (id INTEGER PRIMARY KEY, order_id TEXT, sku TEXT, kit_size INTEGER,
  price_list_price REAL, price_override REAL, packed_by TEXT);
CREATE TABLE refunds (id INTEGER PRIMARY KEY, order_id TEXT, amount REAL, date TEXT, reason TEXT,
  created_by TEXT, excess INTEGER DEFAULT 0);
CREATE TABLE ruo_agreements (id INTEGER PRIMARY KEY, customer_id TEXT, accepted_date TEXT, method TEXT, version TEXT);
CREATE TABLE state_tax (state TEXT, no_sales_tax INTEGER DEFAULT 0, sales_threshold REAL, order_threshold INTEGER,
  rule TEXT, registered INTEGER DEFAULT 0, registered_date TEXT, notes TEXT);
CREATE TABLE tax_rates (state TEXT, rate REAL);
)SQL";

// The test framework builds a new object for each test, so every case starts with its own empty
// database. dir is declared before conn on purpose: members are destroyed in reverse order, so the
// connection closes before the directory object goes.
struct Fixture : ::testing::Test {
  kr::testing::TempDir dir;
  std::unique_ptr<Connection> conn = Connection::open(dir / "fixture.db");
  Fixture() { conn->executescript(kFixture); }
  Connection& c() { return *conn; }
  void run(const std::string& sql, const kr::db::Params& p = {}) { conn->execute(sql, p); }
  // k is the primary key, so a second call with the same key replaces the value, which lets a case
  // change a setting halfway.
  void meta(const std::string& k, const std::string& v) {
    run("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(k), Value(v)});
  }
  // An order in both the table and the figures view.
  void order(const std::string& id, const std::string& cust, const std::string& date, double total, double tax,
             double refunded = 0, const std::string& status = "Pending") {
    // An empty customer or date is stored as NULL here, while customer() below keeps empty texts
    // as they are.
    run("INSERT INTO orders (order_id, customer_id, order_date, status) VALUES (?, ?, ?, ?)",
        {Value(id), cust.empty() ? Value() : Value(cust), date.empty() ? Value() : Value(date), Value(status)});
    // The subtotal is the total less tax, so 108 with 8 tax gives 100. Discount, shipping and the
    // other figures keep their default of 0 until a case updates them.
    run("INSERT INTO v_order (order_id, customer_id, order_date, status, order_total, tax, refunded, subtotal) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(id), cust.empty() ? Value() : Value(cust), date.empty() ? Value() : Value(date), Value(status),
         Value(total), Value(tax), Value(refunded), Value(total - tax)});
  }
  void customer(const std::string& id, const std::string& state, const std::string& country = "", int exempt = 0) {
    run("INSERT INTO customers (customer_id, name, ship_to_state, country, tax_exempt) VALUES (?, ?, ?, ?, ?)",
        {Value(id), Value("Name " + id), Value(state), Value(country), Value(exempt)});
  }
};

}  // namespace

using InvoicesDb = Fixture;

TEST_F(InvoicesDb, OverdueOrders) {
  auto today = kr::clock::today_day();
  auto day = [&](int n) { return kr::clock::iso(kr::clock::add_days(today, n)); };
  run("INSERT INTO v_order (order_id, due_date, balance_due, status) VALUES "
      "('due-today', ?, 50, 'Pending'), ('late', ?, 0.01, 'Pending'), ('half-cent', ?, 0.005, 'Pending'), "
      "('cancelled', ?, 50, 'Cancelled'), ('older', ?, 5, 'Delivered')",
      {Value(day(0)), Value(day(-1)), Value(day(-1)), Value(day(-9)), Value(day(-9))});
  std::vector<std::string> ids;
  for (const auto& r : calc::overdue_orders(c())) ids.push_back(r["order_id"].str());
  EXPECT_EQ(ids, (std::vector<std::string>{"older", "late"}));
}

using PromoCodesDb = Fixture;

TEST_F(PromoCodesDb, RefusalsInOrder) {
  // The clock is held at noon on 2026-03-10 so that the expiry cases below have a fixed today.
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 10));
  run("INSERT INTO sales_people (id, name, promo_code) VALUES (7, 'Rita', 'RITA10')");
  // Only R1 belongs to the seller with id 7. Of the three orders with code TWO only P4 uses up the
  // limit, since P2 is cancelled and P3 refunded.
  run("INSERT INTO orders (order_id, promo_code, status, sales_person_id) VALUES "
      "('R1', 'RITA10', 'Pending', 7), ('P1', 'ONE', 'Pending', NULL), ('P2', 'TWO', 'Cancelled', NULL), "
      "('P3', 'TWO', 'Refunded', NULL), ('P4', 'TWO', 'Delivered', NULL)");
  // Starts from a code that would be accepted and overrides only the given fields, so each refusal
  // comes from the field the case names.
  auto code = [](std::initializer_list<Map::Item> f) {
    Map m{{"code", "X"}, {"active", 1}, {"expiry_date", ""}, {"usage_limit", Value()}};
    for (const auto& [k, v] : f) m.set(k, v);
    return Value(m);
  };
  // The code is both off and long expired; being off is answered first.
  EXPECT_EQ(calc::code_refused(c(), code({{"active", 0}, {"expiry_date", "2020-01-01"}})), "Code X is turned off.");
  // The seller's own code is matched without regard to case, and it passes because the named order
  // carries that seller's id.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "rita10"}}), std::string("R1")), std::nullopt);
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "rita10"}})),
            "Code rita10 is Rita's own code: it goes only on the orders they make.");
  // P1 has no seller, so naming an order is not enough: it has to be the code owner's.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "RITA10"}}), std::string("P1")),
            "Code RITA10 is Rita's own code: it goes only on the orders they make.");
  // The expiry date is the last valid day, so a code ending today is accepted and one that ended
  // yesterday is refused.
  EXPECT_EQ(calc::code_refused(c(), code({{"expiry_date", "2026-03-10"}})), std::nullopt);
  EXPECT_EQ(calc::code_refused(c(), code({{"expiry_date", "2026-03-09"}})), "Code X ended on 2026-03-09.");
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "ONE"}, {"usage_limit", 1}})),
            "Code ONE is already on 1 order, its limit.");
  // The order being checked is left out of the count; otherwise P1 could not keep the code it
  // already holds.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "ONE"}, {"usage_limit", 1}}), std::string("P1")), std::nullopt);
  // One order counts against TWO, so a limit of 2 still has room and a limit of 1 is used up.
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "TWO"}, {"usage_limit", 2}})), std::nullopt);
  EXPECT_EQ(calc::code_refused(c(), code({{"code", "TWO"}, {"usage_limit", 1}})),
            "Code TWO is already on 1 order, its limit.");

  // Without the table the lookup finds nobody and does not throw.
  conn->execute("DROP TABLE sales_people");
  EXPECT_EQ(calc::code_sales_person(c(), Value("RITA10")), std::nullopt);
}

TEST_F(PromoCodesDb, CommissionTermsAreFixedOnce) {
  // The three codes cover a percentage, a per-vial commission with no amount, and a code with no
  // affiliate to pay.
  run("INSERT INTO promo_codes (code, affiliate_id, commission_type, commission_pct, commission_per_vial, "
      "rep_pays_discount) VALUES ('PCT', 'A1', 'percent', 15, NULL, 1), ('VIAL', 'A2', 'per_vial', NULL, NULL, 0), "
      "('NOAFF', NULL, 'percent', 10, NULL, 0)");
  run("INSERT INTO orders (order_id, promo_code) VALUES ('O1', 'PCT'), ('O2', 'VIAL'), ('O3', 'NOAFF'), "
      "('O4', 'GHOST'), ('O5', '')");
  // O5 has terms but no code, so the sync has to clear them.
  run("UPDATE orders SET commission_rate = 9, rep_pays_discount = 1 WHERE order_id = 'O5'");
  calc::sync_commission_rates(c());
  // quote() turns NULL into the text NULL. Without it one NULL column would make the whole joined
  // string NULL, and the columns could not be told apart.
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
  // A per-vial commission with no amount is fixed as 0.0, not NULL, so the order counts as having
  // terms.
  EXPECT_EQ(terms("O2"), "NULL 0.0 0");
  // No affiliate, an unknown code and no code all leave every term NULL.
  EXPECT_EQ(terms("O3"), "NULL NULL NULL");
  EXPECT_EQ(terms("O4"), "NULL NULL NULL");
  EXPECT_EQ(terms("O5"), "NULL NULL NULL");

  // The code's percentage changes after O1 has taken its 15. A sync over all orders fills only the
  // new O6 with 20; naming an order is what replaces terms already fixed.
  run("UPDATE promo_codes SET commission_pct = 20 WHERE code = 'PCT'");
  run("INSERT INTO orders (order_id, promo_code) VALUES ('O6', 'PCT')");
  calc::sync_commission_rates(c());
  EXPECT_EQ(terms("O1"), "15.0 NULL 1");  // earned terms stay
  EXPECT_EQ(terms("O6"), "20.0 NULL 1");
  calc::sync_commission_rates(c(), std::string("O1"));
  EXPECT_EQ(terms("O1"), "20.0 NULL 1");  // the named order takes them afresh
}

// Orders are grouped by code where promo_code_known is 0, so KNOWN is absent, and BETA is absent
// because its only order is refunded.
TEST_F(PromoCodesDb, UnknownCodes) {
  run("INSERT INTO v_order (order_id, promo_code, promo_code_known, subtotal, discount, status, order_date) VALUES "
      "('1', 'GHOST', 0, 100, 10, 'Pending', '2024-01-01'), ('2', 'GHOST', 0, 5, 10, 'Delivered', '2024-02-01'), "
      "('3', 'ALPHA', 0, 50, 0, 'Pending', '2024-03-01'), ('4', 'ALPHA', 0, 50, 0, 'Cancelled', '2024-04-01'), "
      "('5', 'KNOWN', 1, 50, 0, 'Pending', '2024-01-01'), ('6', 'BETA', 0, 70, 0, 'Refunded', '2024-01-01')");
  auto rows = calc::unknown_codes(c());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["code"], Value("GHOST"));
  EXPECT_EQ(rows[0]["order_count"], Value(2));
  // Each order adds its subtotal less discount, but not below zero: 100 - 10 is 90, and 5 - 10
  // adds 0 instead of taking 5 away.
  EXPECT_EQ(rows[0]["sales"], Value(90.0));
  EXPECT_EQ(rows[0]["last_used"], Value("2024-02-01"));
  EXPECT_EQ(rows[1]["code"], Value("ALPHA"));
}

using GuardsDb = Fixture;

TEST_F(GuardsDb, SentOrdersPriceListsAndProducts) {
  // Sent means a ship date that is not blank and a status other than Cancelled. A refunded order
  // did go out, so it still counts; an unknown id does not.
  run("INSERT INTO orders (order_id, ship_date, status) VALUES ('P', '2024-01-02', 'Pending'), "
      "('C', '2024-01-02', 'Cancelled'), ('R', '2024-01-02', 'Refunded'), ('N', '', 'Pending')");
  for (auto [id, want] : {std::pair{"P", true}, {"C", false}, {"R", true}, {"N", false}, {"none", false}})
    EXPECT_EQ(calc::sent_not_cancelled(c(), Value(id)), want) << id;

  run("INSERT INTO price_lists (id, percent_off) VALUES (3, 10)");
  // A blank value means no list was chosen, which is not an error. Numbers and numeric texts are
  // compared by value after trimming, so " 3.00 " finds list 3.
  for (Value v : {Value(), Value(""), Value("  "), Value(3), Value("3"), Value("3.0"), Value(" 3.00 "), Value(3.0)})
    EXPECT_FALSE(calc::no_such_price_list(c(), v)) << v.repr();
  // 3.5 must not be cut down to list 3, and a text that is no number can name no list.
  for (Value v : {Value(4), Value("Wholesale"), Value("-3"), Value("3.5")})
    EXPECT_TRUE(calc::no_such_price_list(c(), v)) << v.repr();

  // A testing service is exempt from the not-for-sale flag. A NULL product type is treated as an
  // ordinary product, so NT stays blocked, while an unknown or blank sku is not reported.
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
  // A phone made only of spaces counts as blank and may be filled; the telegram name already there
  // must stay.
  run("INSERT INTO customers (customer_id, telegram, whatsapp, phone) VALUES ('C-1', '@kept', NULL, '   ')");
  Value found(
      Map{{"telegram", "@new"}, {"whatsapp", " +1 555  0100 "}, {"discord", "@"}, {"phone", std::string(50, '5')}});
  calc::fill_contacts(c(), Value("C-1"), found);
  auto row = c().execute("SELECT telegram, whatsapp, discord, phone FROM customers").fetchone();
  EXPECT_EQ((*row)[0], Value("@kept"));
  // Outer spaces are trimmed and inner runs of spaces become one.
  EXPECT_EQ((*row)[1], Value("+1 555 0100"));
  // A bare "@" holds no name, so the column stays NULL.
  EXPECT_TRUE((*row)[2].is_null());
  // Contacts are cut to 40 characters, here from 50.
  EXPECT_EQ((*row)[3], Value(std::string(40, '5')));
  // A blank customer id writes nothing, so the customer already in the table keeps an empty
  // discord.
  calc::fill_contacts(c(), Value(""), Value(Map{{"discord", "someone"}}));
  EXPECT_TRUE(c().execute("SELECT discord FROM customers").scalar().is_null());
}

using PricesDb = Fixture;

TEST_F(PricesDb, ListsKitsAndRepricing) {
  // The products cover the odd cases: T is a testing service set up as a kit, N has no retail
  // price, KR is sold by the kit without a kit price, and S has a kit size of 0.
  run("INSERT INTO products (sku, retail_price, product_type, sell_unit, kit_size, kit_price) VALUES "
      "('A', 5.35, 'Vial', 'vial', NULL, NULL), ('B', 17.85, 'Vial', 'vial', NULL, NULL), "
      "('T', 50, 'Testing service', 'kit', 5, 100), ('N', NULL, 'Vial', 'vial', NULL, NULL), "
      "('K', 12, 'Vial', 'either', 10, 100), ('KR', 9.99, 'Vial', 'kit', 10, NULL), ('S', 3, 'Vial', 'vial', 0, NULL)");
  run("INSERT INTO price_lists (id, percent_off) VALUES (1, 50), (2, NULL), (3, 15)");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'S', 0), (1, 'T', 1), (2, 'A', 4.125), "
      "(2, 'B', NULL), (3, 'K', 7.25)");

  // Rounding follows the stored double. 5.35 is held slightly below its decimal value and 17.85
  // slightly above, so their halves, 2.675 and 8.925 on paper, become 2.67 and 8.93.
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("A")), 2.67);
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("B")), 8.93);
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("S")), 0.0);  // a set price of 0 counts
  // A testing service gets no list price even though list 1 holds a row for it.
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("T")), std::nullopt);
  // With no set price and no retail price there is nothing to take the percentage from.
  EXPECT_EQ(calc::list_price(c(), Value(1), Value("N")), std::nullopt);
  EXPECT_EQ(calc::list_price(c(), Value(2), Value("A")), 4.125);  // as stored, no rounding
  EXPECT_EQ(calc::list_price(c(), Value(99), Value("A")), std::nullopt);
  EXPECT_EQ(calc::list_price(c(), Value(""), Value("A")), std::nullopt);

  // The map holds only products that end up with a list price, so T and N are missing keys, not
  // empty values. K is 12 less 50%.
  auto listed = calc::list_prices(c(), Value(1));
  EXPECT_EQ(listed.count("T"), 0u);
  EXPECT_EQ(listed.count("N"), 0u);
  EXPECT_EQ(listed.at("K"), 6.0);
  // Unlike list_prices, this map falls back to retail for an unknown list and keeps N with a null
  // price.
  auto map = calc::price_map(c(), Value(99));
  EXPECT_EQ(map.at("A"), Value(5.35));
  EXPECT_TRUE(map.at("N").is_null());
  EXPECT_EQ(calc::price_map(c(), Value(2)).at("A"), Value(4.125));
  EXPECT_EQ(calc::listed_skus(c(), Value(99)).size(), 0u);

  // The summary counts the rows of the list, whether or not they can be used: T's row counts in
  // list 1 and B's NULL price in list 2. The bytes C2 B7 are the UTF-8 middle dot.
  EXPECT_EQ(calc::list_summary(c(), Value(1)), "50% off retail \xC2\xB7 2 set prices");
  EXPECT_EQ(calc::list_summary(c(), Value(2)), "2 set prices");
  EXPECT_EQ(calc::list_summary(c(), Value(3)), "15% off retail \xC2\xB7 1 set price");
  run("INSERT INTO price_lists (id, percent_off) VALUES (4, 12.5), (5, 0)");
  EXPECT_EQ(calc::list_summary(c(), Value(4)), "12.5% off retail");
  // A percentage of 0 with no rows reads as nothing set, while an unknown list gives an empty
  // text.
  EXPECT_EQ(calc::list_summary(c(), Value(5)), "retail prices (nothing set yet)");
  EXPECT_EQ(calc::list_summary(c(), Value(99)), "");

  // Kits: the kit price per vial, less the list's percentage unless it sets its own price.
  EXPECT_EQ(calc::line_list_price(c(), Value(3), Value("K"), 10), 7.25);
  run("DELETE FROM price_list_items WHERE price_list_id = 3");
  // With the set price gone, the kit price of 100 over 10 vials is 10 a vial, less 15% is 8.5.
  EXPECT_EQ(calc::line_list_price(c(), Value(3), Value("K"), 10), 8.5);
  EXPECT_EQ(calc::line_list_price(c(), Value(), Value("K"), 10), 10.0);
  // Without a kit size the line is priced from retail, 12 less 50% is 6.0, and the kit price plays
  // no part.
  EXPECT_EQ(calc::line_list_price(c(), Value(1), Value("K"), std::nullopt), 6.0);

  // A testing service is always sold singly, so its stored kit settings are ignored and the size
  // falls back to 10. The size of 0 on S falls back to 10 too.
  auto info = calc::kit_info(c(), Value("T"));
  EXPECT_EQ(info.sell, "vial");
  EXPECT_EQ(info.size, 10);
  info = calc::kit_info(c(), Value("S"));
  EXPECT_EQ(info.size, 10);

  // The map lists only products that can be sold as kits.
  auto kits = calc::kit_map(c(), Value());
  EXPECT_EQ(kits.count("T"), 0u);
  EXPECT_EQ(kits.count("A"), 0u);
  EXPECT_EQ(kits.at("K").price, 100.0);
  // With no kit price of its own, the kit costs retail times size: 9.99 * 10.
  EXPECT_EQ(kits.at("KR").price, 99.9);
  // The list's 15% comes off the whole kit, 100 to 85.
  EXPECT_EQ(calc::kit_map(c(), Value(3)).at("K").price, 85.0);

  // One plain line, one kit line and one line with a hand-set price; the stale 9s have to go when
  // the order is repriced.
  run("INSERT INTO order_lines (id, order_id, sku, kit_size, price_list_price, price_override) VALUES "
      "(1, 'O', 'A', NULL, 9, NULL), (2, 'O', 'K', 10, 9, NULL), (3, 'O', 'B', NULL, NULL, 1.5)");
  calc::reprice_order(c(), Value("O"), Value());
  // The inner query sorts by id so that the joined text lists the lines in a fixed order.
  auto prices = [&] {
    return c()
        .execute(
            "SELECT group_concat(quote(price_list_price) || '/' || quote(price_override), ' ') "
            "FROM (SELECT * FROM order_lines ORDER BY id)")
        .scalar()
        .str();
  };
  // With no list a plain line loses its list price, while the kit line keeps a price per vial, 100
  // / 10. The hand-set 1.5 is not touched.
  EXPECT_EQ(prices(), "NULL/NULL 10.0/NULL NULL/1.5");
  calc::reprice_order(c(), Value("O"), Value(1));
  // Under list 1 the kit line is 10 less 50%. The third line gets a list price beside its
  // override, which still stays.
  EXPECT_EQ(prices(), "2.67/NULL 5.0/NULL 8.93/1.5");

  // K can no longer be sold as a kit. A line that passes a size of 5 keeps it, but one without a
  // size gets no kit.
  run("UPDATE products SET sell_unit = 'vial' WHERE sku = 'K'");
  EXPECT_EQ(calc::line_kit_size(c(), Value("K"), std::string("kit"), 5), 5);
  EXPECT_EQ(calc::line_kit_size(c(), Value("K"), std::string("kit")), std::nullopt);
  run("UPDATE products SET sell_unit = 'either' WHERE sku = 'K'");
  // Once kits are allowed again the product's own size, 10, wins over the 5 passed in.
  EXPECT_EQ(calc::line_kit_size(c(), Value("K"), std::string("kit"), 5), 10);
}

using ResearchUseDb = Fixture;

// Goes from the settings to the agreements: first which mode applies, then whether warnings are
// on, then which open orders belong to customers without a current agreement.
TEST_F(ResearchUseDb, ModesWarningsAndOpenOrders) {
  struct {
    // A known mode wins over the warn setting. Where the mode is missing or unknown, a warn of "0"
    // gives website and no warn setting gives records.
    const char *mode, *warn, *want;
  } modes[] = {{"records", "0", "records"},   {nullptr, "0", "website"}, {nullptr, nullptr, "records"},
               {"other", nullptr, "records"}, {"other", "0", "website"}, {"website", nullptr, "website"}};
  for (const auto& m : modes) {
    // Settings are cleared on each turn because a null entry means the key is absent, not left
    // over from the case before.
    run("DELETE FROM meta");
    if (m.mode) meta("ruo_mode", m.mode);
    if (m.warn) meta("ruo_warn", m.warn);
    EXPECT_EQ(calc::ruo_mode(c()), m.want) << (m.mode ? m.mode : "-") << (m.warn ? m.warn : "-");
  }
  run("DELETE FROM meta");
  meta("ruo_mode", "records");
  EXPECT_TRUE(calc::ruo_warnings_on(c()));
  // Switching the research feature off silences the warnings even though the mode is still
  // records.
  meta("features", R"({"research": 0})");
  EXPECT_FALSE(calc::ruo_warnings_on(c()));
  EXPECT_TRUE(calc::ruo_open_orders(c()).empty());
  meta("features", "{}");
  meta("ruo_version", " 2 ");
  meta("ruo_terms_url", "  https://example.test/terms\n");
  // The version comes back exactly as stored, spaces included, while the address is trimmed.
  EXPECT_EQ(calc::ruo_current_version(c()), " 2 ");
  EXPECT_EQ(calc::ruo_terms_url(c()), "https://example.test/terms");
  // The agreements below are compared with this version, so it is stored again without the spaces.
  meta("ruo_version", "2");

  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'No agreement'), ('C2', 'Old'), ('C3', 'Current'), "
      "('C4', 'Empty row')");
  // C3's undated row has the greater id but must not displace the dated one. C4 has a row with
  // nothing in it, and C2 has two rows from the same day.
  run("INSERT INTO ruo_agreements (id, customer_id, accepted_date, method, version) VALUES "
      "(1, 'C2', '2024-01-01', 'email', '1'), (2, 'C3', '2024-05-01', 'email', '2'), (3, 'C3', '', 'form', '1'), "
      "(4, 'C4', NULL, NULL, NULL), (5, 'C2', '2024-01-01', 'call', '1b')");
  run("INSERT INTO orders (order_id, customer_id, status, order_date, ship_date) VALUES "
      "('O1', 'C1', 'Pending', '2024-02-01', NULL), ('O2', 'C2', 'Pending', NULL, '2024-01-01'), "
      "('O3', 'C3', 'Pending', '2024-01-01', NULL), ('O4', 'C1', 'Delivered', '2024-01-01', NULL), "
      "('O5', 'C9', 'Pending', '2024-01-01', NULL), ('O6', 'C4', 'Pending', '2024-03-01', NULL)");
  std::vector<std::string> ids;
  for (const auto& r : calc::ruo_open_orders(c())) ids.push_back(r["order_id"].str());
  // O2 comes first although it has no order date, and the others follow by order date. O3 has a
  // current agreement, O4 is already delivered, and O5 names a customer with no record.
  EXPECT_EQ(ids, (std::vector<std::string>{"O2", "O1", "O6"}));

  auto c3 = calc::customer_ruo(c(), Value("C3"));
  ASSERT_TRUE(c3);
  EXPECT_EQ(c3->get("ruo_method"), Value("email"));                                   // the dated one is the latest
  EXPECT_EQ(calc::customer_ruo(c(), Value("C2"))->get("ruo_method"), Value("call"));  // same day: greater id
  EXPECT_EQ(calc::ruo_state(*c3, "2"), "ok");
  // A row without an accepted date is no agreement, so C4 is treated like a customer who has none.
  EXPECT_EQ(calc::ruo_state(*calc::customer_ruo(c(), Value("C4")), "2"), "missing");
  // An unknown customer gives no value at all, unlike a known customer without an agreement.
  EXPECT_FALSE(calc::customer_ruo(c(), Value("nobody")));
}

TEST_F(ResearchUseDb, FeatureSwitches) {
  auto f = calc::features(c());
  // With no stored setting every feature is on, so switching one off takes an explicit entry.
  for (auto k : calc::FEATURE_KEYS) EXPECT_EQ(f.get(k), Value(true)) << k;
  meta("features", R"({"codes": false, "wholesale": null, "reports": "yes", "extra": false})");
  f = calc::features(c());
  // false and null switch a feature off and a text such as "yes" counts as on. A key left out
  // stays on, and a key that is not a known feature is dropped.
  EXPECT_EQ(f.get("codes"), Value(false));
  EXPECT_EQ(f.get("wholesale"), Value(false));
  EXPECT_EQ(f.get("reports"), Value(true));
  EXPECT_EQ(f.get("research"), Value(true));
  EXPECT_FALSE(f.contains("extra"));
  EXPECT_TRUE(calc::feature_on(c(), "unknown"));
  // Cut-off JSON, plain text and a JSON array are all ignored, which leaves the default of on.
  for (const char* bad : {R"({"codes": fal)", "plain text", "[1, 2]"}) {
    meta("features", bad);
    EXPECT_TRUE(calc::feature_on(c(), "codes")) << bad;
  }
}

using SalesTaxDb = Fixture;

TEST_F(SalesTaxDb, StateRecordsAndStartingRate) {
  auto rules = calc::state_rules(c());
  ASSERT_EQ(rules.size(), 51u);
  // The 51 records are the states and DC. Position 8 fits an order by full name, where the
  // District of Columbia follows Delaware; by code DC would come before DE.
  EXPECT_EQ(rules[8].code, "DC");
  for (const auto& r : rules) {
    // With no rows in state_tax each record shows the built-in threshold, and nothing is
    // registered or changed.
    EXPECT_FALSE(r.registered || r.changed) << r.code;
    EXPECT_EQ(r.threshold, r.default_text) << r.code;
  }
  // Returns a copy, so a record stays valid when rules is assigned again. The code has to be in
  // the list, because the result of the search is dereferenced unchecked.
  auto by = [&](const std::vector<calc::StateRecord>& rs, const char* code) {
    return *std::find_if(rs.begin(), rs.end(), [&](const auto& r) { return r.code == code; });
  };
  EXPECT_EQ(by(rules, "NY").threshold, "$500,000 and 100 orders");
  EXPECT_EQ(by(rules, "CT").threshold, "$100,000 and 200 orders");
  EXPECT_EQ(by(rules, "TX").threshold, "$500,000");
  EXPECT_EQ(by(rules, "OR").threshold, "No state sales tax");
  EXPECT_EQ(by(rules, "AK").notes, Value(std::string(*calc::state_tax_note("AK"))));

  // State codes match without regard to case. CA's row repeats the default amount and leaves the
  // rest NULL, so it does not count as changed, while CT's switch to "or" does. PR is not in the
  // list and adds no record.
  run("INSERT INTO state_tax (state, sales_threshold, order_threshold, rule) VALUES "
      "('ca', 500000, NULL, NULL), ('ct', 100000, 200, 'or'), ('PR', 1, 1, 'or')");
  rules = calc::state_rules(c());
  EXPECT_EQ(by(rules, "CA").rule, "or");
  EXPECT_FALSE(by(rules, "CA").changed);
  EXPECT_TRUE(by(rules, "CT").changed);
  EXPECT_EQ(rules.size(), 51u);

  // Starting tax rates.
  meta("tax_rate_default", "8.25");
  // The stored 0 for CA is a real rate and has to win over the default of 8.25.
  run("INSERT INTO tax_rates (state, rate) VALUES ('tx', 6.25), ('CA', 0)");
  // EX is both exempt and abroad; the exemption is the reason given.
  customer("EX", "TX", "Canada", 1);
  customer("TXC", "tx", "");
  // The country decides before the state: Puerto Rico as a country is outside the US despite the
  // NY beside it. PR as a state with country US is inside and has no rate of its own, so it takes
  // the default.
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
  // The rate and the reason are checked together because several paths give the same rate: an
  // exempt customer, one abroad and a Californian all get 0.
  for (const auto& k : cases) {
    auto got = calc::tax_rate_for(c(), k.cid);
    EXPECT_EQ(got.rate, k.rate) << k.cid.repr();
    EXPECT_EQ(got.reason, k.reason) << k.cid.repr();
  }
  // A blank default means no rate is known, which is kept apart from the rate of 0 set further
  // down.
  meta("tax_rate_default", "");
  EXPECT_TRUE(calc::tax_rate_for(c(), Value()).rate.is_null());
  // The text "nan" has to be refused as a default, so no reason is given for it.
  meta("tax_rate_default", "nan");
  EXPECT_FALSE(calc::tax_rate_for(c(), Value()).reason);
  meta("tax_rate_default", "0");
  EXPECT_EQ(calc::tax_rate_for(c(), Value()).rate, Value(0.0));
  meta("tax_shipping", "1");
  EXPECT_TRUE(calc::tax_settings(c()).shipping);
  // Only the exact "1" turns tax on shipping on.
  meta("tax_shipping", "yes");
  EXPECT_FALSE(calc::tax_settings(c()).shipping);
}

TEST_F(SalesTaxDb, SalesByStateWindowsAndBuckets) {
  customer("NYC", "New York");
  customer("CAN", "ON", "Canada");
  customer("NOS", "Atlantis");
  customer("OR1", "Oregon");
  customer("TX1", "TX");
  // An order counts only when more than half a cent is left of it: 0.005 falls out and 0.006
  // stays.
  order("half", "NYC", "2026-03-01", 0.005, 0);
  order("tiny", "NYC", "2026-03-01", 0.006, 0);
  // The refund is shared between goods and tax in the proportion of the bill: half of 108 is given
  // back, so half of the 100 before tax remains.
  order("refund", "NYC", "2026-03-01", 108, 8, 54);  // counts 50
  order("full", "NYC", "2026-03-01", 108, 8, 108);
  // Refunding more than the bill leaves nothing to count and must not take from other orders.
  order("over", "NYC", "2026-03-01", 108, 8, 200);
  // These two sit on either side of the start of the twelve months that end on 2026-03-15.
  order("in12", "NYC", "2025-03-16", 10, 0);
  order("out12", "NYC", "2025-03-15", 20, 0);
  // Lies after the day asked for but within the calendar year, so only the yearly window takes it.
  order("later", "NYC", "2026-11-02", 40, 0);
  // As plain text this sorts after "2026-03-15", so only the date part may be compared with the
  // end of the window.
  order("time", "NYC", "2026-03-15T10:00:00", 5, 0);
  order("undated", "NYC", "", 7, 0);
  order("cancel", "NYC", "2026-03-01", 999, 0, 0, "Cancelled");
  // The order is both undated and abroad and is counted as outside, not as undated.
  order("canada", "CAN", "", 30, 0);
  order("lost1", "NOS", "2026-01-01", 11, 0);
  order("lost2", "NOS", "2026-01-02", 12, 0);
  // An order without a customer cannot be placed in a state, so it goes to the missing group with
  // a null customer id.
  order("nocust", "", "2026-01-02", 100, 0);
  order("oregon", "OR1", "2026-01-02", 300, 0);
  order("tx", "TX1", "2026-01-02", 500000, 0);
  // The state stamped on the order wins over the customer's, so these 500000 go to NY and not to
  // TX.
  run("UPDATE orders SET ship_state = 'NY' WHERE order_id = 'tx'");  // stamped before the customer moved
  order("tx2", "TX1", "2026-01-03", 400000, 0);

  auto r = calc::sales_by_state(c(), std::string("2026-03-15"));
  EXPECT_EQ(r.on, "2026-03-15");
  EXPECT_EQ(r.windows[0].first, "2025-03-16");
  // The yearly window runs to the end of December, not to the day asked for.
  EXPECT_EQ(r.windows[1].last, "2026-12-31");
  EXPECT_EQ(r.windows[2].first, "2025-01-01");
  EXPECT_EQ(r.outside_orders, 1);
  EXPECT_EQ(r.outside_sales, 30.0);
  EXPECT_EQ(r.undated_orders, 1);
  EXPECT_EQ(r.undated_sales, 7.0);
  // Missing orders are grouped by customer with the greatest sales first, so the two Atlantis
  // orders make one entry of 11 + 12.
  ASSERT_EQ(r.missing.size(), 2u);
  EXPECT_TRUE(r.missing[0].customer_id.is_null());  // 100 beats 23
  EXPECT_EQ(r.missing[1].orders, 2);
  EXPECT_EQ(r.missing[1].sales, 23.0);
  EXPECT_EQ(r.missing[1].state, Value("Atlantis"));

  // The code has to be among the rows, because the search result is dereferenced unchecked.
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
  // Where both limits are needed the weaker one sets the progress: sales are past 500,000, but 5
  // of 100 orders is only 0.05.
  EXPECT_EQ(ny.status, "under");  // NY needs both: 500,000 and 100 orders
  auto tx = row("TX");
  EXPECT_EQ(tx.status, "close");
  // Only tx2 is left for TX, 400000 of 500000.
  EXPECT_EQ(tx.progress, 0.8);
  // This year's window holds the same order and the same progress; the tie goes to the first
  // window.
  EXPECT_EQ(tx.best_window, "Last 12 months");
  auto oregon = row("OR");
  // A state without a sales tax has no threshold to measure against, so it gets no progress,
  // though its 300 of sales still show.
  EXPECT_EQ(oregon.status, "none");
  EXPECT_FALSE(oregon.progress);
  EXPECT_TRUE(oregon.has_sales);
  EXPECT_EQ(r.rows.size(), 51u);
  EXPECT_EQ(r.rows[0].rec.code, "TX");  // greatest progress first: 0.8 against NY's 5 of 100 orders
  EXPECT_EQ(r.rows[1].rec.code, "NY");

  // Raising tx2 to 600000 takes TX past its 500,000. NY stays out for want of orders.
  run("UPDATE v_order SET order_total = 600000 WHERE order_id = 'tx2'");
  auto reached = calc::states_reached(c());
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].rec.code, "TX");
  // Once registered, a state is no longer reported as reached.
  run("INSERT INTO state_tax (state, sales_threshold, rule, registered) VALUES ('TX', 500000, 'or', 1)");
  EXPECT_TRUE(calc::states_reached(c()).empty());

  // Only ISO dates are taken; any other form throws and is not guessed at.
  EXPECT_THROW(calc::sales_by_state(c(), std::string("03/15/2026")), std::invalid_argument);
  auto leap = calc::sales_by_state(c(), std::string("2028-02-29"));
  // A year back from 29 February is cut to 2027-02-28, and the window starts the day after.
  EXPECT_EQ(leap.windows[0].first, "2027-03-01");
}

TEST_F(SalesTaxDb, ReportSplitsRefundsAndTaxBases) {
  customer("NYC", "NY");
  customer("EXC", "NY", "", 1);
  customer("CAN", "ON", "Canada");
  customer("NOS", "Atlantis");
  order("main", "NYC", "2026-02-10", 108, 8);
  // The order id matches without regard to case. The 54 is dated April and so stays out of
  // February, and the row marked as excess is not counted at all.
  run("INSERT INTO refunds (order_id, amount, date, excess) VALUES ('MAIN', 54, '2026-04-02', 0), "
      "('main', 999, '2026-02-11', 1)");
  order("taxed", "NYC", "2026-02-11", 108, 8);
  // Goods after discount come to 80 and shipping to 15, so the taxable base is less than the 100
  // billed before tax, and the rest shows up as charges.
  run("UPDATE v_order SET subtotal = 90, discount = 10, shipping = 15 WHERE order_id = 'taxed'");
  // The exempt customer's sale goes under exempt even with a trace of tax; that 0.005 still counts
  // in the tax column and leaves 49.995 as the sale.
  order("exempt", "EXC", "2026-02-12", 50, 0.005);
  order("untaxed", "NYC", "2026-02-12", 20, 0);
  // Less than half a cent is no order, so this one does not raise the count of 5.
  order("zero", "NYC", "2026-02-12", 0.004, 0);
  run("INSERT INTO refunds (order_id, amount, date) VALUES ('zero', 0.004, '2026-02-12')");
  order("abroad", "CAN", "2026-02-12", 30, 0);
  order("nowhere", "NOS", "2026-02-12", 40, 0);
  order("undated", "NYC", "", 10, 0);
  // Cancelled, so it does not add to the undated count.
  order("undated2", "CAN", "", 10, 0, 0, "Cancelled");
  order("refund-nodate", "NYC", "2026-02-20", 100, 0);
  // A refund without a date counts on its order's day, here 2026-02-20, which places it in
  // February.
  run("INSERT INTO refunds (order_id, amount, date) VALUES ('refund-nodate', 25, NULL)");

  auto feb = calc::sales_tax_report(c(), std::string("2026-02-01"), std::string("2026-02-28"));
  ASSERT_EQ(feb.rows.size(), 1u);
  const auto& ny = feb.rows[0];
  EXPECT_EQ(ny.code, "NY");
  EXPECT_EQ(ny.name, "New York");
  EXPECT_EQ(ny.orders, 5);
  EXPECT_NEAR(ny.sales, 100 + 100 + 49.995 + 20 + 100, 1e-9);
  EXPECT_NEAR(ny.refunded, 25, 1e-9);
  // 8 + 8 + 0.005, the tax of main, taxed and exempt.
  EXPECT_NEAR(ny.tax, 16.005, 1e-9);
  // taxed, shipping not taxed: base 80 of 100.
  EXPECT_NEAR(ny.taxable, 100 + 80, 1e-9);  // main is taxed with its whole bill as base
  EXPECT_NEAR(ny.charges, 20, 1e-9);
  EXPECT_NEAR(ny.exempt, 49.995, 1e-9);
  // The untaxed order gives 20, and the other one gives its 100 less the 25 refunded.
  EXPECT_NEAR(ny.untaxed, 20 + 75, 1e-9);
  // The four parts must add up to the net, here 180 + 20 + 49.995 + 95 = 344.995. A new kind of
  // sale has to fall into exactly one of them.
  EXPECT_NEAR(ny.net, ny.taxable + ny.charges + ny.exempt + ny.untaxed, 1e-9);
  EXPECT_NEAR(ny.net, ny.sales - ny.refunded, 1e-9);
  EXPECT_EQ(feb.outside.orders, 1);
  EXPECT_EQ(feb.missing.orders, 1);
  EXPECT_EQ(feb.undated, 1);
  EXPECT_EQ(feb.total.orders, 5);

  auto april = calc::sales_tax_report(c(), std::string("2026-04-01"), std::string("2026-04-30"));
  ASSERT_EQ(april.rows.size(), 1u);
  // April has no orders, yet the state still gets a row because a refund falls in it.
  EXPECT_EQ(april.rows[0].orders, 0);
  // The 54 given back on a bill of 108 splits into 50 of sales and 4 of tax, which April carries
  // as negative figures.
  EXPECT_NEAR(april.rows[0].refunded, 50, 1e-9);
  EXPECT_NEAR(april.rows[0].net, -50, 1e-9);
  EXPECT_NEAR(april.rows[0].tax, -4, 1e-9);
  EXPECT_NEAR(april.rows[0].taxable, -50, 1e-9);

  run("UPDATE v_order SET tax_shipping = 1 WHERE order_id = 'taxed'");
  // With only this order left and no dates given, the report is open at both ends and shows the
  // single order's split.
  run("DELETE FROM v_order WHERE order_id <> 'taxed'");
  auto shipping = calc::sales_tax_report(c(), std::nullopt, std::nullopt);
  // With shipping taxed the base is 90 - 10 + 15 = 95, and the charges shrink from 20 to 5.
  EXPECT_NEAR(shipping.rows[0].taxable, 95, 1e-9);
  EXPECT_NEAR(shipping.rows[0].charges, 5, 1e-9);

  auto empty = calc::sales_tax_report(c(), std::string("2030-01-01"), std::string("2030-12-31"));
  // A period without sales or refunds gives no rows, and the total is still there with zeros.
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.total.net, 0.0);
}
