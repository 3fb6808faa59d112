// What the pack page shows of one order (pack_facts), on a real database
// file: each lot's checks (a split lot's from its parent) and the ship
// queue's next order.
#include "orders/pack.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::orders {
namespace {

// P-1 has no storage temperature of its own and P-1-A has no COA, so both need a value found
// elsewhere: P-1 from its product, P-1-A from its parent.
class PackFactsTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}, {"storage_temp_c", "4"}});
    add("lots", {{"lot_id", "P-1"},
                 {"sku", "X"},
                 {"vials_received", 10},
                 {"status", "Available"},
                 {"expiration_date", "2027-01-31"}});
    // The parent link is this lot's sole route to a COA flag, while its own -20 must win over the
    // product's 4.
    add("lots", {{"lot_id", "P-1-A"},
                 {"sku", "X"},
                 {"vials_received", 5},
                 {"status", "Available"},
                 {"parent_lot_id", "P-1"},
                 {"storage_temp_c", "-20"}});
    add("coa", {{"lot_id", "P-1"}, {"flag_status", "Clean"}});
    // Both orders carry the same status and date, so neither of those can put ORD-0001 ahead of
    // ORD-0002 in the queue.
    for (const char* id : {"ORD-0001", "ORD-0002"})
      add("orders", {{"order_id", id}, {"status", "Pending"}, {"order_date", "2026-05-01"}});
    add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "X"}, {"lot_id", "P-1"}, {"quantity", 1}});
    add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "X"}, {"lot_id", "P-1-A"}, {"quantity", 1}});
    conn->commit();
  }
};

TEST_F(PackFactsTest, LotsAndTheNextOrder) {
  auto facts = pack_facts(*conn, "ORD-0001");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->get("order").get("order_id").str(), "ORD-0001");
  EXPECT_EQ(facts->get("lines").as_list().size(), 2u);
  EXPECT_EQ(facts->get("next_order").str(), "ORD-0002") << "the queue's order after this one";
  // SetUp gives the order no customer_id, so the customer comes back as none and the other facts
  // still arrive.
  EXPECT_TRUE(facts->get("customer").is_none());

  // Lots are keyed by lot id; one order line on each lot puts both in the map.
  const Value parent = facts->get("lots").get("P-1");
  const Value split = facts->get("lots").get("P-1-A");
  EXPECT_EQ(parent.get("expiration_date").str(), "2027-01-31");
  EXPECT_EQ(parent.get("storage_temp_c").str(), "4") << "the product's temperature when the lot has none";
  EXPECT_EQ(split.get("storage_temp_c").str(), "-20");
  EXPECT_EQ(split.get("flag_status").str(), "Clean") << "a split lot's COA flag is its parent's";

  auto last = pack_facts(*conn, "ORD-0002");
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->get("next_order").is_none()) << "nothing after the last queued order";
  // An unknown order gives an empty optional, unlike a known order that merely has nothing after
  // it.
  EXPECT_FALSE(pack_facts(*conn, "ORD-9999").has_value());
}

}  // namespace
}  // namespace kr::orders
