// The store a thread works on: the fallback to the first store in use, the
// per-store meta keys, nested scopes, other threads, each_store, the rows
// made for a store and its name.
#include "stores/current.h"

#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <thread>

#include "db/db.h"
#include "stores/stores.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Value;

// A store is chosen for a thread by holding the object that using_store returns; when that object
// ends, the store chosen before it is current again. With none held, functions work out a store
// from the woo_stores rows at the time of the call. The tests therefore keep scopes in named
// variables inside blocks, change the rows between calls, and look at both the raw choice
// (current_raw) and the store it resolves to (_sid, or the suffix _mkey puts on a key).
class CurrentStore : public kr::testing::FreshDb {
 protected:
  void store(int64_t id, int active, const std::string& name = "") {
    add("woo_stores", {{"id", id}, {"name", name}, {"active", active}, {"created_at", "2026-01-01T00:00:00"}});
  }
};

TEST_F(CurrentStore, NoStoreListedWorksAsStoreOne) {
  EXPECT_EQ(st::default_store(*conn), 1);
  EXPECT_EQ(st::store_ids(*conn), std::vector<int64_t>{1});
  EXPECT_EQ(st::_mkey(*conn, "woo_settings"), "woo_settings");
  EXPECT_EQ(st::store_name(*conn, 0), "My store");
  // The 1 answered above is worked out, not chosen: the thread itself still has no store set.
  EXPECT_FALSE(st::current_raw());
  conn->execute("DROP TABLE woo_stores");
  EXPECT_EQ(st::default_store(*conn), 1) << "a missing table answers as an empty one";
  EXPECT_EQ(st::store_ids(*conn), std::vector<int64_t>{1});
  EXPECT_EQ(st::store_name(*conn, 7), "Store 7");
}

TEST_F(CurrentStore, OutsideAScopeTheFirstStoreInUseAndNestedScopesGiveBack) {
  // Inactive, so the first store in use is 2 although 1 has the lower id. Store 1's meta key has
  // no suffix, while store 2's ends in ":2".
  store(1, 0);
  store(2, 1);
  store(4, 1);
  EXPECT_EQ(st::store_ids(*conn), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(st::_mkey(*conn, "woo_stock"), "woo_stock:2");
  {
    // A scope may name a store that is out of use; the active flag matters to the fallback, not to
    // an explicit choice.
    auto one = st::using_store(1);
    EXPECT_EQ(st::_mkey(*conn, "woo_stock"), "woo_stock");
    EXPECT_EQ(st::current_raw(), 1);
    try {
      auto four = st::using_store(4);
      EXPECT_EQ(st::_sid(*conn), 4);
      // Leaving the inner block by an exception ends `four` like a normal exit would, and the
      // check after the catch expects store 1 back.
      throw std::runtime_error("inner fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(st::_sid(*conn), 1);
    // Lives beside `one` in the same block. At the brace they end in reverse order, so first 1 is
    // current again and then nothing, as the check after the block expects.
    auto none = st::using_store(0);
    EXPECT_EQ(st::_sid(*conn), 2) << "0 means no store chosen";
    EXPECT_FALSE(st::current_raw());
  }
  EXPECT_FALSE(st::current_raw());
  conn->execute("UPDATE woo_stores SET active = 0 WHERE id = 2");
  EXPECT_EQ(st::_sid(*conn), 4) << "nothing is cached";
}

TEST_F(CurrentStore, AnotherThreadNeverSeesThisThreadsStore) {
  // Both threads must arrive exactly three times; dropping one arrival on either side would leave
  // the other waiting forever. The meetings fix the order: store 3 open, then store 5 open, then
  // the main thread has looked.
  std::barrier both(2);
  std::optional<int64_t> seen_inside, seen_after;
  std::thread other([&] {
    both.arrive_and_wait();  // the main thread's scope is open
    seen_inside = st::current_raw();
    auto mine = st::using_store(5);
    both.arrive_and_wait();  // this thread's scope is open
    both.arrive_and_wait();  // the main thread looked
    seen_after = st::current_raw();
  });
  std::optional<int64_t> main_saw;
  {
    auto three = st::using_store(3);
    both.arrive_and_wait();
    both.arrive_and_wait();
    main_saw = st::current_raw();
    both.arrive_and_wait();
  }
  other.join();
  // The results are compared after the join, when the other thread has finished writing them.
  EXPECT_FALSE(seen_inside);
  EXPECT_EQ(main_saw, 3);
  EXPECT_EQ(seen_after, 5);
}

TEST_F(CurrentStore, EachStoreStopsAtAFailureAndGivesTheThreadBack) {
  store(1, 1);
  store(2, 1);
  store(3, 1);
  std::vector<int64_t> ran;
  // Store 9 has no row, so each_store doesn't visit it. It is there to show that the caller's own
  // choice is put back even when a visit throws.
  auto outer = st::using_store(9);
  EXPECT_THROW(st::each_store(*conn,
                              [&](kr::db::Connection& c) {
                                ran.push_back(st::_sid(c));
                                if (ran.size() == 2) throw std::runtime_error("second fails");
                                return 0;
                              }),
               std::runtime_error);
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(st::current_raw(), 9);
  // The results come as pairs of store id and the function's answer, in the order of the ids.
  auto keys = st::each_store(*conn, [](kr::db::Connection& c) { return st::_mkey(c, "woo_settings"); });
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[2], (std::pair<int64_t, std::string>{3, "woo_settings:3"}));
}

TEST_F(CurrentStore, RowsAndNames) {
  store(2, 0, "Old");
  {
    auto two = st::using_store(2);
    st::_listed(*conn);
    EXPECT_EQ(one("SELECT active || name FROM woo_stores WHERE id = 2").str(), "0Old") << "a row is left alone";
  }
  auto five = st::using_store(5);
  // A name of blanks only cleans down to nothing, which is answered as "" without making a row. A
  // real name below makes the missing row, with the store in use.
  EXPECT_EQ(st::rename_store(*conn, "  \t "), "");
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores WHERE id = 5").as_int(), 0) << "nothing left, nothing written";
  EXPECT_EQ(st::rename_store(*conn, "  Main \t\t store \n"), "Main store");
  EXPECT_EQ(st::store_name(*conn, 5), "Main store");
  EXPECT_EQ(one("SELECT active FROM woo_stores WHERE id = 5").as_int(), 1);
  const std::string long_name = std::string(45, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9";
  EXPECT_EQ(st::rename_store(*conn, long_name), std::string(40, 'a'));
  // 38 letters and three two-byte ones are 41 characters, so one is dropped. The 40 kept take 42
  // bytes; a cut at 40 bytes would have left a single accented letter.
  EXPECT_EQ(st::rename_store(*conn, std::string(38, 'b') + "\u00e9\u00e9\u00e9"), std::string(38, 'b') + "\u00e9\u00e9")
      << "characters, not bytes";
  conn->execute("UPDATE woo_stores SET name = '' WHERE id = 5");
  EXPECT_EQ(st::store_name(*conn, 5), "Store 5");
}

}  // namespace
