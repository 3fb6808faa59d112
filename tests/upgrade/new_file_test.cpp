// What a database made from nothing holds, and that a second start changes
// no record.
#include <algorithm>

#include "support/fixture.h"
#include "upgrade/upgrade.h"
#include "vocab/vocab.h"

using kr::Value;
namespace db = kr::db;
namespace vocab = kr::vocab;
using DbTest = kr::testing::FreshDb;

TEST_F(DbTest, NewFileHoldsEveryTableAndWhatANewFileIsSeededWith) {
  auto tables = conn->execute(
                        "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                        "AND name NOT LIKE 'kept\\_%' ESCAPE '\\'")
                    .scalar();
  EXPECT_EQ(tables, Value(67));
  // And the kept figures: six views' tables, the marks, the products' sums,
  // the five whole-business sums and each order's row for the states.
  EXPECT_EQ(one("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name LIKE 'kept\\_%' ESCAPE '\\'"),
            Value(14));
  EXPECT_EQ(db::get_meta(*conn, "ruo_mode"), Value("website"));
  EXPECT_EQ(one("SELECT product_type FROM products WHERE sku = 'TESTING'"), Value("Testing service"));
  for (const char* key : {"woo_stores_seeded", "coa_reports_seeded", "excel_serial_movements_rebuilt"})
    EXPECT_FALSE(db::get_meta(*conn, key).is_null()) << key;
  EXPECT_EQ(one("SELECT count(*) FROM main.sqlite_master WHERE name = 'ux_orders_invoice'"), Value(1));
  EXPECT_EQ(conn->books_open, 0);
  EXPECT_FALSE(conn->in_transaction());

  // Columns added to tables over time are declared in the new file as well.
  auto lots = db::table_columns(*conn, "lots");
  for (const char* c : {"status_auto", "holder", "owned_by_holder", "parent_lot_id", "dead_since", "store_id"})
    EXPECT_NE(std::find(lots.begin(), lots.end(), c), lots.end()) << c;
  auto orders = db::table_columns(*conn, "orders");
  EXPECT_EQ(std::find(orders.begin(), orders.end(), "amount_paid"), orders.end());

  // The expense categories the table admits are the vocabulary's.
  for (const auto& c : vocab::EXPENSE_CATEGORIES)
    EXPECT_NO_THROW(conn->execute("INSERT INTO expenses (category, amount) VALUES (?, 1)", {c})) << c;
  EXPECT_NO_THROW(conn->execute("INSERT INTO expenses (category, amount) VALUES ('Software/Subscriptions', 1)"));
  EXPECT_THROW(conn->execute("INSERT INTO expenses (category, amount) VALUES ('Fun', 1)"), db::IntegrityError);
  EXPECT_NO_THROW(conn->execute("INSERT INTO users (username, role) VALUES ('s', 'sales')"));
  EXPECT_NO_THROW(conn->execute("INSERT INTO import_reconciliation (severity) VALUES ('info')"));
  conn->rollback();

  // A second start changes no record.
  auto meta = conn->execute("SELECT k, v FROM meta ORDER BY k").fetchall();
  conn->close();
  auto again = kr::upgrade::init_db();
  auto after = again->execute("SELECT k, v FROM meta ORDER BY k").fetchall();
  ASSERT_EQ(after.size(), meta.size());
  for (size_t i = 0; i < meta.size(); ++i) EXPECT_EQ(after[i].values(), meta[i].values());
}
