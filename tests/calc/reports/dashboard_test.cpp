// The dashboard's all-time figures, best-of lists, recent activity and
// missing packing photos on a real database with the real views.
#include "calc/reports/dashboard.h"

#include <gtest/gtest.h>

#include <tuple>

#include "calc/reports/cash.h"
#include "core/clock.h"
#include "support/fixture.h"
#include "support/statements.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

// The day `n` days from today (v_lot counts expiry from the real day).
std::string day(int n) { return kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), n)); }

// Fills a new database with just the rows a test needs, then checks what the dashboard functions
// read back through the real views. The clock is not pinned: v_lot counts expiry from the real
// day, so tests near a limit give dates as a number of days from today. Fields left out are stored
// as null, every lot costs 2.00 a vial, and a line without a price of its own sells at the
// product's retail price, which keeps the expected sums easy to work out by hand.
class Dashboard : public kr::testing::FreshDb {
 protected:
  void product(const std::string& sku, double price = 10) {
    add("products", {{"sku", Value(sku)}, {"product_name", Value("Product " + sku)}, {"retail_price", Value(price)}});
  }
  void lot(const std::string& id, const std::string& sku, double vials, const std::string& status,
           const Value& expiry = Value(), const std::string& received = "2026-01-05") {
    add("lots", {{"lot_id", Value(id)},
                 {"sku", Value(sku)},
                 {"vials_received", Value(vials)},
                 {"vial_cost", Value(2.0)},
                 {"status", Value(status)},
                 {"expiration_date", expiry},
                 {"date_received", Value(received)}});
  }
  void order(const std::string& id, const Value& date, const std::string& status, const Value& customer = Value(),
             const Value& ship = Value()) {
    add("orders", {{"order_id", Value(id)},
                   {"order_date", date},
                   {"status", Value(status)},
                   {"customer_id", customer},
                   {"ship_date", ship}});
  }
  void line(const std::string& order_id, const std::string& sku, double qty, const Value& lot = Value(),
            const Value& price = Value()) {
    add("order_lines", {{"order_id", Value(order_id)},
                        {"sku", Value(sku)},
                        {"quantity", Value(qty)},
                        {"lot_id", lot},
                        {"price_override", price}});
  }
  void pay(const std::string& order_id, const std::string& date, double amount) {
    add("payments", {{"order_id", Value(order_id)}, {"date", Value(date)}, {"amount", Value(amount)}});
  }
};

// Compared as a list, so the order of the keys is checked along with their names: a figure added,
// dropped or moved in dashboard() has to be changed here too.
const std::vector<std::string> KEYS = {"total_active_lots",
                                       "available_lots",
                                       "quarantine_queue",
                                       "vials_all",
                                       "vials_sellable",
                                       "value_total",
                                       "value_sellable",
                                       "oversold_lots",
                                       "expiring_30",
                                       "expiring_90",
                                       "expired_not_disposed",
                                       "lots_at_reorder",
                                       "skus_at_reorder",
                                       "by_status",
                                       "reorder_points_configured",
                                       "product_count",
                                       "total_orders",
                                       "orders_pending",
                                       "vials_sold",
                                       "gross_revenue",
                                       "gross_profit_sales",
                                       "aov_delivered",
                                       "customers_ex_internal",
                                       "repeat_customers",
                                       "cash_collected",
                                       "open_ar"};

// With no rows to add up, each figure must still come back as a number or an empty map and not as
// null, and the lists must come back empty.
TEST_F(Dashboard, EmptyDatabaseGivesZerosAndEmptyLists) {
  const kr::Map m = calc::dashboard(*conn);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, KEYS);
  for (const auto& [k, v] : m) {
    if (k == "product_count") {
      EXPECT_EQ(v, Value(1)) << "a new database holds the testing service";
    } else if (k == "by_status") {
      EXPECT_TRUE(v.is_map() && v.as_map().empty());
    } else {
      EXPECT_TRUE(v.is_number() && v.as_real() == 0) << k << " = " << v.repr();
    }
  }
  // The loop takes a whole-number 0 as readily as 0.0, so the average order value is checked
  // separately for being a real number even when there are no delivered orders to divide by.
  EXPECT_TRUE(m.get("aov_delivered").is_real());
  for (const auto& best : {calc::top_products(*conn), calc::top_customers(*conn)}) {
    EXPECT_TRUE(best.top.empty());
    EXPECT_EQ(best.rest_count, 0);
    EXPECT_EQ(best.rest_revenue, 0);
  }
  EXPECT_TRUE(calc::recent_activity(*conn).empty());
  EXPECT_TRUE(calc::orders_missing_photos(*conn).empty());
}

// Each lot sits on one side of a limit. A lot is good through its expiry day, so TODAY is expiring
// and YESTERDAY has expired. Five lots are past their date, but only YESTERDAY and EXP count as
// expired and not disposed: DISP is disposed of, SOLD is sold out and HELD belongs to a product
// that is not for sale.
TEST_F(Dashboard, LotFiguresAndTheirEdges) {
  product("A");
  conn->execute("INSERT INTO products (sku, product_name, not_for_sale) VALUES ('NFS', 'Not for sale', 1)");
  lot("TODAY", "A", 10, "Available", Value(day(0)));
  lot("YESTERDAY", "A", 10, "Available", Value(day(-1)));
  lot("NODATE", "A", 10, "Quarantine");
  lot("EXP", "A", 4, "Expired", Value(day(-5)));
  lot("DISP", "A", 4, "Disposed", Value(day(-5)));
  lot("SOLD", "A", 0, "Sold Out", Value(day(-5)));
  lot("HELD", "NFS", 4, "Available", Value(day(-5)));
  lot("IN60", "A", 1, "Reserved", Value(day(60)));
  // Sold a little past what came in: -0.0002 is oversold, -0.00005 is not.
  lot("OVER", "A", 0.9998, "Available");
  lot("NEAR", "A", 0.99995, "Available");
  order("O1", Value("2026-01-10"), "Delivered");
  line("O1", "A", 1, Value("OVER"));
  line("O1", "A", 1, Value("NEAR"));

  // Set up after the rows are in, so that it counts only the statements dashboard() runs.
  kr::testing::StatementCounter counter(*conn, true);
  const kr::Map m = calc::dashboard(*conn);
  int lot_reads = 0, order_reads = 0;
  for (const auto& sql : counter.texts()) {
    // This counts statements holding the text, not views read: two reads in one statement count
    // once, a view reached through JOIN is not seen, and a longer view name with the same
    // beginning would match as well.
    lot_reads += sql.find("FROM v_lot") != std::string::npos;
    order_reads += sql.find("FROM v_order") != std::string::npos;
  }
  // Holds dashboard() to a fixed number of passes over the views, so a new figure that brings its
  // own query on either view shows up here even when its value is right.
  EXPECT_EQ(lot_reads, 3);
  EXPECT_EQ(order_reads, 1);

  EXPECT_EQ(m.get("expiring_30"), Value(1));           // TODAY
  EXPECT_EQ(m.get("expiring_90"), Value(2));           // TODAY, IN60
  EXPECT_EQ(m.get("expired_not_disposed"), Value(2));  // YESTERDAY, EXP
  EXPECT_EQ(m.get("oversold_lots"), Value(1));
  // HELD is left out of the expired count but is still an available lot: the five are TODAY,
  // YESTERDAY, HELD, OVER and NEAR. NODATE in quarantine and IN60 on reserve make seven.
  EXPECT_EQ(m.get("total_active_lots"), Value(7));  // 5 Available (HELD too), Quarantine, Reserved
  EXPECT_EQ(m.get("available_lots"), Value(5));
  EXPECT_EQ(m.get("quarantine_queue"), Value(1));
  const kr::Map& by = m.get("by_status").as_map();
  // One entry for each status in use: Available, Quarantine, Expired, Disposed, Sold Out and
  // Reserved. Lots that are not active are listed here too.
  EXPECT_EQ(by.size(), 6u);
  EXPECT_EQ(by.get("Expired").get("n"), Value(1));
  EXPECT_EQ(by.get("Expired").get("status"), Value("Expired"));
  EXPECT_EQ(by.get("Available").get("n"), Value(5));
}

// Two delivered orders, two pending ones and a cancelled one, set so that each figure differs if
// the wrong orders are let in. X is left out of the orders, the vials and the revenue, yet the
// money paid on it stays in the cash.
TEST_F(Dashboard, OrderAndCatalogFigures) {
  product("A", 40);
  product("B", 20);
  conn->execute("INSERT INTO products (sku, product_name, product_type) VALUES ('T', 'Test', 'Testing service')");
  add("customers", {{"customer_id", Value("C1")}, {"name", Value("Ann")}});
  add("customers", {{"customer_id", Value("C2")}, {"name", Value("Bo")}, {"customer_type", Value("Internal")}});
  order("D1", Value("2026-01-02"), "Delivered", Value("C1"), Value("2026-01-03"));
  line("D1", "A", 3);  // 120
  order("D2", Value("2026-01-04"), "Delivered", Value("C1"), Value("2026-01-05"));
  line("D2", "A", 2);                                                             // 80
  order("P1", Value("2026-01-06"), "Pending", Value("C1"), Value("2026-01-07"));  // has a ship date
  line("P1", "B", 1);
  order("P2", Value("2026-01-06"), "Pending", Value("C2"));
  line("P2", "B", 1);
  order("X", Value("2026-01-06"), "Cancelled", Value("C2"));
  line("X", "A", 5);
  pay("D1", "2026-01-02", 120);
  pay("X", "2026-01-06", 50);  // paid on an order later cancelled: still cash

  const kr::Map m = calc::dashboard(*conn);
  // The two delivered orders come to 120 and 80, so the average is 200 / 2. The pending orders of
  // 20 each would pull it down to 60.
  EXPECT_EQ(m.get("aov_delivered"), Value(100.0));
  // D1, D2, P1 and P2; the cancelled X is not an order here.
  EXPECT_EQ(m.get("total_orders"), Value(4));
  // Only P2 counts: P1 has the same status, but its ship date takes it off the list of orders
  // still to go out.
  EXPECT_EQ(m.get("orders_pending"), Value(1));
  // 3 + 2 from the delivered orders and 1 + 1 from the pending ones. The 5 vials on X would make
  // it 12.
  EXPECT_EQ(m.get("vials_sold"), Value(7));
  EXPECT_EQ(m.get("gross_revenue").as_real(), 240.0);
  // C2 is an internal customer and is not counted. C1 is also the repeat customer, with three
  // orders.
  EXPECT_EQ(m.get("customers_ex_internal"), Value(1));
  EXPECT_EQ(m.get("repeat_customers"), Value(1));
  // Checked against cash_received first, so the tile and the cash report can't drift apart, then
  // against the sum itself: 120 on D1 and 50 on X.
  EXPECT_EQ(m.get("cash_collected").as_real(), calc::cash_received(*conn));
  EXPECT_EQ(m.get("cash_collected").as_real(), 170.0);
  // Billed 240 less the 120 paid on D1: D2 still owes 80, and P1 and P2 owe 20 each. The 50 paid
  // on X does not lower what the others owe.
  EXPECT_EQ(m.get("open_ar").as_real(), 120.0);
  EXPECT_EQ(m.get("product_count"), Value(4));  // and the testing service every database has
  // A, B and the untracked T: A and B have no reorder point and no free
  // vials, so both are at it; the testing service never is.
  EXPECT_EQ(m.get("skus_at_reorder"), Value(2));
  EXPECT_EQ(m.get("reorder_points_configured"), Value(0));
}

// The limit is 8, so eleven products with revenue leave three for the rest. ZERO sells three vials
// at no price and earns nothing, so it is in neither the list nor the rest.
TEST_F(Dashboard, TopProductsRankTiesAndRest) {
  // Eleven SKUs with revenue, two tied, one netting to zero.
  for (int i = 0; i < 11; ++i) product("S" + std::to_string(i), 10);
  product("ZERO", 0);
  order("O", Value("2026-01-02"), "Delivered");
  order("C", Value("2026-01-02"), "Cancelled");
  const std::vector<int> qty = {9, 8, 8, 7, 6, 5, 4, 3, 2, 2, 1};
  // Quantities go to the SKUs from S10 down to S0, so S10 sells 9 and S0 sells 1. S9 is entered
  // before S8 with the same 8, so a tie settled by order of entry would come out the other way
  // round.
  for (int i = 0; i < 11; ++i) line("O", "S" + std::to_string(10 - i), qty[i]);
  line("O", "ZERO", 3);
  // At 10 each these would be worth 1000 and put S0 first, so counting cancelled orders would
  // change the whole ranking.
  line("C", "S0", 100);  // cancelled: not counted
  const auto best = calc::top_products(*conn, 8);
  std::vector<std::string> skus;
  for (const auto& r : best.top) skus.push_back(r["sku"].str());
  // S8 and S9 tie at 80: SKU order.
  EXPECT_EQ(skus, (std::vector<std::string>{"S10", "S8", "S9", "S7", "S6", "S5", "S4", "S3"}));
  // S2 and S1 with 20 each and S0 with 10. Counting ZERO would leave the sum at 50 but make this
  // 4.
  EXPECT_EQ(best.rest_count, 3);
  EXPECT_DOUBLE_EQ(best.rest_revenue, 20 + 20 + 10);
  EXPECT_EQ(best.top[0]["vials"], Value(9));
  EXPECT_EQ(best.top[0]["name"], Value("Product S10"));
}

// A customer is ranked by the part of the sales that has been paid for, never more than the
// order's total. PAID, TIE1 and TIE2 all come to 60 and are listed by id, although the order of
// TIE2 is entered before that of TIE1.
TEST_F(Dashboard, TopCustomersByRevenueShare) {
  product("A", 100);
  for (const char* id : {"PAID", "OVER", "REF", "TINY", "TIE1", "TIE2"})
    add("customers", {{"customer_id", Value(id)}, {"name", Value(std::string("Name ") + id)}});
  // One order of one vial at 100 each: (order, customer, status, paid).
  const std::tuple<const char*, Value, const char*, double> sales[] = {
      {"1", Value("PAID"), "Delivered", 60},
      {"2", Value("OVER"), "Delivered", 150},  // paid 150 on a total of 100: counts 100
      {"3", Value("REF"), "Refunded", 100},
      {"4", Value("TINY"), "Delivered", 0.004},
      {"5", Value("TIE2"), "Delivered", 60},
      {"6", Value("TIE1"), "Delivered", 60},
      {"7", Value(), "Delivered", 500},  // no customer
  };
  for (const auto& [id, customer, status, paid] : sales) {
    order(id, Value("2026-01-02"), status, customer);
    line(id, "A", 1);
    pay(id, "2026-01-02", paid);
  }
  // With a limit of 2 the cut falls inside the tie at 60: PAID makes the list by its id, and the
  // other two go to the rest with 2 x 60 = 120.
  const auto best = calc::top_customers(*conn, 2);
  std::vector<std::string> ids;
  for (const auto& r : best.top) ids.push_back(r["customer_id"].str());
  EXPECT_EQ(ids, (std::vector<std::string>{"OVER", "PAID"}));
  EXPECT_DOUBLE_EQ(best.top[0]["revenue"].as_real(), 100.0);
  EXPECT_EQ(best.top[0]["orders"], Value(1));
  EXPECT_EQ(best.rest_count, 2);  // TIE1, TIE2; REF and TINY are not ranked
  EXPECT_DOUBLE_EQ(best.rest_revenue, 120.0);
  // With room for everyone the list stops at four: the refunded order, the payment under a cent
  // and the sale without a customer earn no place even then.
  const auto all = calc::top_customers(*conn, 8);
  ASSERT_EQ(all.top.size(), 4u);
  EXPECT_EQ(all.top[2]["customer_id"], Value("TIE1"));
  EXPECT_EQ(all.top[3]["customer_id"], Value("TIE2"));
}

// One order can give three entries, for being placed, paid and shipped. Entries of the same day
// are ranked by kind: certificate, lot, payment, shipment, order. The order from 30 days back
// still comes last, as the list is cut by its limit and not by such a short span of days.
TEST_F(Dashboard, RecentActivityNewestFirstRankedOnOneDay) {
  product("A");
  // Taken once, so the rows share one day even if midnight passes while the test runs.
  const std::string d = day(-1);
  order("O1", Value(d), "Pending", Value(), Value(d));
  line("O1", "A", 1);
  pay("O1", d, 10);
  pay("GONE", d, 5);  // its order is missing: kept, no name
  lot("L1", "A", 5, "Available", Value(), d);
  add("coa_files", {{"lot_id", Value("L1")}, {"filename", Value("coa.pdf")}, {"uploaded_at", Value(d + " 09:15:00")}});
  order("FUT", Value(day(3)), "Pending");      // after today: left out
  order("OLD", Value(day(-30)), "Cancelled");  // cancelled orders count too
  const auto rows = calc::recent_activity(*conn);
  std::vector<std::string> kinds;
  for (const auto& r : rows) kinds.push_back(r["kind"].str() + ":" + r["ref"].str());
  // Two payments of one day come in no promised order.
  if (kinds.size() > 3 && kinds[2] == "payment:GONE") std::swap(kinds[2], kinds[3]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"coa:L1", "lot:L1", "payment:O1", "payment:GONE", "shipped:O1", "order:O1",
                                             "order:OLD"}));
  EXPECT_EQ(rows[0]["who"], Value("coa.pdf"));
  // For a lot the amount is the number of vials received, not money.
  EXPECT_EQ(rows[1]["amount"], Value(5));
  // The payment without an order may be in either of two places, so it is looked up by its
  // reference and not by its position.
  for (const auto& r : rows) {
    if (r["ref"] == Value("GONE")) {
      EXPECT_TRUE(r["who"].is_null());
    }
  }
  // The limit applies to the joined list, not to each kind of entry.
  EXPECT_EQ(calc::recent_activity(*conn, 2).size(), 2u);
}

// The window is 60 days counted from the ship date: AT60 and AT61 were ordered on the same day,
// and only the day they shipped sets them apart. A refunded order, one that has a photo and one
// not yet shipped are left out. A ship date still to come does count, and the latest comes first.
TEST_F(Dashboard, MissingPhotosWithinTheWindow) {
  order("AT60", Value(day(-70)), "Delivered", Value(), Value(day(-60)));
  order("AT61", Value(day(-70)), "Delivered", Value(), Value(day(-61)));
  order("REF", Value(day(-10)), "Refunded", Value(), Value(day(-5)));
  order("PHOTO", Value(day(-10)), "Delivered", Value(), Value(day(-5)));
  order("LATER", Value(day(-10)), "Delivered", Value(), Value(day(2)));
  order("NONE", Value(day(-10)), "Pending");
  add("order_photos", {{"order_id", Value("PHOTO")}});
  std::vector<std::string> ids;
  for (const auto& r : calc::orders_missing_photos(*conn)) ids.push_back(r["order_id"].str());
  EXPECT_EQ(ids, (std::vector<std::string>{"LATER", "AT60"}));
}

}  // namespace

// A lot still On Order holds nothing, even with vials sold ahead of it: the
// stock tiles and its Lots by status row count none of it until it is in.
TEST_F(Dashboard, ALotStillOnOrderHoldsNoStock) {
  product("A");
  lot("IN", "A", 10, "Available");
  // This lot is ten times the size of the one in stock, so if it were counted at all, every stock
  // figure below would be far off.
  lot("COMING", "A", 100, "On Order", Value(), "");
  // Set straight in the table, since lot() has no parameter for it.
  conn->execute("UPDATE lots SET presale = 1 WHERE lot_id = 'COMING'");
  order("O1", Value("2026-01-10"), "Pending");
  line("O1", "A", 5, Value("COMING"));

  kr::Map m = calc::dashboard(*conn);
  // Only IN counts: 10 vials, worth 20 at 2.00 each. The 5 sold ahead from COMING are not taken
  // off this stock either.
  EXPECT_EQ(m.get("vials_all").as_real(), 10);
  EXPECT_EQ(m.get("vials_sellable").as_real(), 10);
  EXPECT_EQ(m.get("value_total").as_real(), 20);
  EXPECT_EQ(m.get("value_sellable").as_real(), 20);
  EXPECT_EQ(m.get("oversold_lots"), Value(0)) << "sold ahead is not oversold";
  const Value coming = m.get("by_status").get("On Order");
  // The row for the status stays, with its lot counted and its vials and value at zero.
  EXPECT_EQ(coming.get("n"), Value(1));
  EXPECT_EQ(coming.get("vials").as_real(), 0);
  EXPECT_EQ(coming.get("value").as_real(), 0);

  // Received: the 95 vials not already sold are stock, at $2 each.
  conn->execute("UPDATE lots SET status = 'Available', date_received = '2026-01-12' WHERE lot_id = 'COMING'");
  m = calc::dashboard(*conn);
  // 10 from IN and 100 - 5 from COMING, worth 210 at 2.00 each. The pending order already holds
  // its 5 vials, though it has not shipped.
  EXPECT_EQ(m.get("vials_all").as_real(), 105);
  EXPECT_EQ(m.get("value_total").as_real(), 210);
}
