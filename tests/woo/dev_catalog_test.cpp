// kestrum-dev woo's catalog sync verbs on a data folder whose store is a
// fake on 127.0.0.1: figures, plans and pushes printed as JSON in their
// fields' order, and the exact error text with a failing status.
#include <gtest/gtest.h>

#include "catalog_db.h"
#include "dev_tool.h"

namespace kr::testing {
namespace dev_catalog_test {

using WooDevCatalog = WooDevToolOn<CatalogDb>;

TEST_F(WooDevCatalog, FiguresPlansAndPushes) {
  product("A", "A", {{"retail_price", Value(10.0)}});
  lot("LA", "A", 9);
  waiting(1, order_json("processing", R"([{"sku": "A", "quantity": 2}])"));
  conn->commit();
  shop.add_product(simple(2, "A", R"({"regular_price": "9", "stock_quantity": 1})"));
  EXPECT_EQ(dev("available " + dir() + " A"), Json(9));
  EXPECT_EQ(dev("waiting " + dir() + " --max-days 3 --today 2026-03-01"), js(R"({"vials": {"A": 2}, "uncounted": 0})"));
  EXPECT_EQ(dev("stock-plan " + dir()).dump(),
            R"([{"name":"Item 2","store_sku":"A","sku":"A","here":7,"store":1,"action":"update","key":"sku:a",)"
            R"("kit":null,"unit_set":null,"waiting":2}])");
  EXPECT_EQ(dev("last-stock " + dir()), Json());
  EXPECT_EQ(dev("push-stock " + dir())["updated"], js(R"(["Item 2"])"));
  EXPECT_EQ(dev("last-stock " + dir())["rows"][0]["action"], "update");
  EXPECT_EQ(dev("price-here " + dir() + " A --kit 5 --catalog"), js("[50.0, true]"));
  EXPECT_EQ(dev("price-plan " + dir())[0]["changes"], js(R"(["price"])"));
  EXPECT_EQ(dev("push-prices " + dir())["updated"], js(R"(["Item 2"])"));
  EXPECT_EQ(dev("last-prices " + dir())["error"], Json());
  EXPECT_EQ(dev("hidden " + dir()), js("[]"));
}

TEST_F(WooDevCatalog, AStoreErrorIsPrintedAsItIsWithAFailingStatus) {
  shop.fail("GET", "products", 500);
  const std::string out = raw("stock-plan " + dir(), 1);
  EXPECT_NE(out.find("500"), std::string::npos) << out;
  EXPECT_EQ(out.find("ck_KEY123"), std::string::npos) << out;
}

}  // namespace dev_catalog_test
}  // namespace kr::testing
