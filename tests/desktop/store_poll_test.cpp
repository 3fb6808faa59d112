// The store-poll pass of the program's start-up: the day's lot statuses,
// then the automatic store check of each due store, then the EZFormz check,
// on a real database file with the clock moved by hand.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "db/db.h"
#include "desktop/desktop.h"
#include "program.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "support/fake_store.h"
#include "support/fixture.h"
#include "woo/poll.h"

namespace {

using kr::Map;
using kr::Value;

class StorePoll : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    at(0);
    kr::stores::edit_record(*conn, [](Map& s) {
      s = kr::testing::store_record("http://127.0.0.1:9");
      s.set("auto", Value(true));
      return true;
    });
    conn->commit();
    check_before = kr::woo::poll_check();
    ez_before = kr::desktop::ezformz_check();
    kr::woo::poll_check() = [this](kr::db::Connection& c) {
      // What a check sees of the lot statuses, and what it leaves: its stamp.
      order.push_back("check " + kr::db::get_meta(c, "auto_status_day").text_or_empty());
      kr::stores::edit_record(c, [](Map& s) {
        s.set("last_check", Value(kr::clock::now_iso()));
        return true;
      });
      c.commit();
      kr::woo::CheckResult r;
      if (fail) r.error = "Couldn't reach the store";
      if (news) r.imported = {"ORD-1"};
      return r;
    };
    kr::desktop::ezformz_check() = [this] { order.push_back("ezformz"); };
  }
  void TearDown() override {
    kr::woo::poll_check() = check_before;
    kr::desktop::ezformz_check() = ez_before;
  }
  // The clock at noon on 2026-03-01 plus `minutes`.
  void at(int minutes) {
    pin.reset();
    pin = std::make_unique<kr::clock::Pin>(kr::testing::local_noon(2026, 3, 1) + std::chrono::minutes(minutes));
  }
  std::unique_ptr<kr::clock::Pin> pin;
  std::vector<std::string> order;
  bool fail = false, news = false;
  std::function<kr::woo::CheckResult(kr::db::Connection&)> check_before;
  std::function<void()> ez_before;
  kr::desktop_test::LogCapture log;
};

TEST_F(StorePoll, ADueStoreIsCheckedEveryFifteenMinutesAfterTheDaysLotStatuses) {
  const auto pass = kr::desktop::default_steps().store_poll;
  ASSERT_TRUE(pass);
  news = true;
  pass();
  EXPECT_EQ(order, (std::vector<std::string>{"check 2026-03-01", "ezformz"}));
  EXPECT_EQ(log.count("INFO WooCommerce store 1: 1 in, 0 waiting, 0 flagged, 0 told shipped"), 1);

  news = false;
  order.clear();
  at(14);
  pass();
  EXPECT_EQ(order, (std::vector<std::string>{"ezformz"})) << "not due yet";
  at(15);
  pass();
  EXPECT_EQ(order.size(), 3u);
  at(-120);  // the computer's clock set back
  pass();
  EXPECT_EQ(order.size(), 5u);
  EXPECT_EQ(log.count("INFO WooCommerce store"), 1) << "checks without news log nothing";

  fail = true;
  at(200);
  pass();
  at(230);
  pass();
  EXPECT_EQ(log.count("WARNING WooCommerce check (store 1): Couldn't reach the store"), 2);
}

}  // namespace
