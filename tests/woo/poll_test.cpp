// The automatic store check: when a store is due, the banner counts, one
// pass over the stores with its log lines, the loop, and stamps moved on.
#include "woo/poll.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "push_db.h"
#include "support/testing.h"

namespace {

namespace woo = kr::woo;
using kr::Map;
using kr::Value;

// Ninety minutes are added to each stamp: 23:45:10 becomes 01:15:10 on the next day. A bare date
// counts from midnight, fractions of a second are dropped, and Z is written back as +00:00. A
// result past the year 9999, a day that doesn't exist and unreadable text all give an empty
// string.
TEST(Stamps, AStampMovesOnByMinutesKeepingItsOffset) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"2026-03-01", "2026-03-01T01:30:00"},
      {"2026-03-01 23:45:10", "2026-03-02T01:15:10"},
      {"2026-03-01T10:00:00.75", "2026-03-01T11:30:00"},
      {"2026-03-01T10:00+02:00", "2026-03-01T11:30:00+02:00"},
      {"2026-03-01T10:00:00Z", "2026-03-01T11:30:00+00:00"},
      {"9999-12-31T23:00:00", ""},
      {"not a date", ""},
      {"2026-02-30T10:00:00", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(woo::_plus_minutes(in.value_or(""), 90), want) << in.value_or("");
}

// Fixture that swaps the real store check for a test's own function and sends the log to a
// temporary folder. poll_check() hands out a reference to one shared function, so a test assigns
// to it directly and the poll code then calls what was assigned.
class Poll : public kr::testing::PushDb {
 protected:
  void SetUp() override {
    PushDb::SetUp();
    kr::log::setup(logs / "kestrum.log", false);
    check_before = woo::poll_check();
  }
  void TearDown() override {
    // Functions set by the tests hold references to their local variables, so they must not stay
    // in place once a test has ended.
    woo::poll_check() = check_before;
    kr::log::shutdown();
  }
  // Merges the given keys into one store's record, leaving its other settings as they were. The
  // scope opened first decides which store that is.
  void settings(int64_t sid, const Map& more) {
    auto in = kr::stores::using_store(sid);
    kr::stores::edit_record(*conn, [&](Map& s) {
      for (const auto& [k, v] : more) s.set(k, v);
      return true;
    });
    // poll_once and poll_loop are not given this connection, so the settings are committed for
    // them to see.
    conn->commit();
  }
  bool due_at(const std::string& now, int64_t sid = 1) {
    auto in = kr::stores::using_store(sid);
    return woo::due(*conn, now);
  }
  std::string log_text() { return kr::testing::read_file(logs / "kestrum.log"); }
  kr::testing::TempDir logs;
  std::function<woo::CheckResult(kr::db::Connection&)> check_before;
};

TEST_F(Poll, AStoreIsDueFifteenMinutesAfterItsLastCheckOrWhenTheClockWentBack) {
  // 14:45:00 plus fifteen minutes is 15:00:00: a second earlier the store is not due, and on the
  // minute itself it is.
  settings(1, {{"auto", Value(true)}, {"last_check", Value("2026-03-01T14:45:00")}});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2026-03-01T14:59:59", false},
      {"2026-03-01T15:00:00", true},
      {"2026-03-01 15:00:00", true},
      {"2026-03-01T14:44:59", true},  // the last check lies ahead: the clock was set back
  };
  for (const auto& [now, want] : cases) EXPECT_EQ(due_at(now), want) << now;

  settings(1, {{"last_check", Value("2026-03-01 14:45:00")}});
  EXPECT_FALSE(due_at("2026-03-01T14:59:59")) << "a blank reads like a T";
  // A last check that is unreadable or empty can't hold the store back, so it is due at once.
  settings(1, {{"last_check", Value("yesterday")}});
  EXPECT_TRUE(due_at("2026-03-01T14:59:59"));
  settings(1, {{"last_check", Value("")}});
  EXPECT_TRUE(due_at("2026-03-01T14:59:59"));

  settings(1, {{"auto", Value(false)}});
  EXPECT_FALSE(due_at("2026-03-01T20:00:00"));
  // With automatic checks on again, a missing secret alone is enough to keep the store from being
  // due.
  settings(1, {{"auto", Value(true)}, {"secret", Value()}});
  EXPECT_FALSE(due_at("2026-03-01T20:00:00")) << "not connected";
}

TEST_F(Poll, DueReadsThePresentFromTheClock) {
  // 11:45:01 plus fifteen minutes is 12:00:01, one second past the noon the clock is held at.
  // Moving the clock on by that second makes the store due.
  settings(1, {{"auto", Value(true)}, {"last_check", Value("2026-03-01T11:45:01")}});
  auto in = kr::stores::using_store(1);
  EXPECT_FALSE(woo::due(*conn)) << "the clock stands at noon";
  kr::clock::Pin later(kr::testing::local_noon(2026, 3, 1) + std::chrono::seconds(1));
  EXPECT_TRUE(woo::due(*conn));
}

TEST_F(Poll, CountsCoverTheStoresInUseAndNameTheLowestOtherThanTheFirst) {
  EXPECT_EQ(woo::counts(*conn).waiting, 0);
  EXPECT_EQ(woo::counts(*conn).store, std::nullopt);
  store(2);
  store(3);
  // Store 4 is added as not in use, so its waiting order below must stay out of the counts.
  store(4, 0);
  auto row = [&](int64_t sid, int64_t woo_id, const char* state, const Value& attention, const Value& error) {
    add("woo_orders", {{"store_id", Value(sid)},
                       {"woo_id", Value(woo_id)},
                       {"state", Value(state)},
                       {"attention", attention},
                       {"push_error", error}});
  };
  // This order is waiting and has both a note and a push error. It counts as waiting and as a push
  // error but not as flagged; the imported order after it gives the one flagged.
  row(3, 1, "waiting", Value("look"), Value("failed"));
  row(3, 2, "imported", Value("look"), Value());
  row(2, 3, "imported", Value(), Value());
  row(4, 4, "waiting", Value(), Value());  // a store taken off the list
  conn->commit();
  auto c = woo::counts(*conn);
  // Store 2 has an order but nothing to count, so 3 is the lowest store named.
  EXPECT_EQ(std::tuple(c.waiting, c.flagged, c.push_errors, c.store), std::tuple(1, 1, 1, std::optional<int64_t>(3)));
  // Once store 1 has a waiting order of its own the total rises to 2 and no store is named.
  row(1, 5, "waiting", Value(), Value());
  conn->commit();
  c = woo::counts(*conn);
  EXPECT_EQ(std::tuple(c.waiting, c.store), std::tuple(2, std::optional<int64_t>()));
  // With the table gone the counts fall back to zero and no store, rather than throwing.
  conn->execute("DROP TABLE woo_orders");
  c = woo::counts(*conn);
  EXPECT_EQ(std::tuple(c.waiting, c.flagged, c.push_errors, c.store), std::tuple(0, 0, 0, std::optional<int64_t>()));
}

TEST_F(Poll, APassChecksTheDueStoresAndLogsErrorsAndNewsOnly) {
  for (int64_t sid : {2, 3}) {
    store(sid);
    connect_store(sid, shop.url());
  }
  settings(1, {{"auto", Value(true)}});
  // Store 2 was checked this very moment, so the pass must skip it while 1 and 3, with no last
  // check set here, are due.
  settings(2, {{"auto", Value(true)}, {"last_check", Value(kr::clock::now_iso())}});
  settings(3, {{"auto", Value(true)}});
  std::vector<int64_t> checked;
  woo::poll_check() = [&](kr::db::Connection& c) {
    const int64_t sid = kr::stores::_sid(c);
    checked.push_back(sid);
    woo::CheckResult r;
    // The error holds characters that formatting functions treat as placeholders. They must reach
    // the log unchanged.
    if (sid == 1) r.error = "Keys refused: 100% {} %s";
    if (sid == 3) {
      r.imported = {"A", "B"};
      r.pushed = {"A"};
    }
    return r;
  };
  woo::poll_once();
  EXPECT_EQ(checked, (std::vector<int64_t>{1, 3}));
  const std::string text = log_text();
  EXPECT_NE(text.find("WARNING WooCommerce check (store 1): Keys refused: 100% {} %s"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO WooCommerce store 3: 2 in, 0 waiting, 0 flagged, 1 told shipped"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("store 2"), std::string::npos);

  woo::poll_check() = [&](kr::db::Connection&) -> woo::CheckResult {
    woo::CheckResult r;
    r.paid = {"A"};
    return r;
  };
  checked.clear();
  // The size is taken after the first pass, so any line written by the next one would show.
  const size_t before = log_text().size();
  woo::poll_once();
  EXPECT_EQ(log_text().size(), before) << "payments alone are no news";

  // An exception from a check ends up as a warning in the log and does not leave poll_once.
  woo::poll_check() = [&](kr::db::Connection&) -> woo::CheckResult { throw kr::Error("database is locked"); };
  woo::poll_once();
  EXPECT_NE(log_text().find("WARNING WooCommerce check skipped: database is locked"), std::string::npos);
}

TEST_F(Poll, TheLoopWaitsFirstAndStopsWhenAsked) {
  int passes = 0;
  woo::poll_check() = [&](kr::db::Connection&) {
    ++passes;
    return woo::CheckResult{};
  };
  settings(1, {{"auto", Value(true)}});
  std::vector<double> waits;
  // The function passed in stands for the wait and returns true when the loop should stop. Here it
  // does so at once, after one wait of the default 60 seconds and before any pass.
  woo::poll_loop([&](double s) {
    waits.push_back(s);
    return true;
  });
  EXPECT_EQ(passes, 0) << "an event already set: no pass";
  int left = 2;
  woo::poll_loop(
      [&](double s) {
        waits.push_back(s);
        // `left` is compared before it is lowered: 2 and 1 let a pass run, 0 stops the loop. That
        // makes three waits of 5 seconds but two passes.
        return left-- == 0;
      },
      5);
  EXPECT_EQ(waits, (std::vector<double>{60, 5, 5, 5}));
  EXPECT_EQ(passes, 2);
}

}  // namespace
