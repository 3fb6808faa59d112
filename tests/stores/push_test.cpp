// The background pushes, the store link of an order and the seam for
// customers whose store sent new ship-to details.
#include "stores/push.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "core/log.h"
#include "stores/stores.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Value;

class Pushes : public kr::testing::FreshDb {
 protected:
  void TearDown() override {
    // The queue is emptied before the hooks are removed and the database is closed, so no late
    // push runs with another test's hooks.
    st::wait_until_pushes_idle();
    st::set_push_hooks({}, {});
    FreshDb::TearDown();
  }
};

TEST_F(Pushes, RunInTheBackgroundInOrderAndNeverThrowToTheCaller) {
  // The hooks run on the worker's thread while the test reads the list from its own.
  std::mutex mu;
  std::vector<std::string> seen;
  // Holds the first push until the test has looked at the empty list. If the push ran in the
  // caller's thread, the test would hang here.
  std::atomic<bool> release{false};
  st::set_push_hooks(
      [&] {
        while (!release) std::this_thread::yield();
        std::lock_guard<std::mutex> hold(mu);
        seen.push_back("woo");
        throw kr::Error("the store is down");
      },
      [&](const std::string& id) {
        std::lock_guard<std::mutex> hold(mu);
        seen.push_back("ez " + id);
      });
  add("ezformz_orders", {{"ez_id", "e1"}, {"order_id", "ORD-7"}});
  st::_woo_push_soon();  // returns while the push still waits
  // The row says ORD-7, so the lookup ignores case, and the hook is given the id as the caller
  // spelled it.
  st::_ezformz_push_soon(*conn, "ord-7");
  st::_ezformz_push_soon(*conn, "ORD-8");  // not from EZFormz: nothing
  {
    // The lock has to be given back before the wait below, or the worker could never add to the
    // list.
    std::lock_guard<std::mutex> hold(mu);
    EXPECT_TRUE(seen.empty());
  }
  release = true;
  st::wait_until_pushes_idle();
  // The first push threw, yet the second still ran after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"woo", "ez ord-7"}));

  // Without hooks each call is counted; a stop finishes what was asked.
  st::set_push_hooks({}, {});
  // The count runs on across tests, so only the difference is compared.
  const int64_t before = st::woo_pushes_asked();
  st::_woo_push_soon();
  st::_woo_push_soon();
  st::stop_pushes();
  EXPECT_EQ(st::woo_pushes_asked(), before + 2);
  st::_woo_push_soon();  // a later ask starts the worker again
  st::wait_until_pushes_idle();
  EXPECT_EQ(st::woo_pushes_asked(), before + 3);
}

TEST_F(Pushes, FailureIsLogged) {
  const auto log = data.path() / "push.log";
  kr::log::setup(log, false);
  st::set_push_hooks([] { throw kr::Error("connection refused"); }, {});
  st::_woo_push_soon();
  // The failure is written by the worker, so the log may be closed and read only once it is idle.
  st::wait_until_pushes_idle();
  kr::log::shutdown();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Telling the store about a change here failed (the next check tries again)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
}

TEST_F(Pushes, WooLinkAndEzformzOrder) {
  add("orders", {{"order_id", "ORD-1"}, {"status", "Pending"}});
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1"));
  add("woo_orders", {{"store_id", 1}, {"woo_id", 5}, {"state", "seen"}, {"order_id", "ORD-1"}});
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1")) << "only an imported one";
  // Saved in lower case and asked for in capitals; the order seen but not imported is passed over
  // in favour of this one.
  add("woo_orders", {{"store_id", 1}, {"woo_id", 6}, {"number", "1006"}, {"state", "imported"}, {"order_id", "ord-1"}});
  auto link = st::woo_link(*conn, "ORD-1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->get("number").str(), "1006");
  conn->execute("DROP TABLE woo_orders");
  conn->execute("DROP TABLE ezformz_orders");
  EXPECT_FALSE(st::woo_link(*conn, "ORD-1")) << "an older file without the table";
  // A missing table reads as an order that didn't come from EZFormz, not as an error.
  EXPECT_FALSE(st::ezformz_has_order(*conn, "ORD-1"));
  EXPECT_TRUE((*st::store_pick(*conn, std::string("none")))("ORD-1")) << "no table: every order came from no store";
}

TEST_F(Pushes, AddressWaitingSeam) {
  EXPECT_TRUE(st::customers_with_address_waiting(*conn, {Value("C-1")}).empty());
  st::name_address_waiting_for_tests({"c-1", "C-3"});
  // Ids are matched without regard to case and come back as the caller wrote them; null and empty
  // ones are dropped.
  EXPECT_EQ(st::customers_with_address_waiting(*conn, {Value("C-1"), Value(), Value(""), Value("C-2"), Value("c-3")}),
            (std::set<std::string>{"C-1", "c-3"}));
  // Resets names that would outlive this test's database.
  st::name_address_waiting_for_tests({});
}

}  // namespace
