// The stock checks around a write: each case writes its row inside a
// savepoint, checks it as the row writers will, and is rolled back.
#include "exchange/roundtrip/stock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cell_literals.h"
#include "check_fixture.h"
#include "db/savepoint.h"

namespace kr::roundtrip {
namespace {

using namespace literals;

// Tries single writes to lots and order lines against the stock checks and compares the answer,
// "ok" or the refusal's text. Each helper opens a savepoint, reads the lot's figures, writes, runs
// the check and rolls back, so cases in one test don't add up. The figures have to be read before
// the write, because the checks compare the two states: a lot already short may stay so but not
// get worse. Rows a test writes directly through conn stay for the cases after it.
class StockTest : public RoundtripBusiness {
 protected:
  // Writes `sql` between the lot read and the lot check, then undoes it.
  std::string lot_write(const char* lot, const std::string& sql, bool new_lot = false) {
    db::Savepoint sp(*conn);
    // A lot that doesn't exist yet has no figures to compare with, so the check is told there were
    // none.
    const auto before = new_lot ? std::nullopt : _lot_figures(*conn, T(lot));
    // One statement at a time: a script would end the transaction first.
    size_t from = 0;
    while (from < sql.size()) {
      // The last statement may lack its semicolon: find then gives npos, and min brings that down
      // to the text's length. A semicolon inside a quoted value would be split too, so the cases
      // avoid it.
      const size_t end = std::min(sql.find(';', from), sql.size());
      conn->execute(sql.substr(from, end - from));
      from = end + 1;
    }
    // The answer is taken while the write is still in place; after the rollback there would be
    // nothing left to check.
    const std::string a = answer([&] { _lot_after(*conn, before, T(lot)); });
    sp.rollback();
    return a;
  }
  // Adds a line (or, with `line_id`, changes it) the way the row writers
  // will, checks it, and undoes it.
  struct Line {
    const char* order;
    Cell lot;
    double qty;
    const char* sku = "VIAL-A";
    // Passed to the check for a row that only restores what the data already had. It lifts the
    // limits on vials and on Hold lots, but not the rules about whose lot it is.
    bool as_was = false;
  };
  std::string new_line(const Line& l) {
    db::Savepoint sp(*conn);
    const auto before = _lot_now(*conn, l.lot);
    // The line's id comes from the insert, since the check finds the line, its order and its lot
    // by that id.
    const int64_t id = conn->execute(
                               "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES "
                               "(?, 9, ?, ?, ?)",
                               {Value(l.order), Value(l.sku), value_of(l.lot), Value(l.qty)})
                           .lastrowid();
    const std::string a = answer([&] { _line_stock(*conn, id, before, true, false, l.as_was); });
    sp.rollback();
    return a;
  }
  std::string changed_line(int64_t id, const std::string& set, bool new_lot, bool cleared = false) {
    db::Savepoint sp(*conn);
    // The figures are those of the lot the line is on before the change, even when the change
    // moves it elsewhere.
    const auto before =
        _lot_now(*conn, sheet::cell_of(one("SELECT lot_id FROM order_lines WHERE id = ?", {Value(id)})));
    conn->execute("UPDATE order_lines SET " + set + " WHERE id = ?", {Value(id)});
    const std::string a = answer([&] { _line_stock(*conn, id, before, new_lot, cleared); });
    sp.rollback();
    return a;
  }
};

TEST_F(StockTest, ALotIsNotLeftBelowZeroNorHoldingBackMoreThanItHas) {
  // LB: 10 in, 3 on an order.
  EXPECT_EQ(lot_write("LB", "INSERT INTO qc_entries (lot_id, vials) VALUES ('LB', 9)"),
            "that leaves lot LB at -2 vials on hand: it has sold, tested and written off 2 more than that allows");
  EXPECT_EQ(lot_write("LB", "INSERT INTO qc_entries (lot_id, vials) VALUES ('LB', 7)"), "ok");
  // The lot and the order line on it are written together, and 0 received less 2 ordered is -2.
  // Having no earlier figures doesn't excuse a new lot.
  EXPECT_EQ(lot_write("LNEW",
                      "INSERT INTO lots (lot_id, sku, vials_received) VALUES ('LNEW', 'VIAL-A', 0);"
                      "INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-2', 'VIAL-A', 'LNEW', 2)",
                      true),
            "that leaves lot LNEW at -2 vials on hand: it has sold, tested and written off 2 more than that allows");
  EXPECT_EQ(lot_write("LB", "UPDATE lots SET vials_reserved = 8 WHERE lot_id = 'LB'"),
            "lot LB can hold back at most 7 vials (what it has, less its orders)");
  EXPECT_EQ(lot_write("LB", "UPDATE lots SET vials_reserved = 7 WHERE lot_id = 'LB'"), "ok");
}

TEST_F(StockTest, ALotAlreadyBelowZeroMayStayOrRiseButNotGoLower) {
  // 10 in, less 3 ordered and 12 tested, is -5.
  conn->execute("INSERT INTO qc_entries (lot_id, vials) VALUES ('LB', 12)");  // on hand -5
  conn->execute("UPDATE lots SET vials_reserved = 2 WHERE lot_id = 'LB'");
  conn->commit();
  // Two more received brings it to -3, still below zero but better than before. An edit to the
  // notes leaves the figures as they were, and holding back 1 instead of 2 eases them, so these
  // pass as well.
  EXPECT_EQ(lot_write("LB", "UPDATE lots SET vials_received = 12 WHERE lot_id = 'LB'"), "ok");
  EXPECT_EQ(lot_write("LB", "UPDATE lots SET notes = 'x' WHERE lot_id = 'LB'"), "ok");
  EXPECT_EQ(lot_write("LB", "UPDATE lots SET vials_reserved = 1 WHERE lot_id = 'LB'"), "ok");
  EXPECT_EQ(lot_write("LB", "INSERT INTO qc_entries (lot_id, vials) VALUES ('LB', 1)"),
            "that leaves lot LB at -6 vials on hand: it has sold, tested and written off 6 more than that allows");
  // Raising the hold from 2 to 3 is refused, and the limit is given as 0 rather than as a negative
  // number.
  EXPECT_EQ(lot_write("LB", "UPDATE lots SET vials_reserved = 3 WHERE lot_id = 'LB'"),
            "lot LB can hold back at most 0 vials (what it has, less its orders)");
  // Lines on it: one that takes it lower is refused with what it would leave.
  EXPECT_EQ(new_line({"ORD-2", T("lb"), 0}), "ok");
  // What a line would leave also counts the 2 held back: -5 - 1 - 2 = -8.
  EXPECT_EQ(new_line({"ORD-2", T("LB"), 1}), "lot LB doesn't have enough vials: this would leave it at -8");
  EXPECT_EQ(changed_line(4, "quantity = 2", false), "ok");
  EXPECT_EQ(changed_line(4, "quantity = 4", false), "lot LB doesn't have enough vials: this would leave it at -8");
  EXPECT_EQ(new_line({"ORD-2", T("LB"), 1, "VIAL-A", true}), "ok") << "a rebuild keeps what the data had";
}

TEST_F(StockTest, ALineTakesOnlyALotItMay) {
  struct Case {
    Line line;
    const char* want;
  };
  // LA has 5 to sell and BATCH-S1 has 3, so 6 and 4 each end at -1. The Hold lot is refused on
  // ORD-2 but passes on ORD-1, which is already sent. Rows with the last flag set show that a
  // rebuild lifts the Hold rule and not the ownership ones.
  const Case cases[] = {
      {{"ORD-2", T("LA"), 5}, "ok"},
      {{"ORD-2", T("LA"), 6}, "lot LA doesn't have enough vials: this would leave it at -1"},
      {{"ORD-2", T("LH"), 1}, "lot LH is Hold, so it can't go on an order still to be sent"},
      {{"ORD-1", T("LH"), 1}, "ok"},
      {{"ORD-2", T("LH"), 1, "VIAL-A", true}, "ok"},
      {{"ORD-2", T("BATCH-P1"), 1}, "lot BATCH-P1 is a sales person's own stock: it never goes on an order"},
      {{"ORD-2", T("BATCH-P1"), 1, "VIAL-A", true},
       "lot BATCH-P1 is a sales person's own stock: it never goes on an order"},
      {{"ORD-2", T("BATCH-S1"), 1}, "lot BATCH-S1 is a sales person's, and this order is the business's"},
      {{"ORD-2", T("BATCH-S1"), 1, "VIAL-A", true},
       "lot BATCH-S1 is a sales person's, and this order is the business's"},
      {{"ORD-S", T("LA"), 1}, "lot LA is the business's, and this order is a sales person's"},
      {{"ORD-S", T("BATCH-S1"), 3}, "ok"},
      {{"ORD-S", T("BATCH-S1"), 4}, "lot BATCH-S1 doesn't have enough vials: this would leave it at -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_line(c.line), c.want) << value_of(c.line.lot).str() << " " << c.line.order;
  // Sold to the holder as a customer, their lot may go on a business order.
  conn->execute("INSERT INTO orders (order_id, customer_id, status) VALUES ('ORD-REP', 'c-rep', 'Pending')");
  // ORD-REP has no sales person, so the lot passes only through its customer, who is the lot's
  // holder; the id is matched whatever its case.
  EXPECT_EQ(new_line({"ORD-REP", T("BATCH-S1"), 1}), "ok");
  // A changed line keeping its Hold lot passes the can't-sell check.
  conn->execute("UPDATE order_lines SET lot_id = 'LH' WHERE id = 4");
  EXPECT_EQ(changed_line(4, "quantity = 2", false), "ok");
  EXPECT_EQ(changed_line(4, "lot_id = 'lh'", false), "ok") << "the same lot in another case";
}

TEST_F(StockTest, ALotlessLineOnASalesPersonsOpenOrderIsHeldToWhatTheyHold) {
  // Sam holds 3 available in BATCH-S1 (4 moved, 1 on ORD-S) and 2 in BATCH-P1.
  EXPECT_EQ(new_line({"ORD-S", NONE, 5}), "ok");
  EXPECT_EQ(new_line({"ORD-S", NONE, 6}),
            "a line on a sales person's order with no lot can't be more than they hold (5)");
  conn->execute("INSERT INTO orders (order_id, status, sales_person_id) VALUES ('ORD-S2', 'Pending', 1)");
  conn->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-S2', 'VIAL-A', 3)");
  // The open lotless line on ORD-S2 already claims 3 of the 5, which leaves 2 for this one.
  EXPECT_EQ(new_line({"ORD-S", NONE, 5}),
            "a line on a sales person's order with no lot can't be more than they hold (2)");
  // Claims of 9 against 5 held would give -4; the message stops at 0.
  conn->execute("UPDATE order_lines SET quantity = 9 WHERE order_id = 'ORD-S2'");
  EXPECT_EQ(new_line({"ORD-S", NONE, 1}),
            "a line on a sales person's order with no lot can't be more than they hold (0)");
  // TEST-SVC isn't held to the vials the person has, so 50 of it passes.
  EXPECT_EQ(new_line({"ORD-S", NONE, 50, "TEST-SVC"}), "ok");
  EXPECT_EQ(new_line({"ORD-S", NONE, 50, "VIAL-A", true}), "ok");
  // Taking the lot off an existing line is refused outright, whatever the quantity. That differs
  // from adding a line that never had a lot, which is allowed up to what they hold.
  EXPECT_EQ(changed_line(5, "lot_id = NULL", true, true), "a line on a sales person's order needs one of their lots");
  conn->execute("UPDATE orders SET status = 'Shipped', ship_date = '2026-02-28' WHERE order_id = 'ORD-S'");
  EXPECT_EQ(new_line({"ORD-S", NONE, 50}), "ok") << "an order sent is not held to it";
}

}  // namespace
}  // namespace kr::roundtrip
