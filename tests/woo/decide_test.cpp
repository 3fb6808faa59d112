// The decision for one store order a check reads, and the retry of every
// waiting store order.
#include "woo/decide.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "intake_db.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "woo/record.h"
#include "woo/try.h"

namespace {

namespace woo = kr::woo;
namespace db = kr::db;
using kr::Value;

// Each test puts a store order through woo::_one as a check would, commits, then reads two things
// back: the lists in out and the row kept in woo_orders. Decisions depend on the difference
// between that kept row and the new copy, so the order of calls inside a test matters, and several
// tests edit the row by hand to set up the change they want to see. The lists in out grow from
// call to call until a test empties them.
class Decide : public kr::testing::IntakeDb {
 protected:
  const std::vector<std::string> wanted{"processing"};
  woo::CheckResult out;
  void decide(const Json& w) {
    woo::_one(*conn, w, wanted, "2026-02-01", out);
    conn->commit();
  }
  // Store order 501 brought in and committed, as order ORD-0001.
  void imported(const std::string& more = "{}") {
    // A failed ASSERT leaves this helper but not the calling test. The fixed id also means it
    // needs an empty orders table, so it can't be called twice without deleting the first order.
    ASSERT_EQ(woo::try_order(*conn, order(more)).order_id, "ORD-0001");
    conn->commit();
  }
  // The column name is joined into the SQL because a name can't be bound as a parameter; the id is
  // bound.
  Value col(const std::string& column, int64_t woo_id = 501) {
    return one("SELECT " + column + " FROM woo_orders WHERE woo_id = ?", {Value(woo_id)});
  }
  int64_t payments() { return one("SELECT COUNT(*) FROM payments").as_int(); }
};

TEST_F(Decide, AnOrderGoneInTheStoreIsFlaggedOnceWithItsWording) {
  struct Case {
    std::string status, wording;
  };
  for (const auto& c : std::vector<Case>{
           {"cancelled", "Cancelled"}, {"refunded", "Refunded"}, {"failed", "Marked failed"}, {"trash", "Deleted"}}) {
    SCOPED_TRACE(c.status);
    // Clears the round before, so that imported() gets ORD-0001 again for the next status.
    conn->execute("DELETE FROM woo_orders");
    conn->execute("DELETE FROM payments");
    conn->execute("DELETE FROM order_lines");
    conn->execute("DELETE FROM orders");
    conn->commit();
    imported();
    // With an older text in place, the exact comparison below would fail if the new wording were
    // appended to it.
    conn->execute("UPDATE woo_orders SET attention = 'an earlier line'");
    out = {};
    decide(order(R"({"status": ")" + c.status + R"("})"));
    EXPECT_EQ(col("attention").str(), c.wording + " in the store on 2026-03-01") << "the note is replaced";
    EXPECT_EQ(out.flagged, std::vector<std::string>{"ORD-0001"});
    EXPECT_EQ(col("woo_status").str(), c.status);
    out = {};
    // The first call kept the new status, so this same copy shows no change and must add nothing
    // to the emptied list.
    decide(order(R"({"status": ")" + c.status + R"("})"));
    EXPECT_TRUE(out.flagged.empty()) << "acted on once per change of status";
  }
}

TEST_F(Decide, NoGoneFlagForAnOrderAlreadyCancelledHereOrAStoreRefundMatchedHere) {
  imported();
  // Cancelled on both sides is no news, so no note is written, yet the kept status must still
  // follow the store.
  conn->execute("UPDATE orders SET status = 'Cancelled'");
  conn->commit();
  decide(order(R"({"status": "cancelled"})"));
  EXPECT_TRUE(out.flagged.empty());
  EXPECT_TRUE(col("attention").is_none());
  EXPECT_EQ(col("woo_status").str(), "cancelled");

  conn->execute("UPDATE orders SET status = 'Pending'");
  // Puts the kept status back to a live one, so the refunded copy below is again a change that
  // could raise a flag.
  conn->execute("UPDATE woo_orders SET woo_status = 'processing'");
  // The order's total is 356.00, so this refund falls 0.005 short and still counts as the whole
  // amount.
  add("refunds", {{"order_id", "ORD-0001"}, {"date", "2026-02-25"}, {"amount", 355.995}, {"kind", "money"}});
  conn->commit();
  decide(order(R"({"status": "refunded"})"));
  EXPECT_TRUE(out.flagged.empty()) << "refunded here to within a cent of the total";
}

TEST_F(Decide, AStorePaymentIsRecordedOnceAndAFinishedStatusAsksForTracking) {
  imported(R"({"status": "on-hold", "date_paid": null})");
  // Sets the kept status by hand, so the step from on-hold to processing doesn't hinge on what
  // try_order keeps.
  conn->execute("UPDATE woo_orders SET woo_status = 'on-hold'");
  conn->commit();
  ASSERT_EQ(payments(), 0);
  // date_paid is still null here, so the payment has to come from the change of status alone.
  decide(order(R"({"status": "processing", "date_paid": null})"));
  EXPECT_EQ(out.paid, std::vector<std::string>{"ORD-0001"}) << "moved on from on-hold: paid in the store";
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(col("track_pending").as_int(), 0);

  // Leftover tries make the reset visible: a newly finished order must start its tracking reads
  // again from 0.
  conn->execute("UPDATE woo_orders SET track_tries = 3");
  conn->commit();
  out = {};
  decide(order(R"({"status": "completed"})"));
  EXPECT_TRUE(out.paid.empty()) << "the order has a payment";
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(col("track_pending").as_int(), 1);
  EXPECT_EQ(col("track_tries").as_int(), 0);

  conn->execute("UPDATE woo_orders SET track_pending = 0");
  conn->commit();
  // Status is the same as the kept one and the total alone differs. Since out was not emptied
  // after the last call, the exact list below also proves that finishing the order raised no flag.
  decide(order(R"({"status": "completed", "total": "300.00"})"));
  EXPECT_EQ(col("track_pending").as_int(), 0) << "unchanged status: no new tracking read";
  EXPECT_EQ(out.flagged, std::vector<std::string>{"ORD-0001"}) << "the edited total is news";
  EXPECT_NE(col("attention").str().find("from $356.00 to $300.00"), std::string::npos);
}

TEST_F(Decide, NewAndWaitingOrders) {
  // A wanted order comes in; one made before the first day, or not wanted,
  // leaves no record.
  decide(order(R"({"id": 1})"));
  decide(order(R"({"id": 2, "date_created": "2026-01-31T10:00:00"})"));
  decide(order(R"({"id": 3, "status": "pending"})"));
  EXPECT_EQ(out.imported, std::vector<std::string>{"ORD-0001"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_orders WHERE woo_id IN (2, 3)").as_int(), 0);

  // Unmatched: waits, named by its number; then cancelled in the store.
  const std::string unmatched = R"({"id": 4, "number": "1504", "line_items": [{"sku": "NOPE", "quantity": 1}]})";
  decide(order(unmatched));
  EXPECT_EQ(out.waiting, std::vector<std::string>{"#1504"});
  Json changed = order(unmatched);
  // on-hold is not a wanted status, but a record that already waits is refreshed all the same and
  // goes on waiting.
  changed["status"] = "on-hold";
  changed["total"] = "12.50";
  decide(changed);
  EXPECT_EQ(col("state", 4).str(), "waiting");
  EXPECT_EQ(col("total", 4).as_real(), 12.5) << "a waiting record keeps the newest copy";
  // No order exists here to flag, so the record itself is closed, with the reason kept in problem.
  changed["status"] = "cancelled";
  decide(changed);
  EXPECT_EQ(col("state", 4).str(), "skipped");
  EXPECT_EQ(col("problem", 4).str(), "Cancelled in the store");
  changed["status"] = "processing";
  // Now both the status and the lines would let the order in, so the skipped state is what keeps
  // it out.
  changed["line_items"] = order()["line_items"];
  decide(changed);
  EXPECT_EQ(col("state", 4).str(), "skipped") << "a skipped record stays as it is";
}

TEST_F(Decide, AnOrderFirstSeenFinished) {
  // Completed, its store never brought back: in as usual, with tracking marks.
  decide(order(R"({"id": 10, "status": "completed"})"));
  // history separates the two ways in: 0 for an order that comes in as usual, 1 for the past order
  // further down.
  EXPECT_EQ(col("history", 10).as_int(), 0);
  EXPECT_EQ(col("track_pending", 10).as_int(), 1);
  // Must wait: its kept status reads processing.
  decide(
      order(R"({"id": 11, "number": "1511", "status": "completed", "line_items": [{"sku": "NOPE", "quantity": 1}]})"));
  // Because processing is kept, a later copy that says completed still counts as a change of
  // status.
  EXPECT_EQ(col("woo_status", 11).str(), "processing");
  EXPECT_EQ(out.waiting, std::vector<std::string>{"#1511"});

  // Finished before the store was brought back: a past order with the note.
  kr::stores::edit_record(*conn, [](kr::Map& s) {
    s.set("back_at", Value("2026-02-22T12:00:00"));
    return true;
  });
  conn->commit();
  // One second before back_at, so it is a past order. The comparison is strict: order 13 below,
  // finished at exactly 12:00:00, comes in as usual.
  decide(order(R"({"id": 12, "status": "completed", "date_completed_gmt": "2026-02-22T11:59:59"})"));
  EXPECT_EQ(col("history", 12).as_int(), 1);
  const std::string notes = one("SELECT notes FROM orders WHERE order_id = ?", {col("order_id", 12)}).str();
  EXPECT_NE(notes.find("\nFinished in the store while it was disconnected here, so it came in as a past order"),
            std::string::npos);
  decide(order(R"({"id": 13, "status": "completed", "date_completed_gmt": "2026-02-22T12:00:00"})"));
  EXPECT_EQ(col("history", 13).as_int(), 0) << "finished at the bring-back moment is not before it";
}

TEST_F(Decide, GmtTimes) {
  // date_completed has no GMT twin, so its offset comes from the date_created pair: 09:00 against
  // 14:00 is five hours, which turns 10:04:05.123 into 15:04:05 with the fraction dropped.
  const Json w = js(R"({"date_created": "2026-02-20T09:00:00", "date_created_gmt": "2026-02-20T14:00:00",
                        "date_completed": "2026-02-20T10:04:05.123", "date_paid": "2026-02-20T08:00:00",
                        "date_paid_gmt": "2026-02-20T13:00:00.5"})");
  EXPECT_EQ(woo::_gmt_time(w, "date_completed"), "2026-02-20T15:04:05");
  EXPECT_EQ(woo::_gmt_time(w, "date_paid"), "2026-02-20T13:00:00") << "the twin as given, cut to 19";
  EXPECT_EQ(woo::_gmt_time(w, "date_modified"), std::nullopt);
  // The one pair here can't give an offset, so there is no answer, rather than a local time passed
  // off as GMT.
  EXPECT_EQ(woo::_gmt_time(js(R"({"date_completed": "2026-02-20T10:04:05", "date_created": "x",
                                  "date_created_gmt": "2026-02-20T14:00:00"})"),
                           "date_completed"),
            std::nullopt)
      << "a pair that doesn't read is passed over";
}

TEST_F(Decide, RetryWaitingTriesEachRecordOnItsOwn) {
  const std::string unmatched = R"({"id": 21, "line_items": [{"sku": "NOPE", "quantity": 1}]})";
  woo::try_order(*conn, order(unmatched));
  woo::try_order(*conn, order(R"({"id": 22, "line_items": [{"sku": "NOPE", "quantity": 1}]})"));
  // Kept as waiting without being tried first, so its stored copy is good from the start.
  woo::_keep(*conn, order(R"({"id": 23})"), {{"state", Value("waiting")}});
  // This copy can't be read, so its retry fails; the failure must stay with record 21 and not stop
  // 22 and 23.
  conn->execute("UPDATE woo_orders SET data = 'not a store order' WHERE woo_id = 21");
  // Swaps in a copy whose lines match the Catalog, so the retry works from the stored data and
  // succeeds.
  conn->execute("UPDATE woo_orders SET data = ? WHERE woo_id = 22", {Value(woo::_dump(order(R"({"id": 22})")))});
  conn->commit();

  const auto got = woo::retry_waiting(*conn);
  // Just the two orders that came in are returned; the failed one shows in its own record's
  // problem.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(col("state", 21).str(), "waiting");
  const std::string problem = col("problem", 21).str();
  EXPECT_EQ(problem.rfind("Couldn't be brought in: ", 0), 0u) << problem;
  EXPECT_LE(problem.size(), 300u);
  // A second connection sees committed rows only, and the test itself commits nothing after the
  // retry.
  auto second = other();
  EXPECT_EQ(second->execute("SELECT COUNT(*) FROM woo_orders WHERE state = 'imported'").scalar().as_int(), 2)
      << "each retry committed";
}

}  // namespace
