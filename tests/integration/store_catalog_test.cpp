// A store's stock and prices kept in step through the running program, the
// store being a fake on 127.0.0.1: a retail price saved on the Catalog
// reaches the store as a price batch in the background, without a check.
#include <gtest/gtest.h>

#include "as_person.h"
#include "db/db.h"
#include "lots/changes.h"
#include "site/effects.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "support/fake_store.h"
#include "support/fixture.h"
#include "woo/prices.h"
#include "woo/stock.h"

namespace kr::integration {
namespace store_catalog_test {

// The stock statements test holder and store_id for NULL: a lot made
// through the lot form must leave them NULL, never empty text.
class StoreCatalogLots : public testing::FreshDb {};

TEST_F(StoreCatalogLots, ALotMadeThroughTheLotFormHasNoHolderAndNoStoreAsNull) {
  conn->execute("INSERT INTO products (sku, product_name) VALUES ('A', 'A')");
  const Map posted{{"lot_id", Value("NEW-1")},     {"sku", Value("A")},     {"vials_received", Value("5")},
                   {"status", Value("Available")}, {"store_id", Value("")}, {"holder", Value("")}};
  lots::create_lot(*conn, lots::new_lot_values(posted), posted);
  conn->commit();
  const auto row =
      conn->execute("SELECT holder IS NULL, store_id IS NULL FROM v_lot WHERE lot_id = 'NEW-1'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0], Value(1));
  EXPECT_EQ((*row)[1], Value(1));
  EXPECT_EQ(woo::available_here(*conn, "A"), 5);
}

TEST(StoreCatalog, ARetailPriceSavedOnTheCatalogReachesTheStoreWhosePricesAreLive) {
  AppServer s(every_page);
  testing::ShopStore shop;
  shop.add_product({{"id", 5},
                    {"name", "Product X"},
                    {"sku", "X"},
                    {"type", "simple"},
                    {"regular_price", "10.00"},
                    {"status", "publish"},
                    {"manage_stock", true},
                    {"stock_quantity", 0}});
  testing::save_store_record(shop.url());
  {
    auto c = db::connect();
    stores::edit_record(*c, [](Map& r) {
      r.set("prices", Value("app"));
      r.set("prices_ok", Value("2026-01-01T10:00:00"));
      return true;
    });
    c->commit();
    c->close();
  }
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  Browser b = browser(s);
  send(b, "/catalog/X/price", {{"retail_price", "11.5"}});
  site::run_state(s.app()).background.idle();
  const auto sent = shop.batches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "products/batch");
  EXPECT_EQ(sent[0].second.dump(), R"({"update":[{"id":5,"regular_price":"11.50"}]})");
  EXPECT_EQ(shop.product(5)["regular_price"], "11.50");
  auto c = db::connect();
  EXPECT_EQ(woo::last_prices(*c)->get("updated").as_list().size(), 1u);
  c->close();
}

}  // namespace store_catalog_test
}  // namespace kr::integration
