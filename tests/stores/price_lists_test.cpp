// Stores priced from a price list: which list a store follows, and what a
// deleted or switched list does to the stores' records.
#include <gtest/gtest.h>

#include "db/db.h"
#include "stores/catalog_links.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Map;
using kr::Value;
using Names = std::vector<std::string>;

// Fixture with two price lists and three stores. Stores 1 and 2 both follow list 4, one in use and
// one disconnected, and store 3 follows list 5, so a test can tell which records a change reaches.
class StorePriceLists : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    // The base class goes first, since the rows below need its open database.
    FreshDb::SetUp();
    add("price_lists", {{"id", 4}, {"name", "Wholesale"}, {"active", 1}});
    add("price_lists", {{"id", 5}, {"name", "Clinics"}, {"active", 1}});
    store(1, 1, "");
    store(2, 0, "Old shop");
    store(3, 1, "Third");
    // The same list id is saved as text here and as 4.0 for store 2; both must count as list 4.
    // The z stands for a setting this code doesn't know and must carry over.
    meta("woo_settings", R"({"url": "https://one", "price_list": "4", "prices_ok": "2026-01-01T00:00:00", "z": 1})");
    meta("woo_settings:2", R"({"price_list": 4.0, "prices_ok": "2026-01-02T00:00:00"})");
    meta("woo_settings:3", R"({"price_list": 5, "prices_ok": "2026-01-03T00:00:00"})");
  }
  void store(int64_t id, int active, const std::string& name) {
    add("woo_stores", {{"id", id}, {"name", name}, {"active", active}});
  }
  std::string saved(const std::string& key) { return kr::db::get_meta(*conn, key).text_or_empty(); }
};

TEST_F(StorePriceLists, DeletingAListClearsItOnEveryStorePricedFromIt) {
  const std::string third = saved("woo_settings:3");
  // Store 1 has no name of its own, so it is reported as "My store".
  EXPECT_EQ(st::drop_price_list(*conn, 4), (Names{"My store", "Old shop"}));
  // The list becomes null in its old place and prices_ok is removed, since that mark was for
  // prices from the deleted list.
  EXPECT_EQ(saved("woo_settings"), R"({"url": "https://one", "price_list": null, "z": 1})");
  EXPECT_EQ(saved("woo_settings:2"), R"({"price_list": null})") << "disconnected stores too";
  EXPECT_EQ(saved("woo_settings:3"), third);
}

TEST_F(StorePriceLists, SwitchingAListTouchesOnlyTheStoresInUse) {
  // Only prices_ok is dropped. The disconnected store 2 follows the same list but is neither
  // changed nor named.
  EXPECT_EQ(st::pause_price_list(*conn, 4), (Names{"My store"}));
  EXPECT_EQ(saved("woo_settings"), R"({"url": "https://one", "price_list": "4", "z": 1})") << "the list stays";
  EXPECT_EQ(saved("woo_settings:2"), R"({"price_list": 4.0, "prices_ok": "2026-01-02T00:00:00"})");
  EXPECT_EQ(st::pause_price_list(*conn, 4), (Names{"My store"})) << "saved and named without prices_ok too";
}

TEST_F(StorePriceLists, AListNoStoreUsesWritesNothing) {
  // The whole meta table as one text, so a write to any store's record would show.
  const std::string before = one("SELECT group_concat(k || '=' || v, '|') FROM meta").str();
  EXPECT_TRUE(st::drop_price_list(*conn, 9).empty());
  EXPECT_TRUE(st::pause_price_list(*conn, 9).empty());
  EXPECT_EQ(one("SELECT group_concat(k || '=' || v, '|') FROM meta").str(), before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores").as_int(), 3);
}

TEST_F(StorePriceLists, WhichListAStoreFollows) {
  EXPECT_EQ(st::store_price_list(*conn), 4);
  // The store's record still says list 4, which is why switching the list on again below is enough
  // to bring it back.
  conn->execute("UPDATE price_lists SET active = 0 WHERE id = 4");
  EXPECT_FALSE(st::store_price_list(*conn)) << "switched off: the Catalog's prices";
  conn->execute("UPDATE price_lists SET active = 1 WHERE id = 4");
  EXPECT_EQ(st::store_price_list(*conn), 4);
  EXPECT_EQ(st::store_price_list(*conn, Map{{"price_list", 5}}), 5) << "the record given, not the saved one";
  EXPECT_FALSE(st::store_price_list(*conn, Map{}));
  // The text "4" counts as a list, but "4.5" isn't a whole number and gives none; it isn't rounded
  // down to 4.
  EXPECT_FALSE(st::store_price_list(*conn, Map{{"price_list", "4.5"}}));
  conn->execute("DELETE FROM price_lists WHERE id = 4");
  EXPECT_FALSE(st::store_price_list(*conn));
}

}  // namespace
