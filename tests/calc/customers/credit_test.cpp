// The store-credit ledger's rules on a real database made from the shipped
// schema: the kinds of row, the two checks, removals by link and goodwill.
#include "calc/customers/credit.h"

#include <gtest/gtest.h>

#include "calc/customers/customers.h"
#include "db/db.h"
#include "support/fixture.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

// Both orders belong to C-1, so one can grant credit and the other spend it; C-2 stays without
// any, as the zero case.
struct Ledger : kr::testing::FreshDb {
  void run(const std::string& sql, const kr::db::Params& p = {}) { conn->execute(sql, p); }
  void SetUp() override {
    // The base set-up has to come first, because the inserts below need the open connection.
    FreshDb::SetUp();
    run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann'), ('C-2', 'Bo')");
    run("INSERT INTO orders (order_id, customer_id, order_date) VALUES ('O-1', 'C-1', '2026-01-01'), "
        "('O-2', 'C-1', '2026-01-02')");
  }
  double balance(const char* id = "C-1") { return calc::credit_balance(*conn, Value(id)); }
};

// Half a cent of slack absorbs rounding noise: 50 covers 50.004 but not 50.01, and 0 still covers
// 0.005. A negative amount passes both checks, since taking it away raises the balance.
TEST(CreditChecks, SpendAndRemoveKeepHalfACent) {
  struct Case {
    double balance, amount;
    bool covers, removable;
  };
  for (const Case& c : {Case{50, 50, true, true}, Case{50, 50.01, false, false}, Case{50, 50.004, true, true},
                        Case{5, 20, false, false}, Case{5, -20, true, true}, Case{0, 0.005, true, true}}) {
    EXPECT_EQ(calc::credit_covers(c.balance, c.amount), c.covers) << c.balance << " " << c.amount;
    EXPECT_EQ(calc::credit_removable(c.balance, c.amount), c.removable) << c.balance << " " << c.amount;
  }
}

TEST_F(Ledger, EachKindOfRowCarriesItsNoteAndLinks) {
  // A blank note is replaced by a default chosen from the sign of the amount; any other note is
  // trimmed and kept.
  calc::credit_by_hand(*conn, Value("C-1"), 30, "  ", Value("Pat").str());
  calc::credit_by_hand(*conn, Value("C-1"), -5, "", std::nullopt);
  calc::credit_by_hand(*conn, Value("C-1"), 2, "  thanks ", std::nullopt);
  calc::credit_from_refund(*conn, Value("C-1"), Value("O-1"), 7, 12.5, Value("2026-02-01"), std::nullopt);
  calc::credit_from_overpayment(*conn, Value("C-1"), Value("O-1"), 8, 3, std::nullopt);
  // The amount is passed as a positive 10 and stored as -10, so a balance is a plain sum of rows.
  calc::credit_spent(*conn, Value("C-1"), Value("O-2"), 9, 10, Value("2026-02-03"), std::nullopt);
  auto rows = this->rows(
      "SELECT amount, order_id, refund_id, payment_id, note, date, created_by, created_at "
      "FROM store_credit ORDER BY id");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["note"].str(), "Added by hand");
  EXPECT_EQ(rows[0]["created_by"].str(), "Pat");
  EXPECT_TRUE(rows[0]["order_id"].is_none());
  EXPECT_EQ(rows[0]["date"].str(), kr::clock::today());
  EXPECT_FALSE(rows[0]["created_at"].str().empty());
  EXPECT_EQ(rows[1]["note"].str(), "Taken off by hand");
  EXPECT_EQ(rows[1]["amount"].as_real(), -5.0);
  EXPECT_EQ(rows[2]["note"].str(), "thanks");
  EXPECT_EQ(rows[3]["note"].str(), "Refund on O-1");
  EXPECT_EQ(rows[3]["refund_id"].as_int(), 7);
  EXPECT_EQ(rows[3]["date"].str(), "2026-02-01");
  EXPECT_EQ(rows[4]["note"].str(), "Overpaid on O-1");
  EXPECT_EQ(rows[4]["date"].str(), kr::clock::today());
  EXPECT_EQ(rows[5]["note"].str(), "Used on O-2");
  EXPECT_EQ(rows[5]["amount"].as_real(), -10.0);
  EXPECT_EQ(rows[5]["payment_id"].as_int(), 9);
  EXPECT_TRUE(rows[5]["refund_id"].is_none());
  // 30 - 5 + 2 + 12.5 + 3 - 10 = 32.5.
  EXPECT_DOUBLE_EQ(balance(), 32.5);
}

TEST_F(Ledger, RemovalIsRefusedOnceTheCreditIsSpent) {
  // A refund kept as $30 of credit, $10 of it spent elsewhere.
  calc::credit_from_refund(*conn, Value("C-1"), Value("O-1"), 7, 30, Value("2026-02-01"), std::nullopt);
  calc::credit_spent(*conn, Value("C-1"), Value("O-2"), 9, 10, Value("2026-02-03"), std::nullopt);
  // The three lists hold order, refund and payment ids, in that order.
  calc::CreditLinks refund{{}, {Value(7)}, {}};
  // The balance is 20, so taking the 30 back would leave -10; the answer names the customer who
  // would be overdrawn.
  EXPECT_EQ(calc::credit_overdrawn_by(*conn, refund), "C-1");
  // With $15 of other credit it may go, leaving $5.
  calc::credit_by_hand(*conn, Value("C-1"), 15, "", std::nullopt);
  // The balance is now 35, which covers the 30.
  EXPECT_EQ(calc::credit_overdrawn_by(*conn, refund), std::nullopt);
  EXPECT_EQ(calc::remove_credit(*conn, refund), 1);
  EXPECT_DOUBLE_EQ(balance(), 5.0);
  // Removing a spend (the payment) always may; nothing linked: nothing goes.
  calc::CreditLinks payment{{}, {}, {Value(9)}};
  // The linked row is -10, so deleting it can only raise the balance.
  EXPECT_EQ(calc::credit_overdrawn_by(*conn, payment), std::nullopt);
  EXPECT_EQ(calc::remove_credit(*conn, calc::CreditLinks{}), 0);
  // An order's rows: by its id, whatever the letter case.
  EXPECT_EQ(calc::remove_credit(*conn, calc::CreditLinks{{Value("o-2")}, {}, {}}), 1);
  // The spend on O-2 is gone, which lifts the balance from 5 to 15.
  EXPECT_DOUBLE_EQ(balance(), 15.0);
}

TEST_F(Ledger, GoodwillFollowsTheWorkedExample) {
  // 80 of credit, of which 30 given by hand and unspent.
  calc::credit_from_refund(*conn, Value("C-1"), Value("O-1"), 7, 50, Value("2026-02-01"), std::nullopt);
  calc::credit_by_hand(*conn, Value("C-1"), 30, "", std::nullopt);
  const double left = calc::goodwill_credit_left(*conn, Value("C-1"));
  EXPECT_DOUBLE_EQ(left, 30.0);
  // Ordinary credit is used up before goodwill: of the 80, 50 is ordinary, so a payment of 60
  // takes 10 from goodwill and one of 40 takes none.
  EXPECT_DOUBLE_EQ(calc::payment_goodwill(60, 80, left), 10.0);
  EXPECT_DOUBLE_EQ(calc::payment_goodwill(40, 80, left), 0.0);
  // Goodwill already recorded on the customer's payments is spent.
  run("INSERT INTO payments (order_id, amount, goodwill) VALUES ('O-2', 25, 25)");
  // 30 given less 25 recorded leaves 5.
  EXPECT_DOUBLE_EQ(calc::goodwill_credit_left(*conn, Value("C-1")), 5.0);
  run("INSERT INTO payments (order_id, amount, goodwill) VALUES ('O-2', 25, 25)");
  // Recorded goodwill is now 50 against 30 given; the result stops at zero instead of going to
  // -20.
  EXPECT_DOUBLE_EQ(calc::goodwill_credit_left(*conn, Value("C-1")), 0.0);
  EXPECT_DOUBLE_EQ(calc::goodwill_credit_left(*conn, Value("C-2")), 0.0);
}

}  // namespace
