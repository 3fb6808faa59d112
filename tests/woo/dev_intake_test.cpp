// kestrum-dev woo bringing store orders in on a seeded data folder, as an
// operator would: what each verb commits, what a refusal or an error
// leaves behind (nothing), trying again, the repairs and the store's
// refund days from a fake store.
#include <gtest/gtest.h>

#include "dev_tool.h"
#include "intake_db.h"
#include "support/fake_store.h"

namespace {

using kr::Value;

using IntakeDevTool = kr::testing::WooDevToolOn<kr::testing::IntakeDb>;

// Orders reach the tool as JSON files, and the tool's work is checked through a second connection,
// which sees a row only once it is committed. One store order is followed from waiting to
// imported, then used for the tax figures.
TEST_F(IntakeDevTool, BringInTryAndRetry) {
  const std::string paid = file("paid.json", order().dump());
  EXPECT_EQ(dev("bring-in " + dir() + " " + paid + " --today 2026-03-01"),
            js(R"({"order_id": "ORD-0001", "note": "new customer"})"));
  auto seen = other();
  EXPECT_EQ(seen->execute("SELECT COUNT(*) FROM order_lines WHERE order_id = 'ORD-0001'").scalar().as_int(), 3)
      << "committed";
  EXPECT_EQ(seen->execute("SELECT reference FROM payments").scalar().str(), "WooCommerce #1501 \u00b7 TX-9");

  // The first line is good and the second is not, so the refusal has to undo the whole order and
  // not just the line at fault.
  const std::string fraction = file("fraction.json", order(R"({"id": 502, "line_items": [
      {"sku": "P", "name": "Peptide", "quantity": 2, "subtotal": "20"},
      {"sku": "P", "name": "Peptide", "quantity": 1.5, "subtotal": "15"}]})")
                                                         .dump());
  EXPECT_EQ(raw("try " + dir() + " " + fraction, 1), "a quantity of 1.5 isn't a whole number\n");
  EXPECT_EQ(seen->execute("SELECT COUNT(*) FROM orders").scalar().as_int(), 1) << "rolled back";
  EXPECT_EQ(seen->execute("SELECT COUNT(*) FROM woo_orders WHERE woo_id = 502").scalar().as_int(), 0);

  // An unknown SKU is no error: the command succeeds and the order is kept as waiting, with the
  // reason in its note. That kept copy is what retry works from later.
  const std::string unmatched = file("unmatched.json", order(R"({"id": 503, "total": "16.00", "line_items": [
      {"sku": "NEW-1", "name": "New thing", "product_id": 30, "quantity": 1, "subtotal": "10"}]})")
                                                           .dump());
  EXPECT_EQ(dev("try " + dir() + " " + unmatched),
            js(R"({"state": "waiting", "order_id": null, "note": "New thing: SKU NEW-1 isn't in your Catalog"})"));
  // Adding the missing product is all that changes before the retry, which takes the store's id
  // 503 and no file.
  product("NEW-1", "New thing", {{"retail_price", Value(10)}});
  EXPECT_EQ(dev("retry " + dir() + " 503"), js(R"({"state": "imported", "order_id": "ORD-0002", "note": ""})"));
  EXPECT_EQ(dev("retry " + dir() + " 503"), Json()) << "imported: nothing";
  // An id with no record gives the same null as one already imported, so the output doesn't tell
  // the two apart.
  EXPECT_EQ(dev("retry " + dir() + " 999"), Json());

  EXPECT_EQ(dev("tax-on-products " + dir() + " ORD-0002 12"), Json()) << "its copy gives no shipping tax";
  // With shipping tax in the copy the split can be worked out: 12.00 less 2.50 leaves 9.50 on the
  // products.
  conn->execute("UPDATE woo_orders SET data = json_set(data, '$.shipping_tax', '2.50') WHERE woo_id = 503");
  EXPECT_EQ(dev("tax-on-products " + dir() + " ORD-0002 12.00"), Json(9.5));
  EXPECT_EQ(dev("tax-on-products " + dir() + " ORD-0002 ''"), Json(0.0));
}

// The rows are written straight into the tables, since the repairs are for data that today's
// import would not produce.
TEST_F(IntakeDevTool, RefundDaysAndTheRepairs) {
  kr::testing::RefundsStore store;
  kr::testing::save_store_record(store.url());
  // The time is cut to its day, and refund 72, which has no date, is left out of the answer.
  store.answer(200, R"([{"id": 71, "date_created": "2026-02-23T11:00:00"}, {"id": 72}])");
  EXPECT_EQ(dev("refund-days " + dir() + " 501"), js(R"({"71": "2026-02-23"})"));

  // A store refund beyond what was paid, brought in before the rule held.
  add("orders",
      {{"order_id", "ORD-9"}, {"order_date", "2026-01-02"}, {"status", "Delivered"}, {"ship_date", "2026-01-03"}});
  add("woo_orders", {{"store_id", 1}, {"woo_id", 9}, {"state", "imported"}, {"order_id", "ORD-9"}, {"data", "{}"}});
  // 50 was paid and 90 refunded, so the repair must split the refund: 50 stays as money and the
  // remaining 40 becomes owed.
  add("payments", {{"order_id", "ORD-9"}, {"amount", 50}, {"date", "2026-01-02"}});
  add("refunds", {{"order_id", "ORD-9"},
                  {"amount", 90},
                  {"date", "2026-01-05"},
                  {"kind", "money"},
                  {"created_by", "WooCommerce import"}});
  EXPECT_EQ(dev("fix-store-refunds " + dir()), Json(1));
  // Running it again changes nothing, as the money part no longer exceeds what was paid.
  EXPECT_EQ(dev("fix-store-refunds " + dir()), Json(0));
  EXPECT_EQ(table(*other(), "SELECT amount, kind FROM refunds ORDER BY id"), R"([[50.0, "money"], [40.0, "owed"]])");

  add("orders", {{"order_id", "ORD-K"}, {"order_date", "2026-02-01"}});
  add("woo_orders", {{"store_id", 1},
                     {"woo_id", 10},
                     {"state", "imported"},
                     {"order_id", "ORD-K"},
                     {"data", R"({"line_items": [{"sku": "KIT", "product_id": 4, "quantity": 3}]})"}});
  // Three kits at 150 each. The conversion counts vials, ten to a kit, so 3 becomes 30 and the
  // price works out at 15 a vial.
  add("order_lines", {{"order_id", "ORD-K"}, {"sku", "KIT"}, {"quantity", 3}, {"price_override", 150}});
  // The part before the equals sign is the item's key, with its SKU in lower case; the part after
  // it is the SKU here.
  EXPECT_EQ(dev("convert " + dir() + " sku:kit=KIT"), Json(1));
  EXPECT_EQ(other()->execute("SELECT quantity FROM order_lines WHERE order_id = 'ORD-K'").scalar().as_real(), 30.0);
  EXPECT_EQ(raw("convert " + dir() + " KIT", 1), "Store items are written KEY=SKU, not KIT\n");

  product("S", "Serum", {{"retail_price", Value(150)}});
  EXPECT_EQ(dev("product-as-kit " + dir() + " S"), Json()) << "no sale to judge by";
  // A sale at 15 is a tenth of the product's 150, which is the evidence that 150 was the price of
  // a kit of ten.
  add("order_lines", {{"order_id", "ORD-K"}, {"sku", "S"}, {"quantity", 1}, {"price_override", 15}});
  EXPECT_EQ(dev("product-as-kit " + dir() + " S --kit 10"), Json(true));
  EXPECT_EQ(dev("fix-kit-prices " + dir()), Json(0)) << "KIT sells at 15 a vial; S has a kit price now";
}

}  // namespace

namespace {

// The store check's verbs on a data folder connected to a fake store.
TEST_F(IntakeDevTool, CheckRetryWaitingOnHoldAndTheLaunchRepairs) {
  kr::testing::OrdersStore store;
  kr::testing::save_store_record(store.url());
  // Sets the first day. The first check reads from one day earlier, hence 2026-01-31 in the
  // request below.
  conn->execute("UPDATE meta SET v = json_set(v, '$.start', '2026-02-01') WHERE k = 'woo_settings'");
  Json held = order(R"({"id": 2, "number": "1502", "status": "on-hold"})");
  Json paid = order(R"({"id": 1})");
  store.pages({"[" + paid.dump() + ", " + held.dump() + "]"});
  // The store's clock differs from the --now given below: 09:30 at five hours behind GMT is 14:30,
  // and that is the time last_ok must hold.
  store.date("Sun, 01 Mar 2026 09:30:00 -0500");
  const Json r = dev("check " + dir() + " --today 2026-03-01 --now 2026-03-01T00:00:00");
  EXPECT_EQ(r["imported"], js(R"(["ORD-0001"])"));
  EXPECT_EQ(r["error"], Json());
  EXPECT_FALSE(r.contains("more"));
  EXPECT_EQ(store.reads().at(0).find("modified_after")->second, "2026-01-31T00:00:00")
      << "the first check ever: the day before the first day";
  // The held order was not imported, but it is listed here under its store id, 2, with its number
  // inside.
  EXPECT_EQ(dev("on-hold " + dir() + " --today 2026-03-01")["2"]["number"], "1502");
  auto seen = other();
  EXPECT_NE(seen->execute("SELECT v FROM meta WHERE k = 'woo_settings'")
                .scalar()
                .str()
                .find(R"("last_ok": "2026-03-01T14:30:00")"),
            std::string::npos);

  EXPECT_EQ(dev("retry-waiting " + dir()), Json::array());
  const Json repairs = dev("repairs " + dir());
  EXPECT_EQ(repairs["repair_past_retries"], 0);
  // Pins how many repairs are reported, so adding or removing one means changing this figure too.
  EXPECT_EQ(repairs.size(), 12u) << repairs.dump();
  EXPECT_EQ(dev("check-all " + dir())["error"], Json());
}

}  // namespace
