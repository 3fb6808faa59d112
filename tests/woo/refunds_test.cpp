// Store refunds of orders brought in: the store's refund days from a fake
// store, the tax on a store order's products, and the one-time repairs run
// over a small business, each order committed on its own.
#include "woo/refunds.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/fake_store.h"
#include "woo_db.h"

namespace {

namespace woo = kr::woo;
namespace db = kr::db;
using kr::Value;
using Days = std::map<std::string, std::string>;

class RefundDays : public kr::testing::WooDb {};

// The map goes from the store's refund id, as text, to the day it was made. A failure of any kind
// tried here gives an empty map and not an exception, so a caller can't tell "no refunds" from "no
// answer".
TEST_F(RefundDays, TheStoresAnswerOrAnEmptyMapWhateverGoesWrong) {
  EXPECT_EQ(woo::_refund_days(*conn, js(R"({"id": 501})")), Days{}) << "no store connected";
  kr::testing::RefundsStore store;
  kr::testing::save_store_record(store.url());
  // Each case is the status, the body and the map wanted. In the first, 71 keeps only the day part
  // of its time, 74 is a bare day already, and 72 (no date), 73 (blank date) and the plain 5 drop
  // out without spoiling the others. A single object in place of a list gives nothing.
  const std::vector<std::tuple<int, std::string, Days>> cases{
      {200,
       R"([{"id": 71, "date_created": "2026-02-23T11:00:00"}, {"id": 72}, {"id": 73, "date_created": ""},
           5, {"id": 74, "date_created": "2026-02-24"}])",
       {{"71", "2026-02-23"}, {"74", "2026-02-24"}}},
      {200, "[]", {}},
      {200, R"({"id": 71, "date_created": "2026-02-23T11:00:00"})", {}},
      {404, R"({"code": "woocommerce_rest_shop_order_invalid_id"})", {}},
      {500, "", {}},
      {200, "not json", {}},
  };
  for (const auto& [status, body, want] : cases) {
    store.answer(status, body);
    EXPECT_EQ(woo::_refund_days(*conn, js(R"({"id": 501})")), want) << status << " " << body;
  }
  EXPECT_EQ(store.requests().back().path, "/wp-json/wc/v3/orders/501/refunds");
  // Counted before the bad ids are tried, since an empty map alone wouldn't show whether a request
  // went out.
  const auto asked = store.requests().size();
  // Each id is pasted in as raw JSON, so "501" in quotes is text and is turned down although its
  // digits are a good id. Text put into the path could lead the request to another route.
  for (const char* id : {R"("501")", R"("../customers")", "5.5", "null", "true"})
    EXPECT_EQ(woo::_refund_days(*conn, js(std::string(R"({"id": )") + id + "}")), Days{}) << id;
  EXPECT_EQ(store.requests().size(), asked) << "a path is only made from a whole number";
  // The store's record stays saved, so an address is still known but nothing answers there. That
  // is a different failure from having no store connected.
  store.stop();
  EXPECT_EQ(woo::_refund_days(*conn, js(R"({"id": 501})")), Days{}) << "closed port";
}

// The shipping tax comes off the tax given and the result stops at zero: 12.00 - 2.50 = 9.50,
// while 12.00 - 20.00 gives 0. A blank tax counts as 0. No value means the shipping tax isn't
// known (blank, null, absent or an unreadable record), which a caller must keep apart from a tax
// of 0.
TEST_F(RefundDays, TaxOnProductsTakesOffTheStoresShippingTax) {
  const std::vector<std::tuple<std::string, Value, std::optional<double>>> cases{
      {R"({"shipping_tax": "2.50"})", Value(12.0), 9.5},
      {R"({"shipping_tax": "20.00"})", Value(12.0), 0.0},
      {R"({"shipping_tax": 1})", Value(""), 0.0},
      {R"({"shipping_tax": ""})", Value(12.0), std::nullopt},
      {R"({"shipping_tax": null})", Value(12.0), std::nullopt},
      {R"({"total_tax": "12.00"})", Value(12.0), std::nullopt},
      {R"(["shipping_tax"])", Value(12.0), std::nullopt},
      {"{not json", Value(12.0), std::nullopt},
  };
  // The counter makes both the store's number and the order id, so each case has a row of its own
  // and can't find an earlier case's record.
  int64_t n = 0;
  for (const auto& [data, tax, want] : cases) {
    const std::string oid = "ORD-" + std::to_string(++n);
    // The record goes in as raw text, which is what lets the broken JSON case reach the column.
    add("woo_orders", {{"store_id", 1}, {"woo_id", n}, {"state", "imported"}, {"order_id", oid}, {"data", data}});
    EXPECT_EQ(woo::tax_on_products(*conn, oid, tax), want) << data;
  }
  EXPECT_EQ(woo::tax_on_products(*conn, "ORD-HERE", Value(12.0)), std::nullopt) << "not from a store";
}

// ---- the one-time repairs ----

class StoreRefundRepairs : public kr::testing::WooDb {
 protected:
  // P is an ordinary product and COA-1 a testing service, so a repair that puts vials back has one
  // line to take and one to pass over. L1 is there for an order line that already took its vials
  // from a lot.
  void SetUp() override {
    WooDb::SetUp();
    product("P", "Peptide", {{"retail_price", Value(10)}});
    product("COA-1", "Custom COA", {{"product_type", Value("Testing service")}});
    add("lots", {{"lot_id", "L1"}, {"sku", "P"}, {"vials_received", 10}, {"status", "Available"}});
  }
  // An order brought in from the store, with its record.
  void store_order(const std::string& oid, const std::string& status, const Value& sent, const std::string& day,
                   const std::string& data = "{}") {
    // The sent day goes into ship_date. An empty Value leaves it null, which is how a test says
    // the order has no sent day here.
    add("orders", {{"order_id", oid}, {"order_date", day}, {"status", status}, {"ship_date", sent}});
    // The number is static, so it runs on over calls and over tests in the same process. Don't
    // expect a fixed store number from it: the 901 checked below comes from a link row written by
    // hand.
    static int64_t woo_id = 900;
    add("woo_orders",
        {{"store_id", 1}, {"woo_id", ++woo_id}, {"state", "imported"}, {"order_id", oid}, {"data", data}});
  }
  void paid(const std::string& oid, double amount, const std::string& day) {
    add("payments", {{"order_id", oid}, {"amount", amount}, {"date", day}});
  }
  // Who made the refund decides how it is treated: the default creator marks one that came from
  // the store, and "Ann" stands for one made here. Reason, notes and created_at are fixed so that
  // a test can see them carried over to a split-off row. The new row's id is returned for links.
  int64_t refund(const std::string& oid, double amount, const std::string& day,
                 const std::string& by = std::string(woo::REFUND_CREATOR), const std::string& kind = "money") {
    return add("refunds", {{"order_id", oid},
                           {"amount", amount},
                           {"date", day},
                           {"kind", kind},
                           {"reason", "Damaged"},
                           {"notes", "from the store"},
                           {"created_at", "2026-01-10T10:00:00"},
                           {"created_by", by}});
  }
  // Puts refunds, their store links and the returned items into one text, so a single comparison
  // shows whether a run touched any of them. The left join keeps refunds without a link, and the
  // ordering by id keeps two readings comparable.
  std::string all() {
    return table(*conn,
                 "SELECT r.id, r.order_id, r.date, r.amount, r.kind, r.reason, r.notes, r.created_by, "
                 "p.woo_refund_id, p.note FROM refunds r LEFT JOIN woo_refund_push p ON p.refund_id = r.id "
                 "ORDER BY r.id") +
           table(*conn, "SELECT refund_id, order_line_id, quantity, restock, lot_id FROM returned_items ORDER BY id");
  }
};

TEST_F(StoreRefundRepairs, EachStoreRefundFollowsTheMoneyVersusOwedRuleOnce) {
  // Beyond what was paid: split, its store link copied.
  store_order("ORD-1", "Delivered", "2026-01-03", "2026-01-02");
  paid("ORD-1", 50, "2026-01-02");
  // Of the 90, the 50 that was paid stays money on this row and the other 40 goes to a new owed
  // row.
  const int64_t beyond = refund("ORD-1", 90, "2026-01-05");
  add("woo_refund_push", {{"refund_id", beyond},
                          {"store_id", 1},
                          {"woo_id", 901},
                          {"woo_refund_id", 71},
                          {"note", "came from the store"}});
  // Never paid: owed as a whole.
  store_order("ORD-2", "Delivered", "2026-01-03", "2026-01-02");
  refund("ORD-2", 90, "2026-01-05");
  // Paid, a refund made here by hand first: it stays, the store's becomes owed.
  store_order("ORD-3", "Delivered", "2026-01-03", "2026-01-02");
  paid("ORD-3", 50, "2026-01-02");
  refund("ORD-3", 50, "2026-01-04", "Ann");
  // Ann's 50 has used up all that was paid, so no part of this 40 can stay money. The row changes
  // kind whole and no second row is made.
  refund("ORD-3", 40, "2026-01-05");
  // Two store refunds within and beyond what was paid, covered ones untouched.
  store_order("ORD-4", "Delivered", "2026-01-03", "2026-01-02");
  paid("ORD-4", 50, "2026-01-02");
  refund("ORD-4", 30, "2026-01-04");
  // The first refund leaves 50 - 30 = 20 of the payment, so this one becomes 20 money and 20 owed.
  refund("ORD-4", 40, "2026-01-05");
  // Closed books: left as it was.
  store_order("ORD-5", "Delivered", "2025-12-03", "2025-12-02");
  paid("ORD-5", 10, "2025-12-02");
  // With 10 paid this 90 would be split too, were its day not before the closing date set below.
  refund("ORD-5", 90, "2025-12-05");
  // Refunded before it was sent, unpaid: owed, and its vials back on the
  // newest refund (not the Testing line).
  store_order("ORD-6", "Refunded", Value(), "2026-01-02", R"({"date_completed": null})");
  // No ship date, no completed date in the store's record and no lot on the line: together these
  // say the 3 vials never left.
  add("order_lines", {{"order_id", "ORD-6"}, {"seq", 1}, {"sku", "P"}, {"quantity", 3}});
  add("order_lines", {{"order_id", "ORD-6"}, {"seq", 2}, {"sku", "COA-1"}, {"quantity", 1}});
  refund("ORD-6", 20, "2026-01-05");
  // This refund is owed already, so its kind needs no change. Its id is kept because the returned
  // vials are expected on it and not on the older one.
  const int64_t newest = refund("ORD-6", 5, "2026-01-06", "Ann", "owed");
  // Refunded, never sent, but its line took a lot: nothing comes back.
  store_order("ORD-7", "Refunded", Value(), "2026-01-02", "not json");
  paid("ORD-7", 20, "2026-01-02");
  add("order_lines", {{"order_id", "ORD-7"}, {"seq", 1}, {"sku", "P"}, {"lot_id", "L1"}, {"quantity", 2}});
  refund("ORD-7", 20, "2026-01-05", "Ann");
  // Completed in the store: its vials went out.
  store_order("ORD-8", "Refunded", Value(), "2026-01-02", R"({"date_completed": "2026-01-03T10:00:00"})");
  // The payment covers the refund exactly, so nothing here is split. With no ship date and no lot
  // on the line, only the store's completed date keeps the vials from coming back.
  paid("ORD-8", 20, "2026-01-02");
  add("order_lines", {{"order_id", "ORD-8"}, {"seq", 1}, {"sku", "P"}, {"quantity", 2}});
  refund("ORD-8", 20, "2026-01-05", "Ann");
  meta("books_closed_through", "2025-12-31");
  conn->commit();
  const std::string closed_before = table(*conn, "SELECT * FROM refunds WHERE order_id = 'ORD-5'");

  // The count is of changes and not of orders: ORD-6 is in it twice, once for its kind and once
  // for its vials.
  EXPECT_EQ(woo::fix_store_refunds(*conn), 6) << "ORD-1 to 4 and 6 split, ORD-6 sent back";
  // A second connection sees only what was committed, so the checks below also show that the
  // repair saved its work.
  auto other = this->other();
  auto seen = [&](const std::string& sql) { return table(*other, sql); };
  // Sorted by id, the reduced money rows keep their places and the new owed rows come last. Each
  // pair still adds up to the store's refund: 50 + 40 for ORD-1 and 20 + 20 for ORD-4's second.
  EXPECT_EQ(seen("SELECT order_id, date, amount, kind, reason, notes, created_at, created_by FROM refunds "
                 "WHERE order_id IN ('ORD-1', 'ORD-2', 'ORD-3', 'ORD-4') ORDER BY id"),
            R"([["ORD-1", "2026-01-05", 50.0, "money", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"], )"
            R"(["ORD-2", "2026-01-05", 90.0, "owed", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"], )"
            R"(["ORD-3", "2026-01-04", 50.0, "money", "Damaged", "from the store", "2026-01-10T10:00:00", "Ann"], )"
            R"(["ORD-3", "2026-01-05", 40.0, "owed", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"], )"
            R"(["ORD-4", "2026-01-04", 30.0, "money", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"], )"
            R"(["ORD-4", "2026-01-05", 20.0, "money", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"], )"
            R"(["ORD-1", "2026-01-05", 40.0, "owed", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"], )"
            R"(["ORD-4", "2026-01-05", 20.0, "owed", "Damaged", "from the store", "2026-01-10T10:00:00", )"
            R"("WooCommerce import"]])");
  // Both halves name the same store refund, 71, because the store knows it as one.
  EXPECT_EQ(seen("SELECT r.order_id, r.kind, p.store_id, p.woo_id, p.woo_refund_id, p.note FROM woo_refund_push p "
                 "JOIN refunds r ON r.id = p.refund_id ORDER BY p.refund_id"),
            R"([["ORD-1", "money", 1, 901, 71, "came from the store"], )"
            R"(["ORD-1", "owed", 1, 901, 71, "came from the store"]])");
  EXPECT_EQ(seen("SELECT * FROM refunds WHERE order_id = 'ORD-5'"), closed_before);
  EXPECT_EQ(seen("SELECT kind FROM refunds WHERE order_id = 'ORD-6' ORDER BY id"), R"([["owed"], ["owed"]])");
  // The query has no order filter, so this one row also shows that ORD-7, ORD-8 and the testing
  // line got nothing. The lot is null, as the line never had one.
  EXPECT_EQ(seen("SELECT ri.refund_id, ol.sku, ri.quantity, ri.restock, ri.lot_id FROM returned_items ri "
                 "JOIN order_lines ol ON ol.id = ri.order_line_id"),
            "[[" + std::to_string(newest) + R"(, "P", 3, 1, null]])");
  // The work is marked by two flags, and both must be set after a full run.
  EXPECT_FALSE(db::get_meta(*other, "woo_store_refunds_split").is_none());
  EXPECT_FALSE(db::get_meta(*other, "woo_store_refunds_fixed").is_none());

  const std::string after = all();
  EXPECT_EQ(woo::fix_store_refunds(*conn), 0);
  EXPECT_EQ(all(), after) << "a second launch changes nothing";
}

TEST_F(StoreRefundRepairs, AnUnpaidOrdersMoneyRefundsBecomeOwedWhoeverMadeThem) {
  store_order("ORD-1", "Refunded", Value(), "2026-01-02", R"({"date_completed": "2026-01-03"})");
  refund("ORD-1", 20, "2026-01-05", "Ann");
  // The split is marked as done beforehand and the count is still 1, so turning an unpaid order's
  // money refund into an owed one doesn't wait on that flag. The order has no lines, so no
  // returned vials are in the count.
  meta("woo_store_refunds_split", "2026-01-01T00:00:00");
  conn->commit();
  EXPECT_EQ(woo::fix_store_refunds(*conn), 1);
  EXPECT_EQ(one("SELECT kind FROM refunds").str(), "owed") << "made here or not, an unpaid order owes";
}

}  // namespace
