// The store link of an order, the Store filter without its table or on a
// file whose orders don't name a sales person's store, and the seam for
// customers whose store sent new ship-to details.
#include <gtest/gtest.h>

#include "db/connection.h"
#include "stores/stores.h"
#include "support/fixture.h"
#include "support/testing.h"

namespace {

namespace st = kr::stores;
using kr::Value;

using StoreLinks = kr::testing::FreshDb;

TEST_F(StoreLinks, AnOrdersStoreLink) {
  add("orders", {{"order_id", "ORD-1"}, {"status", "Pending"}});
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1"));
  add("woo_orders", {{"store_id", 1}, {"woo_id", 5}, {"state", "seen"}, {"order_id", "ORD-1"}});
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1")) << "only an imported one";
  add("woo_orders", {{"store_id", 1}, {"woo_id", 6}, {"number", "1006"}, {"state", "imported"}, {"order_id", "ord-1"}});
  auto link = st::woo_link(*conn, "ORD-1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->get("number").str(), "1006");
  conn->execute("DROP TABLE woo_orders");
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1")) << "an older file without the table";
  EXPECT_THROW(st::store_pick(*conn, std::string("none")), kr::db::DbError)
      << "the Store filter can't tell whose an order is without the store orders";
}

// A file from before orders kept the store a sales person worked for: the
// stores in use and the orders brought in from them are all there is to go
// by, and nothing fails for the missing column.
TEST(StoreListsOlderFile, WithoutTheSalesPeoplesStores) {
  kr::testing::TempDir dir;
  auto conn = kr::db::Connection::open(dir / "older.sqlite");
  conn->executescript(
      "CREATE TABLE woo_stores (id INTEGER PRIMARY KEY, name TEXT, active INTEGER);"
      "CREATE TABLE woo_orders (store_id INTEGER, woo_id INTEGER, number TEXT, state TEXT, order_id TEXT);"
      "CREATE TABLE orders (order_id TEXT PRIMARY KEY, sales_person_id INTEGER);"
      "INSERT INTO woo_stores VALUES (1, 'Main', 1), (2, 'Wholesale', 0);"
      "INSERT INTO orders VALUES ('ORD-1', 3), ('ORD-2', NULL), ('ORD-3', NULL);"
      "INSERT INTO woo_orders VALUES (2, 7, '1007', 'imported', 'ORD-2'), (1, 8, '1008', 'imported', 'ord-3');");
  EXPECT_EQ(st::store_choices(*conn), (std::vector<std::pair<int64_t, std::string>>{{1, "Main"}, {2, "Wholesale"}}));
  const kr::Map tags = st::order_stores(*conn);
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags.get("ord-2").str(), "Wholesale #1007");
  EXPECT_EQ(tags.get("ord-3").str(), "Main #1008");
  struct Case {
    const char* value;
    std::vector<bool> kept;  // ORD-1, ORD-2, ORD-3
  };
  for (const auto& c :
       std::vector<Case>{{"2", {false, true, false}}, {"1", {false, false, true}}, {"none", {true, false, false}}}) {
    auto test = st::store_pick(*conn, c.value);
    ASSERT_TRUE(test) << c.value;
    EXPECT_EQ((std::vector<bool>{(*test)("ORD-1"), (*test)("ord-2"), (*test)("ORD-3")}), c.kept) << c.value;
  }
}

TEST_F(StoreLinks, AddressWaitingSeam) {
  EXPECT_TRUE(st::customers_with_address_waiting(*conn, {Value("C-1")}).empty());
  st::name_address_waiting_for_tests({"c-1", "C-3"});
  EXPECT_EQ(st::customers_with_address_waiting(*conn, {Value("C-1"), Value(), Value(""), Value("C-2"), Value("c-3")}),
            (std::set<std::string>{"C-1", "c-3"}));
  st::name_address_waiting_for_tests({});
}

}  // namespace
