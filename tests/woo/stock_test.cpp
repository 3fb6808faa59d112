// The stock a store may sell, the vials waiting store orders took, and the
// stock plan and push against a store on 127.0.0.1 with a catalogue.
#include "woo/stock.h"

#include <gtest/gtest.h>

#include "calc/stock/lot_vocab.h"
#include "catalog_db.h"
#include "db/db.h"
#include "stores/current.h"
#include "woo/items.h"

namespace kr::testing {
namespace stock_test {

namespace woo = kr::woo;

// Starts each test with two products and no lots: A, sold by the vial, and KIT, sold in kits of 10
// vials. The lots a test adds are then the whole stock.
class Stock : public CatalogDb {
 protected:
  void SetUp() override {
    CatalogDb::SetUp();
    product("A");
    product("KIT", "Kit product", {{"sell_unit", Value("kit")}, {"kit_size", Value(10)}});
    conn->commit();
  }
  // No value means that no figure can be given, which isn't the same as 0: a store may be told 0
  // but not "unknown". With no store passed, lots of store 1 count along with those of no store.
  std::optional<int64_t> avail(const std::string& sku, std::optional<int64_t> store = std::nullopt) {
    return woo::available_here(*conn, sku, store);
  }
  // An order here waiting for `n` vials of `sku` with no lot yet.
  void pending(const std::string& id, const std::string& sku, int n) {
    add("orders", {{"order_id", Value(id)}, {"status", Value("Pending")}});
    add("order_lines", {{"order_id", Value(id)}, {"sku", Value(sku)}, {"quantity", Value(n)}});
  }
};

// L1 belongs to no store and counts for all of them. The lots of 100 are big enough that one
// wrongly let in would stand out in the sum.
TEST_F(Stock, OnlyAvailableOwnForSaleLotsUnderNoStoreOrThisStoreCount) {
  add("sales_people", {{"id", Value(7)}, {"name", Value("Sam")}});
  lot("L1", "A", 10);
  lot("L2", "A", 3, {{"store_id", Value(1)}});
  lot("L3", "A", 100, {{"store_id", Value(2)}});
  lot("L4", "A", 100, {{"holder", Value(7)}});
  for (const char* st : {"Quarantine", "Hold", "Reserved", "Disposed"})
    lot(std::string("Q-") + st, "A", 100, {{"status", Value(st)}});
  conn->commit();
  // 10 from L1 and 3 from this store's own L2. L4, held by a sales person, and the four lots with
  // other statuses add nothing.
  EXPECT_EQ(avail("A"), 13);
  EXPECT_EQ(avail("A", 2), 110);
  // ANY_STORE isn't a sum over the stores: it leaves just the 10 that belong to none of them.
  EXPECT_EQ(avail("A", calc::ANY_STORE), 10);
  EXPECT_EQ(avail("NOPE"), 0);
  // A product not for sale here sells nothing.
  conn->execute("UPDATE products SET not_for_sale = 1 WHERE sku = 'A'");
  conn->commit();
  EXPECT_EQ(avail("A"), 0);
}

TEST_F(Stock, WaitingOrdersHereComeOffRaisedToZeroAndPresaleLeftoversAdd) {
  lot("L1", "A", 10);
  pending("O1", "A", 4);
  conn->commit();
  EXPECT_EQ(avail("A"), 6);
  pending("O2", "A", 8);
  conn->commit();
  // The two orders want 4 + 8 = 12 of the 10 on the shelf, and the shortfall of 2 is raised to 0.
  EXPECT_EQ(avail("A"), 0);
  // A pre-sale planned at 5: what is left adds; one sold past its count adds nothing.
  lot("P1", "A", 5, {{"presale", Value(1)}, {"status", Value("On Order")}});
  conn->commit();
  // The raise to zero comes before the pre-sale is added: 0 + 5 = 5, where adding first would give
  // 10 - 12 + 5 = 3.
  EXPECT_EQ(avail("A"), 5);
  // Any open pre-sale gives no figure, stock on the shelf or not.
  lot("P2", "A", 0, {{"presale", Value(1)}, {"status", Value("On Order")}});
  conn->commit();
  EXPECT_EQ(avail("A"), std::nullopt);
}

TEST_F(Stock, WithAutomaticExpiryOnALotPastItsDateDropsOutAndTodaysStays) {
  lot("YESTERDAY", "A", 1, {{"expiration_date", Value("2026-02-28")}});
  lot("TODAY", "A", 2, {{"expiration_date", Value("2026-03-01")}});
  lot("NONE", "A", 4);
  conn->commit();
  // Today is 2026-03-01 in these tests, so only the lot that ended the day before is out: 2 + 4 =
  // 6. Nothing was set, so automatic expiry is on unless it is switched off.
  EXPECT_EQ(avail("A"), 6);
  meta("auto_expire", "0");
  conn->commit();
  // With expiry off the date no longer matters and the old lot's vial counts again: 1 + 2 + 4.
  EXPECT_EQ(avail("A"), 7);
}

TEST_F(Stock, WaitingStoreOrdersHoldTheirVialsOverEveryStore) {
  store(2);
  // Counting statuses hold stock, kits multiplied out.
  waiting(1, order_json("processing", R"([{"sku": "A", "quantity": 2}, {"sku": "KIT", "quantity": 1}])"));
  // The SKU is matched whatever its case and a whole number sent as text is accepted, so this is 2
  // more of A. It belongs to store 2, and the total takes in each store's waiting orders.
  waiting(2, order_json("on-hold", R"([{"sku": "a", "quantity": "2.0"}])"), 2);
  // Statuses that hold nothing, a finished store status, and data that isn't JSON.
  waiting(3, order_json("pending", R"([{"sku": "A", "quantity": 50}])"));
  // The saved record still says processing, but the store's newer status says the order is
  // finished, and that one decides.
  waiting(4, order_json("processing", R"([{"sku": "A", "quantity": 50}])"), 1, "completed");
  waiting(5, "{not json");
  // A fraction and an unmatched product mark the order once; its good line counts.
  waiting(6, order_json(
                 "completed",
                 R"([{"sku": "A", "quantity": 1.5}, {"sku": "ZZZ", "quantity": 1}, {"sku": "KIT", "quantity": 2}])"));
  conn->commit();
  const woo::Taken t = woo::waiting_stock(*conn);
  // A is 2 + 2, from the first two orders. KIT is 10 from the first and 20 from the last, as a kit
  // counts as 10 vials.
  EXPECT_EQ(t.vials, (std::map<std::string, double>{{"A", 4}, {"KIT", 30}}));
  // Two bad lines in the same order make one, as the count is of orders. The order whose data
  // isn't JSON isn't in it.
  EXPECT_EQ(t.uncounted, 1);
  // The count goes through the stores one after another, and it must not leave one of them
  // selected for the code that runs next.
  EXPECT_EQ(stores::current_raw(), std::nullopt);
}

TEST_F(Stock, MaxDaysLeavesOutOldWaitingOrdersButNeverTheOnHoldMemory) {
  waiting(1, order_json("processing", R"([{"sku": "A", "quantity": 1}])", "2026-02-26T23:00:00"));
  waiting(2, order_json("processing", R"([{"sku": "A", "quantity": 10}])", "2026-02-25T08:00:00"));
  // A second source of held vials, with its own limit of 30 days. On 2026-03-01 entry 50 is
  // exactly 30 days old and counts, 51 is a day too old, and 52 has no day and is left out.
  meta("woo_on_hold", R"({"50": {"at": "2026-01-30", "items": [{"sku": "A", "quantity": 100}]},
                          "51": {"at": "2026-01-29", "items": [{"sku": "A", "quantity": 1000}]},
                          "52": {"items": [{"sku": "A", "quantity": 5000}]}})");
  conn->commit();
  // 1 + 10 from the waiting orders and 100 from entry 50. Each amount is a different power of ten
  // or a 5000, so the sum tells which entries are in it.
  EXPECT_EQ(woo::waiting_stock(*conn).vials["A"], 111);
  // Days are counted by date and not by the hour: 26 February is 3 days back and stays, the 25th
  // drops out with its 10. The remembered 100 isn't subject to this limit.
  EXPECT_EQ(woo::waiting_stock(*conn, 3).vials["A"], 101);
  // The clock moves a day: the entry seen 30 days ago is now 31 days old.
  pin_to(2026, 3, 2);
  EXPECT_EQ(woo::waiting_stock(*conn).vials["A"], 11);
}

TEST_F(Stock, OnlyVariationsOfOneParentShowingItsSkuTogetherAreShared) {
  // Builds one store item with just the fields the check needs. The inherited mark means the SKU
  // shown is the parent's and not the item's own.
  auto item = [](const std::string& key, int64_t parent, const std::string& sku, bool inherited) {
    return Value(Map{
        {"key", Value(key)}, {"product_id", Value(parent)}, {"sku", Value(sku)}, {"sku_inherited", Value(inherited)}});
  };
  const List products{item("product:11", 1, "X", true), item("product:12", 1, " x ", true),
                      item("product:13", 1, "X", true), item("product:21", 2, "Y", true),
                      item("product:31", 3, "Z", true), item("product:41", 4, "Z", true),
                      item("sku:own", 1, "X", false)};
  // The three items of parent 1 match once spaces and case are ignored. Y is alone under its
  // parent, the two Z items have different parents, and the last X is the item's own SKU.
  EXPECT_EQ(woo::_shared_sku(products), (std::set<std::string>{"product:11", "product:12", "product:13"}));
}

class StockPlan : public Stock {};

TEST_F(StockPlan, EachStoreItemGetsItsAction) {
  product("NOLOTS");
  product("GONE");
  product("UNTRACKED");
  product("PRE");
  product("SAME");
  // A lot that is used up still counts as having had one, so GONE is updated to 0 where NOLOTS is
  // left alone.
  lot("G1", "GONE", 4, {{"status", Value("Disposed")}});
  lot("U1", "UNTRACKED", 9);
  lot("P1", "PRE", 0, {{"presale", Value(1)}, {"status", Value("On Order")}});
  lot("S1", "SAME", 5);
  // 47 vials less the 8 waiting leaves 39, which is 3 whole kits of 10. The store is told 3 and
  // the odd 9 vials aren't offered.
  lot("K1", "KIT", 47);
  woo::remember(*conn, "sku:kit", "KIT", "kit");
  // 8 vials taken by an order of the other store, where the item is one vial.
  store(2);
  {
    // The other store is selected only inside this block. The same item key means a vial there and
    // a kit here, so the memory has to be kept per store.
    auto in = stores::using_store(2);
    woo::remember(*conn, "sku:kit", "KIT", "vial");
  }
  // Read by the other store's meaning, this is 8 vials. Read by this store's it would be 80 and
  // would wipe out the whole stock.
  waiting(1, order_json("processing", R"([{"sku": "KIT", "quantity": 8}])"), 2);
  conn->commit();
  shop.add_product(simple(1, "UNKNOWN"));
  // Two items show the same SKU and nothing says how many vials either stands for. A has no lots
  // either, so the missing unit is expected to be reported ahead of that.
  variable(2, "A", {{21, "A", "1 vial"}, {22, "A", "Box"}});
  shop.add_product(simple(3, "NOLOTS"));
  shop.add_product(simple(4, "GONE", R"({"stock_quantity": 3})"));
  // The figures differ, 9 here against 1 there, yet no update is due, because the store doesn't
  // track this item's stock.
  shop.add_product(simple(5, "UNTRACKED", R"({"manage_stock": false, "stock_quantity": 1})"));
  shop.add_product(simple(6, "PRE"));
  shop.add_product(simple(7, "SAME", R"({"stock_quantity": 5})"));
  shop.add_product(simple(8, "KIT"));

  const List plan = woo::stock_plan(*conn);
  EXPECT_EQ(
      cols(plan, {"store_sku", "sku", "here", "store", "action", "waiting", "kit"}),
      R"([["UNKNOWN", null, null, 0, "no_match", 0, null], )"
      R"(["A", "A", 0, 0, "needs_unit", 0, null], ["A", "A", 0, 0, "needs_unit", 0, null], )"
      R"(["NOLOTS", "NOLOTS", 0, 0, "no_lots", 0, null], ["GONE", "GONE", 0, 3, "update", 0, null], )"
      R"(["UNTRACKED", "UNTRACKED", 9, 1, "not_tracked", 0, null], ["PRE", "PRE", null, 0, "presale_open", 0, null], )"
      R"(["SAME", "SAME", 5, 5, "same", 0, null], ["KIT", "KIT", 3, 0, "update", 8, 10]])");
  EXPECT_EQ(plan.back().as_map().get("unit_set").str(), "kit");
  // A product list handed in is used as it is; an empty one is a store with no items.
  EXPECT_TRUE(woo::stock_plan(*conn, std::nullopt, List{}).empty());
}

TEST_F(StockPlan, EzformzHeldVialsComeOffTheFigure) {
  lot("A1", "A", 20);
  conn->commit();
  shop.add_product(simple(1, "A"));
  // The hook is shared by the process and is cleared as soon as the plan is made, before the
  // check, so a failed check can't leave it set for other tests.
  woo::held_for_store_hook() = [](db::Connection&) { return std::map<std::string, double>{{"A", 5}}; };
  const List plan = woo::stock_plan(*conn);
  woo::held_for_store_hook() = nullptr;
  // The 5 held vials come off the 20 and are shown under waiting, together with those of waiting
  // orders.
  EXPECT_EQ(cols(plan, {"here", "waiting"}), "[[15, 5]]");
}

class StockPush : public Stock {
 protected:
  // `n` simple products P0001.. with a lot of 5 each, shown as 0 by the store.
  void many(int n, int64_t first_id = 1000) {
    // Each product has 5 here and 0 in the store, so each one needs an update. The SKUs start at
    // P10000, and the store's ids run on from first_id.
    for (int i = 0; i < n; ++i) {
      const std::string sku = "P" + std::to_string(10000 + i);
      product(sku);
      lot("L" + sku, sku, 5);
      shop.add_product(simple(first_id + i, sku));
    }
    conn->commit();
  }
  // Gives the route and number of items of each batch, in the order sent, so a test can check the
  // chunks without comparing whole bodies.
  std::vector<std::pair<std::string, size_t>> sizes() {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& [path, body] : shop.batches()) out.emplace_back(path, body["update"].size());
    return out;
  }
};

TEST_F(StockPush, ChunksOfAHundredAndEachParentOnItsOwnRoute) {
  // 230 is two full requests of 100 and a rest of 30. Variations can't share those: they go
  // through their parent's route, one request for each parent.
  many(230);
  lot("LA", "A", 7);
  product("B");
  lot("LB", "B", 2);
  conn->commit();
  variable(50, "PA", {{51, "A", "one"}});
  variable(60, "PB", {{61, "B", "one"}});
  const Map r = woo::push_stock(*conn);
  EXPECT_EQ(sizes(), (std::vector<std::pair<std::string, size_t>>{{"products/batch", 100},
                                                                  {"products/batch", 100},
                                                                  {"products/batch", 30},
                                                                  {"products/50/variations/batch", 1},
                                                                  {"products/60/variations/batch", 1}}));
  // Only the id and the figure are sent, so a push can't change anything else about the item.
  EXPECT_EQ(shop.batches()[3].second.dump(), R"({"update":[{"id":51,"stock_quantity":7}]})");
  EXPECT_EQ(r.get("updated").as_list().size(), 232u);
  EXPECT_TRUE(r.get("error").is_none());
  EXPECT_EQ(shop.product(1000)["stock_quantity"], 5);
  // The store took every figure: the next push sends nothing and still keeps a record.
  const Map again = woo::push_stock(*conn);
  EXPECT_EQ(shop.batches().size(), 5u);
  EXPECT_TRUE(again.get("updated").as_list().empty());
  // The record still lists all 232 rows although nothing was sent, so it shows the state at the
  // last push and not only its changes.
  EXPECT_EQ(woo::last_stock(*conn)->get("rows").as_list().size(), 232u);
}

TEST_F(StockPush, RefusedItemsAreNamedWithTheStoresReasons) {
  many(5);
  // Three forms of refusal: a message is quoted, a blank one becomes "refused", and an error that
  // is plain text is used as it is. The other two items in the same request still go through.
  shop.refuse(1001, Json{{"code", "x"}, {"message", "Invalid stock"}});
  shop.refuse(1002, Json{{"code", "x"}, {"message", ""}});
  shop.refuse(1003, "broken");
  const Map r = woo::push_stock(*conn);
  EXPECT_EQ(r.get("error").str(),
            "The store refused 3 products: Item 1001 (Invalid stock); Item 1002 (refused); Item 1003 (broken)");
  EXPECT_EQ(json::dumps(r.get("updated")), R"(["Item 1000", "Item 1004"])");
}

TEST(StockPushAlone, OneRefusalSaysProductAndAtMostThreeAreNamed) {
  // Only an error with something in it counts: the empty object on 3 and the 0 on "5" are no
  // refusals. Item 4 has a code but no message, so it reads "refused". The stray text is passed
  // over.
  const Value answer = Value::from_json(nlohmann::ordered_json::parse(
      R"({"update": [{"id": 1, "error": {"message": "no"}}, {"id": 2}, "odd", {"id": 3, "error": {}},
                     {"id": 4, "error": {"code": "c"}}, {"id": "5", "error": 0}]})"));
  EXPECT_EQ(woo::_batch_errors(answer), (std::map<std::string, std::string>{{"1", "no"}, {"4", "refused"}}));
  EXPECT_TRUE(woo::_batch_errors(Value("nothing")).empty());
}

TEST_F(StockPush, AStoreErrorOnTheSecondRequestKeepsTheFirstAndStoresTheRecord) {
  many(150);
  // 150 items make two requests, and the second one fails as a whole.
  shop.fail_nth("POST", "products_batch", 2, 500);
  const Map r = woo::push_stock(*conn);
  EXPECT_EQ(r.get("updated").as_list().size(), 100u);
  ASSERT_TRUE(r.get("error").is_string());
  // A push cut short gives no rows, as the plan's figures no longer say what the store has. The
  // first 100 are still listed as updated.
  EXPECT_TRUE(r.get("rows").as_list().empty());
  EXPECT_EQ(shop.batches().size(), 2u);
  // Read over another connection, so the record must have been committed in spite of the error.
  auto kept = other();
  EXPECT_EQ(json::dumps(Value::from_json(*json::parse(db::get_meta(*kept, "woo_stock").str())).get("error")),
            json::dumps(r.get("error")));
}

TEST_F(StockPush, NoKeyOrSecretReachesTheKeptRecordWhenKeysTravelInTheQuery) {
  many(1);
  // The store refuses the header once: from then on the keys go in the query.
  shop.fail("GET", "products", 401, 1);
  // The store's own error text repeats the keys, so cleaning the request's address alone wouldn't
  // be enough: the message needs it too.
  shop.fail("POST", "products_batch", 500, 1, R"({"message": "Bad ck_KEY123 cs_SECRET 456"})");
  woo::push_stock(*conn);
  bool in_query = false;
  for (const auto& q : shop.requests()) in_query = in_query || q.params.count("consumer_key");
  // Without this the checks below could pass merely because the keys had never been in an address.
  EXPECT_TRUE(in_query);
  const std::string kept = db::get_meta(*conn, "woo_stock").str();
  for (const char* secret : {"ck_KEY123", "cs_SECRET", "consumer_key=", "consumer_secret="})
    EXPECT_EQ(kept.find(secret), std::string::npos) << kept;
}

TEST_F(StockPush, AParentIdThatIsNotAWholeNumberSendsNothingForThatRow) {
  lot("LA", "A", 7);
  conn->commit();
  // The row names a variation, so its route is built from the parent's id. There are 7 here
  // against 0 in the store, so with a good parent id an update would be due.
  auto row = [](const Value& parent) {
    return Value(Map{{"key", Value("product:9")},
                     {"sku", Value("A")},
                     {"name", Value("Odd")},
                     {"product_id", parent},
                     {"variation_id", Value(9)},
                     {"sku_inherited", Value(false)},
                     {"manage_stock", Value(true)},
                     {"stock", Value(0)}});
  };
  // The text would change the route if it were pasted in, and 2.5 isn't a whole number. Both rows
  // are passed over without a request.
  const Map r = woo::push_stock(*conn, std::nullopt, List{row(Value("5/../../orders")), row(Value(2.5))});
  EXPECT_TRUE(shop.batches().empty());
  EXPECT_TRUE(r.get("updated").as_list().empty());
}

TEST_F(StockPush, AStoreOfThreeThousandItemsKeepsWholeJsonUnderTheLimit) {
  List products;
  // None of these SKUs is a product here, so nothing is sent and the test is only about the size
  // of the record.
  for (int i = 0; i < 3000; ++i)
    products.push_back(Value(Map{{"key", Value("sku:x" + std::to_string(i))},
                                 {"sku", Value("X" + std::to_string(i))},
                                 {"name", Value("A long store item name number " + std::to_string(i))},
                                 {"product_id", Value(i + 1)},
                                 {"variation_id", Value()},
                                 {"manage_stock", Value(true)},
                                 {"stock", Value(1)}}));
  const Map r = woo::push_stock(*conn, std::nullopt, products);
  // The caller gets all 3000 rows. Only the kept copy is shortened.
  EXPECT_EQ(r.get("rows").as_list().size(), 3000u);
  const std::string kept = db::get_meta(*conn, "woo_stock").str();
  EXPECT_LE(kept.size(), 200000u);
  // Reading it back shows that the record was shortened by leaving rows out, not by cutting the
  // text, which would no longer parse. What was left out is accounted for under "more".
  const auto back = woo::last_stock(*conn);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->contains("at"));
  EXPECT_TRUE(back->contains("error"));
  EXPECT_TRUE(back->get("more").is_map());
}

TEST_F(StockPush, LastStockIsNoneWithNothingOrDamagedText) {
  EXPECT_FALSE(woo::last_stock(*conn));
  // Text cut off in the middle and, further down, sound JSON that isn't an object both read as no
  // record, so damage doesn't raise an error.
  meta("woo_stock", "{\"at\": ");
  EXPECT_FALSE(woo::last_stock(*conn));
  meta("woo_stock", "[1]");
  EXPECT_FALSE(woo::last_stock(*conn));
}

}  // namespace stock_test
}  // namespace kr::testing
