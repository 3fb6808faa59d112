// One-record fast reads, held views and snapshots.
#include "paths/paths.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

namespace {

class ReadsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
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
    auto cur = plain ? conn->execute_plain(sql, {key}) : conn->execute(sql, {key});
    std::vector<std::string> out;
    while (auto r = cur.fetchone()) out.push_back(r->to_value().repr());
    return out;
  }
};

}  // namespace

TEST_F(ReadsTest, FastReadsGiveTheViewsOwnRows) {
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
    EXPECT_TRUE(db::fast_rewrite(*conn, sql, {Value(key)})) << sql;
    EXPECT_EQ(rows(sql, key, false), rows(sql, key, true)) << sql;
  }
  auto lines = rows("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", "ORD-0001", false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("'sku': 'B'"), std::string::npos);

  // Other shapes run as written.
  const char* as_written[] = {
      "select * from v_order where order_id = ?",
      "SELECT * FROM v_order WHERE order_id = ?;",
      "SELECT * FROM v_order WHERE customer_id = ? LIMIT 1",
      "SELECT outstanding_balance FROM v_customer WHERE customer_id = ?",
      "SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number DESC",
  };
  for (const char* sql : as_written) EXPECT_FALSE(db::fast_rewrite(*conn, sql, {Value("x")})) << sql;
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_order WHERE order_id = ?", {}));
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_order WHERE order_id = ?", {Value("a"), Value("b")}));
}

TEST(DbFastReads, ViewsWithoutTheirPiecesRunAsWritten) {
  kr::testing::DataDir data;
  std::string schema = kr::testing::read_file(kr::paths::schema_path());
  std::string piece = "FROM v_order_line GROUP BY order_id";
  size_t at = schema.find(piece, schema.find("CREATE VIEW v_order AS"));
  ASSERT_NE(at, std::string::npos);
  // A second copy of the piece, inside a comment of the view.
  schema.insert(at + piece.size(), " -- " + piece + "\n");
  std::filesystem::path path = data.path() / "schema.sql";
  kr::testing::write_file(path, schema);
  db::set_schema_path(path);
  auto conn = kr::upgrade::init_db();
  conn->execute("INSERT INTO orders (order_id) VALUES ('ORD-0001')");
  EXPECT_TRUE(db::fast_sql(*conn).empty());
  EXPECT_FALSE(db::fast_rewrite(*conn, "SELECT * FROM v_order WHERE order_id = ?", {Value("ORD-0001")}));
  EXPECT_EQ(conn->execute("SELECT order_id FROM v_order WHERE order_id = ?", {"ORD-0001"}).scalar(), Value("ORD-0001"));
  db::set_schema_path(kr::paths::schema_path());
}

TEST_F(ReadsTest, HeldViewsReadTheirCopiesUntilReleased) {
  auto before = conn->execute("SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' ORDER BY name").fetchall();
  auto lot_before = rows("SELECT * FROM v_lot WHERE lot_id = ?", "LA", true);
  auto order_before = rows("SELECT * FROM v_order WHERE order_id = ?", "ORD-0001", true);

  conn->execute("UPDATE lots SET notes = 'x' WHERE lot_id = 'nope'");  // an open transaction: nothing held
  EXPECT_TRUE(db::hold_views(*conn).empty());
  conn->commit();

  auto held = db::hold_views(*conn);
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0].first, "v_lot");
  EXPECT_EQ(held[3].first, "v_sku");
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE type = 'index' AND name LIKE '\\_held\\_%' ESCAPE '\\'"),
            Value(10));
  EXPECT_EQ(rows("SELECT * FROM v_lot WHERE lot_id = ?", "la", true), lot_before);
  EXPECT_EQ(rows("SELECT * FROM v_order WHERE order_id = ?", "ORD-0001", false), order_before);
  conn->execute("UPDATE lots SET vials_received = 10 WHERE lot_id = 'LA'");
  conn->commit();
  EXPECT_EQ(one("SELECT vials_received FROM v_lot WHERE lot_id = 'LA'"), Value(50));

  db::release_views(*conn, held);
  EXPECT_EQ(one("SELECT vials_received FROM v_lot WHERE lot_id = 'LA'"), Value(10));
  auto after = conn->execute("SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' ORDER BY name").fetchall();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].values(), before[i].values());
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE name LIKE '\\_held\\_%' ESCAPE '\\'"), Value(0));
}

TEST_F(ReadsTest, SnapshotIsAPrivateCopyOfOneMoment) {
  conn->commit();
  auto snap = db::snapshot(*conn);
  conn->execute("DELETE FROM payments");
  conn->commit();
  EXPECT_EQ(snap->execute("SELECT amount_paid FROM v_order WHERE order_id = ?", {"ORD-0001"}).scalar(), Value(20.0));
  EXPECT_TRUE(db::fast_rewrite(*snap, "SELECT amount_paid FROM v_order WHERE order_id = ?", {Value("ORD-0001")}));
  EXPECT_EQ(snap->execute("SELECT count(*) FROM sqlite_temp_master WHERE name = '_held_v_order'").scalar(), Value(1));
  snap->close();
  EXPECT_EQ(one("SELECT count(*) FROM payments"), Value(0));
}
