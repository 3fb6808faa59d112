// Bringing a store order in and trying it: the order row, lines per lot,
// the payment, refusals that leave nothing behind, past orders with their
// store refunds, and trying a kept store order again.
#include "woo/bring_in.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "intake_db.h"
#include "stores/woo.h"
#include "support/fake_store.h"
#include "vocab/vocab.h"
#include "woo/items.h"
#include "woo/problems.h"
#include "woo/record.h"
#include "woo/try.h"

namespace {

namespace woo = kr::woo;
namespace db = kr::db;
using kr::Value;
using State = woo::TryResult::State;

// Takes store orders written as JSON through bring_in, try_order and retry, and compares the
// database rows they leave. bring_in writes the order with its lines and payment and throws when
// it can't; try_order reports a refusal as Waiting and keeps a woo_orders record of the outcome;
// retry starts from that record. The fixtures add helpers that print rows as text, a fake store
// that answers for refunds, and records already waiting. Tests commit or roll back themselves, and
// several look through a second connection to see what was really kept.
class BringIn : public kr::testing::IntakeDb {
 protected:
  std::string dump(const std::string& sql, const db::Params& params = {}) { return table(*conn, sql, params); }
  std::string lines(const std::string& oid = "ORD-0001") {
    return dump(
        "SELECT seq, sku, lot_id, quantity, price_override, kit_size FROM order_lines WHERE order_id = ? "
        "ORDER BY seq",
        {Value(oid)});
  }
  db::Row order_row(const std::string& oid = "ORD-0001") {
    // The row is used without a check, so the order must exist; tests assert the import first or
    // take the id from its result.
    return *conn->execute("SELECT * FROM orders WHERE order_id = ?", {Value(oid)}).fetchone();
  }
  db::Row record(int64_t woo_id = 501) { return *woo::_row(*conn, woo_id); }
};

TEST_F(BringIn, AnOpenPaidOrderComesInWithTheStoresMoneyLinesPerLotAndItsPayment) {
  const auto r = woo::try_order(*conn, order());
  ASSERT_EQ(r.state, State::Imported) << r.note;
  EXPECT_EQ(r.order_id, "ORD-0001");
  EXPECT_EQ(r.note, "new customer");

  const auto o = order_row();
  EXPECT_EQ(o["status"].str(), "Pending");
  EXPECT_EQ(o["order_date"].str(), "2026-02-20");
  EXPECT_TRUE(o["ship_date"].is_null());
  EXPECT_EQ(o["discount"].as_real(), 10.0) << "the store's discount and its negative fee";
  EXPECT_EQ(o["shipping"].as_real(), 8.0);
  EXPECT_EQ(o["tax"].as_real(), 2.0);
  EXPECT_EQ(o["payment_fee"].as_real(), 6.0);
  EXPECT_EQ(o["payment_fee_label"].str(), "6% Conversion Fee");
  EXPECT_EQ(o["payment_method"].str(), "Zelle");
  EXPECT_EQ(o["notes"].str(), "WooCommerce order #1501\nCustomer's note: Leave at the door");
  // The 5 vials of P are split as 3 from lot A and 2 from lot B. The kit line has no lot and
  // counts vials: 20 at 15.00 with a kit size of 10 is two kits of 150.00.
  EXPECT_EQ(lines(), R"([[1, "P", "A", 3, 10.0, null], [2, "P", "B", 2, 10.0, null], )"
                     R"([3, "KIT", null, 20, 15.0, 10]])")
      << "one line per lot, consecutive seq; the kit line as vials at the kit's price per vial";
  // The lines come to 30 + 20 + 300 = 350.00; less 10.00 discount, plus 8.00 shipping, 2.00 tax
  // and 6.00 fee, that is the 356.00 paid.
  EXPECT_EQ(dump("SELECT date, amount, method, reference, notes FROM payments"),
            R"js([["2026-02-20", 356.0, "Zelle", "WooCommerce #1501 \u00b7 TX-9", "Paid in the store (Zelle)"]])js");

  const auto rec = record();
  EXPECT_EQ(rec["state"].str(), "imported");
  EXPECT_EQ(rec["order_id"].str(), "ORD-0001");
  EXPECT_EQ(rec["note"].str(), "new customer");
  EXPECT_EQ(rec["history"].as_int(), 0);
  EXPECT_TRUE(rec["problem"].is_null());
}

TEST_F(BringIn, TheNoteNamesATotalThatDiffersAndNothingWhenItMatches) {
  // With Ann already on file the order brings no "new customer" into the note, which leaves it
  // empty when the totals agree.
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann Lee"}, {"email", "ann@example.test"}});
  EXPECT_EQ(woo::bring_in(*conn, order()).note, "");
  EXPECT_EQ(woo::bring_in(*conn, order(R"({"id": 502, "total": "356.02"})")).note,
            "total here $356.00 vs $356.02 in the store");
  // A difference of one cent is let pass, while the two cents above were reported. The other email
  // makes this a new customer, and that is then the whole note.
  EXPECT_EQ(woo::bring_in(*conn, order(R"({"id": 503, "total": "356.01",
      "billing": {"first_name": "Bo", "email": "bo@example.test"}})"))
                .note,
            "new customer");
}

TEST_F(BringIn, FeesAndTheirCredit) {
  // Positive fees are added up and their names joined, with "Fee" for one without a name. A
  // negative fee is left to store_fee_credit and a zero one adds no label. The last case shows the
  // label's limit of 60 characters: 40 + 2 for the comma and space + 18.
  const std::vector<std::pair<std::string, std::pair<double, std::string>>> cases{
      {R"([{"name": "6% Conversion Fee", "total": "6.00"}, {"name": "Off", "total": "-5.00"}])",
       {6.0, "6% Conversion Fee"}},
      {R"([{"name": "Zero", "total": "0.00"}])", {0.0, ""}},
      {R"([{"total": "1.50"}, {"name": "", "total": "0.50"}])", {2.0, "Fee, Fee"}},
      {R"([{"name": ")" + std::string(40, 'a') + R"(", "total": "1"}, {"name": ")" + std::string(40, 'b') +
           R"(", "total": "1"}])",
       {2.0, std::string(40, 'a') + ", " + std::string(18, 'b')}},
  };
  for (const auto& [fees, want] : cases) {
    const Json w = {{"fee_lines", Json::parse(fees)}};
    const auto [total, label] = woo::store_fee(w);
    EXPECT_EQ(total, want.first) << fees;
    EXPECT_EQ(label.value_or(""), want.second) << fees;
  }
  // The credit counts just the negative fees and is kept to whole cents: 5.00 and 0.004 give 5.0,
  // and the positive 3 is left out.
  EXPECT_EQ(woo::store_fee_credit(js(R"({"fee_lines": [{"total": "-5.00"}, {"total": "-0.004"}, {"total": "3"}]})")),
            5.0);
}

TEST_F(BringIn, CouponsOfAnotherStoreAreNotedAndTheFirstThatCountsIsThePromoCode) {
  store(2);
  // The order belongs to store 1, so a code mapped to store 2 alone is passed over and explained
  // in the notes. The order spells it "theirs", so case doesn't matter in the lookup.
  add("woo_coupon_map", {{"store_id", 2}, {"code", "THEIRS"}});
  add("woo_coupon_map", {{"store_id", 1}, {"code", "OURS"}});
  const auto r = woo::bring_in(*conn, order(R"({"coupon_lines": [
      {"code": "theirs", "discount": "1.00"}, {"code": "OURS", "discount": "4.00"}, {"code": "FREE"}]})"));
  const auto o = order_row(r.order_id);
  // FREE is mapped to no store and could count as well, as the second order shows, but OURS comes
  // before it. The discount saved is that of the chosen coupon, 4.00, not the sum of the coupons.
  EXPECT_EQ(o["promo_code"].str(), "OURS");
  EXPECT_EQ(o["code_discount"].as_real(), 4.0);
  EXPECT_EQ(o["notes"].str(),
            "WooCommerce order #1501\nCustomer's note: Leave at the door\n"
            "Store coupon theirs: another store's code, so it isn't counted as a promo code here.");

  add("sales_people", {{"name", "Rep"}, {"promo_code", "REP"}});
  const auto second = woo::bring_in(*conn, order(R"({"id": 502, "customer_note": "",
      "coupon_lines": [{"code": "REP"}, {"code": "FREE"}]})"));
  const auto o2 = order_row(second.order_id);
  EXPECT_EQ(o2["promo_code"].str(), "FREE") << "a sales person's own code never counts";
  EXPECT_TRUE(o2["code_discount"].is_null());
}

TEST_F(BringIn, TheFirstCustomCoaTakesTheHeaderAndAHeaderWithoutOneIsNoted) {
  // The same item is used twice to show that one header makes one custom COA: the first line takes
  // it, with the extra spaces removed, and the second stays an ordinary line.
  const std::string coa = R"({"sku": "COA-1", "name": "Custom COA", "product_id": 9, "quantity": 1,
                              "subtotal": "25.00"})";
  const auto r = woo::bring_in(*conn, order(R"({"meta_data": [{"key": "coa_header", "value": "  Acme   Labs "}],
      "line_items": [)" + coa + "," + coa + "]}"));
  EXPECT_EQ(
      dump("SELECT seq, custom_coa, coa_client FROM order_lines WHERE order_id = ? ORDER BY seq", {Value(r.order_id)}),
      R"([[1, 1, "Acme Labs"], [2, 0, null]])");
  // The customer's note is set to null here so that the header remark is the one thing after the
  // order number.
  const auto plain = woo::bring_in(*conn, order(R"({"id": 502, "customer_note": null,
      "meta_data": [{"key": "coa_header", "value": "Acme Labs"}]})"));
  EXPECT_EQ(order_row(plain.order_id)["notes"].str(),
            "WooCommerce order #1501\nCOA header typed at checkout (no custom COA bought): Acme Labs");
}

TEST_F(BringIn, PaymentOnlyWhenPaidAndOnlyOnce) {
  // A payment needs both a status that means paid and a paid date. "processing" with date_paid
  // null gives none, and the same order with date_paid_gmt gives one; "on-hold" and "pending" give
  // none although the order's own paid date is left in place.
  const std::vector<std::pair<std::string, int>> cases{
      {R"({"status": "on-hold"})", 0},
      {R"({"status": "processing", "date_paid": null})", 0},
      {R"({"status": "processing", "date_paid": null, "date_paid_gmt": "2026-02-20T15:05:00"})", 1},
      {R"({"status": "completed"})", 1},
      {R"({"status": "pending"})", 0},
  };
  int64_t id = 600;
  for (const auto& [more, want] : cases) {
    Json w = order(more);
    // A new store id for each case, so that it comes in as an order of its own.
    w["id"] = ++id;
    const auto r = woo::bring_in(*conn, w);
    EXPECT_EQ(one("SELECT COUNT(*) FROM payments WHERE order_id = ?", {Value(r.order_id)}).as_int(), want) << more;
    // Orders without a payment get one from this call, and those that have one keep it, so the
    // count is 1 for each case.
    woo::_record_payment(*conn, r.order_id, order());
    EXPECT_EQ(one("SELECT COUNT(*) FROM payments WHERE order_id = ?", {Value(r.order_id)}).as_int(), 1)
        << "recorded once, whoever calls";
  }
}

TEST_F(BringIn, LinesWithoutVialsAreSkippedAndAFractionStopsTheBringIn) {
  // Quantities of zero, below zero or blank make no line and don't stop the order. The remaining
  // line divides 100.00 by 3 and keeps six decimals, 33.333333.
  const auto r = woo::bring_in(*conn, order(R"({"line_items": [
      {"sku": "P", "name": "Peptide", "quantity": 0, "subtotal": "0"},
      {"sku": "P", "name": "Peptide", "quantity": -1, "subtotal": "0"},
      {"sku": "P", "name": "Peptide", "quantity": "", "subtotal": "0"},
      {"sku": "P", "name": "Peptide", "quantity": 3, "subtotal": "100.00"}]})"));
  EXPECT_EQ(lines(r.order_id), R"([[1, "P", "A", 3, 33.333333, null]])");
  // One and a half vials can't be a line, so the error goes to the caller instead of the quantity
  // being rounded.
  EXPECT_THROW(woo::bring_in(*conn, order(R"({"id": 502, "line_items": [
      {"sku": "P", "name": "Peptide", "quantity": 1.5, "subtotal": "15"}]})")),
               woo::QuantityError);
}

// ---- refusals leave nothing behind ----

TEST_F(BringIn, ARefusedOrderWaitsWithItsProblemAndLeavesNoTrace) {
  add("customers",
      {{"customer_id", "C-009"}, {"name", "Bad Actor"}, {"email", "bad@example.test"}, {"status", "Blocked"}});
  // Committed up front so that the second connection sees this customer too, and the counts before
  // and after can be compared.
  conn->commit();
  // Problems are gathered over the whole order and joined with "; ", rather than stopping at the
  // first. The P line has none and isn't mentioned, and an item without a name is called "a
  // product". The blocked customer is found although the email is in another case.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"line_items": []})", "it has no products"},
      {R"({"line_items": [{"sku": "NOPE-1", "name": "Mystery", "product_id": 8, "quantity": 1},
                          {"sku": "", "name": "", "product_id": 9, "quantity": 1},
                          {"sku": "P", "name": "Peptide", "quantity": 1}]})",
       "Mystery: SKU NOPE-1 isn't in your Catalog; a product: it has no SKU in the store"},
      {R"({"billing": {"first_name": "Bad", "last_name": "Actor", "email": "BAD@example.test"}})",
       "Bad Actor is blocked, so no orders are made for them."},
  };
  for (const auto& [more, why] : cases) {
    const auto customers = count(*conn, "customers");
    const auto r = woo::try_order(*conn, order(more));
    EXPECT_EQ(r.state, State::Waiting) << more;
    EXPECT_EQ(r.note, why);
    EXPECT_FALSE(r.order_id);
    // Committing makes permanent whatever the refusal left in the transaction, and the second
    // connection sees committed rows only. An order row that had not been taken back would show up
    // here.
    conn->commit();
    auto other = this->other();
    for (const char* table : {"orders", "order_lines", "payments", "woo_customer_map"})
      EXPECT_EQ(count(*other, table), 0) << table << " after " << why;
    EXPECT_EQ(count(*other, "customers"), customers);
    const auto rec = *other->execute("SELECT state, problem FROM woo_orders WHERE woo_id = 501").fetchone();
    EXPECT_EQ(rec["state"].str(), "waiting");
    EXPECT_EQ(rec["problem"].str(), why);
  }
}

TEST_F(BringIn, AQuantityThatIsNotWholePassesThroughAndTheCallersRollbackLeavesNothing) {
  const Json w = order(R"({"line_items": [
      {"sku": "P", "name": "Peptide", "quantity": 2, "subtotal": "20"},
      {"sku": "P", "name": "Peptide", "quantity": "two", "subtotal": "20"}]})");
  // Unlike the refusals above, this error isn't turned into Waiting and no record is kept for it.
  // The caller has to roll back, and after that even woo_orders is empty.
  EXPECT_THROW(woo::try_order(*conn, w), woo::QuantityError);
  conn->rollback();
  auto other = this->other();
  for (const char* table : {"orders", "order_lines", "payments", "woo_orders"}) EXPECT_EQ(count(*other, table), 0);
  EXPECT_EQ(count(*other, "customers"), 0);
}

TEST_F(BringIn, ARefusalAfterTheOrderRowWasWrittenIsTakenBackBeforeTheRecordWaits) {
  // The callback runs once the order row is written, so throwing from it gives a refusal with rows
  // already in place. The call returns the callback that was set before, which has to be put back
  // below or the retry would be refused the same way.
  auto before = woo::watch_order_rows(
      [](kr::db::Connection&, const std::string&) { throw kr::stores::WooError("The store answered oddly."); });
  const auto r = woo::try_order(*conn, order());
  woo::watch_order_rows(before);
  EXPECT_EQ(r.state, State::Waiting);
  EXPECT_EQ(r.note, "The store answered oddly.");
  conn->commit();
  {
    auto other = this->other();
    for (const char* table : {"orders", "order_lines", "payments", "customers", "woo_customer_map"})
      EXPECT_EQ(count(*other, table), 0) << table;
    EXPECT_EQ(other->execute("SELECT state FROM woo_orders WHERE woo_id = 501").scalar().str(), "waiting");
  }
  // The next try makes the one order.
  const auto again = woo::retry(*conn, 501);
  // The retry works from the kept record alone. It gets ORD-0001, so the refused try used up no
  // order number.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, State::Imported);
  EXPECT_EQ(again->order_id, "ORD-0001");
  EXPECT_EQ(count(*conn, "orders"), 1);
}

TEST_F(BringIn, TheClosedBooksGuardIsLiftedOnlyWhileTheOrderComesIn) {
  // The order is dated 2026-02-20, so it falls inside the closed period.
  meta("books_closed_through", "2026-02-28");
  conn->commit();
  EXPECT_EQ(woo::try_order(*conn, order(R"({"status": "completed"})"), true).state, State::Imported)
      << "a past order dated inside closed books still comes in";
  conn->commit();
  // This bring-in fails on its quantity while the guard is lifted. The rollback clears its rows,
  // and the plain update that follows must be refused again; if the lifting outlived the error,
  // closed books could be changed.
  try {
    woo::bring_in(*conn, order(R"({"id": 502, "line_items": [
        {"sku": "P", "name": "Peptide", "quantity": "x", "subtotal": "1"}]})"));
  } catch (const woo::QuantityError&) {
  }
  conn->rollback();
  EXPECT_THROW(conn->execute("UPDATE orders SET discount = 1 WHERE order_id = 'ORD-0001'"), db::IntegrityError)
      << "left by an error, the scope gave the guard back";
}

// ---- past orders ----

TEST_F(BringIn, APastOrderComesInFinishedWithoutLots) {
  struct Case {
    std::string more, status;
    std::optional<std::string> sent;
  };
  // The ship date is the day the store completed the order, else the day of its last change,
  // 2026-02-21. With both blank the order is still Delivered but has no ship date, and a cancelled
  // order has none either.
  const std::vector<Case> cases{
      {R"({"status": "completed", "date_completed": "2026-02-24T12:00:00"})", "Delivered", "2026-02-24"},
      {R"({"status": "completed"})", "Delivered", "2026-02-21"},
      {R"({"status": "shipped"})", "Delivered", "2026-02-21"},
      {R"({"status": "completed", "date_modified": "", "date_created": ""})", "Delivered", std::nullopt},
      {R"({"status": "cancelled"})", "Cancelled", std::nullopt},
  };
  int64_t id = 700;
  for (const auto& c : cases) {
    Json w = order(c.more);
    w["id"] = ++id;
    const auto r = woo::try_order(*conn, w, true);
    ASSERT_EQ(r.state, State::Imported) << c.more << r.note;
    const auto o = order_row(*r.order_id);
    EXPECT_EQ(o["status"].str(), c.status) << c.more;
    EXPECT_EQ(o["ship_date"].is_null() ? std::nullopt : std::optional(o["ship_date"].str()), c.sent) << c.more;
    EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines WHERE order_id = ? AND lot_id IS NOT NULL", {Value(*r.order_id)})
                  .as_int(),
              0);
    EXPECT_EQ(record(id)["history"].as_int(), 1);
    const auto packed =
        rows("SELECT DISTINCT packed_at, packed_by FROM order_lines WHERE order_id = ?", {Value(*r.order_id)});
    // DISTINCT leaves one row when the lines of an order share the same packing marks.
    ASSERT_EQ(packed.size(), 1u);
    if (c.status == "Delivered") {
      EXPECT_EQ(packed[0]["packed_by"].str(), kr::vocab::PACKED_BY);
      // Packing is dated like the sending; when there is no such date the current time is used, so
      // a delivered order doesn't look unpacked.
      EXPECT_EQ(packed[0]["packed_at"].str(), c.sent ? *c.sent : kr::clock::now_iso()) << c.more;
    } else {
      EXPECT_TRUE(packed[0]["packed_at"].is_null());
    }
  }
  // The past-order flag doesn't decide alone: this order is still open in the store, so it isn't
  // marked as history.
  const auto open = woo::try_order(*conn, order(R"({"id": 799})"), true);
  EXPECT_EQ(order_row(*open.order_id)["status"].str(), "Pending") << "an open one comes in as any store order";
  EXPECT_EQ(record(799)["history"].as_int(), 0);
}

class PastRefunds : public BringIn {
 protected:
  void SetUp() override {
    BringIn::SetUp();
    // The saved store record points at the fake store, so the question about refund dates goes
    // there.
    kr::testing::save_store_record(store.url());
  }
  // Refunded in the store: paid $50, refunds of $30 (id 71) then $40 (72).
  static Json refunded(const std::string& more = "{}") {
    Json w = order(R"({"status": "refunded", "total": "50.00", "date_completed": "2026-02-22T08:00:00",
        "line_items": [{"sku": "P", "name": "Peptide", "quantity": 5, "subtotal": "50.00"}],
        "fee_lines": [], "discount_total": "0", "shipping_total": "0", "total_tax": "0",
        "refunds": [{"id": 71, "total": "-30.00", "reason": "Damaged"}, {"id": 72, "total": "-40.00", "reason": ""}]})");
    // Replaces whole top-level values: a "refunds" list given here takes the place of the two
    // above rather than adding to them.
    const Json extra = Json::parse(more);
    for (const auto& [k, v] : extra.items()) w[k] = v;
    return w;
  }
  std::string refunds() {
    // The left join keeps a refund that has no push row, with nulls in those columns, so a missing
    // link to the store shows in the comparison.
    return dump(
        "SELECT r.date, r.amount, r.kind, r.excess, r.reason, r.created_by, p.store_id, p.woo_id, "
        "p.woo_refund_id, p.note FROM refunds r LEFT JOIN woo_refund_push p ON p.refund_id = r.id "
        "ORDER BY r.id");
  }
  kr::testing::RefundsStore store;
};

TEST_F(PastRefunds, MoneyUpToWhatWasPaidTheRestOwedEachDatedByTheStore) {
  store.answer(200, R"([{"id": 71, "date_created": "2026-02-23T11:00:00"}, {"id": 72}])");
  const auto r = woo::try_order(*conn, refunded(), true);
  ASSERT_EQ(r.state, State::Imported) << r.note;
  EXPECT_EQ(order_row()["status"].str(), "Refunded");
  // Of the 50.00 paid, refund 71 takes 30.00 and leaves 20.00. Refund 72 for 40.00 is therefore
  // split in two rows, 20.00 of money and 20.00 owed, both holding the store's id 72.
  EXPECT_EQ(refunds(), R"([["2026-02-23", 30.0, "money", 0, "Damaged", "WooCommerce import", 1, 501, 71, )"
                       R"("came from the store"], )"
                       R"(["2026-02-21", 20.0, "money", 0, "Refunded in WooCommerce", "WooCommerce import", 1, 501, )"
                       R"(72, "came from the store"], )"
                       R"(["2026-02-21", 20.0, "owed", 0, "Refunded in WooCommerce", "WooCommerce import", 1, 501, )"
                       R"(72, "came from the store"]])")
      << "a refund without its day in the store's answer takes the order's last change";
  ASSERT_EQ(store.requests().size(), 1u);
  EXPECT_EQ(store.requests()[0].path, "/wp-json/wc/v3/orders/501/refunds");
  EXPECT_EQ(count(*conn, "returned_items"), 0) << "completed in the store: its vials went out";
}

TEST_F(PastRefunds, UnpaidOrStoreDownRefundedBeforeItWasSent) {
  // Stopped before the import, so the refund dates can't be fetched. That must not stop the order
  // from coming in.
  store.stop();
  const auto r = woo::try_order(*conn, refunded(R"({"date_paid": null, "date_completed": null,
      "refunds": [{"id": 71, "total": "-30.00"}, {"id": 73, "total": "0.00"}, {"id": 72, "total": "-0.01"}]})"),
                                true);
  ASSERT_EQ(r.state, State::Imported) << r.note;
  EXPECT_EQ(count(*conn, "payments"), 0);
  EXPECT_EQ(dump("SELECT date, amount, kind FROM refunds ORDER BY id"),
            R"([["2026-02-21", 30.0, "owed"], ["2026-02-21", 0.01, "owed"]])")
      << "never paid: owed only, dated by the last change while the store is down; nothing for 0.00";
  // Two refunds were written, so refund 2 is the 0.01 one. The 5 vials come back once, on that
  // row, not once for each refund; a past order has no lot, so none is named.
  EXPECT_EQ(dump("SELECT refund_id, order_line_id, quantity, restock, lot_id FROM returned_items"),
            R"([[2, 1, 5, 1, null]])")
      << "refunded before it was sent: its vials come back on the last part";
}

// ---- trying again ----

class Retry : public BringIn {
 protected:
  // Store order 501 waiting as first seen with `first`, kept now with `now`.
  void waiting(const std::string& first, const std::string& now) {
    // Kept twice under the same id: first with the status the order was first seen with, then with
    // the one it has now. A retry has to tell the two apart.
    woo::_keep(*conn, order(R"({"status": ")" + first + R"("})"),
               {{"state", Value("waiting")}, {"problem", Value("Pick a product")}});
    woo::_keep(*conn, order(R"({"status": ")" + now + R"("})"), {{"state", Value("waiting")}});
  }
};

TEST_F(Retry, ThePastOrderDecisionAndTheTrackingMarks) {
  struct Case {
    std::string first, now;
    int history;
    std::string status;
    bool marked;
  };
  // An order first seen as completed is a past order. One first seen as processing and completed
  // since is not: it comes in Pending, with its tracking marked as still to do.
  const std::vector<Case> cases{
      {"completed", "completed", 1, "Delivered", false},
      {"processing", "completed", 0, "Pending", true},
      {"processing", "processing", 0, "Pending", false},
      {"", "completed", 1, "Delivered", false},
  };
  for (const auto& c : cases) {
    // Store id 501 is reused, so the record of the case before has to go; an imported one would
    // make the retry return nothing.
    conn->execute("DELETE FROM woo_orders");
    waiting(c.first, c.now);
    // Covers a record that doesn't know its first status; the status the order has now then
    // decides.
    if (c.first.empty()) conn->execute("UPDATE woo_orders SET woo_status = NULL");
    const auto r = woo::retry(*conn, 501);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->state, State::Imported) << r->note;
    const auto rec = record();
    EXPECT_EQ(rec["history"].as_int(), c.history) << c.first << " -> " << c.now;
    EXPECT_EQ(order_row(*r->order_id)["status"].str(), c.status) << c.first << " -> " << c.now;
    EXPECT_EQ(rec["track_pending"].truthy(), c.marked) << c.first << " -> " << c.now;
    if (c.marked) {
      EXPECT_EQ(rec["track_tries"].as_int(), 0);
      EXPECT_EQ(rec["woo_status"].str(), "completed");
    }
  }
}

TEST_F(Retry, NothingForAnImportedRecordOrAnUnknownId) {
  ASSERT_EQ(woo::try_order(*conn, order()).state, State::Imported);
  // The whole table is compared as text, so a retry that returned nothing but still changed a
  // column would be noticed.
  const auto before = dump("SELECT * FROM woo_orders");
  EXPECT_FALSE(woo::retry(*conn, 501));
  EXPECT_FALSE(woo::retry(*conn, 999));
  EXPECT_EQ(dump("SELECT * FROM woo_orders"), before);
  EXPECT_EQ(count(*conn, "orders"), 1);
}

TEST_F(Retry, OneOrderChoicesAreKeptWhileItWaitsAndForgottenOnceItIsIn) {
  const Json w = order(R"({"line_items": [{"sku": "MYSTERY", "name": "Mystery", "product_id": 8, "quantity": 1,
                                            "subtotal": "10"}]})");
  EXPECT_EQ(woo::try_order(*conn, w).state, State::Waiting);
  // A choice for some other SKU doesn't help this order, so it goes on waiting, and the choice
  // must outlast the failed try.
  woo::set_order_matches(*conn, 501, js(R"({"sku:other": ["P", "vial"]})"));
  EXPECT_EQ(woo::try_order(*conn, w).state, State::Waiting);
  EXPECT_FALSE(woo::order_matches(*conn, 501).empty()) << "kept while it waits";
  // The key is the SKU in lower case. With it the unknown MYSTERY item becomes one vial of P at
  // 10.00, and the retry can bring the order in.
  woo::set_order_matches(*conn, 501, js(R"({"sku:mystery": ["P", "vial"]})"));
  const auto r = woo::retry(*conn, 501);
  ASSERT_EQ(r->state, State::Imported) << r->note;
  EXPECT_EQ(lines(*r->order_id), R"([[1, "P", "A", 1, 10.0, null]])");
  EXPECT_TRUE(woo::order_matches(*conn, 501).empty());
}

TEST_F(Retry, ARefundMadeInTheStoreBeforeItCameInIsFlaggedOnce) {
  const std::string refunds = R"({"refunds": [{"id": 71, "total": "-12.50"}]})";
  ASSERT_EQ(woo::try_order(*conn, order(refunds)).state, State::Imported);
  // For an open order the refund is reported as text for the owner, with the amount made positive;
  // no refund row is written.
  EXPECT_EQ(record()["attention"].str(), "Refunded $12.50 in the store before it came in: record it with Refund");
  EXPECT_EQ(count(*conn, "refunds"), 0) << "the owner records it";

  // 0.004 is less than a cent, so there is nothing to report.
  Json tiny = order(R"({"id": 502, "refunds": [{"id": 72, "total": "-0.004"}]})");
  ASSERT_EQ(woo::try_order(*conn, tiny).state, State::Imported);
  EXPECT_TRUE(record(502)["attention"].is_null());
  Json past = order(R"({"id": 503, "status": "completed", "refunds": [{"id": 73, "total": "-12.50"}]})");
  ASSERT_EQ(woo::try_order(*conn, past, true).state, State::Imported);
  EXPECT_TRUE(record(503)["attention"].is_null()) << "a past order records its refunds itself";
}

}  // namespace
