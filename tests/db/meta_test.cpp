// Key families and the meta store.
#include "support/fixture.h"

using kr::Value;
namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

// An empty table starts each family at 1, padded with zeros to the given width: width 4 after ORD-
// gives ORD-0001.
TEST_F(DbTest, NextIdFamilies) {
  EXPECT_EQ(db::next_id(*conn, "customers", "customer_id", "C-", 3), "C-001");
  EXPECT_EQ(db::next_id(*conn, "orders", "order_id", "ORD-", 4), "ORD-0001");
  EXPECT_EQ(db::next_id(*conn, "vendors", "vendor_id", "V", 3), "V001");
  EXPECT_EQ(db::next_id(*conn, "affiliates", "affiliate_id", "A-", 3), "A-001");

  struct Case {
    std::vector<const char*> keys;
    const char* next;
  };
  // The next number is one above the highest valid one, so C-010 gives C-011. The width is a
  // minimum: C-999 grows to C-1000, and C-0040 counts as 40 and comes back as C-041. The prefix
  // matches in either case. A key whose tail isn't plain digits, or is too long a number to hold,
  // is passed over.
  const Case cases[] = {
      {{"C-001", "C-010"}, "C-011"}, {{"C-999"}, "C-1000"},
      {{"c-030", "C-012"}, "C-031"}, {{"C-12a", "C-", "C-1.5", "C- 7", "C-+7"}, "C-001"},
      {{"C-0040"}, "C-041"},         {{"C-99999999999999999999999"}, "C-001"},
  };
  for (const auto& c : cases) {
    // Keys left by the case before would raise the highest number.
    conn->execute("DELETE FROM customers");
    for (const char* k : c.keys) conn->execute("INSERT INTO customers (customer_id, name) VALUES (?, 'x')", {k});
    EXPECT_EQ(db::next_id(*conn, "customers", "customer_id", "C-", 3), c.next) << c.keys[0];
  }
  // VIP-7 also starts with V, but its tail IP-7 is no number.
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
  // "0" is a real value; only an empty or missing one gives way to the default.
  EXPECT_EQ(db::get_meta(*conn, "switch", "1"), Value("0"));
  db::set_meta(*conn, "switch", "2");
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE k = 'switch'"), Value(1));
  EXPECT_EQ(db::get_meta(*conn, "switch"), Value("2"));
  // Fixes "2" as the state the rollback below returns to.
  conn->commit();
  db::set_meta(*conn, "switch", "");
  EXPECT_TRUE(db::get_meta(*conn, "switch").is_null());
  conn->rollback();
  EXPECT_EQ(db::get_meta(*conn, "switch"), Value("2"));
  // A null value removes the row.
  db::set_meta(*conn, "switch", Value());
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE k = 'switch'"), Value(0));
}
