// The store link of an order, the Store filter without its table, and the
// seam for customers whose store sent new ship-to details.
#include <gtest/gtest.h>

#include "stores/stores.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Value;

using StoreLinks = kr::testing::FreshDb;

TEST_F(StoreLinks, AnOrdersStoreLink) {
  add("orders", {{"order_id", "ORD-1"}, {"status", "Pending"}});
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1"));
  add("woo_orders", {{"store_id", 1}, {"woo_id", 5}, {"state", "seen"}, {"order_id", "ORD-1"}});
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1")) << "only an imported one";
  // The link is saved as "ord-1" and asked for as "ORD-1", so it is found only if case is ignored.
  add("woo_orders", {{"store_id", 1}, {"woo_id", 6}, {"number", "1006"}, {"state", "imported"}, {"order_id", "ord-1"}});
  auto link = st::woo_link(*conn, "ORD-1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->get("number").str(), "1006");
  // Without the table woo_link reports no link instead of failing.
  conn->execute("DROP TABLE woo_orders");
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1")) << "an older file without the table";
  EXPECT_THROW(st::store_pick(*conn, std::string("none")), kr::db::DbError)
      << "the Store filter can't tell whose an order is without the store orders";
}

TEST_F(StoreLinks, AddressWaitingSeam) {
  EXPECT_TRUE(st::customers_with_address_waiting(*conn, {Value("C-1")}).empty());
  // The names differ in case from the ids asked about. Matching ignores case but the answer keeps
  // the caller's spelling, so "c-1" gives C-1 and "C-3" gives c-3. The null and empty ids are
  // passed over.
  st::name_address_waiting_for_tests({"c-1", "C-3"});
  EXPECT_EQ(st::customers_with_address_waiting(*conn, {Value("C-1"), Value(), Value(""), Value("C-2"), Value("c-3")}),
            (std::set<std::string>{"C-1", "c-3"}));
  // The names are held outside the database, which a new fixture doesn't reset, so they are
  // emptied here or later tests would see them.
  st::name_address_waiting_for_tests({});
}

}  // namespace
