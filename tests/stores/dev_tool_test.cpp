// The store verbs of kestrum-dev on a data folder, as an operator checks a
// store's settings, its addresses and the Store filter without the pages.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

class StoresDevTool : public kr::testing::FreshDb {
 protected:
  std::string dev(const std::string& args) {
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev stores " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  std::string dir() { return "'" + conn->path().parent_path().string() + "'"; }
};

TEST_F(StoresDevTool, SettingsAddressesRenamingAndTheFilter) {
  const std::string fresh = dev("settings " + dir());
  EXPECT_EQ(fresh.rfind(R"({"url": "", "key": "", "has_secret": false, "secret_locked_away": false, )", 0), 0u)
      << fresh;
  meta("woo_settings", "[1, 2]");
  EXPECT_EQ(dev("settings " + dir()), fresh) << "a list reads as no record";

  EXPECT_EQ(dev("clean-url \" 'Shop.Test/wp-admin/' \""), "\"https://shop.test\"\n");
  EXPECT_EQ(dev("url-ok http://shop.test"), "false\n");
  EXPECT_EQ(dev("same-store https://www.shop.test/ http://shop.test"), "true\n");

  EXPECT_EQ(dev("rename " + dir() + " --store 2 '  Wholesale   shop '"), "\"Wholesale shop\"\n");
  add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
  add("orders", {{"order_id", "ORD-0001"}, {"status", "Pending"}});
  add("orders", {{"order_id", "ORD-0002"}, {"status", "Pending"}});
  add("woo_orders",
      {{"store_id", 2}, {"woo_id", 5}, {"number", "55"}, {"state", "imported"}, {"order_id", "ORD-0001"}});
  EXPECT_EQ(dev("pick " + dir() + " ' 2 ' ord-0001 ORD-0002"), "{\"ord-0001\": true, \"ORD-0002\": false}\n");
  EXPECT_EQ(dev("pick " + dir() + " 2.0 ORD-0001"), "null\n");
  EXPECT_EQ(dev("order-stores " + dir()), "{\"ord-0001\": \"Wholesale shop #55\"}\n");
}

}  // namespace
