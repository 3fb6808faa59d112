// Giving an order another number and deleting one, on a real database file:
// the number rules, every record that carries the number rewritten, and
// what a deleted order takes with it.
#include "orders/renumber.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::orders {
namespace {

// The order's number sits in four places: its own row, a line, a payment, and the reship_of of a
// second order. That last one is a differently named column, so a rewrite of order_id alone would
// miss it.
class RenumberTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    add("orders", {{"order_id", "ORD-0001"}, {"status", "Pending"}, {"order_date", "2026-05-01"}});
    add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "X"}, {"quantity", 1}});
    add("payments", {{"order_id", "ORD-0001"}, {"amount", 10}, {"date", "2026-05-01"}});
    add("orders",
        {{"order_id", "ORD-0001-R1"}, {"status", "Pending"}, {"order_date", "2026-05-02"}, {"reship_of", "ORD-0001"}});
    conn->commit();
  }
  // The SQL must hold exactly one placeholder, which is bound to the id.
  int64_t count(const std::string& sql, const std::string& id) { return one(sql, {Value(id)}).as_int(); }
};

TEST_F(RenumberTest, TheNumberRules) {
  // The edges of the rule: one character is enough and 40 is the longest allowed. Dots,
  // underscores and dashes may appear inside, but the bad list shows that a number can't start
  // with a dash or a dot.
  const std::vector<std::string> good{"A", "ORD-1", "x.y_z-9", std::string(40, 'a')};
  const std::vector<std::string> bad{"", "-ORD", ".1", "ORD 1", "ORD/1", "ORD#1", std::string(41, 'a')};
  for (const auto& n : good) EXPECT_TRUE(good_number(n)) << n;
  for (const auto& n : bad) EXPECT_FALSE(good_number(n)) << n;
  EXPECT_TRUE(number_taken(*conn, "ord-0001")) << "letter case aside";
  EXPECT_FALSE(number_taken(*conn, "ORD-0002"));
}

TEST_F(RenumberTest, EveryRecordFollowsTheNewNumber) {
  // No commit follows this call because renumber commits its own work, as the last check shows.
  renumber(*conn, "ORD-0001", "SHOP-7");
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_id = ?", "ORD-0001"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_id = ?", "SHOP-7"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE order_id = ?", "SHOP-7"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE order_id = ?", "SHOP-7"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE reship_of = ?", "SHOP-7"), 1);
  EXPECT_TRUE(one("PRAGMA foreign_keys").truthy()) << "foreign keys are on again";
  EXPECT_FALSE(conn->in_transaction()) << "committed";
}

TEST_F(RenumberTest, DeletingTakesTheOrdersRows) {
  EXPECT_EQ(reships_of(*conn, Value("ORD-0001")), (std::vector<std::string>{"ORD-0001-R1"}));
  EXPECT_EQ(order_and_status(*conn, "ORD-0001")->get("status").str(), "Pending");
  EXPECT_FALSE(order_and_status(*conn, "ORD-9999").has_value());
  // Read before the delete, while the payment row still exists to be found.
  const calc::CreditLinks links = credit_links(*conn, Value("ORD-0001"));
  EXPECT_EQ(links.payments.size(), 1u);
  EXPECT_TRUE(links.refunds.empty());

  // The reship goes first, so no row still names ORD-0001 in reship_of when that order is deleted.
  conn->execute("DELETE FROM orders WHERE order_id = 'ORD-0001-R1'");
  // Unlike the renumber test, this one commits for itself after the call.
  delete_order_rows(*conn, Value("ORD-0001"));
  conn->commit();
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_id = ?", "ORD-0001"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE order_id = ?", "ORD-0001"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE order_id = ?", "ORD-0001"), 0);
}

}  // namespace
}  // namespace kr::orders
