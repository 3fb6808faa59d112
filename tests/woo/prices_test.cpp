// Store prices here, the store items this system took off sale, and the
// price plan and push against a store on 127.0.0.1 with a catalogue.
#include "woo/prices.h"

#include <gtest/gtest.h>

#include <thread>

#include "catalog_db.h"
#include "core/clock.h"
#include "core/num.h"
#include "db/db.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "woo/check.h"
#include "woo/items.h"
#include "woo/neighbours.h"
#include "woo/stock.h"

namespace kr::testing {
namespace prices_test {

namespace woo = kr::woo;

// Fixture with one product, A: 10.00 a vial and 90.00 for a kit of ten. The kit price is below ten
// single vials, so a result shows which rule was used.
class Prices : public CatalogDb {
 protected:
  void SetUp() override {
    CatalogDb::SetUp();
    product("A", "A", {{"retail_price", Value(10.0)}, {"kit_size", Value(10)}, {"kit_price", Value(90.0)}});
    conn->commit();
  }
  // Puts the price and the for-sale flag into one text, since the two vary independently: an item
  // can be for sale with no price.
  std::string here(const std::string& sku, std::optional<int64_t> kit = std::nullopt, bool catalog = false) {
    const auto [price, for_sale] = woo::price_here(*conn, sku, kit, catalog);
    return (price ? num::fixed(*price, 2) : std::string("none")) + (for_sale ? " for sale" : " not for sale");
  }
};

TEST_F(Prices, TheCatalogPriceWithTheKitRules) {
  EXPECT_EQ(here("A"), "10.00 for sale");
  EXPECT_EQ(here("A", 10), "90.00 for sale");
  // Five is not the product's kit size of ten, so the kit price doesn't apply and the answer is 5
  // x 10.00.
  EXPECT_EQ(here("A", 5), "50.00 for sale");
  EXPECT_EQ(here("NOPE"), "none not for sale");
  product("BARE", "Bare", {{"kit_size", Value(10)}, {"not_for_sale", Value(1)}});
  product("KITONLY", "Kit only", {{"kit_size", Value(10)}, {"kit_price", Value(80.0)}});
  conn->commit();
  EXPECT_EQ(here("BARE"), "none not for sale");
  EXPECT_EQ(here("KITONLY", 10), "80.00 for sale");
  // Without a retail price there is nothing to multiply for a kit of five, yet the product stays
  // for sale.
  EXPECT_EQ(here("KITONLY", 5), "none for sale");
}

TEST_F(Prices, TheStoresPriceListCountsWhileItIsOnAndNeverForTheCatalogAsked) {
  add("price_lists", {{"id", Value(3)}, {"name", Value("Wholesale")}, {"percent_off", Value(20.0)}});
  conn->commit();
  // The list takes effect through the store's own record, which names it by id. 20 percent off
  // 10.00 gives the 8.00 below.
  stores::edit_record(*conn, [](Map& s) {
    s.set("price_list", Value(3));
    return true;
  });
  conn->commit();
  EXPECT_EQ(here("A"), "8.00 for sale");
  // The last argument asks for the Catalog price, which passes over the store's list even while
  // that list is on.
  EXPECT_EQ(here("A", std::nullopt, true), "10.00 for sale");
  // The store's record still names list 3, but a list switched off no longer counts.
  conn->execute("UPDATE price_lists SET active = 0 WHERE id = 3");
  conn->commit();
  EXPECT_EQ(here("A"), "10.00 for sale");
}

TEST(PricesAlone, CentsAndModes) {
  // Values that hold no number give no price rather than 0, and 19.999 is rounded to the nearest
  // cent, 20.00.
  struct Case {
    Value in;
    std::optional<double> out;
  } cases[] = {{Value(), std::nullopt},
               {Value(""), std::nullopt},
               {Value("word"), std::nullopt},
               {Value(List{}), std::nullopt},
               {Value("12.50"), 12.5},
               {Value("19.999"), 20.0},
               {Value(7), 7.0}};
  for (const auto& c : cases) EXPECT_EQ(woo::_cents(c.in), c.out) << c.in.repr();
  // Prices are live when the mode is "app" and a moment of confirmation is kept. Either one
  // without the other is not enough.
  EXPECT_EQ(woo::prices_live(Map{{"prices", Value("app")}}), false);
  EXPECT_EQ(woo::prices_live(Map{{"prices", Value("app")}, {"prices_ok", Value("2026-03-01T10:00:00")}}), true);
  EXPECT_EQ(woo::prices_live(Map{{"prices", Value("store")}, {"prices_ok", Value("2026-03-01T10:00:00")}}), false);
  EXPECT_EQ(stores::PRICE_MODES[0].first, "store");
  EXPECT_EQ(stores::PRICE_MODES[1].second, "This app: Catalog prices are sent to the store");
}

TEST_F(Prices, TheHiddenSetReadsEmptyWhenAbsentEmptyOrDamaged) {
  EXPECT_TRUE(woo::_hidden(*conn).empty());
  // A list with one entry that isn't text is refused as a whole: "a" is not kept from ["a", 2].
  for (const char* kept : {"[]", "{damaged", "{\"a\": 1}", "[\"a\", 2]"}) {
    meta("woo_price_hidden", kept);
    EXPECT_TRUE(woo::_hidden(*conn).empty()) << kept;
  }
  meta("woo_price_hidden", R"(["b", "a"])");
  EXPECT_EQ(woo::_hidden(*conn), (std::set<std::string>{"a", "b"}));
}

// Adds products for each outcome of the plan: two not for sale, one to be shown again, one that is
// a draft in the store, and one sold by the kit.
class PricePlan : public Prices {
 protected:
  void SetUp() override {
    Prices::SetUp();
    product("OFF", "Off", {{"retail_price", Value(5.0)}, {"not_for_sale", Value(1)}});
    product("BACK", "Back", {{"retail_price", Value(6.0)}});
    product("DRAFT", "Draft", {{"retail_price", Value(7.0)}});
    product("OFF2", "Off too", {{"retail_price", Value(5.0)}, {"not_for_sale", Value(1)}});
    product("KITS", "Kits", {{"retail_price", Value(3.0)}, {"sell_unit", Value("kit")}});
    conn->commit();
  }
};

TEST_F(PricePlan, TheChangesAndActionsOfEachItem) {
  // The hidden set tells items this system took off sale from those the store hid itself. Just the
  // former are put back on sale.
  meta("woo_price_hidden", R"(["sku:back"])");
  conn->commit();
  shop.add_product(simple(1, "UNKNOWN"));
  shop.add_product(simple(2, "A", R"({"regular_price": "9.99"})"));
  // The regular price already agrees, so the sale price of 8.5 is reported but causes no change.
  shop.add_product(simple(3, "A", R"({"regular_price": "10.00", "sale_price": "8.5"})"));
  shop.add_product(simple(4, "OFF", R"({"regular_price": "5.00"})"));
  // The same SKU twice: the published product has to be hidden, while the draft is out of sight
  // already and needs nothing.
  shop.add_product(simple(5, "OFF", R"({"regular_price": "5.00", "status": "draft"})"));
  // Hidden under its old key, now a variation with its own key.
  variable(6, "BACK", {{61, "BACK", "one"}}, R"({"regular_price": "6.00", "status": "private"})");
  // A draft for sale here but absent from the hidden set, so the plan leaves it as a draft.
  shop.add_product(simple(7, "DRAFT", R"({"regular_price": "7.00", "status": "draft"})"));
  // The plan expects 30.00 here, ten times the 3.00 retail price, against 3.00 in the store. It
  // asks for the unit to be settled instead of sending a price ten times higher.
  shop.add_product(simple(8, "KITS", R"({"regular_price": "3.00"})"));
  const List plan = woo::price_plan(*conn);
  EXPECT_EQ(cols(plan, {"store_sku", "sku", "here", "store", "sale", "action", "changes"}),
            R"([["UNKNOWN", null, null, null, null, "no_match", []], )"
            R"(["A", "A", 10.0, 9.99, null, "update", ["price"]], ["A", "A", 10.0, 10.0, 8.5, "same", []], )"
            R"(["OFF", "OFF", 5.0, 5.0, null, "update", ["hide"]], ["OFF", "OFF", 5.0, 5.0, null, "same", []], )"
            R"(["BACK", "BACK", 6.0, 6.0, null, "update", ["show"]], ["DRAFT", "DRAFT", 7.0, 7.0, null, "same", []], )"
            R"(["KITS", "KITS", 30.0, 3.0, null, "needs_unit", []]])");
  // The request carries the id and the changed field alone, with the price as text with two
  // decimals.
  EXPECT_EQ(json::dumps(Value(woo::_price_body(plan[1].as_map()))), R"({"id": 2, "regular_price": "10.00"})");
}

TEST_F(PricePlan, ThePushHidesShowsAndPricesAndKeepsTheHiddenKeysSorted) {
  meta("woo_price_hidden", R"(["sku:back"])");
  conn->commit();
  shop.add_product(simple(2, "A", R"({"regular_price": "9"})"));
  shop.add_product(simple(4, "OFF", R"({"regular_price": "5.00"})"));
  variable(6, "BACK", {{61, "BACK", "one"}}, R"({"regular_price": "6.00", "status": "private"})");
  // OFF2 is sold as a variation, so taking it off sale goes through its parent's address and not
  // the plain product batch.
  variable(9, "PARENT", {{91, "OFF2", "v"}}, R"({"regular_price": "5.00"})");
  const Map r = woo::push_prices(*conn);
  EXPECT_TRUE(r.get("error").is_none()) << r.get("error").repr();
  std::vector<std::string> sent;
  for (const auto& [path, body] : shop.batches()) sent.push_back(path + " " + body.dump());
  // Plain products share one batch and each parent's variations get their own. A product is hidden
  // as "draft" but a variation as "private"; both come back as "publish".
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(products/batch {"update":[{"id":2,"regular_price":"10.00"},{"id":4,"status":"draft"}]})",
                      R"(products/6/variations/batch {"update":[{"id":61,"status":"publish"}]})",
                      R"(products/9/variations/batch {"update":[{"id":91,"status":"private"}]})"}));
  // "sku:back" has left the set because its item was shown again, and the two items just hidden
  // have joined it in sorted order.
  EXPECT_EQ(db::get_meta(*conn, "woo_price_hidden").str(), R"(["sku:off", "sku:off2"])");
  EXPECT_EQ(r.get("rows").as_list()[0].as_map().size(), woo::PRICE_FIELDS.size());
  // The four are products 2 and 4 and variations 61 and 91.
  EXPECT_EQ(woo::last_prices(*conn)->get("updated").as_list().size(), 4u);

  // Both come back on sale: the set empties and its meta row goes.
  conn->execute("UPDATE products SET not_for_sale = 0 WHERE sku IN ('OFF', 'OFF2')");
  conn->commit();
  woo::push_prices(*conn);
  EXPECT_FALSE(db::meta_row(*conn, "woo_price_hidden"));
  EXPECT_EQ(shop.product(4)["status"], "publish");
  EXPECT_EQ(shop.variation(9, 91)["status"], "publish");
}

TEST_F(PricePlan, AStoreErrorKeepsTheHiddenSetSoFarAndStoresTheRecord) {
  // 101 products to hide and one to price are more than one batch of 100 can hold, so a second
  // request is needed, and that one is made to fail.
  for (int i = 0; i < 101; ++i) shop.add_product(simple(100 + i, "OFF", R"({"regular_price": "5.00"})"));
  shop.add_product(simple(300, "A", R"({"regular_price": "1"})"));
  shop.fail_nth("POST", "products_batch", 2, 500);
  const Map r = woo::push_prices(*conn);
  // The first hundred were accepted before the error and are still reported, though no plan rows
  // are.
  EXPECT_EQ(r.get("updated").as_list().size(), 100u);
  EXPECT_TRUE(r.get("rows").as_list().empty());
  EXPECT_TRUE(r.get("error").is_string());
  // Reading through another connection shows that the set and the record were committed despite
  // the error. Losing the set would leave nothing to say that these items were hidden from here.
  auto kept = other();
  EXPECT_EQ(db::get_meta(*kept, "woo_price_hidden").str(), R"(["sku:off"])");
  EXPECT_TRUE(db::get_meta(*kept, "woo_prices").is_string());
}

TEST_F(PricePlan, TwoPushesTogetherRunOneAfterTheOtherAndTheSecondSendsNothing) {
  shop.add_product(simple(2, "A", R"({"regular_price": "9"})"));
  // Each answer is held back so that the two pushes overlap in time.
  shop.delay(std::chrono::milliseconds(150));
  Map second;
  std::thread t([&] {
    // The thread opens its own connection to the same database instead of sharing the test's.
    auto c = db::connect(conn->path());
    second = woo::push_prices(*c);
  });
  const Map first = woo::push_prices(*conn);
  t.join();
  // Whichever push runs second finds 10.00 already in the store and sends nothing. The order is
  // not fixed, so the updates of both are added up.
  EXPECT_EQ(shop.batches().size(), 1u);
  EXPECT_EQ(first.get("updated").as_list().size() + second.get("updated").as_list().size(), 1u);
}

TEST_F(PricePlan, PricesConfirmedSetsTheMomentOnTheStoresRecord) {
  woo::prices_confirmed(*conn);
  // Read through another connection, so the moment must have been committed. The address on the
  // record is untouched, and confirming alone leaves no record of a price push.
  EXPECT_EQ(stores::_meta(*other()).get("prices_ok").str(), clock::now_iso());
  EXPECT_EQ(stores::_meta(*conn).get("url").str(), shop.url());
  EXPECT_FALSE(woo::last_prices(*conn));
}

TEST_F(PricePlan, OneCheckReadsTheProductsOnceAndSendsStockAndPrices) {
  lot("LA", "A", 4);
  conn->commit();
  // Stock and prices are both switched on, with prices already confirmed, so that one check has to
  // do both jobs.
  stores::edit_record(*conn, [](Map& s) {
    s.set("start", Value("2026-02-01"));
    s.set("stock", Value(true));
    s.set("prices", Value("app"));
    s.set("prices_ok", Value("2026-02-01T10:00:00"));
    return true;
  });
  conn->commit();
  shop.add_product(simple(2, "A", R"({"regular_price": "9"})"));
  const auto r = woo::sync(*conn);
  EXPECT_FALSE(r.error) << *r.error;
  // Stock and prices both need the store's products, but the list is fetched once and used for
  // both.
  EXPECT_EQ(shop.count("GET", "/products"), 1u);
  std::vector<std::string> sent;
  for (const auto& [path, body] : shop.batches()) sent.push_back(path + " " + body.dump());
  // Stock goes first and prices follow in a request of their own, although both concern product 2.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(products/batch {"update":[{"id":2,"stock_quantity":4}]})",
                                            R"(products/batch {"update":[{"id":2,"regular_price":"10.00"}]})"}));
  auto kept = other();
  EXPECT_TRUE(woo::last_stock(*kept));
  EXPECT_TRUE(woo::last_prices(*kept));
  // After a Catalog price change, every store whose prices are live gets them.
  conn->execute("UPDATE products SET retail_price = 12 WHERE sku = 'A'");
  conn->commit();
  woo::push_prices_everywhere(*conn);
  EXPECT_EQ(shop.batches().back().second.dump(), R"({"update":[{"id":2,"regular_price":"12.00"}]})");
}

}  // namespace prices_test
}  // namespace kr::testing
