// Readiness to ship: the six reasons in their order, the count word, and
// the advice.
#include "shipping/ready.h"

#include <gtest/gtest.h>

#include "helpers/pills.h"
#include "seed.h"
#include "wording/wording.h"

namespace {

namespace s = kr::shipping;
using kr::Value;

// Builds small orders in a fresh database and compares the sentence the readiness check gives with
// the exact text expected. A test adds lots, an order and its lines, fetches the order's row and
// hands it to _not_ready; some of the answers then go on to ready_advice. SetUp seeds again for
// each test, so ids such as O or R1 can recur. The exact wording matters, since the advice is
// chosen from the sentence alone.
class Ready : public kr::shipping_tests::Business {
 protected:
  // Turns the empty optional that means ready into a marker, so both outcomes compare as plain
  // strings.
  std::string reason(const std::string& id) {
    auto r = s::_not_ready(*conn, order_row(id));
    return r ? *r : "<ready>";
  }
};

TEST_F(Ready, CancelledAndRefundedComeFirst) {
  order("C", "2026-05-01", "Cancelled");
  order("R", "2026-05-01", "Refunded");
  EXPECT_EQ(reason("C"), "C is cancelled.") << "even with no lines";
  EXPECT_EQ(reason("R"), "R is refunded.");
  // A caller about to change the status passes the new one.
  order("P");
  line("P", "X", Value("A"), Value(1), 1);
  // The stored row is still Pending, so the answer has to come from the status handed in, not from
  // a second look at the orders table.
  EXPECT_EQ(*s::_not_ready(*conn, Value(kr::Map{{"order_id", Value("P")}, {"status", Value("Cancelled")}})),
            "P is cancelled.");
}

TEST_F(Ready, NoProductsToSend) {
  order("S");
  // Three ways to have nothing to ship: S holds only a testing service, Z has a product at
  // quantity 0, and E has no lines.
  line("S", "LAB", Value(), Value(1), 1);
  order("Z");
  line("Z", "X", Value("A"), Value(0), 1);
  order("E");
  for (const char* id : {"S", "Z", "E"}) EXPECT_EQ(reason(id), std::string(id) + " has no products to send yet.");
}

TEST_F(Ready, LotsNotInYetNamesEverySortedEvenAtQuantityZero) {
  lot("b-2", "X", 0, "On Order");
  lot("B-10", "X", 0, "On Order");
  order("O");
  // b-2 stands on two lines yet is named once, and B-10 is named first although its line is
  // second.
  line("O", "X", Value("b-2"), Value(0), 1);
  line("O", "X", Value("B-10"), Value(2), 2);
  line("O", "X", Value("b-2"), Value(1), 3);
  EXPECT_EQ(reason("O"), "O has vials from B-10, b-2, which hasn't come in yet.");
  EXPECT_EQ(s::ready_advice(reason("O")), "O has vials from B-10, b-2, which hasn't come in yet. Receive it first.");
}

TEST_F(Ready, LotThatCantBeSoldFirstByPosition) {
  lot("R1", "X", 10, "Recalled");
  lot("H1", "X", 10, "Hold");
  lot("Q1", "X", 10, "Quarantine");
  order("L");
  line("L", "X", Value("R1"), Value(0), 1);  // quantity 0: doesn't count
  line("L", "X", Value("Q1"), Value(1), 3);
  // Added last but with seq 2, ahead of Q1 at seq 3, so H1 is named: seq decides, not the order of
  // insertion.
  line("L", "X", Value("H1"), Value(1), 2);
  EXPECT_EQ(reason("L"), "L has vials from lot H1, which is hold.");
}

TEST_F(Ready, StockChecks) {
  // No lot picked.
  order("N");
  line("N", "X", Value(), Value(1), 1);
  EXPECT_EQ(reason("N"), "N has a line with no lot picked.");
  // Another product's lot.
  order("W");
  line("W", "X", Value("Y1"), Value(1), 1);
  EXPECT_EQ(reason("W"), "W has a line on another product's lot (Y1).");
  // Short of stock, with what is left.
  order("T");
  line("T", "X", Value("A"), Value(12), 1);
  // The 12 wanted are not taken off what is left: the message says 10, not -2.
  EXPECT_EQ(reason("T"),
            "T has a line short of stock on lot A (only 10 left). Pick another lot or lower the quantity.");
  EXPECT_EQ(s::ready_advice(reason("T")),
            "T has a line short of stock on lot A (only 10 left). Pick another lot or lower the quantity. Fix the "
            "line on the order first.");
  // Fine lines: ready.
  order("K");
  line("K", "X", Value("B"), Value(2), 1);
  // A service needs no lot, so this line doesn't bring up the reason N got.
  line("K", "LAB", Value(), Value(1), 2);
  EXPECT_EQ(reason("K"), "<ready>");
}

// The view writes "! lot " and the lot's status in lower case, the form
// the readiness rule and the line's pill both read.
TEST_F(Ready, HeldLotThroughTheViewAndThePill) {
  order("H");
  line("H", "X", Value("A"), Value(1), 1);
  // A has 10 vials and the line wants 1, so only the status can hold the order back.
  conn->execute("UPDATE lots SET status = 'Hold' WHERE lot_id = 'A'");
  auto check = conn->execute("SELECT stock_check FROM v_order_line_full WHERE order_id = 'H'").scalar();
  EXPECT_EQ(check.str(), "! lot hold");
  auto row = conn->execute("SELECT * FROM v_order_line_full WHERE order_id = 'H'").fetchone()->to_value();
  EXPECT_EQ(kr::helpers::stock_pill(row).get("label").str(), "On hold");
  EXPECT_EQ(reason("H"), "H has vials from lot A, which is hold.");
}

TEST_F(Ready, ReasonsAboutVialsFollowTheCountWord) {
  lot("OO", "X", 0, "On Order");
  lot("R1", "X", 10, "Recalled");
  order("O");
  line("O", "X", Value("OO"), Value(1), 1);
  order("L");
  line("L", "X", Value("R1"), Value(1), 1);
  order("N");
  line("N", "X", Value(), Value(1), 1);
  meta("count_word", "unit");
  conn->commit();
  // The lambda must spell out its reference return type; left to deduction it would return a
  // Connection by value.
  kr::wording::RequestScope words([this]() -> kr::db::Connection& { return *conn; });
  EXPECT_EQ(reason("O"), "O has units from OO, which hasn't come in yet.");
  EXPECT_EQ(reason("L"), "L has units from lot R1, which is recalled.");
  EXPECT_EQ(reason("N"), "N has a line with no lot picked.");
  // The advice still matches with units in place of vials, so it can't hang on the count word.
  EXPECT_EQ(s::ready_advice(reason("L")),
            "L has units from lot R1, which is recalled. Fix the line on the order first.");
}

TEST(ReadyAdvice, ByTheReasonsFixedWords) {
  struct Case {
    const char* reason;
    const char* advice;
  } cases[] = {
      {"A is cancelled.", "A is cancelled."},
      {"A is refunded.", "A is refunded."},
      {"A has no products to send yet.", "A has no products to send yet. Add them to the order first."},
      {"A has a line with no lot picked.", "A has a line with no lot picked. Fix the line on the order first."},
      {"A has a line on another product's lot (L).",
       "A has a line on another product's lot (L). Fix the line on the order first."},
  };
  for (const auto& c : cases) EXPECT_EQ(s::ready_advice(c.reason), c.advice);
}

}  // namespace
