// Kept figures: made by the upgrade, current after every commit, read by
// the one-record reads, checked and mended against the views.
#include "db/kept.h"

#include <set>

#include "db/kept_sums.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;

namespace {

class KeptTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, retail_price, est_vial_cost) VALUES ('A', 'A', 10, 1), ('B', 'B', 20, NULL);
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status) VALUES
        ('LA', 'A', 50, 2, 'Available'), ('LB', 'B', 10, NULL, 'Available');
      INSERT INTO customers (customer_id, name) VALUES ('C-001', 'Ann'), ('C-002', 'Bo');
      INSERT INTO orders (order_id, order_date, customer_id, status) VALUES
        ('ORD-0001', '2026-01-01', 'C-001', 'Pending'), ('ORD-0002', '2026-01-03', 'C-001', 'Cancelled'),
        ('ORD-0003', '2026-01-02', 'C-002', 'Pending');
      INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES
        ('ORD-0001', 2, 'A', 'LA', 3), ('ORD-0001', 1, 'B', NULL, 1), ('ORD-0003', 1, 'A', 'LA', 1),
        ('ORD-0002', 1, 'B', 'LB', 2);
      INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0001', '2026-01-02', 20);
    )");
  }
  std::string differences() {
    std::string out;
    for (const auto& d : db::check_kept_figures(*conn))
      out += d.table + " " + d.key + " " + d.column + ": kept " + d.kept + ", view " + d.view + "\n";
    return out;
  }
  Value kept(const std::string& sql, const db::Params& p = {}) { return conn->execute_plain(sql, p).scalar(); }
  // Commits each write on its own; after each, every kept figure equals
  // its view.
  template <size_t N>
  void commit_each(const char* const (&writes)[N]) {
    for (const char* sql : writes) {
      conn->execute(sql);
      conn->commit();
      EXPECT_EQ(differences(), "") << sql;
    }
  }
};

}  // namespace

TEST_F(KeptTest, EveryRecordHasItsViewsRowAfterEachCommit) {
  EXPECT_TRUE(conn->keeps_figures);
  EXPECT_EQ(differences(), "");
  EXPECT_EQ(kept("SELECT COUNT(*) FROM kept_order_line").as_int(), 4);
  EXPECT_EQ(kept("SELECT amount_paid FROM kept_order WHERE order_id = 'ord-0001'").as_real(), 20);

  // Each write reaches the records that depend on it: a lot's cost its
  // lines, orders, customer and product; an order's status its lots.
  const char* writes[] = {
      "UPDATE lots SET vial_cost = 3 WHERE lot_id = 'LA'",
      "INSERT INTO qc_entries (lot_id, category, vials, lab_fee) VALUES ('LA', 'QC / Testing', 2, 40)",
      "UPDATE orders SET status = 'Pending' WHERE order_id = 'ORD-0002'",
      "UPDATE lots SET vial_cost = 5 WHERE lot_id = 'LB'",
      "INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, parent_lot_id) VALUES "
      "('LA-2', 'A', 5, NULL, 'Available', 'LA')",
      "UPDATE qc_entries SET vials = 4",
      "UPDATE products SET retail_price = 12, est_vial_cost = 2 WHERE sku = 'B'",
      "UPDATE customers SET name = 'Annie' WHERE customer_id = 'C-001'",
      // The order's own fields its lines don't read, and those they do.
      "UPDATE orders SET discount = 3, shipping = 4, notes = 'n' WHERE order_id = 'ORD-0001'",
      "UPDATE orders SET order_date = '2026-02-01', reship_of = 'ORD-0003' WHERE order_id = 'ORD-0001'",
      "UPDATE orders SET draft = 1 WHERE order_id = 'ORD-0003'",
      "UPDATE orders SET draft = 0 WHERE order_id = 'ORD-0003'",
      // A split lot's line, costed at its batch's cost, which QC then moves.
      "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0003', 2, 'A', 'LA-2', 2)",
      "INSERT INTO qc_entries (lot_id, category, vials, lab_fee) VALUES ('LA', 'QC / Testing', 1, 25)",
      "UPDATE lots SET vial_cost = 4 WHERE lot_id = 'LA'",
      "UPDATE orders SET customer_id = 'C-002' WHERE order_id = 'ORD-0001'",
      "INSERT INTO refunds (order_id, date, amount, kind) VALUES ('ORD-0001', '2026-01-05', 5, 'money')",
      "INSERT INTO returned_items (order_line_id, quantity, restock, lot_id) SELECT id, 1, 1, 'LA-2' FROM "
      "order_lines WHERE order_id = 'ORD-0003'",
      "INSERT INTO stock_moves (kind, from_lot, vials) VALUES ('out', 'LA', 2)",
      "INSERT OR REPLACE INTO payment_method_costs (method, cost_pct, cost_flat) VALUES ('Card', 3, 0.3)",
      "UPDATE orders SET payment_method = 'Card' WHERE order_id = 'ORD-0003'",
      "DELETE FROM order_lines WHERE order_id = 'ORD-0001' AND seq = 1",
      "DELETE FROM lots WHERE lot_id = 'LB'",
      "DELETE FROM orders WHERE order_id = 'ORD-0002'",
  };
  commit_each(writes);
}

// A refresh writes only what changed: a change the figures' comparison
// would call equal (a name's case, a whole number stored as a real) is
// still a change to the row, and a commit marking many records takes the
// other path.
TEST_F(KeptTest, ChangedRowsAreWrittenByteForByte) {
  auto rows = [&](const char* sql) {
    std::string out;
    for (const auto& r : conn->execute_plain(sql).fetchall()) out += r.to_value().repr() + "\n";
    return out;
  };
  // Each kept table against its view, with the type of each value.
  const char* const same[] = {
      "SELECT id, customer_name, typeof(quantity), quantity, typeof(line_subtotal), line_subtotal FROM {} ORDER BY id",
      "SELECT customer_id, name, typeof(total_orders), total_orders, lifetime_revenue FROM {} ORDER BY customer_id",
      "SELECT order_id, customer_id, customer_name, typeof(vial_count), vial_count, order_total FROM {} ORDER BY "
      "order_id",
      "SELECT lot_id, cdmo, typeof(vials_on_hand), vials_on_hand, typeof(vials_sold), vials_sold FROM {} ORDER BY "
      "lot_id",
      "SELECT sku, typeof(vials_free), vials_free, typeof(vials_on_hand), vials_on_hand, typeof(inventory_value), "
      "inventory_value, typeof(active_lot_count), active_lot_count FROM {} ORDER BY sku",
  };
  const std::pair<const char*, const char*> tables[] = {{"kept_order_line", "v_order_line"},
                                                        {"kept_customer", "v_customer"},
                                                        {"kept_order", "v_order"},
                                                        {"kept_lot", "v_lot"},
                                                        {"kept_sku", "v_sku"}};
  auto check = [&](const std::string& after) {
    for (size_t i = 0; i < std::size(same); ++i) {
      std::string k = same[i], v = same[i];
      k.replace(k.find("{}"), 2, tables[i].first);
      v.replace(v.find("{}"), 2, tables[i].second);
      EXPECT_EQ(rows(k.c_str()), rows(v.c_str())) << after;
    }
  };
  // Case alone, in columns compared without it.
  conn->execute("UPDATE lots SET cdmo = 'Acme' WHERE lot_id = 'LA'");
  conn->commit();
  conn->execute("UPDATE lots SET cdmo = 'ACME' WHERE lot_id = 'LA'");
  conn->execute("UPDATE orders SET customer_id = 'c-002' WHERE order_id = 'ORD-0003'");
  conn->execute("UPDATE customers SET name = 'ANN' WHERE customer_id = 'C-001'");
  conn->commit();
  check("a name's case");
  // The lot's vials sold stay 4, now summed from halves.
  conn->execute("UPDATE order_lines SET quantity = 2.5 WHERE order_id = 'ORD-0001' AND sku = 'A'");
  conn->execute("UPDATE order_lines SET quantity = 1.5 WHERE order_id = 'ORD-0003' AND sku = 'A'");
  conn->commit();
  check("the same number as a real");
  // A product's lots that add nothing to its stock (sold out, dead) still
  // make its stock value 0.0 rather than none; a lot with stock in halves
  // makes its stock a real number.
  conn->execute("UPDATE lots SET vials_received = 4, status = 'Sold Out' WHERE lot_id = 'LA'");
  conn->execute("UPDATE lots SET status = 'Expired' WHERE lot_id = 'LB'");
  conn->commit();
  check("lots that add nothing");
  EXPECT_EQ(kept("SELECT typeof(inventory_value) FROM kept_sku WHERE sku = 'A'").str(), "real");
  conn->execute("UPDATE lots SET vials_received = 5.5, status = 'Available' WHERE lot_id = 'LA'");
  conn->commit();
  check("stock in halves");
  // More records in one commit than a refresh works out aside.
  for (int i = 0; i < 60; ++i) {
    const std::string id = "ORD-1" + std::to_string(100 + i);
    conn->execute(
        "INSERT INTO orders (order_id, order_date, customer_id, status) VALUES (?, '2026-02-01', ?, 'Pending')",
        {Value(id), Value(i % 2 ? "C-001" : "C-002")});
    conn->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES (?, 1, 'A', 'LA', ?)",
                  {Value(id), Value(1 + i % 3)});
  }
  conn->commit();
  EXPECT_EQ(differences(), "");
  conn->execute("UPDATE products SET retail_price = 11 WHERE sku = 'A'");
  conn->commit();
  EXPECT_EQ(differences(), "");
  check("many orders");
}

// A product's sales and waiting vials are moved by each line's share: the
// share taken off is the one the line had at the last commit (its order's
// status then), whatever the line, its order or its product became since.
TEST_F(KeptTest, ProductSumsFollowEachLineWhereverItMoves) {
  auto sku = [&](const char* s) {
    return kept(
               "SELECT vials_sold || '/' || revenue || '/' || cogs || '/' || waiting_vials FROM kept_sku WHERE sku = ?",
               {Value(s)})
        .text_or_empty();
  };
  const char* writes[] = {
      // Cancelled and back; a draft and back; cancelled and sent in one go.
      "UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-0001'",
      "UPDATE orders SET status = 'Pending' WHERE order_id = 'ORD-0001'",
      "UPDATE orders SET draft = 1 WHERE order_id = 'ORD-0003'",
      "UPDATE orders SET draft = 0, status = 'Cancelled' WHERE order_id = 'ORD-0003'",
      "UPDATE orders SET status = 'Delivered' WHERE order_id = 'ORD-0003'",
      // A line moved to a cancelled order, to another product, to a lot and
      // off it (waiting), its price and quantity changed, then deleted.
      "UPDATE order_lines SET order_id = 'ORD-0002' WHERE order_id = 'ORD-0001' AND sku = 'A'",
      "UPDATE order_lines SET sku = 'B', lot_id = 'LB' WHERE order_id = 'ORD-0002' AND sku = 'A'",
      "UPDATE order_lines SET order_id = 'ORD-0001', lot_id = NULL WHERE order_id = 'ORD-0002' AND quantity = 3",
      "UPDATE order_lines SET price_override = 7.35, quantity = 4 WHERE order_id = 'ORD-0001' AND lot_id IS NULL",
      "DELETE FROM order_lines WHERE order_id = 'ORD-0001' AND quantity = 4",
      // The cost a line's product sums moves with its lot's cost.
      "UPDATE lots SET vial_cost = 3.3 WHERE lot_id = 'LB'",
      // A restocked return; a lot renamed; an order renumbered under its
      // line (which keeps the old number, so has no order and counts as
      // sold), then deleted.
      "INSERT INTO returned_items (order_line_id, quantity, restock, lot_id) SELECT id, 1, 1, 'LA' FROM order_lines "
      "WHERE order_id = 'ORD-0003'",
      "UPDATE lots SET lot_id = 'LA-X' WHERE lot_id = 'LA'",
      "UPDATE orders SET order_id = 'ORD-0009' WHERE order_id = 'ORD-0003'",
      "DELETE FROM order_lines WHERE order_id = 'ORD-0009'",
      "DELETE FROM orders WHERE order_id = 'ORD-0009'",
  };
  commit_each(writes);
  // A's lines now: the one left without an order, and a new one waiting
  // for a lot.
  conn->execute("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-0001', 5, 'A', 2)");
  conn->commit();
  EXPECT_EQ(sku("A"), "3/30.0/6.0/2");
  EXPECT_EQ(differences(), "");

  // Sums that went wrong behind the program's back are reported and summed
  // again from the lines.
  conn->execute_plain("UPDATE kept_sku_sums SET sold = sold + 5, waiting = 0 WHERE sku = 'A'");
  conn->commit();
  std::set<std::string> where;
  for (const auto& d : db::check_kept_figures(*conn)) where.insert(d.table + " " + d.key + " " + d.column);
  EXPECT_TRUE(where.count("kept_sku_sums A sold")) << differences();
  EXPECT_TRUE(where.count("kept_sku_sums A waiting")) << differences();
  db::check_kept_figures(*conn, true);
  EXPECT_EQ(differences(), "");
  EXPECT_EQ(sku("A"), "3/30.0/6.0/2");
}

// Each order's row for the states' thresholds carries the state it counts
// for: its own ship state, else its customer's, whose changes (a new state
// or country, a new id, the customer gone or made later) reach the orders
// that name it.
TEST_F(KeptTest, AnOrdersStateFollowsItsCustomer) {
  auto state = [&](const char* order) {
    return kept(
               "SELECT quote(ship_to_state) || '/' || quote(country) || '/' || sales FROM kept_order_state WHERE "
               "order_id = ?",
               {Value(order)})
        .text_or_empty();
  };
  const char* writes[] = {
      "UPDATE customers SET ship_to_state = 'TX', country = 'US' WHERE customer_id = 'C-001'",
      "UPDATE orders SET ship_state = 'OK' WHERE order_id = 'ORD-0002'",
      "UPDATE orders SET status = 'Pending', tax = 1 WHERE order_id = 'ORD-0002'",
      "INSERT INTO refunds (order_id, date, amount, kind) VALUES ('ORD-0001', '2026-01-05', 5, 'money')",
      "UPDATE customers SET country = 'CA' WHERE customer_id = 'c-001'",
      "UPDATE customers SET customer_id = 'C-010' WHERE customer_id = 'C-001'",
      "UPDATE orders SET customer_id = 'c-010' WHERE customer_id = 'C-001'",
      "INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-0004', '2026-01-04', 'C-003', "
      "'Pending')",
      "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0004', 1, 'A', 'LA', 2)",
      "INSERT INTO customers (customer_id, name, ship_to_state, country) VALUES ('C-003', 'Cy', 'NV', 'US')",
      "DELETE FROM customers WHERE customer_id = 'C-002'",
  };
  auto sums_differences = [&] {
    std::string out;
    for (const auto& d : db::check_kept_sums(*conn))
      out += d.table + " " + d.key + " " + d.column + ": kept " + d.kept + ", view " + d.view + "\n";
    return out;
  };
  for (const char* sql : writes) {
    conn->execute(sql);
    conn->commit();
    EXPECT_EQ(differences() + sums_differences(), "") << sql;
  }
  EXPECT_EQ(state("ORD-0001"), "'TX'/'CA'/45.0");
  EXPECT_EQ(state("ORD-0002"), "'OK'/'CA'/40.0");
  EXPECT_EQ(state("ORD-0003"), "NULL/NULL/10.0");
  EXPECT_EQ(state("ORD-0004"), "'NV'/'US'/20.0");
  EXPECT_EQ(kept("SELECT COUNT(*) FROM kept_order_state").as_int(), 4);

  // A row gone wrong behind the program's back is reported and made again.
  conn->execute_plain("UPDATE kept_order_state SET ship_to_state = 'WA' WHERE order_id = 'ORD-0004'");
  conn->commit();
  EXPECT_NE(sums_differences().find("kept_order_state ord-0004 ship_to_state"), std::string::npos)
      << sums_differences();
  db::check_kept_sums(*conn, true);
  EXPECT_EQ(sums_differences(), "");
  EXPECT_EQ(state("ORD-0004"), "'NV'/'US'/20.0");
}

TEST_F(KeptTest, ProductStockFiguresKeepTheViewsValuesAndTypes) {
  // Each product's stock figures with their types (a half vial makes a sum
  // real; once it is gone the view's SUM is a whole number again).
  auto stock = [&](const char* from) {
    std::string out;
    for (const auto& r :
         conn->execute_plain(std::string("SELECT sku, typeof(vials_free), vials_free, "
                                         "typeof(vials_on_hand), vials_on_hand, typeof(inventory_value), "
                                         "inventory_value, active_lot_count FROM ") +
                             from + " ORDER BY sku")
             .fetchall()) {
      for (size_t i = 0; i < r.size(); ++i) out += (i ? " " : "") + r[i].text_or_empty();
      out += "\n";
    }
    return out;
  };
  const char* writes[] = {
      "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0003', 2, 'A', 'LA', 1.5)",
      "UPDATE lots SET vials_reserved = 44 WHERE lot_id = 'LA'",
      "UPDATE lots SET holder = 1 WHERE lot_id = 'LB'",
      "DELETE FROM order_lines WHERE order_id = 'ORD-0003' AND seq = 2",
      "INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status) VALUES ('LC', 'A', 5, 1.25, 'Quarantine')",
      "UPDATE lots SET status = 'Disposed' WHERE lot_id = 'LA'",
      // A lot moved to the other product, in another case; the last lot of
      // a product deleted.
      "UPDATE lots SET sku = 'b' WHERE lot_id = 'LC'",
      "UPDATE lots SET status = 'Available', vials_reserved = NULL WHERE lot_id = 'LA'",
      "DELETE FROM order_lines WHERE lot_id = 'LB'",
      "DELETE FROM lots WHERE lot_id = 'LB'",
  };
  for (const char* sql : writes) {
    conn->execute(sql);
    conn->commit();
    EXPECT_EQ(stock("kept_sku"), stock("v_sku")) << sql;
    EXPECT_EQ(differences(), "") << sql;
  }
  EXPECT_TRUE(db::check_kept_sums(*conn).empty());

  // A damaged stock sum and the product row worked out from it: the check
  // reports both and mends the row from sums made again, not from the
  // damaged one.
  conn->execute_plain("UPDATE kept_sku_stock SET free = free + 3 WHERE sku = 'A'");
  conn->execute_plain("UPDATE kept_sku SET vials_free = vials_free + 3 WHERE sku = 'A'");
  conn->commit();
  EXPECT_NE(differences(), "");
  EXPECT_FALSE(db::check_kept_sums(*conn).empty());
  db::check_kept_figures(*conn, true);
  EXPECT_EQ(differences(), "");
  EXPECT_TRUE(db::check_kept_sums(*conn).empty());
  EXPECT_EQ(stock("kept_sku"), stock("v_sku"));
}

TEST_F(KeptTest, OneRecordReadsUseTheKeptRowsWhileNothingIsMarked) {
  const std::pair<const char*, const char*> reads[] = {
      {"SELECT * FROM v_order WHERE order_id = ?", "ord-0001"},
      {"SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC, order_id DESC", "C-001"},
      {"SELECT * FROM v_customer WHERE customer_id = ?", "c-001"},
      {"SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", "ORD-0001"},
      {"SELECT * FROM v_order_line WHERE order_id = ?", "ORD-0001"},
      {"SELECT * FROM v_lot WHERE lot_id = ?", "la"},
      {"SELECT status, vials_available FROM v_lot WHERE sku = ? ORDER BY lot_id", "a"},
      {"SELECT * FROM v_sku WHERE sku = ?", "A"},
  };
  for (const auto& [sql, key] : reads) {
    auto fast = db::fast_rewrite(*conn, sql, {Value(key)});
    ASSERT_TRUE(fast) << sql;
    EXPECT_NE(fast->sql.find("kept_"), std::string::npos) << sql;
    auto a = conn->execute(sql, {Value(key)}).fetchall();
    auto b = conn->execute_plain(sql, {Value(key)}).fetchall();
    ASSERT_EQ(a.size(), b.size()) << sql;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].to_value().repr(), b[i].to_value().repr()) << sql;
  }
  // A read with more to it than a key reads the view.
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_lot WHERE status = ?", {Value("Available")}));

  // A write not yet committed leaves marks: the same transaction reads the
  // views, which already see it.
  conn->execute("UPDATE lots SET vial_cost = 9 WHERE lot_id = 'LA'");
  EXPECT_FALSE(db::kept_current(*conn));
  auto fast = db::fast_rewrite(*conn, "SELECT * FROM v_lot WHERE lot_id = ?", {Value("LA")});
  EXPECT_TRUE(!fast || fast->sql.find("kept_") == std::string::npos);
  EXPECT_EQ(conn->execute("SELECT loaded_vial_cost FROM v_lot WHERE lot_id = ?", {Value("LA")}).scalar().as_real(), 9);
  conn->commit();
  EXPECT_TRUE(db::kept_current(*conn));
  EXPECT_EQ(kept("SELECT loaded_vial_cost FROM kept_lot WHERE lot_id = 'LA'").as_real(), 9);
}

TEST_F(KeptTest, AViewJoiningKeptViewsIsReadByItsKeyThroughTheKeptRows) {
  conn->executescript(R"(
    INSERT INTO qc_entries (lot_id, date, category, vials, lab_fee) VALUES
      ('LA', '2026-01-05', 'QC / Testing', 2, 40), ('la', '2026-01-04', 'QC / Testing', 1, 0),
      ('LB', '2026-01-06', 'QC / Testing', 1, 10);
  )");
  conn->commit();
  const char* sql = "SELECT * FROM v_qc WHERE lot_id = ? ORDER BY date";
  for (const char* key : {"LA", "lb", "NONE"}) {
    auto fast = db::fast_rewrite(*conn, sql, {Value(key)});
    ASSERT_TRUE(fast) << key;
    EXPECT_NE(fast->sql.find("kept_lot_cost"), std::string::npos);
    EXPECT_EQ(fast->sql.find("v_lot_cost"), std::string::npos);
    auto a = conn->execute(sql, {Value(key)}).fetchall();
    auto b = conn->execute_plain(sql, {Value(key)}).fetchall();
    ASSERT_EQ(a.size(), b.size()) << key;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].to_value().repr(), b[i].to_value().repr()) << key;
  }
  EXPECT_EQ(conn->execute(sql, {Value("LA")}).fetchall().size(), 2u);
  // Marks waiting: the view itself, which sees the transaction's writes.
  conn->execute("UPDATE lots SET vial_cost = 7 WHERE lot_id = 'LA'");
  EXPECT_FALSE(db::fast_rewrite(*conn, sql, {Value("LA")}));
  EXPECT_EQ(conn->execute("SELECT unit_cost FROM v_qc WHERE lot_id = ? AND vials = 2", {Value("LA")}).scalar(),
            conn->execute_plain("SELECT unit_cost FROM v_qc WHERE lot_id = ? AND vials = 2", {Value("LA")}).scalar());
  conn->rollback();
}

TEST_F(KeptTest, AWriteOutsideTheProgramIsMarkedAndWorkedOutAtTheNextStart) {
  {
    // A plain connection: the stored triggers mark, nothing works it out.
    auto plain = db::Connection::open(kr::paths::db_path());
    plain->execute("UPDATE payments SET amount = 35");
    plain->commit();
  }
  auto other = db::connect(kr::paths::db_path());
  EXPECT_FALSE(db::kept_current(*other));
  EXPECT_EQ(
      other->execute("SELECT amount_paid FROM v_order WHERE order_id = ?", {Value("ORD-0001")}).scalar().as_real(), 35);
  other->close();
  conn->close();
  conn = kr::upgrade::init_db();
  EXPECT_TRUE(db::kept_current(*conn));
  EXPECT_EQ(kept("SELECT amount_paid FROM kept_order WHERE order_id = 'ORD-0001'").as_real(), 35);
  EXPECT_EQ(differences(), "");
}

TEST_F(KeptTest, TheCheckReportsAndMendsFiguresThatDiffer) {
  // Figures changed behind the triggers' back, as a damaged file might hold.
  conn->execute_plain("DROP TRIGGER kept_mark_payments_update");
  conn->execute("UPDATE payments SET amount = 50");
  conn->execute_plain("UPDATE kept_lot SET vials_on_hand = 1 WHERE lot_id = 'LA'");
  conn->execute_plain("DELETE FROM kept_customer WHERE customer_id = 'C-002'");
  conn->commit();
  auto found = db::check_kept_figures(*conn);
  std::set<std::string> where;
  for (const auto& d : found) where.insert(d.table + " " + d.key + " " + d.column);
  EXPECT_TRUE(where.count("kept_order ORD-0001 amount_paid")) << differences();
  EXPECT_TRUE(where.count("kept_lot LA vials_on_hand")) << differences();
  EXPECT_TRUE(where.count("kept_customer C-002 ")) << differences();
  db::check_kept_figures(*conn, true);
  EXPECT_EQ(differences(), "");
  // The start puts the missing trigger back and works everything out.
  conn->close();
  conn = kr::upgrade::init_db();
  conn->execute("UPDATE payments SET amount = 60");
  conn->commit();
  EXPECT_EQ(differences(), "");
}

TEST_F(KeptTest, TheStartKeepsItsOwnTriggersAndDropsOthers) {
  conn->execute_plain("CREATE TRIGGER stray AFTER INSERT ON expenses BEGIN SELECT 1; END");
  conn->commit();
  EXPECT_EQ(kr::upgrade::drop_stored_triggers(*conn), 1);
  EXPECT_EQ(kept("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND (name LIKE 'kept_mark_%' OR name "
                 "LIKE 'kept_sums_%')")
                .as_int(),
            kept("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").as_int());
}

TEST_F(KeptTest, HeldViewsReadTheKeptRowsWithoutCopies) {
  auto plain = [&](const char* sql) {
    std::vector<std::string> out;
    for (const auto& r : conn->execute_plain(sql).fetchall()) out.push_back(r.to_value().repr());
    return out;
  };
  const char* reads[] = {"SELECT * FROM v_order ORDER BY order_id",  "SELECT * FROM v_order_line ORDER BY id",
                         "SELECT * FROM v_lot ORDER BY lot_id",      "SELECT * FROM v_sku ORDER BY sku",
                         "SELECT * FROM v_lot_cost ORDER BY lot_id", "SELECT * FROM v_customer ORDER BY customer_id"};
  std::vector<std::vector<std::string>> before;
  for (const char* sql : reads) before.push_back(plain(sql));
  auto held = db::hold_views(*conn);
  ASSERT_EQ(held.size(), 6u);
  EXPECT_EQ(kept("SELECT count(*) FROM sqlite_temp_master WHERE name LIKE '\\_held\\_%' ESCAPE '\\'").as_int(), 0);
  for (size_t i = 0; i < std::size(reads); ++i) EXPECT_EQ(plain(reads[i]), before[i]) << reads[i];
  db::release_views(*conn, held);
  EXPECT_EQ(
      kept("SELECT count(*) FROM sqlite_temp_master WHERE type = 'view' AND sql LIKE '%kept\\_%' ESCAPE '\\'").as_int(),
      0);
}

// The whole-business sums are moved only by an update that changes what
// they read of the row: an order's note changes the kept order's row alone,
// its total moves the sums of its day, its customer and its payments' day.
TEST_F(KeptTest, AnUpdateTheSumsDoNotReadLeavesThemAlone) {
  auto rows_written = [&](const char* sql) {
    const int64_t before = conn->total_changes();
    conn->execute_plain(sql);
    return conn->total_changes() - before;
  };
  conn->execute_plain("BEGIN");
  EXPECT_EQ(rows_written("UPDATE kept_order SET notes = 'called' WHERE order_id = 'ORD-0001'"), 1);
  EXPECT_EQ(rows_written("UPDATE kept_order SET payment_method = 'Card' WHERE order_id = 'ORD-0001'"), 1);
  // The order stays in its groups: each moves once by the difference (its
  // day, its customer, the day of its one payment), beside the row itself
  // and its row for the states' thresholds.
  EXPECT_EQ(rows_written("UPDATE kept_order SET order_total = order_total + 1 WHERE order_id = 'ORD-0001'"), 5);
  // Another day: its share leaves the old day's group (emptied, so gone)
  // for a new one; the customers' and the payments' sums don't read the
  // order's day.
  EXPECT_EQ(rows_written("UPDATE kept_order SET order_date = '2026-02-01' WHERE order_id = 'ORD-0001'"), 5);
  EXPECT_EQ(kept("SELECT COUNT(*) FROM kept_order_days WHERE order_date = '2026-01-01'").as_int(), 0);
  conn->rollback();

  // Through the program's own writes, the sums stay those of the views.
  for (const char* sql :
       {"UPDATE orders SET notes = 'called' WHERE order_id = 'ORD-0001'",
        "INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0001', '2026-01-05', 5)",
        "UPDATE payments SET amount = 7 WHERE order_id = 'ORD-0001' AND date = '2026-01-05'",
        "UPDATE orders SET shipping = 6 WHERE order_id = 'ORD-0001'",
        // Rows leaving their groups: another day, status and
        // customer; a line's product written in another case.
        "UPDATE orders SET order_date = '2026-01-04', status = 'Delivered' WHERE order_id = 'ORD-0001'",
        "UPDATE orders SET customer_id = 'C-002' WHERE order_id = 'ORD-0001'",
        "UPDATE order_lines SET sku = 'a' WHERE order_id = 'ORD-0001' AND sku = 'A'",
        "UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-0003'"}) {
    conn->execute(sql);
    conn->commit();
    for (const auto& d : db::check_kept_sums(*conn))
      ADD_FAILURE() << sql << ": " << d.table << " " << d.key << " " << d.column << " kept " << d.kept << ", views "
                    << d.view;
  }
}
