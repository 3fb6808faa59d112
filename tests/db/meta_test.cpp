#include <set>

#include "fixture.h"
#include "upgrade/upgrade.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

using kr::Value;
namespace db = kr::db;
namespace vocab = kr::vocab;
using kr::dbtest::DbTest;

TEST_F(DbTest, NextIdFamilies) {
  EXPECT_EQ(db::next_id(*conn, "customers", "customer_id", "C-", 3), "C-001");
  EXPECT_EQ(db::next_id(*conn, "orders", "order_id", "ORD-", 4), "ORD-0001");
  EXPECT_EQ(db::next_id(*conn, "vendors", "vendor_id", "V", 3), "V001");
  EXPECT_EQ(db::next_id(*conn, "affiliates", "affiliate_id", "A-", 3), "A-001");

  struct Case {
    std::vector<const char*> keys;
    const char* next;
  };
  const Case cases[] = {
      {{"C-001", "C-010"}, "C-011"}, {{"C-999"}, "C-1000"},
      {{"c-030", "C-012"}, "C-031"}, {{"C-12a", "C-", "C-1.5", "C- 7", "C-+7"}, "C-001"},
      {{"C-0040"}, "C-041"},         {{"C-99999999999999999999999"}, "C-001"},
  };
  for (const auto& c : cases) {
    conn->execute("DELETE FROM customers");
    for (const char* k : c.keys) conn->execute("INSERT INTO customers (customer_id, name) VALUES (?, 'x')", {k});
    EXPECT_EQ(db::next_id(*conn, "customers", "customer_id", "C-", 3), c.next) << c.keys[0];
  }
  conn->execute("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('VIP-7', 'x'), ('V019', 'y')");
  EXPECT_EQ(db::next_id(*conn, "vendors", "vendor_id", "V", 3), "V020");
  conn->execute("INSERT INTO orders (order_id) VALUES ('ORD-9999')");
  EXPECT_EQ(db::next_id(*conn, "orders", "order_id", "ORD-", 4), "ORD-10000");
  // Typed keys differ only by case can never both be stored.
  EXPECT_THROW(conn->execute("INSERT INTO orders (order_id) VALUES ('ord-9999')"), db::IntegrityError);
}

TEST_F(DbTest, MetaStore) {
  EXPECT_TRUE(db::get_meta(*conn, "nothing").is_null());
  EXPECT_EQ(db::get_meta(*conn, "nothing", "dflt"), Value("dflt"));
  conn->execute("INSERT INTO meta (k, v) VALUES ('blank', '')");
  EXPECT_EQ(db::get_meta(*conn, "blank", "dflt"), Value("dflt"));
  db::set_meta(*conn, "switch", "0");
  EXPECT_EQ(db::get_meta(*conn, "switch", "1"), Value("0"));
  db::set_meta(*conn, "switch", "2");
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE k = 'switch'"), Value(1));
  EXPECT_EQ(db::get_meta(*conn, "switch"), Value("2"));
  conn->commit();
  db::set_meta(*conn, "switch", "");
  EXPECT_TRUE(db::get_meta(*conn, "switch").is_null());
  conn->rollback();
  EXPECT_EQ(db::get_meta(*conn, "switch"), Value("2"));
  db::set_meta(*conn, "switch", Value());
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE k = 'switch'"), Value(0));
}

TEST_F(DbTest, NewFileHoldsEveryTableAndWhatANewFileIsSeededWith) {
  auto tables =
      conn->execute("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'")
          .scalar();
  EXPECT_EQ(tables, Value(67));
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

TEST(DbVocab, ThemesTaxAndExportTabs) {
  EXPECT_EQ(vocab::theme_of(Value()), "brand");
  EXPECT_EQ(vocab::theme_of(Value("")), "brand");
  EXPECT_EQ(vocab::theme_of(Value("Graphite")), "brand");
  EXPECT_EQ(vocab::theme_of(Value("graphite")), "graphite");
  EXPECT_EQ(vocab::print_accent("dark"), "#0d6efd");
  EXPECT_EQ(vocab::print_accent("midnight"), "#097867");

  EXPECT_EQ(vocab::STATE_TAX.size(), 51u);
  for (const char* s : {"DE", "MT", "NH", "OR"}) EXPECT_FALSE(vocab::state_tax(s)->sales_threshold) << s;
  EXPECT_EQ(vocab::state_tax("NY")->rule, "and");
  EXPECT_EQ(vocab::state_tax("NY")->order_threshold, 100);
  EXPECT_EQ(vocab::state_tax("CT")->sales_threshold, 100000);
  EXPECT_EQ(vocab::state_tax("DC")->name, "District of Columbia");

  // Tables that hold secrets or sign-in state never leave in an export.
  EXPECT_EQ(vocab::EXPORT_TABLES.size(), 35u);
  for (const auto& [title, source] : vocab::EXPORT_TABLES)
    for (const char* secret : {"users", "meta", "mfa_devices", "signed_out", "submit_once"}) EXPECT_NE(source, secret);

  EXPECT_EQ(vocab::EXPENSE_CATEGORIES.size(), 18u);
  EXPECT_EQ(vocab::EXPENSE_CATEGORIES[0], "Testing/Lab");
  // A count-word label still compares as written.
  EXPECT_EQ(vocab::COST_UNITS[0].second, Value("per vial"));
  EXPECT_EQ(vocab::COMMISSION_TYPES[1].second, Value("$ per vial"));
}
