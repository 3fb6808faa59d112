// The store order record: the kept copy in Python's default JSON form and
// its size rule, the worked-out columns, and keeping a record again.
#include "woo/record.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "stores/current.h"
#include "woo_db.h"

namespace {

namespace st = kr::stores;
namespace woo = kr::woo;
using kr::Value;

class Records : public kr::testing::WooDb {
 protected:
  // A store order whose kept copy is exactly `size` characters long.
  static Json sized(size_t size) {
    // The padding starts empty, so the length measured next covers everything else, including the
    // two keys that a long copy loses.
    Json w = js(R"({"id": 5, "pad": "", "meta_data": [{"key": "coa_header", "value": "x"}], "_links": {"self": []}})");
    const size_t bare = kr::json::dumps(w).size();
    // Each added letter is one character in the JSON, so the result is exactly `size` long. `size`
    // must not be below the bare length, or the unsigned subtraction wraps round.
    w["pad"] = std::string(size - bare, 'a');
    return w;
  }
};

TEST_F(Records, TheKeptCopyIsPythonsDefaultJson) {
  const Json w = js(
      R"({"id": 7, "name": "Zoë 😀", "total": "1.50", "n": 1.0, "big": 1e16, "tiny": 1e-05, "list": [], "ok": true,
          "none": null, "quote": "a\"b\\c\n"})");
  EXPECT_EQ(woo::_dump(w),
            R"({"id": 7, "name": "Zo\u00eb \ud83d\ude00", "total": "1.50", "n": 1.0, "big": 1e+16, "tiny": 1e-05, )"
            R"("list": [], "ok": true, "none": null, "quote": "a\"b\\c\n"})");
}

TEST_F(Records, ALongCopyDropsPluginDataButIsNeverCut) {
  const Json exact = sized(woo::KEPT_COPY_LIMIT);
  EXPECT_EQ(woo::_dump(exact), kr::json::dumps(exact)) << "200,000 characters are kept whole";
  // One character over the limit is enough to drop both keys, and nothing else changes.
  const Json over = sized(woo::KEPT_COPY_LIMIT + 1);
  const std::string kept = woo::_dump(over);
  Json lighter = over;
  lighter.erase("meta_data");
  lighter.erase("_links");
  EXPECT_EQ(kept, kr::json::dumps(lighter));
  const Json huge = sized(woo::KEPT_COPY_LIMIT * 3);
  // Three times the limit is still too long without the plugin data, but cutting the text would
  // leave JSON that can't be parsed, as the next check shows.
  EXPECT_GT(woo::_dump(huge).size(), woo::KEPT_COPY_LIMIT * 2) << "still long: kept whole";
  EXPECT_TRUE(kr::json::parse(woo::_dump(huge)));
}

TEST_F(Records, KeepWritesTheWorkedOutColumnsAndTheNamedOnes) {
  // An empty number falls back to the id, the total is rounded to cents (12.345 to 12.35), and the
  // time is cut to the minute with a space for the T.
  woo::_keep(*conn, js(R"({"id": 812, "number": "", "status": "processing", "total": "12.345",
                          "date_created": "2026-10-11T14:03:27", "billing": {"first_name": "Ann"}})"),
             kr::Map{{"state", "waiting"}, {"problem", "it has no products"}});
  auto r = woo::_row(*conn, 812);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["store_id"].as_int(), 1);
  EXPECT_EQ((*r)["number"], Value("812")) << "the id, as text";
  EXPECT_EQ((*r)["woo_status"].str(), "processing");
  EXPECT_EQ((*r)["total"].as_real(), 12.35);
  EXPECT_EQ((*r)["customer"].str(), "Ann");
  EXPECT_EQ((*r)["created"].str(), "2026-10-11 14:03");
  EXPECT_EQ((*r)["seen_at"].str(), "2026-03-01T12:00:00");
  EXPECT_EQ((*r)["problem"].str(), "it has no products");
  EXPECT_TRUE((*r)["attention"].is_none());
  // The other connection sees no row yet, because _keep leaves the transaction open.
  EXPECT_FALSE(other()->execute("SELECT 1 FROM woo_orders").fetchone()) << "the caller commits";

  // A numeric order number is kept as text. A missing date gives an empty text, but a missing
  // status gives null.
  woo::_keep(*conn, js(R"({"id": 813, "number": 4})"));
  EXPECT_EQ(woo::_row(*conn, 813)->get("number"), Value("4"));
  EXPECT_EQ(woo::_row(*conn, 813)->get("created"), Value(""));
  EXPECT_TRUE(woo::_row(*conn, 813)->get("woo_status").is_none());
  {
    auto two = st::using_store(2);
    // Records are looked up by store and id together, so store 2 doesn't find order 812 of store
    // 1.
    EXPECT_FALSE(woo::_row(*conn, 812));
  }
  // The store comes from the one selected, so it can't be named by the caller. Column names become
  // part of the statement's text, so a name that isn't a known column is refused.
  EXPECT_THROW(woo::_keep(*conn, js(R"({"id": 812})"), kr::Map{{"store_id", 3}}), kr::Error);
  EXPECT_THROW(woo::_keep(*conn, js(R"({"id": 812})"), kr::Map{{"state; DROP TABLE woo_orders", 1}}), kr::Error);
}

TEST_F(Records, AWaitingRecordKeepsTheStatusItBeganWaitingWith) {
  woo::_keep(*conn, js(R"({"id": 9, "status": "processing", "total": "10"})"), kr::Map{{"state", "waiting"}});
  // Moving the clock on a day shows that seen_at is renewed even though the status is held.
  pin_to(2026, 3, 2);
  const Json later = js(R"({"id": 9, "status": "completed", "total": "11"})");
  // Waiting before and after, so only the status is held back; total, data and seen_at follow the
  // store.
  woo::_keep(*conn, later, kr::Map{{"state", "waiting"}});
  auto r = woo::_row(*conn, 9);
  EXPECT_EQ((*r)["woo_status"].str(), "processing");
  EXPECT_EQ((*r)["total"].as_real(), 11.0);
  EXPECT_EQ((*r)["data"].str(), woo::_dump(later));
  EXPECT_EQ((*r)["seen_at"].str(), "2026-03-02T12:00:00");

  // The same store data with a new state: leaving "waiting" is what lets the status through.
  woo::_keep(*conn, later,
             kr::Map{{"state", "imported"}, {"problem", Value()}, {"order_id", "ORD-0001"}, {"imported_at", "now"}});
  r = woo::_row(*conn, 9);
  EXPECT_EQ((*r)["woo_status"].str(), "completed") << "brought in: the status as last seen";
  EXPECT_TRUE((*r)["problem"].is_none());
  EXPECT_EQ((*r)["order_id"].str(), "ORD-0001");

  // Sets up a waiting row with no status to hold on to, so the next keep must take the one from
  // the store.
  conn->execute("UPDATE woo_orders SET state = 'waiting', woo_status = '' WHERE woo_id = 9");
  woo::_keep(*conn, js(R"({"id": 9, "status": "on-hold"})"), kr::Map{{"state", "waiting"}});
  EXPECT_EQ(woo::_row(*conn, 9)->get("woo_status").str(), "on-hold") << "an empty status takes the store's";
}

}  // namespace
