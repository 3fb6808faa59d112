// Shipping a store's order here through the real server, the store being a
// fake on 127.0.0.1: the page answers at once, and the background push then
// reads the store's status, posts the customer note and completes the
// order, in that order; the store order's row keeps what was told.
#include <gtest/gtest.h>

#include "as_person.h"
#include "core/clock.h"
#include "db/db.h"
#include "site/effects.h"
#include "stores/push.h"
#include "support/fake_store.h"
#include "woo/neighbours.h"
#include "woo/pull.h"

namespace kr::integration {
namespace store_push_test {

std::string today() { return clock::today(); }

// Ships two orders that look alike here but differ at the store: 55 is still processing there, 56
// is already completed. The first must be told to the store in full, the second must cause no
// writing there.
TEST(StorePush, ShippingAStoreOrderHereTellsTheStoreInTheBackground) {
  AppServer s(every_page);
  testing::ShopStore shop;
  shop.add_order(55, "processing");
  shop.add_order(56, "completed");
  testing::save_store_record(shop.url());
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'X', 100, 'Available')");
  for (const char* id : {"WOO", "MOVED"}) {
    run("INSERT INTO orders (order_id, status, order_date) VALUES (?, 'Pending', '2026-01-10')", {Value(id)});
    run("INSERT INTO order_lines (order_id, sku, lot_id, quantity, seq, price_override) VALUES (?, 'X', 'A', 1, 1, 0)",
        {Value(id)});
  }
  // Both rows say processing, which is out of date for 56. The push can find that out only by
  // asking the store.
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id, woo_status) VALUES "
      "(1, 55, 'imported', 'WOO', 'processing'), (1, 56, 'imported', 'MOVED', 'processing')");
  // push_hooks gives a reference to shared hooks, so the copy taken here is what the last line of
  // the test puts back.
  const stores::PushHooks kept = stores::push_hooks();
  stores::push_hooks().woo = [](db::Connection& c) { woo::push_changes(c); };
  auto& worker = site::run_state(s.app()).background;
  Browser b = browser(s);

  auto r = send(b, "/orders/WOO/shipping",
                {{"carrier", "USPS"}, {"tracking_number", "9400100000000000000000"}, {"ship_date", today()}});
  ASSERT_EQ(r->status, 302);
  // The redirect can arrive before the push has run. Waiting for the worker comes before reading
  // the store's requests or the row, or the checks would race with it.
  worker.idle();
  std::vector<std::string> seen;
  for (const auto& q : shop.requests()) seen.push_back(q.method + " " + q.path);
  // Reading first shows whether there is anything left to tell, and the note goes out before the
  // order is completed.
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /wp-json/wc/v3/orders/55", "POST /wp-json/wc/v3/orders/55/notes",
                                            "PUT /wp-json/wc/v3/orders/55"}));
  // Both sides are parsed, so spacing in the body makes no difference.
  EXPECT_EQ(nlohmann::ordered_json::parse(shop.requests().at(1).body),
            nlohmann::ordered_json::parse(
                R"({"note": "Your order has shipped with USPS. Tracking number: 9400100000000000000000.",
                    "customer_note": true})"));
  // Four columns are joined into one text and checked at once. COALESCE is needed because joining
  // a NULL in SQL makes the whole result NULL; the last part is 1 when a push time is stored.
  EXPECT_EQ(scalar("SELECT woo_status || '|' || tracking_sent || '|' || COALESCE(push_error, 'none') || '|' || "
                   "(shipped_pushed_at IS NOT NULL) FROM woo_orders WHERE woo_id = 55")
                .str(),
            "completed|9400100000000000000000|none|1");

  send(b, "/orders/MOVED/shipping", {{"tracking_number", "ABC12345"}, {"ship_date", today()}});
  worker.idle();
  // The store's answer of completed stops the push before the note. The counts are unsigned, so a
  // sum of 0 means neither request was made.
  EXPECT_EQ(shop.count("POST", "/orders/56/notes") + shop.count("PUT", "/orders/56"), 0u);
  // The status read from the store still replaces the outdated one in the row.
  EXPECT_EQ(scalar("SELECT woo_status FROM woo_orders WHERE woo_id = 56").str(), "completed");
  stores::push_hooks() = kept;
}

// The other direction: a store order completed there, with its tracking only in the text of a
// note, is read in and then shown on the order page here.
TEST(StorePush, TrackingTheStoreHoldsShowsOnTheOrderPageAfterACheck) {
  AppServer s(every_page);
  testing::ShopStore shop;
  // The number is written in groups with spaces. The page must show its 22 digits joined, so the
  // spaces are dropped on reading.
  shop.add_order(77, "completed",
                 R"({"notes": [{"note": "Shipped via USPS, tracking number 9400 1000 0000 0000 0000 00",
                                "date_created": "2026-02-20T09:00:00"}]})");
  testing::save_store_record(shop.url());
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('FROM-STORE', 'Pending', '2026-02-10')");
  run("INSERT INTO order_lines (order_id, sku, quantity, seq) VALUES ('FROM-STORE', 'X', 1, 1)");
  // track_pending = 1 marks the order as still waiting for its tracking.
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id, woo_status, track_pending, data) "
      "VALUES (1, 77, 'imported', 'FROM-STORE', 'completed', 1, '{\"id\": 77}')");
  {
    auto c = db::connect();
    // Called directly, without the background worker, and answers with the ids of the orders it
    // filled in. The connection is closed before the page is asked for.
    EXPECT_EQ(woo::pull_tracking(*c), std::vector<std::string>{"FROM-STORE"});
    c->close();
  }
  Browser b = browser(s);
  auto page = b.get("/orders/FROM-STORE");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("9400100000000000000000"), std::string::npos);
  // The order page names no carrier of a sent order; the order holds it.
  EXPECT_EQ(scalar("SELECT carrier FROM orders WHERE order_id = 'FROM-STORE'").str(), "USPS");
  // The ship date comes from the day the note was written, without its time.
  EXPECT_NE(page->body.find("2026-02-20"), std::string::npos);
}

}  // namespace store_push_test
}  // namespace kr::integration
