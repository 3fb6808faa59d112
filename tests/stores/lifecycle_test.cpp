// The store list over time: store numbers never given twice, the limit on
// stores in use (also for two adds at once), Disconnect keeping everything
// brought in, the stranded-lot refusal, and a disconnected store brought
// back in place of an empty one.
#include "stores/lifecycle.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "core/json.h"
#include "db/db.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace {

namespace st = kr::stores;
using kr::Value;

// Fixture for a store list that changes over time. The helpers write rows straight into the tables
// instead of calling the code under test, so a test can start from states that code would refuse
// or never leave behind, such as a sales person of a store with no row.
class StoreList : public kr::testing::FreshDb {
 protected:
  // Goes round add_store, so the number isn't noted under STORE_LAST and the limit on stores isn't
  // applied.
  void store(int64_t id, int active = 1, const std::string& name = "") {
    add("woo_stores", {{"id", id}, {"name", name}, {"active", active}, {"created_at", "2026-01-01T00:00:00"}});
  }
  // track_pending starts at 1 on each order, so a test can see which calls clear it: new_store
  // does for the store that goes, let_go leaves it alone.
  void store_order(int64_t store, int64_t woo_id, const std::string& state, const Value& problem = Value(),
                   const Value& order_id = Value()) {
    add("woo_orders", {{"store_id", store},
                       {"woo_id", woo_id},
                       {"state", state},
                       {"problem", problem},
                       {"order_id", order_id},
                       {"track_pending", 1}});
  }
  // The store is a Value rather than a number so that a test can put text there, as the numbering
  // test does with "40 or so".
  void lot(const std::string& id, const Value& store, const std::string& status = "Available", int received = 10) {
    add("lots",
        {{"lot_id", id}, {"sku", "BPC10"}, {"store_id", store}, {"status", status}, {"vials_received", received}});
  }
  void person(const std::string& name, const Value& store) {
    add("sales_people", {{"name", name}, {"store_id", store}});
  }
  std::string record(const std::string& key) { return kr::db::get_meta(*conn, key).text_or_empty(); }
  std::vector<std::string> column(const std::string& sql, const kr::db::Params& p = {}) {
    std::vector<std::string> out;
    // A database NULL comes back as the word NULL, so an expected list can tell it from an empty
    // text.
    for (const auto& r : rows(sql, p)) out.push_back(r[0].is_none() ? "NULL" : r[0].text_or_empty());
    return out;
  }
  // Every row of the tables a store change may touch, as text.
  std::string dump() {
    // Taken before and after a call and compared as one text, which shows a change in any listed
    // table. Rows go by rowid so that two dumps of the same data come out equal. order_lines isn't
    // among the tables.
    std::string out;
    for (const char* t : {"woo_stores", "woo_orders", "lots", "sales_people", "orders", "meta", "woo_sku_map",
                          "woo_coupon_map", "woo_customer_map"})
      out += std::string(t) +
             kr::json::dumps(
                 Value(conn->execute(std::string("SELECT * FROM ") + t + " ORDER BY rowid").fetchall_values())) +
             "\n";
    return out;
  }
};

// The next number must clear every place that still names a store, not just the store list;
// otherwise a new store would inherit the lots, orders or sales people of one that is gone. Each
// case puts the highest number in a different place.
TEST_F(StoreList, ANewNumberIsOneAboveTheHighestAnythingNames) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int64_t want;
  } cases[] = {
      {"nothing listed", [] {}, 1},
      {"store rows", [this] { store(1), store(3, 0); }, 4},
      {"the noted number",
       [this] {
         store(1);
         meta(st::STORE_LAST, "7");
       },
       8},
      {"a sales person of a store whose row is gone",
       [this] {
         // Three sources compete here: rows up to 3, a noted 7 and Ann's 9. The largest wins, so
         // the new store is 10.
         store(1), store(2), store(3);
         meta(st::STORE_LAST, "7");
         person("Ann", 9);
       },
       10},
      {"a lot", [this] { lot("L-1", 6); }, 7},
      {"a store order", [this] { store_order(5, 1, "waiting"); }, 6},
      {"a sales person's order",
       [this] {
         add("orders", {{"order_id", "ORD-1"}, {"sales_store_id", 11}});
       },
       12},
      {"a noted number that is not a whole number",
       [this] {
         // The note "2.0" is passed over rather than read as a number, so the 3 comes from the row
         // of store 2.
         store(2);
         meta(st::STORE_LAST, "2.0");
       },
       3},
      {"text where a store id belongs",
       [this] {
         store(1);
         // SQLite sorts text above every number and would cast this one to 40, so a plain MAX or a
         // CAST would go wrong. The text has to be left out, which leaves store 1 and gives 2.
         lot("L-1", "40 or so");
       },
       2},
  };
  for (const auto& c : cases) {
    // add_store leaves a row and a note behind, so both are cleared before the next case. The note
    // goes before setup runs, because some setups write their own.
    conn->execute("DELETE FROM woo_stores");
    for (const char* t : {"lots", "sales_people", "woo_orders", "orders"})
      conn->execute(std::string("DELETE FROM ") + t);
    kr::db::set_meta(*conn, st::STORE_LAST, Value());
    c.setup();
    // Asked before add_store, which raises the highest number itself. With nothing listed the
    // highest is 0, so the first store is 1.
    EXPECT_EQ(st::_highest_store(*conn) + 1, c.want) << c.what;
    EXPECT_EQ(st::add_store(*conn), c.want) << c.what;
    EXPECT_EQ(record(st::STORE_LAST), std::to_string(c.want)) << c.what << ": noted, over what was there";
  }
}

TEST_F(StoreList, AddedStoresAreNamedAsGivenOrByTheirNumber) {
  // This moment is 11:38:59 in UTC. The created_at expected below reads 06:38:59, five hours
  // earlier, so a store's creation is noted in New York winter time, unlike back_at further down,
  // which is in UTC.
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1797507539));
  EXPECT_EQ(st::add_store(*conn, "  Wholesale "), 1);
  EXPECT_EQ(st::add_store(*conn, ""), 2);
  EXPECT_EQ(st::add_store(*conn), 3);
  // A given name is stored with its outer spaces, while an empty or left-out one becomes "Store"
  // and the number.
  EXPECT_EQ(column("SELECT name || '|' || active || '|' || created_at FROM woo_stores ORDER BY id"),
            (std::vector<std::string>{"  Wholesale |1|2026-12-17T06:38:59", "Store 2|1|2026-12-17T06:38:59",
                                      "Store 3|1|2026-12-17T06:38:59"}));
}

TEST_F(StoreList, NoMoreThanFiveStoresInUse) {
  EXPECT_EQ(st::can_add_store(*conn), std::make_pair(true, std::optional<std::string>()))
      << "no store listed counts as one";
  // Five rows but only four in use, since store 5 goes in as disconnected.
  for (int64_t id = 1; id <= 5; ++id) store(id, id == 5 ? 0 : 1);
  EXPECT_TRUE(st::can_add_store(*conn).first) << "a disconnected store doesn't count";
  conn->execute("UPDATE woo_stores SET active = 1 WHERE id = 5");
  const std::string before = dump();
  // A refusal comes back as a result with no id and a sentence in problem; it isn't thrown.
  const auto added = st::add_store_checked(*conn, "Sixth");
  EXPECT_FALSE(added.id);
  EXPECT_EQ(added.problem, "Up to 5 stores can be connected.");
  EXPECT_EQ(dump(), before) << "nothing written";
}

TEST_F(StoreList, TwoAddsAtOnceNeverPassTheLimitTogether) {
  // Four in use leaves one free place for the two adds to compete for.
  for (int64_t id = 1; id <= 4; ++id) store(id);
  // The threads use connections of their own, which see these rows only once they are committed.
  // An open write here would also hold up their adds.
  conn->commit();
  // Lets both threads go only when each has its connection open, so that the checks and inserts
  // have a real chance to overlap.
  std::barrier both(2);
  // Each thread writes to its own element and the results are read after both joins, so no lock is
  // needed.
  st::Added got[2];
  auto add_one = [&](int i) {
    auto c = kr::db::connect();
    both.arrive_and_wait();
    got[i] = st::add_store_checked(*c);
    // Ends this thread's transaction, so that its store counts for the other connection and its
    // hold on the database is released.
    c->commit();
  };
  std::thread a(add_one, 0), b(add_one, 1);
  a.join();
  b.join();
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores WHERE active = 1").as_int(), 5);
  EXPECT_NE(got[0].id.has_value(), got[1].id.has_value()) << "exactly one add passes";
  const st::Added& refused = got[0].id ? got[1] : got[0];
  EXPECT_EQ(refused.problem, "Up to 5 stores can be connected.");
  // The refused add used up no number and left no row.
  EXPECT_EQ(column("SELECT id FROM woo_stores ORDER BY id"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(StoreList, DisconnectOfTheOnlyStoreKeepsEverythingAndStartsAnEmptyStore) {
  store(1, 1, "Main");
  // Store 1 keeps its settings under the bare key; the other stores have their number after a
  // colon, as in woo_settings:2.
  meta("woo_settings", R"({"url": "https://shop.test", "key": "ck_1", "secret": "b64:eA==", "auto": true,
                           "store_name": "Shop", "last_error": "x", "start": "2026-01-01"})");
  // One order in each state. Only the waiting one may change: it becomes skipped with the
  // disconnect as its reason, while the imported one stays and the skipped one keeps the reason it
  // had.
  store_order(1, 10, "waiting", "Unknown SKU");
  store_order(1, 11, "imported", Value(), "ORD-1");
  store_order(1, 12, "skipped", "Cancelled at the store");
  lot("L-1", 1, "Sold Out", 0);
  // Zed goes in before Amy, so the names coming back as Amy, Zed shows that they are sorted.
  person("Zed", 1);
  person("Amy", 1);
  person("Bob", 2);
  add("woo_sku_map", {{"store_id", 1}, {"woo_key", "p1"}, {"sku", "BPC10"}});
  // No store was chosen with using_store, so this acts on store 1. It returns the sales people who
  // were tied to that store and now belong to any.
  const std::vector<std::string> freed = st::let_go(*conn);
  EXPECT_EQ(freed, (std::vector<std::string>{"Amy", "Zed"}));
  // Bob still names store 2, so the empty store is number 3.
  EXPECT_EQ(column("SELECT id || ':' || active || ':' || name FROM woo_stores ORDER BY id"),
            (std::vector<std::string>{"1:0:Main", "3:1:Store 3"}));
  EXPECT_EQ(column("SELECT woo_id || ':' || state || ':' || COALESCE(problem, '') || ':' || track_pending "
                   "FROM woo_orders ORDER BY woo_id"),
            (std::vector<std::string>{"10:skipped:The store was disconnected.:1", "11:imported::1",
                                      "12:skipped:Cancelled at the store:1"}));
  EXPECT_EQ(column("SELECT name || ':' || COALESCE(store_id, 'any') FROM sales_people ORDER BY name"),
            (std::vector<std::string>{"Amy:any", "Bob:2", "Zed:any"}));
  EXPECT_EQ(one("SELECT store_id FROM lots").as_int(), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_sku_map WHERE store_id = 1").as_int(), 1);
  EXPECT_EQ(record("woo_settings"), R"({"url": "https://shop.test", "start": "2026-01-01"})")
      << "the keys go, the address stays so the store can be found again";
  // Only stores in use are listed, so store 1 is missing here though its row is still there.
  EXPECT_EQ(st::store_ids(*conn), std::vector<int64_t>{3});
}

TEST_F(StoreList, DisconnectOfOneOfTwoAddsNone) {
  store(1);
  store(2);
  // Makes store 2 the current one, which let_go acts on. The result has to stay in a named
  // variable, because the choice lasts only as long as that object.
  auto in = st::using_store(2);
  // Store 1 is still in use, so no empty store is added. Nobody was tied to store 2, so no names
  // come back.
  EXPECT_TRUE(st::let_go(*conn).empty());
  EXPECT_EQ(column("SELECT id || ':' || active FROM woo_stores ORDER BY id"), (std::vector<std::string>{"1:1", "2:0"}));
}

TEST_F(StoreList, ADifferentStoreTakesTheOldOnesPlaceWhateverTheCount) {
  store(1), store(2), store(3);
  store_order(3, 1, "imported", Value(), "ORD-1");
  store_order(3, 2, "waiting");
  store_order(1, 3, "imported", Value(), "ORD-2");
  auto in = st::using_store(3);
  // Works on the current store, 3: it goes out of use and number 4 comes in, so three stores are
  // in use before and after.
  const auto [sid, moved] = st::new_store(*conn);
  EXPECT_EQ(sid, 4);
  EXPECT_EQ(st::store_ids(*conn), (std::vector<int64_t>{1, 2, 4}));
  // Tracking is dropped for both orders of the store that went, imported or not. Order 3 belongs
  // to store 1 and keeps its 1.
  EXPECT_EQ(column("SELECT woo_id || ':' || track_pending FROM woo_orders ORDER BY woo_id"),
            (std::vector<std::string>{"1:0", "2:0", "3:1"}));
  EXPECT_EQ(one("SELECT state FROM woo_orders WHERE woo_id = 2").str(), "skipped");
}

TEST_F(StoreList, LotsThatWouldBeStrandedKeepTheStoreFromGoing) {
  store(2, 1, "Wholesale");
  lot("A-sold-out", 2, "Sold Out", 0);
  EXPECT_EQ(st::leave_problem(*conn, 2), std::nullopt) << "a sold-out lot on no open order doesn't count";
  // Nothing received yet, but a lot on order still counts, because its vials will arrive under
  // this store.
  lot("B-on-order", 2, "On Order", 0);
  EXPECT_EQ(st::leave_problem(*conn, 2),
            "Wholesale still has 1 lot sold under it (its label): B-on-order. Move them to another store or Any store "
            "on their Edit pages first, so their vials don't get stranded.");
  // A sold-out lot on a pending order not shipped yet counts; one on a
  // shipped order does not.
  lot("C-pending", 2, "Sold Out", 0);
  lot("D-shipped", 2, "Sold Out", 0);
  add("orders", {{"order_id", "ORD-1"}, {"status", "Pending"}});
  add("orders", {{"order_id", "ORD-2"}, {"status", "Pending"}, {"ship_date", "2026-01-02"}});
  // The line spells the order and the lot in lower case while their rows use capitals, so this lot
  // counts only if both are matched without regard to case. The answer below uses the lot's own
  // spelling.
  add("order_lines", {{"order_id", "ord-1"}, {"sku", "BPC10"}, {"lot_id", "c-pending"}, {"quantity", 0}});
  add("order_lines", {{"order_id", "ORD-2"}, {"sku", "BPC10"}, {"lot_id", "D-shipped"}, {"quantity", 0}});
  // Six available lots, with B-on-order and C-pending, make the eight in the message. It names the
  // first six in order, up to E4, and ends with an ellipsis.
  for (const char* id : {"E1", "E2", "E3", "E4", "E5", "E6"}) lot(id, 2);
  lot("Z-other-store", 3);
  EXPECT_EQ(st::lots_left_under(*conn, 2),
            (std::vector<std::string>{"B-on-order", "C-pending", "E1", "E2", "E3", "E4", "E5", "E6"}));
  const std::string before = dump();
  conn->commit();
  // Changes the word for what is sold, so the same message ends in "units" instead of "vials".
  meta(kr::wording::META_KEY, "unit");
  conn->commit();
  EXPECT_EQ(st::leave_problem(*conn, 2),
            "Wholesale still has 8 lots sold under it (its label): B-on-order, C-pending, E1, E2, E3, E4, …. Move "
            "them to another store or Any store on their Edit pages first, so their units don't get stranded.");
  // dump covers the meta table, so the wording has to go before the comparison or its row would
  // show up as a difference.
  kr::db::set_meta(*conn, kr::wording::META_KEY, Value());
  EXPECT_EQ(dump(), before) << "asking changes nothing";
}

TEST_F(StoreList, AnotherStoreAtTheAddressAndWhetherAStoreMayMakeWay) {
  store(1), store(2, 0), store(3);
  meta("woo_settings", R"({"url": "https://one.test"})");
  meta("woo_settings:2", R"({"url": "https://www.two.test/"})");
  auto in = st::using_store(3);
  EXPECT_FALSE(st::store_at(*conn, "  "));
  const auto two = st::store_at(*conn, "two.test");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->id, 2);
  EXPECT_FALSE(two->active);
  EXPECT_EQ(st::store_at(*conn, "http://one.test")->id, 1);
  {
    // Store 1 is current only inside this block. store_at leaves out the current store, so the
    // address it found just above now gives nothing.
    auto one_in = st::using_store(1);
    EXPECT_FALSE(st::store_at(*conn, "one.test")) << "the store's own address";
  }
  EXPECT_TRUE(st::can_bring_back(*conn, 3));
  EXPECT_FALSE(st::can_bring_back(*conn, 1)) << "store 1 never makes way";
  // Stricter than leave_problem, which lets a sold-out lot on no open order pass: a store may make
  // way only if nothing was ever brought in under it.
  lot("L-1", 3, "Sold Out", 0);
  EXPECT_FALSE(st::can_bring_back(*conn, 3)) << "a lot under it, even sold out";
  // Cleared so that the next refusal can come only from the store order.
  conn->execute("DELETE FROM lots");
  store_order(3, 1, "skipped", "Cancelled at the store");
  EXPECT_FALSE(st::can_bring_back(*conn, 3)) << "a store order of it";
}

TEST_F(StoreList, ADisconnectedStoreComesBackInPlaceOfTheEmptyOne) {
  store(1), store(2, 0, "Old shop"), store(3, 1, "Store 3");
  meta("woo_settings:2", R"({"url": "https://old.test", "prices_ok": "2026-01-01", "start": "2026-01-01"})");
  // Orders 1 and 2 were skipped because their store went, so they wait again once it is back.
  // Order 3 was skipped for a reason of its own and stays so, and order 4 belongs to store 1,
  // which isn't coming back.
  store_order(2, 1, "skipped", st::DISCONNECTED);
  store_order(2, 2, "skipped", "From the previous store");
  store_order(2, 3, "skipped", "Cancelled at the store");
  store_order(1, 4, "skipped", st::DISCONNECTED);
  person("Cat", 3);
  add("orders", {{"order_id", "ORD-9"}, {"sales_store_id", 3}});
  add("woo_sku_map", {{"store_id", 3}, {"woo_key", "p1"}, {"sku", "BPC10"}});
  add("woo_coupon_map", {{"store_id", 3}, {"code", "SAVE"}});
  add("woo_customer_map", {{"store_id", 3}, {"woo_customer_id", 5}});
  // Store 2 has its own row for the key p1, so the empty store's links are dropped rather than
  // moved over; this row must be the one that remains.
  add("woo_sku_map", {{"store_id", 2}, {"woo_key", "p1"}, {"sku", "BPC10"}});
  // What goes is any key that starts with woo_ and ends in the store's number after a colon,
  // whatever stands between.
  for (const char* k : {"woo_settings:3", "woo_stock:3", "woo_a:b:3"}) meta(k, "gone");
  // Near misses: 33 also ends in a 3, another store's key, one without the prefix, and
  // wooXsettings:3, which a LIKE pattern would catch if its underscore weren't escaped, since an
  // underscore there stands for any character.
  for (const char* k : {"woo_settings:33", "wooXsettings:3", "woo_stock:2", "other:3"}) meta(k, "stays");
  // 23:30 in New York is 04:30 the next day in UTC.
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1798777800));
  const std::vector<std::string> moved = st::bring_back(*conn, 2, 3);
  EXPECT_EQ(moved, std::vector<std::string>{"Cat"});
  // The empty store's row is deleted, not just taken out of use.
  EXPECT_EQ(column("SELECT id || ':' || active FROM woo_stores ORDER BY id"), (std::vector<std::string>{"1:1", "2:1"}));
  EXPECT_EQ(column("SELECT store_id || '/' || woo_id || ':' || state || ':' || problem FROM woo_orders "
                   "ORDER BY store_id, woo_id"),
            (std::vector<std::string>{"1/4:skipped:The store was disconnected.", std::string("2/1:waiting:") + st::BACK,
                                      std::string("2/2:waiting:") + st::BACK, "2/3:skipped:Cancelled at the store"}));
  // Cat and the order now name store 2, as they would otherwise point at a store with no row.
  EXPECT_EQ(one("SELECT store_id FROM sales_people WHERE name = 'Cat'").as_int(), 2);
  EXPECT_EQ(one("SELECT sales_store_id FROM orders WHERE order_id = 'ORD-9'").as_int(), 2);
  for (const char* t : {"woo_sku_map", "woo_coupon_map", "woo_customer_map"})
    EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + t + " WHERE store_id = 3").as_int(), 0) << t;
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_sku_map WHERE store_id = 2").as_int(), 1);
  EXPECT_EQ(column("SELECT k FROM meta WHERE v IN ('gone', 'stays') ORDER BY k"),
            (std::vector<std::string>{"other:3", "wooXsettings:3", "woo_settings:33", "woo_stock:2"}));
  EXPECT_EQ(record("woo_settings:2"),
            R"({"url": "https://old.test", "start": "2026-01-01", "back_at": "2027-01-01T04:30:00"})")
      << "back_at in UTC, and no prices_ok until prices are compared again";
  // With the row of store 3 and everything that named it gone, this note is the only thing that
  // keeps the number 3 from being given out again.
  EXPECT_EQ(record(st::STORE_LAST), "3");
  EXPECT_EQ(st::add_store(*conn), 4) << "the empty store's number is never given out again";
}

}  // namespace
