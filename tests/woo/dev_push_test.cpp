// kestrum-dev woo's push-back verbs on a data folder whose store is a fake
// on 127.0.0.1: what was told and the rows afterwards, the due state and
// the banner counts, and a note read on its own.
#include <gtest/gtest.h>

#include "dev_tool.h"
#include "push_db.h"

namespace {

using kr::Map;
using kr::Value;

using WooDevPush = kr::testing::WooDevToolOn<kr::testing::PushDb>;

// The first push marks the order completed in the store and keeps the number it sent in
// tracking_sent. The second part relies on that kept number, so the two pushes can't be swapped.
TEST_F(WooDevPush, PushesShowWhatWasToldAndTheRowsAfterwards) {
  shop.add_order(11, "processing");
  order_from_store("ORD-1", 11, {{"ship_date", Value("2026-02-27")}, {"tracking_number", Value("ABC12345")}});
  const Json out = dev("push-changes " + dir() + " --store 1 --today 2026-03-01");
  EXPECT_EQ(out["shipped"], js(R"(["ORD-1"])"));
  EXPECT_EQ(out["rows"][0]["woo_status"], "completed");
  EXPECT_EQ(out["rows"][0]["tracking_sent"], "ABC12345");
  EXPECT_TRUE(out["rows"][0]["push_error"].is_null());
  EXPECT_EQ(shop.count("PUT", "/orders/11"), 1u);

  // The number now differs from tracking_sent, which is what makes the order worth telling the
  // store about again.
  conn->execute("UPDATE orders SET tracking_number = 'NEW12345' WHERE order_id = 'ORD-1'");
  const Json tracked = dev("push-tracking " + dir() + " --today 2026-03-01");
  EXPECT_EQ(tracked["told"], js(R"(["ORD-1"])"));
  EXPECT_EQ(tracked["rows"][0]["tracking_sent"], "NEW12345");
  EXPECT_EQ(dev("pull-tracking " + dir()), js(R"({"filled": [], "problems": [], "rows": []})"));
}

TEST_F(WooDevPush, DueCountsAndANoteRead) {
  connect_store(1, shop.url(), Map{{"auto", Value(true)}, {"last_check", Value("2026-03-01T12:00:00")}});
  // A check falls due fifteen minutes after the last one, with the boundary included: 12:14:59 is
  // too early and 12:15:00 is not.
  EXPECT_EQ(dev("due " + dir() + " --now 2026-03-01T12:14:59"), Json(false));
  EXPECT_EQ(dev("due " + dir() + " --now 2026-03-01T12:15:00"), Json(true));
  add("woo_orders", {{"store_id", Value(1)}, {"woo_id", Value(5)}, {"state", Value("waiting")}});
  EXPECT_EQ(dev("counts " + dir()), js(R"({"waiting": 1, "flagged": 0, "push_errors": 0, "store": null})"));
  // The spaced groups are joined into one 22-digit number. Its form decides the carrier, so the
  // answer is USPS although the note says UPS, and the date is cut to its day.
  EXPECT_EQ(dev("find-tracking 'Sent by UPS, tracking number 9400 1000 0000 0000 0000 00' --date 2026-02-20T09:00"),
            js(R"({"number": "9400100000000000000000", "carrier": "USPS", "day": "2026-02-20"})"));
  EXPECT_EQ(dev("find-tracking 'no number here'"), Json());
}

}  // namespace
