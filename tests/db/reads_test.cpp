// One-record fast reads, held views and snapshots.
#include <set>
#include <sstream>
#include <stdexcept>

#include "paths/paths.h"
#include "support/fixture.h"
#include "support/statements.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

namespace {

// The reads of the views' own text, as they run while the kept figures are
// not in use (a transaction's own writes not yet worked out).
class ReadsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    conn->keeps_figures = false;
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, retail_price) VALUES ('A', 'A', 10), ('B', 'B', 20);
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status) VALUES ('LA', 'A', 50, 2, 'Available');
      INSERT INTO customers (customer_id, name) VALUES ('C-001', 'Ann'), ('C-002', 'Bo');
      INSERT INTO orders (order_id, order_date, customer_id, status) VALUES
        ('ORD-0001', '2026-01-01', 'C-001', 'Pending'), ('ORD-0002', '2026-01-03', 'C-001', 'Cancelled'),
        ('ORD-0003', '2026-01-02', 'C-002', 'Pending');
      INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES
        ('ORD-0001', 2, 'A', 'LA', 3), ('ORD-0001', 1, 'B', NULL, 1), ('ORD-0003', 1, 'A', 'LA', 1);
      INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0001', '2026-01-02', 20), ('ORD-0003', '2026-01-02', 10);
    )");
  }
  // Rows as text, for comparing whole results.
  std::vector<std::string> rows(const std::string& sql, const Value& key, bool plain) {
    // execute may swap in a fast rewrite, while execute_plain runs the text as written, so the
    // same call with plain false and true compares the two ways. The repr of a row carries its
    // column names and values, so a renamed column, a changed number type or another row order
    // also shows as a difference.
    auto cur = plain ? conn->execute_plain(sql, {key}) : conn->execute(sql, {key});
    std::vector<std::string> out;
    while (auto r = cur.fetchone()) out.push_back(r->to_value().repr());
    return out;
  }
};

}  // namespace

TEST_F(ReadsTest, FastReadsGiveTheViewsOwnRows) {
  // Each read is paired with one key. The keys include one that matches nothing and some typed in
  // lower case, which must find the same record as the stored spelling.
  const std::pair<const char*, const char*> reads[] = {
      {"SELECT * FROM v_order WHERE order_id = ?", "ORD-0001"},
      {"SELECT * FROM v_order WHERE order_id = ?", "nope"},
      {"select amount_paid, subtotal - COALESCE(discount, 0) FROM v_order where ORDER_ID = ?", "ord-0001"},
      {"SELECT * FROM v_order WHERE customer_id = ?", "C-001"},
      {"SELECT * FROM v_order WHERE customer_id = ? AND status <> 'Cancelled' ORDER BY COALESCE(order_date,''), "
       "order_id",
       "c-001"},
      {"SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC, order_id DESC", "C-001"},
      {"SELECT * FROM v_customer WHERE customer_id = ?", "C-001"},
      {"SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", "ORD-0001"},
  };
  for (const auto& [sql, key] : reads) {
    // Checked first, because without a rewrite both calls to rows would run the same text and
    // agree whatever it gave.
    EXPECT_TRUE(db::fast_rewrite(*conn, sql, {Value(key)})) << sql;
    EXPECT_EQ(rows(sql, key, false), rows(sql, key, true)) << sql;
  }
  auto lines = rows("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", "ORD-0001", false);
  // An ASSERT, as the next check reads lines[0].
  ASSERT_EQ(lines.size(), 2u);
  // The line for B has seq 1 but was inserted second, so it comes first only if the rewrite keeps
  // the ORDER BY.
  EXPECT_NE(lines[0].find("'sku': 'B'"), std::string::npos);

  // Other shapes run as written.
  const char* as_written[] = {
      "select * from v_order where order_id = ?",
      "SELECT * FROM v_order WHERE order_id = ?;",
      "SELECT * FROM v_order WHERE customer_id = ? LIMIT 1",
      "SELECT outstanding_balance FROM v_customer WHERE customer_id = ?",
      "SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number DESC",
  };
  // Each of these is a near miss of an accepted read: another case, a closing semicolon, a LIMIT,
  // a single column of v_customer, a reversed order. An empty result from fast_rewrite means the
  // statement is left alone.
  for (const char* sql : as_written) EXPECT_FALSE(db::fast_rewrite(*conn, sql, {Value("x")})) << sql;
  // The number of values counts as well as the text: the accepted read is refused with no value
  // and with two.
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_order WHERE order_id = ?", {}));
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_order WHERE order_id = ?", {Value("a"), Value("b")}));
}

// A small business with every figure the views work out: split lots and
// their batch's QC, refunds (one of an overpayment), restocked returns with
// and without their own lot, moves, a sales person's own sale, cancelled and
// draft orders, method costs, promo codes, price lists and agreements, and
// keys typed in another case.
TEST_F(ReadsTest, EveryRecordReadsTheSameAsThePlainViews) {
  // Many rows are here for their links. LB-S1 has no cost of its own and names its parent as 'lb';
  // two lines of ORD-0004 share seq 1 under different spellings of the order id; ORD-0007 has no
  // customer and a line whose lot 'nope' doesn't exist; ORD-0005 has an empty date and two
  // refunds, 30 and 12.34, the second marked as excess. Changing a row here can empty a figure
  // that both ways of reading would then still agree on.
  conn->executescript(R"(
    INSERT INTO products (sku, product_name, retail_price, product_type, est_vial_cost) VALUES
      ('S', 'Service', 30, 'Testing service', NULL), ('E', 'Est', 15, 'Vial', 4.5);
    INSERT INTO lots (lot_id, sku, vials_received, vial_cost, shipping_and_fees, status, parent_lot_id,
                      prior_depletion_vials, vials_reserved, testing_fee_override) VALUES
      ('LB', 'B', 100, 3.25, 40, 'Available', NULL, 5, 2, NULL),
      ('LB-S1', 'B', 10, NULL, NULL, 'Available', 'lb', NULL, NULL, NULL),
      ('LX', 'A', 20, 1, NULL, 'Recalled', NULL, NULL, NULL, 12.5);
    INSERT INTO qc_entries (lot_id, category, vials, lab_fee) VALUES
      ('LB', 'QC / Testing', 3, 150), ('lb', 'Damaged', 1, NULL), ('LA', 'QC / Testing', 2, 75.5);
    INSERT INTO price_lists (id, name, percent_off) VALUES (1, 'Clinic', 10);
    INSERT INTO promo_codes (code, affiliate_id) VALUES ('SAVE', 'A-001');
    INSERT INTO payment_method_costs (method, cost_pct, cost_flat) VALUES ('Card', 2.9, 0.3);
    INSERT INTO customers (customer_id, name) VALUES ('C-003', 'Cy');
    INSERT INTO ruo_agreements (customer_id, accepted_date, method, version) VALUES
      ('C-001', '2025-01-01', 'web', '1'), ('c-001', '2025-06-01', 'paper', '2'), ('C-001', NULL, 'x', '0');
    INSERT INTO orders (order_id, order_date, customer_id, status, discount, shipping, tax, payment_fee,
                        payment_method, promo_code, price_list_id, commission_rate, commission_per_vial,
                        rep_pays_discount, code_discount, draft, ship_date) VALUES
      ('ORD-0004', '2026-02-01', 'c-002', 'Pending', 5, 12, 3.1, 1, 'Card', 'save', 1, 10, NULL, 1, 5, 0, '2026-02-03'),
      ('ORD-0005', '', 'C-003', 'Refunded', NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, 1.5, 0, NULL, 0, NULL),
      ('ORD-0006', '2026-02-05', 'C-003', 'Pending', NULL, NULL, NULL, 0, 'Zelle', NULL, NULL, NULL, NULL, 0, NULL, 1,
       NULL),
      ('ORD-0007', '2026-02-06', NULL, 'Pending', NULL, 7, NULL, 0, NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, NULL);
    INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override, price_list_price) VALUES
      ('ORD-0004', 1, 'B', 'LB-S1', 4, NULL, 18), ('ord-0004', 1, 'S', NULL, 1, 25, NULL),
      ('ORD-0004', 3, 'A', 'lx', 2, NULL, NULL), ('ORD-0005', 1, 'E', NULL, 3, NULL, NULL),
      ('ORD-0005', 2, 'B', 'LB', 6, 17.5, NULL), ('ORD-0006', 1, 'A', 'LA', 2, NULL, NULL),
      ('ORD-0002', 1, 'B', 'LB', 1, NULL, NULL), ('ORD-0007', 1, 'A', 'nope', 1, NULL, NULL);
    INSERT INTO payments (order_id, date, amount, goodwill) VALUES
      ('ord-0004', '2026-02-02', 100, 2.5), ('ORD-0005', '2026-02-02', 200, NULL);
    INSERT INTO refunds (id, order_id, amount, excess) VALUES (1, 'ORD-0005', 30, 0), (2, 'ORD-0005', 12.34, 1),
      (3, 'ORD-0004', 5, 0);
    INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES
      (1, (SELECT id FROM order_lines WHERE order_id = 'ORD-0005' AND sku = 'B'), 2, 1, NULL),
      (1, (SELECT id FROM order_lines WHERE order_id = 'ORD-0005' AND sku = 'B'), 1, 1, 'la'),
      (3, (SELECT id FROM order_lines WHERE order_id = 'ORD-0004' AND sku = 'A'), 1, 0, NULL);
    INSERT INTO stock_moves (from_lot, to_lot, vials) VALUES ('LB', 'LB-S1', 10), ('la', NULL, 3), (NULL, 'LX', 4);
    INSERT INTO own_sales (id, sales_person_id, status) VALUES (1, 1, 'Open'), (2, 1, 'Cancelled');
    INSERT INTO own_sale_lines (sale_id, lot_id, quantity, counts_stock) VALUES (1, 'lb-s1', 2, 1), (2, 'LB-S1', 3, 1),
      (1, 'LB-S1', 1, 0);
  )");
  // Runs a query and gives its first column as text, so the keys to try come from the fixture
  // itself and rows added there are covered too.
  auto keys = [&](const char* sql) {
    std::vector<std::string> out;
    for (const auto& r : conn->execute(sql).fetchall()) out.push_back(r[0].str());
    return out;
  };
  // The second text of each pair is a query for keys: the stored ones, with a lower-case or
  // unknown key added in most of them. An unknown key has to give what the view gives for it.
  const std::pair<const char*, const char*> reads[] = {
      {"SELECT * FROM v_order WHERE order_id = ?", "SELECT order_id FROM orders UNION ALL SELECT 'nope'"},
      {"SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number",
       "SELECT order_id FROM orders UNION ALL SELECT lower(order_id) FROM orders"},
      {"SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC, order_id DESC",
       "SELECT customer_id FROM customers UNION ALL SELECT lower(customer_id) FROM customers"},
      {"SELECT * FROM v_customer WHERE customer_id = ?", "SELECT customer_id FROM customers UNION ALL SELECT 'c-001'"},
      {"SELECT * FROM v_lot WHERE lot_id = ?", "SELECT lot_id FROM lots UNION ALL SELECT 'lb-s1' UNION ALL SELECT 'x'"},
      {"SELECT lot_id, vials_on_hand, vials_available, vials_reserved FROM v_lot WHERE lot_id = ?",
       "SELECT lot_id FROM lots UNION ALL SELECT 'lb-s1' UNION ALL SELECT 'x'"},
      {"SELECT * FROM v_order_line_full WHERE lot_id = ? ORDER BY order_date, order_id, line_number",
       "SELECT lot_id FROM lots UNION ALL SELECT 'lb' UNION ALL SELECT 'nope'"},
  };
  for (const auto& [sql, key_sql] : reads) {
    // The key 'k' belongs to no record, yet a rewrite is expected: it depends on the statement and
    // the number of values, not on whether the record exists. ASSERT stops the test here, as the
    // plan check further down uses the rewrite without testing it.
    ASSERT_TRUE(db::fast_rewrite(*conn, sql, {Value("k")})) << sql;
    for (const auto& key : keys(key_sql)) {
      EXPECT_EQ(rows(sql, Value(key), false), rows(sql, Value(key), true)) << sql << " with " << key;
    }
  }
  // The lots or orders a WITH table names, as the lot picker and the order
  // list ask for them: the whole view's rows for those and no others.
  struct Named {
    // entry is both the name of the WITH table and the key under which fast_sql keeps the text
    // that reads from it. table and key say where the wanted ids come from, view is what the
    // result is compared with, and cond takes the one value that key_sql supplies.
    const char *entry, *table, *key, *view, *cond, *key_sql;
  };
  const Named named[] = {
      {"wanted_lots", "lots", "lot_id", "v_lot", "sku = ?",
       "SELECT sku FROM products UNION ALL SELECT 'b' UNION ALL SELECT 'none'"},
      {"wanted_lots", "lots", "lot_id", "v_lot",
       "status NOT IN ('Recalled', 'Sold Out') AND holder IS NULL AND sku = ?", "SELECT sku FROM products"},
      {"wanted_lots", "lots", "lot_id", "v_lot", "lot_id <> ?", "SELECT 'x' UNION ALL SELECT 'LB'"},
      {"wanted_orders", "orders", "order_id", "v_order", "customer_id = ?",
       "SELECT customer_id FROM customers UNION ALL SELECT 'c-002'"},
      {"wanted_orders", "orders", "order_id", "v_order", "order_id <> ?",
       "SELECT 'ORD-0004' UNION ALL SELECT 'ord-0005' UNION ALL SELECT 'x'"},
      {"wanted_orders", "orders", "order_id", "v_order", "status = ?", "SELECT 'Pending' UNION ALL SELECT 'Refunded'"},
  };
  for (const auto& n : named) {
    const std::string key = n.key, cond = n.cond;
    // For the first case this builds WITH wanted_lots AS (SELECT lot_id FROM lots WHERE sku = ?)
    // SELECT * FROM (the kept text) ORDER BY lot_id. The kept text refers to the WITH table by
    // name, so the name must be exactly the entry's. The condition is used twice, here against the
    // table and below against the view, so it may only use columns that both have.
    const std::string fast = "WITH " + std::string(n.entry) + " AS (SELECT " + key + " FROM " + n.table + " WHERE " +
                             cond + ") SELECT * FROM (" + db::fast_sql(*conn).at(n.entry) + ") ORDER BY " + key;
    // Both statements sort by the key, as rows compares in order and neither query promises an
    // order by itself.
    const std::string whole = "SELECT * FROM " + std::string(n.view) + " WHERE " + cond + " ORDER BY " + key;
    for (const auto& k : keys(n.key_sql)) {
      // Both run plain: the fast text is already put together here, and execute could rewrite the
      // other side as well.
      EXPECT_EQ(rows(fast, Value(k), true), rows(whole, Value(k), true)) << n.entry << ": " << cond << " with " << k;
    }
  }
  // Two empty results would also have matched above, so this pins a count: 'b' must find LB and
  // LB-S1, the two lots of product B, though the case differs.
  EXPECT_EQ(rows("WITH wanted_lots AS (SELECT lot_id FROM lots WHERE sku = ?) SELECT lot_id FROM (" +
                     db::fast_sql(*conn).at("wanted_lots") + ")",
                 Value("b"), true)
                .size(),
            2u);

  // A record's read costs the record's own rows: it walks no whole table
  // (a lot's returns and own sales, the QC entries behind a returned vial's
  // or a product's average cost, the lots of a line's stock check are all
  // found by their index).
  for (const auto& [sql, key_sql] : reads) {
    // Only the plan is looked at from here on, so the value bound doesn't matter.
    auto fast = db::fast_rewrite(*conn, sql, {Value("k")});
    std::set<std::string> made;  // the statement's own tables of a few rows
    // EXPLAIN QUERY PLAN gives one row for each step, with the description in its fourth column,
    // r[3].
    for (const auto& r : conn->execute_plain("EXPLAIN QUERY PLAN " + fast->sql, {Value("k")}).fetchall()) {
      std::istringstream step(r[3].str());
      std::string what, name;
      // The first two words are enough. "SCAN lots USING INDEX ..." gives SCAN and lots, so a walk
      // through a whole index fails just as a walk through the table does, while a lookup by index
      // starts with SEARCH and passes.
      step >> what >> name;
      // A scan of a result the statement has built for itself is allowed. Its name has to be noted
      // before the scan of it is met, which relies on the plan listing the building step first.
      if (what == "MATERIALIZE" || what == "CO-ROUTINE") made.insert(name);
      if (what == "SCAN") {
        EXPECT_TRUE(made.count(name)) << sql << ": " << r[3].str();
      }
    }
  }
  // The fixture does reach the figures it is meant to exercise.
  EXPECT_EQ(one("SELECT returned_cost > 0 AND refunded > 0 FROM v_order WHERE order_id = 'ORD-0005'"), Value(1));
  // LB-S1 is stored without a vial cost, so an equal figure shows that it was taken from the
  // parent lot. Being above 3.25, the bare cost of a vial in LB, shows that further costs were
  // added to it.
  EXPECT_EQ(one("SELECT s.loaded_vial_cost = b.loaded_vial_cost AND s.loaded_vial_cost > 3.25 FROM v_lot s, v_lot b "
                "WHERE s.lot_id = 'LB-S1' AND b.lot_id = 'LB'"),
            Value(1));
}

// A supplier order's page reads its order and lines: the sums of every
// order's lines and every line's received lots are not worked out for them.
TEST_F(ReadsTest, ASupplierOrderReadsItsOwnLinesAndLots) {
  conn->executescript(R"(
    INSERT INTO supplier_orders (id, vendor, status, shipping_and_fees) VALUES
      (1, 'V', 'Placed', 12.5), (2, 'V', 'Draft', NULL), (3, 'V', 'Received', 0);
    INSERT INTO supplier_order_lines (id, order_id, sku, kits, kit_cost) VALUES
      (10, 1, 'A', 2, 33.333), (11, 1, 'B', 1.5, NULL), (12, 3, 'A', NULL, 9), (13, 3, 'B', 1, 20);
    INSERT INTO lots (lot_id, sku, vials_received, status, supplier_order_line_id) VALUES
      ('SA-1', 'A', 10, 'Available', 10), ('SA-2', 'A', 5, 'Available', 10), ('SB-1', 'B', 0, 'On Order', 11),
      ('SC-1', 'B', 10, 'Available', 13);
  )");
  // Ids 4 and 14 are not in the fixture, so a missing order or line is compared as well.
  const std::pair<const char*, std::vector<int>> reads[] = {
      {"SELECT * FROM v_supplier_order WHERE id = ?", {1, 2, 3, 4}},
      {"SELECT order_total, kits_received FROM v_supplier_order WHERE id = ?", {1, 3}},
      {"SELECT * FROM v_supplier_order_line WHERE order_id = ?", {1, 2, 3}},
      {"SELECT * FROM v_supplier_order_line WHERE order_id = ? ORDER BY id", {1, 3}},
      {"SELECT * FROM v_supplier_order_line WHERE id = ?", {10, 11, 12, 13, 14}},
  };
  for (const auto& [sql, ids] : reads) {
    // One rewrite serves the plan check for all the ids, as the id is bound as a value and isn't
    // part of the text.
    auto fast = db::fast_rewrite(*conn, sql, {Value(1)});
    ASSERT_TRUE(fast) << sql;
    for (int id : ids) {
      EXPECT_EQ(rows(sql, Value(id), false), rows(sql, Value(id), true)) << sql << " with " << id;
    }
    // Stricter than the plan check for orders and lots: no step may start with SCAN, not even over
    // a result the statement built itself. rfind with position 0 looks only at the start of the
    // step, so the word further on in it does no harm.
    for (const auto& r : conn->execute_plain("EXPLAIN QUERY PLAN " + fast->sql, {Value(1)}).fetchall())
      EXPECT_EQ(r[3].str().rfind("SCAN", 0), std::string::npos) << sql << ": " << r[3].str();
  }
  // The figures the fixture is there for: lots received onto a line, a line
  // without a cost, an order without lines.
  EXPECT_EQ(rows("SELECT kits_received, lot_count FROM v_supplier_order_line WHERE id = ?", Value(10), false),
            (std::vector<std::string>{"{'kits_received': 1.5, 'lot_count': 2}"}));
  EXPECT_EQ(rows("SELECT line_count, goods_cost, order_total FROM v_supplier_order WHERE id = ?", Value(2), false),
            (std::vector<std::string>{"{'line_count': 0, 'goods_cost': 0.0, 'order_total': 0.0}"}));
  // Other shapes run as written.
  for (const char* sql :
       {"SELECT * FROM v_supplier_order WHERE vendor = ?", "SELECT * FROM v_supplier_order WHERE order_id = ?",
        "SELECT * FROM v_supplier_order WHERE id = ? LIMIT 1",
        "SELECT (SELECT 1 FROM lots) FROM v_supplier_order WHERE id = ?"})
    EXPECT_FALSE(db::fast_rewrite(*conn, sql, {Value(1)})) << sql;
}

TEST(DbFastReads, ViewsWithoutTheirPiecesRunAsWritten) {
  // This test builds its database from a changed schema, so it has a data directory of its own in
  // place of the usual fixture.
  kr::testing::DataDir data;
  std::string schema = kr::testing::read_file(kr::paths::schema_path());
  std::string piece = "FROM v_order_line GROUP BY order_id";
  // The inner find makes the search start at v_order, as the same piece could stand earlier in the
  // schema. If the view isn't found the search starts at npos and fails too, so the one ASSERT
  // below covers both.
  size_t at = schema.find(piece, schema.find("CREATE VIEW v_order AS"));
  ASSERT_NE(at, std::string::npos);
  // A second copy of the piece, inside a comment of the view.
  schema.insert(at + piece.size(), " -- " + piece + "\n");
  std::filesystem::path path = data.path() / "schema.sql";
  kr::testing::write_file(path, schema);
  // Has to be set before init_db, which builds the database from it. The setting outlives this
  // test, so the last line puts the usual path back; checks between the two should stay EXPECT,
  // since a failed ASSERT would return before that.
  db::set_schema_path(path);
  auto conn = kr::upgrade::init_db();
  conn->execute("INSERT INTO orders (order_id) VALUES ('ORD-0001')");
  // With the piece there twice, the fast texts are given up altogether and not just the one for
  // v_order.
  EXPECT_TRUE(db::fast_sql(*conn).empty());
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_order WHERE order_id = ?", {Value("ORD-0001")}));
  // The added text is only an SQL comment, closed by its newline, so the view itself still works
  // and the read falls back to it.
  EXPECT_EQ(conn->execute("SELECT order_id FROM v_order WHERE order_id = ?", {"ORD-0001"}).scalar(), Value("ORD-0001"));
  db::set_schema_path(kr::paths::schema_path());
}

TEST_F(ReadsTest, HeldViewsReadTheirCopiesUntilReleased) {
  // The name and full text of each temporary view, to show at the end that releasing puts back
  // exactly what was there.
  auto before = conn->execute("SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' ORDER BY name").fetchall();
  auto lot_before = rows("SELECT * FROM v_lot WHERE lot_id = ?", "LA", true);
  auto order_before = rows("SELECT * FROM v_order WHERE order_id = ?", "ORD-0001", true);

  // The update matches no row, but it still opens a transaction, and that alone makes hold_views
  // hold nothing and return an empty list.
  conn->execute("UPDATE lots SET notes = 'x' WHERE lot_id = 'nope'");  // an open transaction: nothing held
  EXPECT_TRUE(db::hold_views(*conn).empty());
  conn->commit();

  auto held = db::hold_views(*conn);
  // An ASSERT, as held[0] and held[3] are read next.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0].first, "v_lot");
  EXPECT_EQ(held[3].first, "v_sku");
  // In LIKE a bare underscore matches any character, so each one is escaped to find only names
  // that really start with _held_.
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE type = 'index' AND name LIKE '\\_held\\_%' ESCAPE '\\'"),
            Value(10));
  // Asked for as 'la' though stored as 'LA': the held copy must go on ignoring case as the view
  // does.
  EXPECT_EQ(rows("SELECT * FROM v_lot WHERE lot_id = ?", "la", true), lot_before);
  // This one goes through execute, so a read that could be rewritten is checked against the held
  // views too.
  EXPECT_EQ(rows("SELECT * FROM v_order WHERE order_id = ?", "ORD-0001", false), order_before);
  conn->execute("UPDATE lots SET vials_received = 10 WHERE lot_id = 'LA'");
  conn->commit();
  // The lot itself now says 10 and is committed, but the view still gives the 50 copied when it
  // was held. The same query gives 10 once the views are released.
  EXPECT_EQ(one("SELECT vials_received FROM v_lot WHERE lot_id = 'LA'"), Value(50));

  // Takes the list that hold_views returned, so the caller has to keep it until the work is done.
  db::release_views(*conn, held);
  EXPECT_EQ(one("SELECT vials_received FROM v_lot WHERE lot_id = 'LA'"), Value(10));
  auto after = conn->execute("SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' ORDER BY name").fetchall();
  ASSERT_EQ(after.size(), before.size());
  // Compares the view's text as well as its name, so a view put back under the right name with
  // other SQL would fail.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].values(), before[i].values());
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE name LIKE '\\_held\\_%' ESCAPE '\\'"), Value(0));

  // Releasing what held nothing (a page whose figures were all cached) runs
  // no statement, so it neither ends the request's shared read nor touches
  // the temporary schema.
  conn->begin_shared_read();
  // Counts the statements run on this connection while the function given to during is at work.
  kr::testing::StatementCounter counter(*conn);
  EXPECT_EQ(counter.during([&] { db::release_views(*conn, {}); }), 0);
  EXPECT_TRUE(conn->in_shared_read());
  conn->end_shared_read();
}

TEST_F(ReadsTest, HeldViewsGoBackWhenTheWorkUnderThemThrows) {
  auto views = [&] {
    return conn->execute("SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' ORDER BY name").fetchall();
  };
  const auto before = views();
  try {
    // The destructor puts the views back, so the object must live inside the try block: the throw
    // below leaves that block and ends its life before the catch. A failed ASSERT here returns
    // from the test and releases them in the same way.
    const db::HeldViews held(*conn);
    ASSERT_EQ(held.held().size(), 4u);
    // The 4 held views and their 10 indexes make 14 names.
    EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE name LIKE '\\_held\\_%' ESCAPE '\\'"), Value(14));
    throw std::runtime_error("the page failed");
  } catch (const std::runtime_error&) {
  }
  const auto after = views();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].values(), before[i].values());
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE name LIKE '\\_held\\_%' ESCAPE '\\'"), Value(0));

  // Asked to hold nothing, it runs no statement at all.
  kr::testing::StatementCounter counter(*conn);
  // The false argument asks for nothing to be held. The count covers the destructor too, since the
  // object ends inside the counted function.
  EXPECT_EQ(counter.during([&] { const db::HeldViews none(*conn, false); }), 0);
}

TEST_F(ReadsTest, SnapshotIsAPrivateCopyOfOneMoment) {
  // Leaves no transaction open, so the snapshot is taken from committed rows.
  conn->commit();
  auto snap = db::snapshot(*conn);
  // The payments are deleted and committed on the live connection after the copy was made. The
  // snapshot must still report the 20 paid on ORD-0001, while the live table ends up empty.
  conn->execute("DELETE FROM payments");
  conn->commit();
  EXPECT_EQ(snap->execute("SELECT amount_paid FROM v_order WHERE order_id = ?", {"ORD-0001"}).scalar(), Value(20.0));
  // A snapshot is read through the same rewrites as a live connection.
  EXPECT_TRUE(db::fast_rewrite(*snap, "SELECT amount_paid FROM v_order WHERE order_id = ?", {Value("ORD-0001")}));
  // The snapshot carries its own held copy of v_order.
  EXPECT_EQ(snap->execute("SELECT count(*) FROM sqlite_temp_master WHERE name = '_held_v_order'").scalar(), Value(1));
  snap->close();
  EXPECT_EQ(one("SELECT count(*) FROM payments"), Value(0));
}

// A statement prepared for the first time, rewritten or not, leaves the
// statements the connection keeps prepared as they were: none of them is
// parsed and planned again at its next run.
TEST_F(ReadsTest, AFirstReadPlansNoOtherStatementAgain) {
  // SQLite counts for each prepared statement how often it had to be prepared again by itself, as
  // happens after a schema change. This adds up the counts of all statements on the connection;
  // the last argument, 0, reads a counter without resetting it, so two calls can be compared.
  auto replanned = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn->handle(), nullptr); s; s = sqlite3_next_stmt(conn->handle(), s))
      n += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
    return n;
  };
  const char* kept = "SELECT product_name FROM products WHERE sku = ?";
  // The first run leaves the statement prepared, and fetchall reads it to its end so that it isn't
  // still stepping when the others run.
  conn->execute(kept, {Value("A")}).fetchall();
  const int before = replanned();
  for (const char* sql : {"SELECT * FROM v_order WHERE order_id = ?", "SELECT * FROM v_lot WHERE lot_id = ?",
                          "SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number"}) {
    // Making the rewrite is part of what is tested: if it changed the schema, each statement kept
    // prepared would have to be planned again.
    ASSERT_TRUE(db::fast_rewrite(*conn, sql, {Value("ORD-0001")})) << sql;
    // The order id matches no lot, which doesn't matter here: the statement is prepared all the
    // same.
    conn->execute(sql, {Value("ORD-0001")}).fetchall();
  }
  // SQLite prepares a statement again only when it is next run, so without this second run the
  // count would stay the same even if the reads had upset it.
  conn->execute(kept, {Value("A")}).fetchall();
  EXPECT_EQ(replanned(), before);
}
