// One store check against a fake store on 127.0.0.1: the window read on the
// store's clock, the pages and their resume point, one order failing alone,
// store errors, tracking problems, one check at a time, and every store.
#include "woo/check.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "intake_db.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "support/fake_store.h"
#include "woo/decide.h"
#include "woo/moments.h"
#include "woo/neighbours.h"

namespace {

namespace woo = kr::woo;
namespace st = kr::stores;
using kr::Map;
using kr::Value;

// Runs whole checks through woo::sync and woo::sync_all against a local fake store, then judges
// them three ways: by the result returned, by the requests the fake recorded, and by rows and
// settings read through a second connection. That second connection sees only what was committed,
// so those assertions also test the commit points. Each test queues page bodies on the fake, may
// set its Date header or replace a hook, and then checks. The hooks are global, so what one test
// sets must not reach the next. The last test needs no database and calls the date parsing
// directly.
class Check : public kr::testing::IntakeDb {
 protected:
  void SetUp() override {
    IntakeDb::SetUp();
    connect(fake, 1);
  }
  void TearDown() override { woo::after_decision() = nullptr; }

  // Replaces the store's whole settings record. The start day and the single status "processing"
  // decide which orders the tests below see brought in, so changing either changes their expected
  // results. The commit makes the record visible to checks running on another connection.
  void connect(kr::testing::OrdersStore& to, int64_t sid) {
    // The store chosen here stays current only while this object lives, so it has to be held in a
    // named variable until the edit is done.
    auto in = st::using_store(sid);
    st::edit_record(*conn, [&](Map& s) {
      s = kr::testing::store_record(to.url());
      s.set("start", Value("2026-02-01"));
      s.set("statuses", Value(kr::List{Value("processing")}));
      return true;
    });
    conn->commit();
  }
  // The store's settings as another connection reads them.
  Map saved(int64_t sid = 1) {
    auto c = other();
    auto in = st::using_store(sid);
    return st::_meta(*c);
  }
  static std::string page(const std::vector<Json>& orders) {
    Json list = Json::array();
    for (const auto& w : orders) list.push_back(w);
    return list.dump();
  }
  static std::string param(const httplib::Params& p, const std::string& key) {
    auto it = p.find(key);
    // A missing parameter gets a visible text of its own, so a failed comparison shows it apart
    // from one sent empty.
    return it == p.end() ? "(absent)" : it->second;
  }
  // Counts through a second connection, so a row still waiting for its commit is not counted.
  int64_t count_on(const std::string& sql) { return other()->execute(sql).scalar().as_int(); }

  kr::testing::OrdersStore fake;
  woo::ReplaceNeighbours keep_neighbours;
};

TEST_F(Check, TheFirstCheckReadsFromTheDayBeforeTheFirstDayAndKeepsTheStoresClock) {
  // Order 2 has a status that isn't asked for and order 3 was created before the start day of
  // 2026-02-01. Both are passed over without leaving a row. Order 4 names an unknown SKU and
  // therefore waits.
  fake.pages({page({order(R"({"id": 1, "number": "1"})"), order(R"({"id": 2, "status": "pending"})"),
                    order(R"({"id": 3, "date_created": "2026-01-20T10:00:00"})"),
                    order(R"({"id": 4, "number": "1504", "line_items": [{"sku": "NOPE", "quantity": 1}]})")})});
  // 14:00 at +0200 is 12:00 UTC, the value expected in last_ok. The 2030 moment passed to sync
  // must lose against it.
  fake.date("Sun, 01 Mar 2026 14:00:00 +0200");
  const auto r = woo::sync(*conn, "2030-01-01T00:00:00");
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.imported, std::vector<std::string>{"ORD-0001"});
  EXPECT_EQ(r.waiting, std::vector<std::string>{"#1504"});
  EXPECT_EQ(count_on("SELECT COUNT(*) FROM woo_orders WHERE woo_id IN (2, 3)"), 0);

  const auto reads = fake.reads();
  ASSERT_EQ(reads.size(), 1u);
  // The window opens one day before the start day: 2026-02-01 gives 2026-01-31T00:00:00, sent as
  // GMT.
  const std::vector<std::pair<std::string, std::string>> want{{"modified_after", "2026-01-31T00:00:00"},
                                                              {"dates_are_gmt", "true"},
                                                              {"per_page", "50"},
                                                              {"page", "1"},
                                                              {"orderby", "date"},
                                                              {"order", "asc"}};
  for (const auto& [k, v] : want) EXPECT_EQ(param(reads[0], k), v) << k;

  const Map s = saved();
  EXPECT_EQ(s.get("last_ok").str(), "2026-03-01T12:00:00") << "the store's Date in UTC, not the given moment";
  EXPECT_EQ(s.get("last_check").str(), kr::clock::now_iso());
  EXPECT_TRUE(s.get("last_secs").is_number());
  EXPECT_TRUE(s.get("last_error").is_none());
  EXPECT_FALSE(s.contains("resume"));
  // Saved settings and the result are searched together, because neither may carry the store's
  // secret.
  const std::string text = kr::json::dumps(Value(s)) + r.to_json().dump();
  EXPECT_EQ(text.find("cs_SECRET"), std::string::npos);

  // The next window opens ten minutes before last_ok, so 12:00:00 becomes 11:50:00 and the two
  // windows overlap. With no Date header the moment passed in becomes the new last_ok.
  fake.date(std::nullopt);
  woo::sync(*conn, "2026-03-02T08:00:00");
  EXPECT_EQ(param(fake.reads().at(1), "modified_after"), "2026-03-01T11:50:00");
  EXPECT_EQ(saved().get("last_ok").str(), "2026-03-02T08:00:00") << "without a Date, the moment given";
}

TEST_F(Check, ALongListIsFinishedByTheFollowingChecksFromOneWindow) {
  // All 45 pages are empty lists and are still all read, so an empty page does not end the
  // reading.
  fake.pages(std::vector<std::string>(45, "[]"));
  std::vector<std::string> first_pages;
  fake.date("Sun, 01 Mar 2026 10:00:00 GMT");
  auto r = woo::sync(*conn);
  EXPECT_EQ(r.more, true);
  EXPECT_EQ(r.to_json()["more"], true);
  Map s = saved();
  // last_ok stays unset while pages remain. The resume record carries the window's start, the page
  // to go on from and the moment the series began.
  EXPECT_FALSE(s.contains("last_ok"));
  EXPECT_EQ(kr::json::dumps(s.get("resume")),
            R"({"since": "2026-01-31T00:00:00", "page": 20, "began": "2026-03-01T10:00:00"})");

  fake.date("Sun, 01 Mar 2026 10:20:00 GMT");
  r = woo::sync(*conn);
  // One check reads at most 20 pages and the next starts again on the last page read: 1 to 20,
  // then 20 to 39, then 39 to 45. That makes 20 + 20 + 7 = 47 reads for 45 pages.
  EXPECT_EQ(saved().get("resume").get("page").as_int(), 39);
  fake.date("Sun, 01 Mar 2026 10:40:00 GMT");
  r = woo::sync(*conn);
  EXPECT_FALSE(r.more.has_value());
  EXPECT_FALSE(r.to_json().contains("more"));
  s = saved();
  EXPECT_FALSE(s.contains("resume"));
  // Taking 10:00 rather than 10:40 keeps orders changed during the series inside the next check's
  // window.
  EXPECT_EQ(s.get("last_ok").str(), "2026-03-01T10:00:00") << "the moment the series began";

  const auto reads = fake.reads();
  ASSERT_EQ(reads.size(), 20u + 20u + 7u);
  EXPECT_EQ(param(reads[20], "page"), "20") << "the seam's page is read again";
  EXPECT_EQ(param(reads[40], "page"), "39");
  EXPECT_EQ(param(reads.back(), "page"), "45");
  for (const auto& p : reads) EXPECT_EQ(param(p, "modified_after"), "2026-01-31T00:00:00");
}

TEST_F(Check, AnOrderThatFailsWaitsAloneAndTheOrdersAfterItStillComeIn) {
  // The quantity "two" breaks only the middle order. Orders 1 and 3 get consecutive numbers, so
  // the failed one uses none up.
  fake.pages({page({order(R"({"id": 1})"),
                    order(R"({"id": 2, "number": "1502", "line_items": [{"sku": "P", "quantity": "two"}]})"),
                    order(R"({"id": 3, "line_items": [{"sku": "P", "quantity": 1, "subtotal": "10"}]})")})});
  const auto r = woo::sync(*conn);
  EXPECT_EQ(r.imported, (std::vector<std::string>{"ORD-0001", "ORD-0002"}));
  EXPECT_EQ(r.waiting, std::vector<std::string>{"#1502"});
  auto c = other();
  EXPECT_EQ(c->execute("SELECT problem FROM woo_orders WHERE woo_id = 2 AND state = 'waiting'").scalar().str(),
            "Couldn't be brought in: a quantity of 'two' isn't a whole number");
  EXPECT_EQ(c->execute("SELECT COUNT(*) FROM orders").scalar().as_int(), 2) << "nothing of the failed order";
  // An internal code such as BOOKS_CLOSED is turned into a sentence for the reader, and the date
  // after it is dropped.
  EXPECT_EQ(woo::could_not_bring_in("BOOKS_CLOSED 2026-01-31"),
            "Couldn't be brought in: its date is on or before the day the books are closed through (P&L page)");
  // The limit of 300 characters covers the opening words as well as the reason.
  EXPECT_EQ(kr::text::length(woo::could_not_bring_in(std::string(400, 'x'))), 300u);
}

TEST_F(Check, AStoreErrorPartWayThroughAnOrderTakesThatOrderBackAndEndsTheCheck) {
  // An earlier last_ok is planted so the test can show that a failed check leaves it alone. The
  // next check then reads from the same window again.
  st::edit_record(*conn, [](Map& s) {
    s.set("last_ok", Value("2026-02-28T09:00:00"));
    return true;
  });
  conn->commit();
  fake.pages({page({order(R"({"id": 6})"), order(R"({"id": 5})"), order(R"({"id": 7})")})});
  // The hook runs once an order has been decided, so order 5 already has its entries when the
  // error comes. Unlike a bad quantity, a WooError stops the whole check.
  woo::after_decision() = [](kr::db::Connection&, const Json& w) {
    if (w["id"] == 5) throw st::WooError("The store refused: try again later");
  };
  const auto r = woo::sync(*conn);
  EXPECT_EQ(r.error, "The store refused: try again later");
  EXPECT_EQ(r.imported, std::vector<std::string>{"ORD-0001"}) << "the failed order's entries are cut out";
  EXPECT_EQ(count_on("SELECT COUNT(*) FROM woo_orders WHERE woo_id = 6 AND state = 'imported'"), 1);
  // Order 5 was rolled back and order 7 never reached, so neither has a row. Order 6 was committed
  // before the error and stays.
  EXPECT_EQ(count_on("SELECT COUNT(*) FROM woo_orders WHERE woo_id IN (5, 7)"), 0);
  EXPECT_EQ(count_on("SELECT COUNT(*) FROM orders"), 1) << "no half-made order";
  const Map s = saved();
  EXPECT_EQ(s.get("last_error").str(), "The store refused: try again later");
  EXPECT_EQ(s.get("last_ok").str(), "2026-02-28T09:00:00");
  EXPECT_FALSE(s.contains("resume"));
}

TEST_F(Check, AnAnswerThatIsNotAListAndAStoreDownOnlyForTracking) {
  // This is valid JSON but an object, not an array, so it counts as an error and last_ok is not
  // set.
  fake.pages({R"({"code": "rest_no_route"})"});
  auto r = woo::sync(*conn);
  EXPECT_EQ(r.error, woo::NOT_A_LIST);
  EXPECT_EQ(saved().get("last_error").str(), woo::NOT_A_LIST);
  EXPECT_FALSE(saved().contains("last_ok"));

  fake.pages({"[]"});
  int pushes = 0;
  // Failing to read tracking must not fail the check: the result has no error, shipped orders are
  // still pushed once and last_ok is saved. Only last_error tells of the problem.
  woo::neighbours().pull_tracking = [](kr::db::Connection&, const Map&, std::vector<std::string>&) -> woo::Ids {
    throw st::WooUnreachable("The store didn't answer");
  };
  woo::neighbours().push_shipped = [&](kr::db::Connection&, const Map&) {
    ++pushes;
    return woo::Ids{"ORD-9"};
  };
  r = woo::sync(*conn);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.pushed, std::vector<std::string>{"ORD-9"});
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(saved().get("last_error").str(),
            "Tracking couldn't be read from the store this time (The store didn't answer).");
  EXPECT_TRUE(saved().contains("last_ok"));

  woo::neighbours().pull_tracking = [](kr::db::Connection&, const Map&, std::vector<std::string>&) {
    return woo::Ids{};
  };
  woo::sync(*conn);
  EXPECT_TRUE(saved().get("last_error").is_none()) << "a clean check clears it";
}

TEST_F(Check, ASecondCheckWhileOneRunsReturnsAtOnceAndWritesNothing) {
  fake.pages({"[]"});
  // The fake keeps its answer back until release, and wait_for(1) returns once the first check's
  // request has arrived. The second check therefore meets a running one every time, without
  // depending on timing.
  fake.hold();
  std::thread first([&] {
    // The thread opens a connection of its own, since conn is in use by the second check
    // meanwhile.
    auto own = other();
    woo::sync(*own);
  });
  fake.wait_for(1);
  const auto r = woo::sync(*conn);
  EXPECT_EQ(r.error, woo::ALREADY_RUNNING);
  // The full text pins the order of the keys. "more" is left out when unset, while the empty lists
  // are still written.
  EXPECT_EQ(
      r.to_json().dump(),
      R"({"imported":[],"waiting":[],"paid":[],"flagged":[],"pushed":[],"refunds":[],"cancelled":[],)"
      R"("stock":[],"prices":[],"tracking":[],"coupons":[],"customers":0,"error":"A check is already running."})");
  EXPECT_FALSE(saved().contains("last_check"));
  fake.release();
  first.join();
  EXPECT_TRUE(saved().contains("last_check"));
  // One read in all: the refused check never asked the store.
  EXPECT_EQ(fake.reads().size(), 1u);
}

TEST_F(Check, EveryStoreJoinedWithEachErrorNamed) {
  kr::testing::OrdersStore second;
  add("woo_stores", {{"id", 2}, {"name", "Second"}, {"active", 1}});
  conn->commit();
  connect(second, 2);
  fake.pages({page({order(R"({"id": 1})")})});
  // Both stores have an order with id 1. They become two orders, because a store order's id counts
  // only within its store.
  second.pages({page({order(R"({"id": 1, "line_items": [{"sku": "P", "quantity": 1, "subtotal": "10"}]})")})});
  woo::neighbours().sync_customer_accounts = [](kr::db::Connection&, const Map&) -> int64_t { return 2; };
  auto r = woo::sync_all(*conn);
  EXPECT_EQ(r.imported, (std::vector<std::string>{"ORD-0001", "ORD-0002"}));
  // The hook reports 2 for each store and the joined result adds them up.
  EXPECT_EQ(r.customers, 4);
  EXPECT_EQ(r.error, std::nullopt);

  second.fail_with(500);
  r = woo::sync_all(*conn);
  ASSERT_TRUE(r.error);
  // A store that went well adds nothing to the text. When both fail, their errors are joined with
  // "; " in store order.
  EXPECT_EQ(r.error->rfind("Second: ", 0), 0u) << *r.error;
  fake.fail_with(500);
  r = woo::sync_all(*conn);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("Store: ", 0), 0u) << *r.error;
  EXPECT_NE(r.error->find("; Second: "), std::string::npos) << *r.error;
}

// Offsets can move the day: 23:30 at -0130 is 01:00 the next day, and 20:00 EDT, four hours behind
// UTC, is midnight. Seconds may be missing. A date with no zone, with -0000 (zone unknown) or with
// an impossible day gives nothing rather than a guess.
TEST(StoreClock, TheDateHeaderInUtc) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Tue, 16 Dec 2025 10:04:05 GMT", "2025-12-16T10:04:05"},
      {"Tue, 01 Apr 2025 12:00:00 +0200", "2025-04-01T10:00:00"},
      {"1 Apr 2025 23:30:00 -0130", "2025-04-02T01:00:00"},
      {"Mon, 31 Mar 2025 20:00:00 EDT", "2025-04-01T00:00:00"},
      {"Mon, 31 Mar 2025 16:00 PST", "2025-04-01T00:00:00"},
      {"Tue, 01 Apr 2025 12:00:00 UT", "2025-04-01T12:00:00"},
      {"Tue, 01 Apr 2025 12:00:00 -0000", std::nullopt},
      {"Tue, 01 Apr 2025 12:00:00", std::nullopt},
      {"Tue, 31 Feb 2025 12:00:00 GMT", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [date, want] : cases) {
    kr::stores::Headers h({{"date", date}});
    EXPECT_EQ(woo::_store_clock(h), want) << date;
  }
  EXPECT_EQ(woo::_store_clock(kr::stores::Headers{}), std::nullopt);
  // Fractions of a second are cut off, not rounded.
  EXPECT_EQ(woo::_gmt("2025-01-02T03:04:05.678"), "2025-01-02T03:04:05");
}

}  // namespace
