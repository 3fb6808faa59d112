// Stores on lists and pages, on the fixture business with the store rows
// each test adds: when stores show at all, the order labels, the lot's
// store choices, the Store filter and the store summaries.
#include <gtest/gtest.h>

#include <set>

#include "core/text.h"
#include "db/db.h"
#include "fixture/fixture.h"
#include "stores/stores.h"
#include "support/fixture.h"

namespace store_lists_test {

namespace {

namespace st = kr::stores;
using kr::Value;
using Choices = std::vector<std::pair<int64_t, std::string>>;

// Every test starts from the fixture business with a single active store, number 1. An order can
// be tied to a store in two ways, through brought_in or through sold_for, and the tests play the
// two against each other.
class StoreLists : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    kr::fixture::make_business(*conn, {12, 5, "2026-05-20"});
    store(1, 1, "Main");
  }
  // An active of 0 makes the store disconnected. Replacing on the same id lets a test redefine a
  // store that already has a row.
  void store(int64_t id, int active, const std::string& name = "") {
    conn->execute("INSERT OR REPLACE INTO woo_stores (id, name, active) VALUES (?, ?, ?)",
                  {Value(id), Value(name), Value(active)});
  }
  // Ties the order to the store through a woo_orders row. The counter goes up before use, so each
  // row gets a woo_id of its own, starting at 1.
  void brought_in(int64_t sid, const std::string& order_id, const std::string& number) {
    add("woo_orders",
        {{"store_id", sid}, {"woo_id", ++woo_id}, {"number", number}, {"state", "imported"}, {"order_id", order_id}});
  }
  // Ties the order to a store on the order itself, without a woo_orders row and so without a store
  // order number.
  void sold_for(const std::string& order_id, int64_t sid) {
    conn->execute("UPDATE orders SET sales_store_id = ? WHERE order_id = ?", {Value(sid), Value(order_id)});
  }
  std::string order(int n) { return kr::fixture::order_id(n); }
  // The orders the Store filter keeps, each asked as stored and in lower
  // case (the store orders name some in the other case): both must agree.
  std::set<std::string> kept(std::string_view value) {
    auto test = st::store_pick(*conn, value);
    std::set<std::string> out;
    // No filter at all is told apart from a filter that keeps nothing: the first gives this
    // marker, the second an empty set.
    if (!test) return {"<no filter>"};
    for (const auto& r : rows("SELECT order_id FROM orders")) {
      const bool as_stored = (*test)(r[0].str());
      EXPECT_EQ((*test)(kr::text::ascii_lower(r[0].str())), as_stored) << r[0].str() << " for '" << value << "'";
      if (as_stored) out.insert(r[0].str());
    }
    return out;
  }
  int64_t woo_id = 0;
};

// With one store in use, even an order brought in from it gets no label, and a lot already set to
// store 1 is offered no choice.
TEST_F(StoreLists, OneStoreShowsNothingAboutStores) {
  brought_in(1, order(1), "1001");
  EXPECT_TRUE(st::store_choices(*conn).empty());
  EXPECT_TRUE(st::order_stores(*conn).empty());
  EXPECT_EQ(st::store_tag(*conn, order(1), nullptr), "");
  EXPECT_TRUE(st::lot_store_choices(*conn).empty());
  EXPECT_TRUE(st::lot_store_choices(*conn, 1).empty());
  EXPECT_TRUE(st::lot_store_choices(*conn, 0).empty()) << "0 counts as none";
}

// A disconnected store appears in the choices once an order is tied to it, by either of the two
// ways. Its empty name is replaced by "Store" and its number.
TEST_F(StoreLists, ADisconnectedStoreWithOrdersOrASalesPersonsStoreShows) {
  store(2, 0);
  EXPECT_TRUE(st::store_choices(*conn).empty()) << "disconnected and nothing brought in";
  brought_in(2, order(2), "88");
  EXPECT_EQ(st::store_choices(*conn), (Choices{{1, "Main"}, {2, "Store 2"}}));
  // For lots a disconnected store is left out, unless the lot being edited already has it; then it
  // is listed and marked.
  EXPECT_TRUE(st::lot_store_choices(*conn).empty());
  EXPECT_EQ(st::lot_store_choices(*conn, 2), (Choices{{1, "Main"}, {2, "Store 2 (disconnected)"}}));

  // With its orders gone store 2 drops out again, while store 3 shows on the strength of one
  // order's sales store.
  conn->execute("DELETE FROM woo_orders");
  sold_for(order(3), 3);
  EXPECT_EQ(st::store_choices(*conn), (Choices{{1, "Main"}, {3, "Store 3"}})) << "named though it has no row";
}

TEST_F(StoreLists, OrderLabelsAndTheBroughtInStoreWins) {
  store(2, 1, "Wholesale");
  brought_in(2, order(1), "1234");
  sold_for(order(2), 2);
  sold_for(order(3), 1);
  // Order 3 now has both ties: sold for store 1 and brought in from store 2. The label must be
  // "Wholesale #77", not "Main". Its id is stored here in lower case, so the match can't depend on
  // case.
  brought_in(2, kr::text::ascii_lower(order(3)), "77");
  const kr::Map tags = st::order_stores(*conn);
  // The map is keyed by the order id in lower case, so a lookup has to lower the id first.
  EXPECT_EQ(tags.get(kr::text::ascii_lower(order(1))).str(), "Wholesale #1234");
  EXPECT_EQ(tags.get(kr::text::ascii_lower(order(2))).str(), "Wholesale");
  EXPECT_EQ(tags.get(kr::text::ascii_lower(order(3))).str(), "Wholesale #77");
  // Orders without a store have no entry, rather than an empty label.
  EXPECT_EQ(tags.size(), 3u);
  kr::Map request;
  // Given a map, store_tag leaves the labels it read in it under store_tags; the earlier test
  // passes nullptr and gets its answer without one.
  EXPECT_EQ(st::store_tag(*conn, order(1), &request), "Wholesale #1234");
  EXPECT_TRUE(request.get("store_tags").is_map()) << "kept for the rest of the request";
  EXPECT_EQ(st::lot_store_choices(*conn, 3), (Choices{{1, "Main"}, {2, "Wholesale"}, {3, "Store 3 (disconnected)"}}));
}

TEST_F(StoreLists, TheStoreFilter) {
  store(2, 1);
  brought_in(1, order(1), "10");
  brought_in(2, order(2), "20");
  sold_for(order(3), 2);
  sold_for(order(4), 2);
  // Order 4 has sales store 2 but was brought in from store 1, so it must turn up under "1" and be
  // absent from "2".
  brought_in(1, kr::text::ascii_lower(order(4)), "11");  // brought in from store 1: store 1's
  // Worked out from the table, so the expected set follows whatever orders the fixture business
  // holds.
  std::set<std::string> none;
  for (const auto& r : rows("SELECT order_id FROM orders"))
    if (r[0].str() != order(1) && r[0].str() != order(2) && r[0].str() != order(3) && r[0].str() != order(4))
      none.insert(r[0].str());
  const std::set<std::string> two{order(2), order(3)};
  struct Case {
    const char* value;
    std::set<std::string> kept;
  };
  // Spaces and a plus sign still read as 2. "0" is a number no order belongs to, so it keeps
  // nothing, while text that is not a whole number gives no filter. The word none counts in lower
  // case only.
  for (const auto& c : std::vector<Case>{
           {"2", two},
           {" 2 ", two},
           {"+2", two},
           {"1", {order(1), order(4)}},
           {"0", {}},
           {"none", none},
           {"", {"<no filter>"}},
           {"two", {"<no filter>"}},
           {"2.0", {"<no filter>"}},
           {"None", {"<no filter>"}},
       })
    EXPECT_EQ(kept(c.value), c.kept) << "'" << c.value << "'";
  EXPECT_TRUE((*st::store_pick(*conn, "none"))("")) << "an order without id is no store's";
}

// The summaries include the disconnected store and give its name as stored, empty here, where the
// choices would say "Store 3". Values a store lacks come back as empty text for the address and as
// no value for the check time and duration.
TEST_F(StoreLists, SummariesOfEveryListedStore) {
  store(3, 0, "");
  // These settings belong to store 1. The null last_error must read as no error, not as text.
  meta("woo_settings",
       R"({"url": "https://main.test", "last_check": "2026-05-20T10:00:00", "last_secs": 2.5, "last_error": null})");
  const auto all = st::stores(*conn);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, 1);
  EXPECT_EQ(all[0].url, "https://main.test");
  EXPECT_EQ(all[0].last_check, "2026-05-20T10:00:00");
  EXPECT_EQ(all[0].last_secs, 2.5);
  EXPECT_FALSE(all[0].last_error);
  EXPECT_TRUE(all[0].active);
  EXPECT_EQ(all[1].id, 3);
  EXPECT_EQ(all[1].name, "");
  EXPECT_FALSE(all[1].active);
  EXPECT_EQ(all[1].url, "");
  EXPECT_FALSE(all[1].last_check);
  EXPECT_FALSE(all[1].last_secs);
}

}  // namespace

}  // namespace store_lists_test
