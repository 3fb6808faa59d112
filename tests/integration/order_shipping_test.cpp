// The order's shipping details through the real server: marking sent with
// the guessed carrier, where the answer goes back to, every refusal leaving
// the order as it was, postage and claims by role, clearing, and the store
// pushes started after the commit.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "core/log.h"
#include "db/db.h"
#include "site/effects.h"
#include "stores/push.h"

namespace kr::integration {
namespace order_shipping_test {

namespace fs = std::filesystem;

std::string day(int from_today) { return clock::iso(clock::add_days(clock::today_day(), from_today)); }

// Product X with lots A (in) and OO (on order); ready orders have one line
// on A and nothing to pay.
void business() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'X', 100, 'Available'), "
      "('OO', 'X', 0, 'On Order')");
}
void ready_order(const std::string& id, const std::string& date = "2026-01-10", const std::string& lot = "A") {
  run("INSERT INTO orders (order_id, status, order_date) VALUES (?, 'Pending', ?)", {Value(id), Value(date)});
  run("INSERT INTO order_lines (order_id, sku, lot_id, quantity, seq, price_override) VALUES (?, 'X', ?, 1, 1, 0)",
      {Value(id), Value(lot)});
}

// Every column of the order, as text.
std::string order_cols(const std::string& id) {
  auto c = db::connect();
  auto row = c->execute("SELECT * FROM orders WHERE order_id = ?", {Value(id)}).fetchone();
  return row ? row->to_value().repr() : "<none>";
}
Value col(const std::string& id, const std::string& column) {
  return scalar("SELECT " + column + " FROM orders WHERE order_id = ?", {Value(id)});
}

httplib::Result ship(Browser& b, const std::string& id, httplib::Params fields) {
  return send(b, "/orders/" + id + "/shipping", std::move(fields));
}

TEST(OrderShipping, MarksSentWithTheGuessedCarrier) {
  AppServer s(every_page);
  business();
  ready_order("ORD-1");
  Browser b = browser(s);
  auto r = ship(b, "ORD-1", {{"carrier", " "}, {"tracking_number", "  1z999aa1-0123456784 "}, {"ship_date", day(0)}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-1#shipping");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "Marked as shipped.")}));
  EXPECT_EQ(col("ORD-1", "tracking_number").str(), "1z999aa1-0123456784") << "trimmed, not cleaned";
  EXPECT_EQ(col("ORD-1", "carrier").str(), "UPS");
  EXPECT_EQ(col("ORD-1", "ship_date").str(), day(0));

  // A typed carrier is kept as typed; an unknown shape guesses none; no date
  // is "saved".
  ready_order("ORD-2");
  ship(b, "ORD-2", {{"carrier", "ups ground"}, {"tracking_number", "ABC"}});
  EXPECT_EQ(col("ORD-2", "carrier").str(), "ups ground");
  ship(b, "ORD-2", {{"carrier", ""}, {"tracking_number", "ABC"}});
  EXPECT_TRUE(col("ORD-2", "carrier").is_none());
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("ok", "Shipping details saved."), flash("ok", "Shipping details saved.")}));

  auto missing = ship(b, "NOPE", {{"ship_date", day(0)}});
  EXPECT_EQ(missing->status, 404);
}

TEST(OrderShipping, ReturnsToALocalNextOnly) {
  AppServer s(every_page);
  business();
  ready_order("ORD-1");
  Browser b = browser(s);
  auto r = ship(b, "ORD-1",
                {{"tracking_number", "9400100000000000000000"}, {"ship_date", day(0)}, {"next", "/shipping?store=2"}});
  EXPECT_EQ(r->get_header_value("Location"), "/shipping?store=2");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "ORD-1 marked as shipped.")}));
  EXPECT_EQ(col("ORD-1", "carrier").str(), "USPS");

  for (const char* next : {"http://evil.example/x", "//evil.example", "/\\evil.example", "/\t/evil.example",
                           "/\r/evil.example", "shipping"}) {
    auto again = ship(b, "ORD-1", {{"clear", "1"}, {"next", next}});
    EXPECT_EQ(again->get_header_value("Location"), "/orders/ORD-1#shipping") << next;
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "Shipping details cleared.")})) << next;
  }
  ship(b, "ORD-1", {{"clear", "1"}, {"next", "/shipping"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "ORD-1 shipping details cleared.")}));
}

TEST(OrderShipping, EveryRefusalLeavesTheOrderAsItWas) {
  AppServer s(every_page);
  business();
  ready_order("PRE", "2026-01-10", "OO");
  ready_order("ORD", "2026-01-10");
  run("UPDATE orders SET postage_cost = 5, claim_number = 'C-0' WHERE order_id = 'ORD'");
  Browser b = browser(s);
  struct Case {
    const char* order;
    httplib::Params fields;
    std::string message;
  };
  const std::vector<Case> cases{
      {"PRE", {{"ship_date", day(0)}}, "PRE has vials from OO, which hasn't come in yet. Receive it first."},
      {"ORD", {{"ship_date", day(2)}}, "The date sent can't be in the future."},
      {"ORD", {{"ship_date", "2026-01-09"}}, "The date sent can't be before the order date (Jan\u00a010,\u00a02026)."},
      {"ORD", {{"ship_date", "2026-02-30"}}, "Enter the date sent as a date, e.g. 2026-09-24."},
      {"ORD",
       {{"ship_date", day(0)}, {"postage_cost", "8.45 dollars"}},
       "Enter the postage paid as an amount, e.g. 8.45."},
      {"ORD", {{"postage_cost", "-1"}}, "Enter the postage paid as an amount, e.g. 8.45."},
      {"ORD",
       {{"claim_status", ""}, {"claim_amount", "-0.01"}},
       "Enter the amount recovered as an amount, e.g. 45.00."},
      {"ORD",
       {{"claim_status", "Paid"}, {"claim_amount", "45"}, {"claim_paid_date", "10/02/2026"}},
       "Enter the date recovered as a date, e.g. 2026-10-02."},
  };
  for (const auto& c : cases) {
    const std::string before = order_cols(c.order);
    httplib::Params fields = c.fields;
    fields.emplace("tracking_number", "NEW-123");
    fields.emplace("claim_number", "C-9");
    auto r = ship(b, c.order, fields);
    EXPECT_EQ(r->get_header_value("Location"), std::string("/orders/") + c.order + "#shipping") << c.message;
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(order_cols(c.order), before) << c.message;
  }
  // Tomorrow is allowed.
  ship(b, "ORD", {{"ship_date", day(1)}});
  EXPECT_EQ(col("ORD", "ship_date").str(), day(1));
}

TEST(OrderShipping, PostageAndClaimsByRole) {
  AppServer s(every_page);
  business();
  ready_order("ORD");
  make_user("olive", "owner");  // sign-in is on once an owner can sign in
  const int64_t manager = make_user("meg", "manager");
  const int64_t shipper = make_user("sam", "shipping");
  Browser m = browser(s, manager);

  ship(m, "ORD", {{"postage_cost", " 2.675 "}});
  EXPECT_EQ(col("ORD", "postage_cost").as_real(), 2.67) << "rounded as Python rounds";
  ship(m, "ORD", {{"tracking_number", "X"}});
  EXPECT_EQ(col("ORD", "postage_cost").as_real(), 2.67) << "a form without the field keeps it";
  ship(m, "ORD", {{"postage_cost", ""}});
  EXPECT_TRUE(col("ORD", "postage_cost").is_none()) << "a blank field clears it";

  ship(m, "ORD", {{"claim_status", ""}, {"claim_amount", "45.004"}});
  EXPECT_EQ(col("ORD", "claim_status").str(), "Paid");
  EXPECT_EQ(col("ORD", "claim_amount").as_real(), 45.0);
  EXPECT_EQ(col("ORD", "claim_paid_date").str(), day(0));
  ship(m, "ORD", {{"claim_status", ""}, {"claim_amount", "0"}, {"claim_paid_date", ""}});
  EXPECT_TRUE(col("ORD", "claim_status").is_none()) << "nothing recovered is not Paid";
  EXPECT_EQ(col("ORD", "claim_paid_date").str(), day(0)) << "an amount of 0 still dates it";
  ship(m, "ORD", {{"claim_number", " CL-1 "}, {"claim_status", ""}, {"claim_amount", ""}});
  EXPECT_EQ(col("ORD", "claim_status").str(), "Filed");
  EXPECT_EQ(col("ORD", "claim_number").str(), "CL-1");
  EXPECT_TRUE(col("ORD", "claim_amount").is_none());
  ship(m, "ORD", {{"claim_status", "Lost"}});
  EXPECT_TRUE(col("ORD", "claim_status").is_none()) << "not one of the statuses";

  run("UPDATE orders SET claim_amount = 10, claim_paid_date = '2026-01-01' WHERE order_id = 'ORD'");
  Browser sh = browser(s, shipper);
  auto r = ship(sh, "ORD",
                {{"claim_number", "CL-2"}, {"claim_status", ""}, {"claim_amount", "99"}, {"claim_paid_date", day(0)}});
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(col("ORD", "claim_number").str(), "CL-2");
  EXPECT_TRUE(col("ORD", "claim_status").is_none()) << "no Filed filled in for a person without view_sales";
  EXPECT_EQ(col("ORD", "claim_amount").as_real(), 10.0) << "amount ignored";
  EXPECT_EQ(col("ORD", "claim_paid_date").str(), "2026-01-01") << "date ignored";
  ship(sh, "ORD", {{"claim_status", "Approved"}, {"claim_amount", "-5"}});
  EXPECT_EQ(col("ORD", "claim_status").str(), "Approved") << "the bad amount isn't even read";
}

TEST(OrderShipping, ClearingAndCancelledOrders) {
  AppServer s(every_page);
  business();
  ready_order("DEL");
  run("UPDATE orders SET status = 'Delivered', carrier = 'UPS', tracking_number = 'T', ship_date = '2026-01-11' "
      "WHERE order_id = 'DEL'");
  ready_order("BLANK");
  run("UPDATE orders SET status = 'Delivered', carrier = 'UPS', tracking_number = 'T', ship_date = '2026-01-11' "
      "WHERE order_id = 'BLANK'");
  ready_order("CAN");
  run("UPDATE orders SET status = 'Cancelled', ship_date = '2026-01-11' WHERE order_id = 'CAN'");
  Browser b = browser(s);
  ship(b, "DEL", {{"clear", "yes"}, {"carrier", "FedEx"}, {"ship_date", "nonsense"}});
  EXPECT_EQ(order_cols("DEL").find("'carrier': None") != std::string::npos, true) << order_cols("DEL");
  EXPECT_TRUE(col("DEL", "tracking_number").is_none());
  EXPECT_TRUE(col("DEL", "ship_date").is_none());
  EXPECT_EQ(col("DEL", "status").str(), "Pending");
  ship(b, "BLANK", {{"carrier", ""}, {"tracking_number", ""}, {"ship_date", ""}});
  EXPECT_EQ(col("BLANK", "status").str(), "Delivered") << "blanking without clear keeps the status";
  EXPECT_TRUE(col("BLANK", "ship_date").is_none());

  ship(b, "CAN", {{"ship_date", "2026-01-12"}});
  ship(b, "CAN", {{"ship_date", "2026-01-11"}, {"tracking_number", "Z"}});
  ship(b, "CAN", {{"clear", "1"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("ok", "Shipping details cleared."), flash("ok", "Shipping details cleared."),
                             flash("error", "CAN is cancelled."), flash("error", "CAN is cancelled."),
                             flash("ok", "Shipping details cleared.")}));
  EXPECT_TRUE(col("CAN", "ship_date").is_none());
}

TEST(OrderShipping, StoresHearOfItAfterTheCommit) {
  AppServer s(every_page);
  business();
  ready_order("WOO");
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (1, 55, 'imported', 'woo')");
  ready_order("HERE");
  std::mutex mu;
  std::vector<std::string> seen;  // the date the database held when each push ran
  const stores::PushHooks kept = stores::push_hooks();
  stores::push_hooks().woo = [&](db::Connection& c) {
    std::lock_guard<std::mutex> hold(mu);
    seen.push_back(c.execute("SELECT COALESCE(ship_date, '-') FROM orders WHERE order_id = 'WOO'").scalar().str());
  };
  auto& worker = site::run_state(s.app()).background;
  Browser b = browser(s);
  ship(b, "WOO", {{"tracking_number", "T-1"}});
  worker.idle();
  ship(b, "WOO", {{"tracking_number", "T-1"}, {"ship_date", day(0)}});
  worker.idle();
  ship(b, "WOO", {{"tracking_number", "T-2"}, {"ship_date", day(0)}});  // saved again: told again
  worker.idle();
  ship(b, "HERE", {{"tracking_number", "T-3"}, {"ship_date", day(0)}});  // not from a store
  worker.idle();
  {
    std::lock_guard<std::mutex> hold(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{day(0), day(0)}));
  }

  // A failing push changes neither the order nor the message.
  stores::push_hooks().woo = [](db::Connection&) { throw Error("the store is down"); };
  ship(b, "WOO", {{"clear", "1"}});
  flashes(b);
  ship(b, "WOO", {{"tracking_number", "T-4"}, {"ship_date", day(0)}});
  worker.idle();
  stores::push_hooks() = kept;
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "Marked as shipped.")}));
  EXPECT_EQ(col("WOO", "tracking_number").str(), "T-4");
  EXPECT_EQ(col("WOO", "ship_date").str(), day(0));
}

TEST(OrderShipping, TheAnswerNeverWaitsForAHeldUpPushWhichRunsAloneOnItsOwnConnection) {
  const stores::PushHooks kept = stores::push_hooks();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int running = 0, most = 0, runs = 0;
  std::vector<std::string> names;
  std::chrono::steady_clock::duration stopping{};
  {
    AppServer s(every_page);
    business();
    ready_order("WOO");
    ready_order("WOO2");
    run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (1, 55, 'imported', 'WOO'), "
        "(1, 56, 'imported', 'WOO2')");
    stores::push_hooks().woo = [&](db::Connection& c) {
      char name[32] = {0};
      pthread_getname_np(pthread_self(), name, sizeof name);
      const std::string sent =
          c.execute("SELECT COALESCE(ship_date, '-') FROM orders WHERE order_id = 'WOO'").scalar().str();
      std::unique_lock lock(mu);
      names.push_back(std::string(name) + " " + sent);
      most = std::max(most, ++running);
      ++runs;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      --running;
    };
    Browser b = browser(s);
    ASSERT_EQ(ship(b, "WOO", {{"tracking_number", "T-1"}, {"ship_date", day(0)}})->status, 302)
        << "answered while the push is held up";
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return runs == 1; });
    }
    ASSERT_EQ(ship(b, "WOO2", {{"tracking_number", "T-2"}, {"ship_date", day(0)}})->status, 302);
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    site::run_state(s.app()).background.idle();
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(names, (std::vector<std::string>{"woo-push " + day(0), "woo-push " + day(0)}))
          << "the second save's push runs once more after the first, seeing what the page committed";
      EXPECT_EQ(most, 1) << "never two at once";
      release = false;
    }
    ship(b, "WOO", {{"tracking_number", "T-3"}, {"ship_date", day(0)}});
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return runs == 3; });
    }
    const auto t0 = std::chrono::steady_clock::now();
    site::run_state(s.app()).background.stop();
    stopping = std::chrono::steady_clock::now() - t0;
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  EXPECT_LT(stopping, std::chrono::seconds(4)) << "a held-up push never holds the program open";
  // The push left running lets go of the test's lock before the test ends.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mu);
      if (running == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and returns from the hook
  stores::push_hooks() = kept;
}

TEST(OrderShipping, APushThatCantOpenTheDatabaseLogsOneLine) {
  const kr::testing::TempDir logs;
  log::setup(logs.path() / "kestrum.log", false);
  const stores::PushHooks kept = stores::push_hooks();
  fs::path db_file;
  {
    AppServer s(every_page);
    business();
    ready_order("WOO");
    run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (1, 55, 'imported', 'WOO')");
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, release = false;
    stores::push_hooks().woo = [&](db::Connection&) {
      std::unique_lock lock(mu);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    };
    Browser b = browser(s);
    ship(b, "WOO", {{"tracking_number", "T-1"}, {"ship_date", day(0)}});
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started; });
    }
    // The second save's push waits behind the first; by the time it opens
    // the database, a folder stands where the file was.
    ship(b, "WOO", {{"tracking_number", "T-2"}, {"ship_date", day(0)}});
    db_file = db::connect()->path();
    fs::rename(db_file, db_file.string() + ".away");
    fs::create_directory(db_file);
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    site::run_state(s.app()).background.idle();
    fs::remove(db_file);
    fs::rename(db_file.string() + ".away", db_file);
  }
  stores::push_hooks() = kept;
  log::shutdown();
  const std::string text = kr::testing::read_file(logs.path() / "kestrum.log");
  const std::string line = "ERROR Telling the store about a change here failed (the next check tries again)\n";
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  EXPECT_EQ(n, 1u) << text;
}

TEST(OrderShipping, TemplatesGetTrackUrlAndAttentionLabel) {
  AppServer s(every_page);
  EXPECT_EQ(s.app().templates().render_string(
                "{{ track_url('ups', '1z999aa1 0123456784') }}|{{ track_url('', 'x') }}|"
                "{{ attention_label | list | join(',') }}|{{ attention_label['store_address'] }}",
                {}),
            "https://www.ups.com/track?tracknum=1Z999AA10123456784|None|"
            "items,blocked,money,agreement,address,presale,stock,store_address|Check address");
}

}  // namespace order_shipping_test
}  // namespace kr::integration
