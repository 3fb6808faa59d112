// Statuses lots take by themselves: sold out and back, expiry, the daily
// check, and the condition that hides expired lots before that check runs.
#include "calc/stock/lot_status.h"

#include <algorithm>

#include "calc/stock/movements.h"
#include "calc/stock_fixture.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

// Fixture for the status runs. SetUp writes product P and order ORD-0001, which stock() needs
// before it can add a sale. Tests set up lots, commit, call the run with a fixed day, then compare
// the returned changes with what the lots table holds.
class LotStatus : public kr::stocktest::StockTest {
 protected:
  void SetUp() override {
    StockTest::SetUp();
    product("P");
    order("ORD-0001", "2026-02-01");
  }
  // A lot whose stock on hand ends at received - sold.
  void stock(const std::string& id, const std::string& status, double received, int sold = 0,
             kr::stocktest::Cols more = {}) {
    // more is a copy, so appending the status leaves the caller's columns alone.
    more.emplace_back("status", status);
    lot(id, "P", 0, more);
    // The received figure is written straight to the column, so fractions such as 0.00005 can be
    // tested. With sold = 0 no order line is made at all.
    conn->execute("UPDATE lots SET vials_received = ? WHERE lot_id = ?", {Value(received), Value(id)});
    if (sold) line("ORD-0001", "P", id, sold);
  }
  // Sorted, so comparisons do not depend on the order in which the run reports its changes. A test
  // that cares about that order has to read the list itself.
  std::vector<std::string> changed(const std::vector<calc::LotChange>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.lot_id + ":" + c.old_status + ">" + c.new_status);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LotStatus, SoldOutAndBackInStock) {
  // A null status_auto is stored as NULL, meaning the status was not set by an automatic run.
  // after is the status expected once a single run has finished.
  struct Case {
    const char* lot;
    const char* status;
    const char* status_auto;
    double received;
    int sold;
    const char* after;
  };
  // Stock is received less sold. A1 ends at 0 and sells out, and A2's 0.00005 counts as nothing,
  // while A3's 0.0001 still counts as stock. A4 ends at -2 and is left alone. S3 shows the way
  // back needs more: 0.0001 does not reopen a lot already marked sold_out. S4 carries the mark but
  // is not Sold Out, so it keeps its status.
  const Case cases[] = {
      {"A1", "Available", nullptr, 10, 10, "Sold Out"},
      {"A2", "Available", nullptr, 0.00005, 0, "Sold Out"},
      {"A3", "Available", nullptr, 0.0001, 0, "Available"},
      {"A4", "Available", nullptr, 10, 12, "Available"},  // oversold
      {"A5", "Available", nullptr, 0, 0, "Available"},    // never received
      {"R1", "Reserved", nullptr, 5, 5, "Sold Out"},
      {"S1", "Sold Out", "sold_out", 10, 5, "Available"},
      {"S2", "Sold Out", nullptr, 10, 5, "Sold Out"},  // set by hand
      {"S3", "Sold Out", "sold_out", 0.0001, 0, "Sold Out"},
      {"S4", "Reserved", "sold_out", 10, 5, "Reserved"},
  };
  for (const auto& c : cases)
    stock(c.lot, c.status, c.received, c.sold, {{"status_auto", c.status_auto ? Value(c.status_auto) : Value()}});
  conn->commit();

  // The same lots run first with the setting off and then with it on, so the difference in outcome
  // comes from the setting alone.
  meta("auto_sold_out", "0");
  conn->commit();
  EXPECT_TRUE(calc::auto_lot_statuses(*conn, "2026-03-01").empty());
  meta("auto_sold_out", "1");
  conn->commit();

  auto changes = calc::auto_lot_statuses(*conn, "2026-03-01");
  // A run that changed something commits by itself; the caller has nothing left to commit.
  EXPECT_FALSE(conn->in_transaction());
  for (const auto& c : cases) EXPECT_EQ(status(c.lot), c.after) << c.lot;
  // Four of the ten lots changed. Lots that keep their status are not reported.
  EXPECT_EQ(changed(changes), (std::vector<std::string>{"A1:Available>Sold Out", "A2:Available>Sold Out",
                                                        "R1:Reserved>Sold Out", "S1:Sold Out>Available"}));
  for (const auto& c : changes)
    EXPECT_EQ(c.reason, c.new_status == "Sold Out" ? "the last vial went" : "stock is back");
  // The sold_out mark is what later lets a run reopen the lot. Reopening clears it to NULL, as S1
  // shows.
  EXPECT_EQ(one("SELECT status_auto FROM lots WHERE lot_id = 'A1'"), Value("sold_out"));
  EXPECT_TRUE(one("SELECT status_auto FROM lots WHERE lot_id = 'S1'").is_null());

  // A Reserved lot that sold out comes back Available once an order goes.
  conn->execute("UPDATE orders SET status = 'Cancelled'");
  // Cancelled orders no longer count as sales, so R1 goes from 5 - 5 = 0 back to 5 vials. Its
  // earlier Reserved status is not restored.
  conn->commit();
  calc::auto_lot_statuses(*conn, "2026-03-01");
  EXPECT_EQ(status("R1"), "Available");
  // S2 now has all 10 vials, yet stays Sold Out because its status_auto is NULL.
  EXPECT_EQ(status("S2"), "Sold Out");
}

// The reason text takes its noun from the count_word setting; the test above sets no word and gets
// "vial".
TEST_F(LotStatus, TheReasonFollowsTheCountWord) {
  stock("A1", "Available", 3, 3);
  meta("count_word", "unit");
  conn->commit();
  auto changes = calc::auto_lot_statuses(*conn, "2026-03-01");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].reason, "the last unit went");
}

// The runs use 2026-03-01 as the day. E1 ended the day before and expires, while E2 is still good
// on its last day. Hold and Quarantine lots expire as well, a Disposed one does not, and a blank
// or missing date never counts as past.
TEST_F(LotStatus, ExpiryAndOneChangePerLot) {
  stock("E1", "Available", 5, 0, {{"expiration_date", "2026-02-28"}});
  stock("E2", "Available", 5, 0, {{"expiration_date", "2026-03-01"}});
  stock("E3", "Hold", 5, 0, {{"expiration_date", "2026-01-01"}});
  stock("E4", "Quarantine", 5, 0, {{"expiration_date", "2026-01-01"}});
  stock("E5", "Available", 5, 0, {{"expiration_date", ""}});
  stock("E6", "Available", 5);
  stock("E7", "Disposed", 5, 0, {{"expiration_date", "2026-01-01"}});
  stock("B1", "Available", 5, 5, {{"expiration_date", "2026-02-01"}});  // out of stock and past its date
  conn->commit();

  // With expiry off, B1 can still sell out, since the two settings work separately.
  meta("auto_expire", "0");
  EXPECT_EQ(changed(calc::auto_lot_statuses(*conn, "2026-03-01")), std::vector<std::string>{"B1:Available>Sold Out"});
  // Puts B1 back as it was, mark included, so the next run finds it both empty and past its date.
  // It must then appear once, as Sold Out, and not a second time as Expired.
  conn->execute("UPDATE lots SET status = 'Available', status_auto = NULL WHERE lot_id = 'B1'");
  // The setting is on for "yes" too, not just for "1".
  meta("auto_expire", "yes");
  conn->commit();

  auto changes = calc::auto_lot_statuses(*conn, "2026-03-01");
  EXPECT_EQ(changed(changes), (std::vector<std::string>{"B1:Available>Sold Out", "E1:Available>Expired",
                                                        "E3:Hold>Expired", "E4:Quarantine>Expired"}));
  // Sold-out changes come before expiry changes.
  EXPECT_EQ(changes.front().lot_id, "B1");
  EXPECT_EQ(changes.back().reason, "past its expiration date");
  EXPECT_EQ(one("SELECT status_auto FROM lots WHERE lot_id = 'E1'"), Value("expired"));
  // A Sold Out lot is not expired later; the next day E2 is.
  EXPECT_EQ(changed(calc::auto_lot_statuses(*conn, "2026-03-02")), std::vector<std::string>{"E2:Available>Expired"});
}

// A split lot that matches its batch in status and date is not changed while the batch is still
// Available. K1-S1 matches and is absent from the first result; K1-S3 has an earlier date of its
// own and expires in the same run as K1.
TEST_F(LotStatus, SplitLotsFollowTheirBatch) {
  stock("K1", "Available", 10, 0, {{"expiration_date", "2026-02-01"}});
  stock("K1-S1", "Available", 2, 0, {{"expiration_date", "2026-02-01"}, {"parent_lot_id", "K1"}});
  stock("K1-S2", "Hold", 2, 0, {{"expiration_date", "2026-02-01"}, {"parent_lot_id", "K1"}});
  stock("K1-S3", "Available", 2, 0, {{"expiration_date", "2026-01-15"}, {"parent_lot_id", "K1"}});
  conn->commit();
  auto first = changed(calc::auto_lot_statuses(*conn, "2026-03-01"));
  // K1-S3 sorts ahead of K1 because '-' comes before ':' in the compared strings.
  EXPECT_EQ(first, (std::vector<std::string>{"K1-S3:Available>Expired", "K1:Available>Expired"}));
  // With the batch Expired, the split lot on hold of its own qualifies.
  auto second = changed(calc::auto_lot_statuses(*conn, "2026-03-01"));
  // Looks for one entry instead of comparing the whole list, so the test makes no claim about the
  // other split lots in this second run.
  EXPECT_TRUE(std::find(second.begin(), second.end(), "K1-S2:Hold>Expired") != second.end());
}

TEST_F(LotStatus, NothingToChangeLeavesTheTransactionOpen) {
  stock("A1", "Available", 5);
  // This write opens a transaction that is deliberately left uncommitted.
  meta("note", "pending");
  // No day is passed here. A1 has no expiration date, so the outcome does not depend on which day
  // is used.
  EXPECT_TRUE(calc::auto_lot_statuses(*conn).empty());
  EXPECT_TRUE(conn->in_transaction());
  conn->rollback();
  // The note is gone after the rollback, which proves the run did not commit the caller's pending
  // write.
  EXPECT_TRUE(kr::db::get_meta(*conn, "note").is_null());
}

TEST_F(LotStatus, DailyCheckRunsOncePerDay) {
  stock("A1", "Available", 5, 5);
  stock("A2", "Available", 5, 1);
  conn->commit();
  // Builds a correct log first, so the two rows of 99 added next are the only stale ones.
  calc::regenerate_movements(*conn);
  // Stale generated rows: only the changed lot's are made again.
  add("movements", {{"lot_id", "A1"}, {"qty_signed", 99}, {"source", "Receipt"}});
  add("movements", {{"lot_id", "A2"}, {"qty_signed", 99}, {"source", "Receipt"}});
  conn->commit();

  auto first = calc::daily_lot_statuses(*conn, "2026-03-01");
  ASSERT_TRUE(first);
  EXPECT_EQ(changed(*first), std::vector<std::string>{"A1:Available>Sold Out"});
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(kr::db::get_meta(*conn, "auto_status_day"), Value("2026-03-01"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements WHERE qty_signed = 99"), Value(1));
  EXPECT_EQ(one("SELECT lot_id FROM movements WHERE qty_signed = 99"), Value("A2"));

  // An empty optional means the check did not run. That differs from the later call, which returns
  // a list with nothing in it: it ran and found no lot to change.
  EXPECT_FALSE(calc::daily_lot_statuses(*conn, "2026-03-01"));
  // A later day, or a clock set back before the marked day, runs again.
  auto next = calc::daily_lot_statuses(*conn, "2026-03-02");
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->empty());
  EXPECT_TRUE(calc::daily_lot_statuses(*conn, "2026-02-20"));

  // Inside a transaction the caller already holds, the check carries on.
  meta("note", "pending");
  EXPECT_TRUE(calc::daily_lot_statuses(*conn, "2026-03-05"));
  // The caller's note is kept and the transaction is closed, so the check commits the caller's
  // open work together with its own.
  EXPECT_EQ(kr::db::get_meta(*conn, "note"), Value("pending"));
  EXPECT_FALSE(conn->in_transaction());
}

// The order of steps matters: status changes are committed first, then movements are rebuilt, and
// the day is marked last. A failure in between leaves the day unmarked, so the next call tries
// again.
TEST_F(LotStatus, AFailedDailyCheckLeavesTheDayUnmarked) {
  stock("A1", "Available", 5, 5);
  conn->commit();
  conn->executescript("DROP VIEW temp.v_qc");  // the movement rebuild will fail
  EXPECT_THROW(calc::daily_lot_statuses(*conn, "2026-03-01"), kr::db::OperationalError);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_TRUE(kr::db::get_meta(*conn, "auto_status_day").is_null());
  // The status change was already committed; the next run marks the day.
  EXPECT_EQ(status("A1"), "Sold Out");
  kr::db::install_views(*conn);
  auto again = calc::daily_lot_statuses(*conn, "2026-03-01");
  ASSERT_TRUE(again);
  // A1 is already Sold Out from the failed run, so the retry has no status to change but still
  // marks the day.
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(kr::db::get_meta(*conn, "auto_status_day"), Value("2026-03-01"));
}

TEST_F(LotStatus, PastExpiryConditionHidesExpiredLotsUntilTheCheck) {
  // past_expiry_sql takes no day, so the clock is pinned to make today 2026-03-01.
  kr::clock::Pin pin(kr::stocktest::local_noon(2026, 3, 1));
  stock("T0", "Available", 5, 0, {{"expiration_date", "2026-03-01"}});
  stock("T1", "Available", 5, 0, {{"expiration_date", "2026-02-28"}});
  stock("T2", "Available", 5, 0, {{"expiration_date", ""}});
  stock("T3", "Available", 5);
  // The condition is built afresh on each call, so it follows the current auto_expire. It starts
  // with " AND", which is why the query needs WHERE 1 = 1 in front.
  auto offered = [&] {
    auto cond = calc::past_expiry_sql(*conn);
    std::vector<std::string> ids;
    for (const auto& r : rows("SELECT lot_id FROM lots WHERE 1 = 1" + cond.sql + " ORDER BY lot_id", cond.args))
      ids.push_back(r[0].str());
    return ids;
  };
  // T1 is hidden although its status is still Available. T0 ends today and is offered, as are lots
  // with a blank or missing date.
  EXPECT_EQ(offered(), (std::vector<std::string>{"T0", "T2", "T3"}));
  meta("auto_expire", "0");
  EXPECT_TRUE(calc::past_expiry_sql(*conn).sql.empty());
  EXPECT_EQ(offered().size(), 4u);
  // With expiry off the arguments must be empty along with the text, or the query would bind more
  // values than it has placeholders.
  auto on_other = calc::past_expiry_sql(*conn, "l.expiration_date");
  EXPECT_TRUE(on_other.args.empty());
  meta("auto_expire", "1");
  EXPECT_EQ(calc::past_expiry_sql(*conn, "l.expiration_date").sql,
            " AND (COALESCE(l.expiration_date, '') = '' OR l.expiration_date >= ?)");
}

}  // namespace
