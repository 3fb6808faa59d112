// The derived figures on a small business: one product, two lots (one
// split to a sales person), an order with a payment, an overpayment refund
// and a restocked return.
#include <thread>

#include "paths/paths.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

namespace {

class ViewsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, retail_price, est_vial_cost) VALUES ('BPC', 'BPC-157', 50, 9);
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, shipping_and_fees, status, expiration_date)
        VALUES ('L1', 'BPC', 100, 10, 100, 'Available', '2099-01-01');
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, parent_lot_id, holder)
        VALUES ('L1-S', 'BPC', 20, 10, 'Available', 'L1', 1);
      INSERT INTO qc_entries (lot_id, category, vials, lab_fee) VALUES ('L1', 'QC / Testing', 2, 100);
      INSERT INTO qc_entries (lot_id, category, vials) VALUES ('L1', 'Damaged', 3);
      INSERT INTO stock_moves (kind, from_lot, to_lot, vials) VALUES ('to person', 'L1', 'L1-S', 20);
      INSERT INTO customers (customer_id, name) VALUES ('C-001', 'Ann');
      INSERT INTO orders (order_id, order_date, customer_id, status, discount, shipping, tax)
        VALUES ('ORD-0001', '2026-01-05', 'c-001', 'Pending', 10, 5, 0);
      INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0001', 1, 'bpc', 'l1', 4);
      INSERT INTO order_lines (order_id, seq, sku, quantity, price_override) VALUES ('ORD-0001', 2, 'BPC', 1, 40);
      INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0001', '2026-01-06', 250);
      INSERT INTO refunds (order_id, date, amount, excess) VALUES ('ORD-0001', '2026-01-07', 15, 1);
      INSERT INTO refunds (order_id, date, amount) VALUES ('ORD-0001', '2026-01-08', 50);
      INSERT INTO returned_items (refund_id, order_line_id, quantity, restock) VALUES (2, 1, 1, 1);
      INSERT INTO ruo_agreements (customer_id, accepted_date, method) VALUES ('C-001', '2025-01-01', 'Email');
      INSERT INTO ruo_agreements (customer_id, accepted_date, method) VALUES ('C-001', '', 'Other');
    )");
  }
  // A missing row is recorded as a failure and an empty Row is returned, so an empty optional is
  // never dereferenced. ASSERT_TRUE won't compile here, because it returns without a value.
  db::Row row(const std::string& sql) {
    auto r = conn->execute(sql).fetchone();
    EXPECT_TRUE(r) << sql;
    return r ? *r : db::Row();
  }
};

}  // namespace

TEST_F(ViewsTest, LotCostsAndStock) {
  // Spend 100*10 + 100 shipping (1100) + 100 lab = 1200 over 98 vials left after testing.
  auto cost = row("SELECT * FROM v_lot_cost WHERE lot_id = 'L1'");
  // Purchase and shipping only; the lab fee of 100 enters through loaded_vial_cost.
  EXPECT_EQ(cost["total_lot_spend"], Value(1100.0));
  EXPECT_EQ(cost["test_vials"], Value(2));
  // Written-off vials don't reduce the divisor of the loaded cost: 100 - 2 tested = 98, not 95.
  EXPECT_EQ(cost["writeoff_vials"], Value(3));
  EXPECT_NEAR(cost["loaded_vial_cost"].as_real(), 1200.0 / 98, 1e-4);
  // The split lot costs what its batch costs.
  EXPECT_EQ(row("SELECT loaded_vial_cost FROM v_lot_cost WHERE lot_id = 'L1-S'")[0], cost["loaded_vial_cost"]);

  // 100 received - 4 sold - 2 tested - 3 written off - 20 moved out + 1 restocked.
  auto lot = row("SELECT * FROM v_lot WHERE lot_id = 'L1'");
  EXPECT_EQ(lot["vials_on_hand"], Value(72));
  // The restocked vial raises the stock on hand but isn't taken off the sales.
  EXPECT_EQ(lot["vials_sold"], Value(4));
  EXPECT_EQ(lot["is_sellable"], Value(1));
  EXPECT_EQ(lot["product_name"], Value("BPC-157"));
  EXPECT_EQ(row("SELECT vials_on_hand FROM v_lot WHERE lot_id = 'L1-S'")[0], Value(20));
  // Only the business's own sellable stock is free.
  EXPECT_EQ(row("SELECT vials_free, waiting_vials FROM v_sku WHERE sku = 'BPC'").values(),
            (std::vector<Value>{Value(72), Value(1)}));
}

TEST_F(ViewsTest, OrderCustomerAndLineFigures) {
  auto o = row("SELECT * FROM v_order WHERE order_id = 'ORD-0001'");
  EXPECT_EQ(o["subtotal"], Value(240.0));  // 4 x 50 + 1 x 40
  // 240 - 10 discount + 5 shipping + 0 tax.
  EXPECT_EQ(o["order_total"], Value(235.0));
  EXPECT_EQ(o["payments_total"], Value(250.0));
  // Both refunds count as money out, 15 + 50, which leaves 250 - 65 = 185 as paid.
  EXPECT_EQ(o["refunded_out"], Value(65.0));
  EXPECT_EQ(o["amount_paid"], Value(185.0));
  EXPECT_EQ(o["refunded"], Value(50.0));  // the overpayment handed back is no refund of the sale
  // Paid 185 against 235 - 50 due: settled both ways.
  EXPECT_EQ(o["balance_due"], Value(0.0));
  EXPECT_EQ(o["overpaid"], Value(0.0));
  EXPECT_EQ(o["customer_name"], Value("Ann"));
  // 4 + 1 as ordered; the returned vial still counts.
  EXPECT_EQ(o["vial_count"], Value(5));

  auto lines =
      conn->execute("SELECT * FROM v_order_line_full WHERE order_id = 'ORD-0001' ORDER BY line_number").fetchall();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["unit_price"], Value(50.0));
  EXPECT_EQ(lines[0]["cost_estimated"], Value(0));
  EXPECT_EQ(lines[0]["stock_check"], Value("ok"));
  EXPECT_EQ(lines[1]["unit_price"], Value(40.0));
  // No lot yet: the product's costed lot L1 comes before its typed estimate of 9.
  EXPECT_NEAR(lines[1]["unit_cost"].as_real(), 12.2449, 1e-9);
  EXPECT_EQ(lines[1]["cost_estimated"], Value(1));
  // rfind with position 0 can match only at the start, so 0 means the text begins with the dash.
  EXPECT_EQ(lines[1]["stock_check"].str().rfind("\xE2\x80\x94", 0), 0u);  // "—": no lot yet

  // Lot L1-S belongs to BPC, so changing the line's SKU to OTHER makes the two disagree. seq = 2
  // is enough to pick the line because the database holds one order.
  conn->execute("UPDATE order_lines SET lot_id = 'L1-S', sku = 'OTHER' WHERE seq = 2");
  EXPECT_EQ(row("SELECT stock_check FROM v_order_line_full WHERE seq = 2")[0], Value("! lot \xE2\x89\xA0 SKU"));

  auto c = row("SELECT * FROM v_customer WHERE customer_id = 'C-001'");
  EXPECT_EQ(c["total_orders"], Value(1));
  EXPECT_EQ(c["first_order_date"], Value("2026-01-05"));
  EXPECT_EQ(c["ruo_method"], Value("Email"));  // a blank date counts lowest
}

TEST(DbSchemaCache, TwoThreadsOpeningTheirFirstConnectionsAtOnce) {
  kr::testing::DataDir data;
  db::set_schema_path(kr::paths::schema_path());
  // The database is created before the threads start, so they compete over connecting and reading
  // the schema, not over building the file.
  kr::upgrade::init_db()->close();
  db::set_schema_path(kr::paths::schema_path());  // forget what was read
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates; no lock is needed.
  std::vector<std::string> tags(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto c = db::connect();
      tags[i] = db::views_sql().tag;
      kr::Map m;
      m.set("amount", "5");
      // typed() brings the lookup of column kinds into the race as well as the views' SQL.
      db::typed(*c, "expenses", m);
    });
  // The threads hold references to tags, so they must finish before it is read or destroyed.
  for (auto& t : threads) t.join();
  for (const auto& t : tags) EXPECT_EQ(t, tags[0]);
}
