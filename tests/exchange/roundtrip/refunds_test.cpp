// Refunds held to their order's money, the store credit refunds give and
// payments use, and returned vials turned into their line and lot; each
// case written inside a savepoint and rolled back.
#include "exchange/roundtrip/refunds.h"

#include <gtest/gtest.h>

#include "cell_literals.h"
#include "check_fixture.h"
#include "db/savepoint.h"

namespace kr::roundtrip {
namespace {

using namespace literals;

// The tests lean on three orders of the base business: ORD-1 with 50 paid, ORD-2 with nothing paid
// and 30 owing, and ORD-X with 20 paid and no customer. ctx lasts for one test, so refund numbers
// recorded by one save are there for the next.
class RefundsTest : public RoundtripBusiness {
 protected:
  // Gives "ok" or the refusal's text. match is the id of the stored refund to change; without it
  // the row is saved as a new refund, even if it carries an id.
  std::string save(const SheetRow& r, std::optional<Cell> match = std::nullopt) {
    return answer([&] { _save_refund(*conn, r, match, ctx); });
  }
  // The store credit rows a refund or payment gave: "amount note" each.
  std::vector<std::string> credit(const char* link, int64_t id) {
    // link is a column name, which SQL can't bind as a parameter, so it is joined into the text.
    // Pass only a fixed name such as refund_id or payment_id.
    std::vector<std::string> out;
    for (const auto& r :
         rows(std::string("SELECT amount, note FROM store_credit WHERE ") + link + " = ? ORDER BY id", {Value(id)}))
      out.push_back(r[0].str() + " " + r[1].str());
    return out;
  }
  double paid(const char* order) {
    return one("SELECT amount_paid FROM v_order WHERE order_id = ?", {Value(order)}).as_real();
  }
  double owing(const char* order) {
    return one("SELECT balance_due FROM v_order WHERE order_id = ?", {Value(order)}).as_real();
  }
  // The highest id is the refund just saved only while new refunds get rising numbers. Call it
  // after a save, since MAX over an empty table is NULL.
  int64_t refund_id() { return one("SELECT MAX(id) FROM refunds").as_int(); }
  RunContext ctx;
};

TEST_F(RefundsTest, TheOrderViewCountsStoredRefunds) {
  EXPECT_EQ(paid("ORD-1"), 50);
  EXPECT_EQ(owing("ORD-2"), 30);
  // Written straight into the table, so this checks the view's sums apart from _save_refund. For
  // ORD-1, 50 - 20 - 5 leaves 25 paid; for ORD-2, 30 - 10 leaves 20 owing.
  conn->execute(
      "INSERT INTO refunds (order_id, amount, kind) VALUES ('ORD-1', 20, 'money'), ('ORD-1', 5, 'credit'), "
      "('ORD-2', 10, 'owed')");
  EXPECT_EQ(paid("ORD-1"), 25) << "money and credit refunds come off what was paid";
  EXPECT_EQ(owing("ORD-2"), 20) << "an owed refund comes off what is still owed";
  EXPECT_EQ(paid("ORD-2"), 0);
}

TEST_F(RefundsTest, ARefundIsHeldToWhatWasPaidOrIsOwed) {
  struct Case {
    SheetRow row;
    std::string want;
  };
  const std::string over = "more than was paid on ORD-1 ($50.00); use kind 'owed' to take it off what's still owed";
  // Amounts are judged to the cent: 50.004 counts as 50.00 and fits the 50 paid, while 50.006
  // becomes 50.01 and is refused. A missing kind means money, and kinds are read without regard to
  // case. Money and credit are limited by what was paid, owed by what is still owing.
  const Case cases[] = {
      {row_of({{"order_id", T("ord-1")}, {"amount", R(50.004)}}), "ok"},
      {row_of({{"order_id", T("ORD-1")}, {"amount", R(50.006)}}), "a money refund of $50.01 is " + over},
      {row_of({{"order_id", T("ORD-1")}, {"amount", I(60)}, {"kind", T("CREDIT")}}),
       "a credit refund of $60.00 is " + over},
      {row_of({{"order_id", T("ORD-1")}, {"amount", I(5)}, {"kind", T("cash")}}), "kind must be money, credit or owed"},
      {row_of({{"order_id", T("ORD-1")}, {"amount", I(-1)}}), "amount can't be below zero"},
      {row_of({{"order_id", T("ORD-2")}, {"amount", I(30)}, {"kind", T("owed")}}), "ok"},
      {row_of({{"order_id", T("ORD-2")}, {"amount", I(31)}, {"kind", T("Owed")}}),
       "$31.00 is more than ORD-2 still owes ($30.00)"},
      {row_of({{"order_id", T("ORD-9")}, {"amount", I(1)}}),
       "there's no order 'ORD-9' (add it on the orders tab, or check the spelling)"},
      {row_of({{"amount", I(1)}}), "order_id is missing"},
      {row_of({{"order_id", T("ORD-1")}, {"amount", T("lots")}}), "bad value: Amount needs a number, not \"lots\"."},
  };
  for (const auto& c : cases) {
    // Without the rollback an accepted case would use up the order's money, and the cases after it
    // would be judged against a smaller sum.
    db::Savepoint sp(*conn);
    EXPECT_EQ(save(c.row), c.want);
    sp.rollback();
  }
  // Stored as the view spells the order, the kind in lower case, blank as money.
  ASSERT_EQ(save(row_of({{"order_id", T("ord-1")}, {"amount", I(5)}, {"kind", NONE}, {"excess", NONE}})), "ok");
  // A blank excess is stored as 0, not as NULL.
  EXPECT_EQ(rows("SELECT order_id, kind, excess FROM refunds")[0].to_value().repr(),
            "{'order_id': 'ORD-1', 'kind': 'money', 'excess': 0}");
}

TEST_F(RefundsTest, AChangedRefundKeepsItsAllowanceOnlyOnItsOwnOrder) {
  // This refund uses all 50 paid on ORD-1, so the view shows 0 left. Changing it works only if its
  // own 50 is added back first: 0 + 50 allows 50 again but refuses 51.
  ASSERT_EQ(save(row_of({{"order_id", T("ORD-1")}, {"amount", I(50)}})), "ok");
  const Cell rid = I(refund_id());
  EXPECT_EQ(paid("ORD-1"), 0);
  struct Case {
    SheetRow row;
    std::string want;
  };
  // The row for 51 has no order_id, so the order comes from the stored refund. On ORD-X the old 50
  // gives no extra room: 25 is over the 20 paid there, and 20 just fits.
  const Case cases[] = {
      {row_of({{"id", rid}, {"order_id", T("ORD-1")}, {"amount", I(50)}}), "ok"},
      {row_of({{"id", rid}, {"order_id", T("ord-1")}, {"amount", R(50.004)}}), "ok"},
      {row_of({{"id", rid}, {"amount", I(51)}}),
       "a money refund of $51.00 is more than was paid on ORD-1 ($50.00); use kind 'owed' to take it off what's still "
       "owed"},
      // Moved to ORD-X (20 paid): judged on that order's figures alone.
      {row_of({{"id", rid}, {"order_id", T("ORD-X")}, {"amount", I(25)}}),
       "a money refund of $25.00 is more than was paid on ORD-X ($20.00); use kind 'owed' to take it off what's still "
       "owed"},
      {row_of({{"id", rid}, {"order_id", T("ORD-X")}, {"amount", I(20)}}), "ok"},
  };
  for (const auto& c : cases) {
    db::Savepoint sp(*conn);
    EXPECT_EQ(save(c.row, rid), c.want);
    sp.rollback();
  }
  // A row carrying only some columns keeps the rest; a blank amount is 0.
  conn->execute("UPDATE refunds SET reason = 'broken', date = '2026-02-10' WHERE id = ?", {value_of(rid)});
  ASSERT_EQ(save(row_of({{"id", rid}, {"amount", I(10)}}), rid), "ok");
  EXPECT_EQ(rows("SELECT amount, kind, reason, date FROM refunds")[0].to_value().repr(),
            "{'amount': 10.0, 'kind': 'money', 'reason': 'broken', 'date': '2026-02-10'}");
  // An absent column and a blank cell differ: leaving amount out would keep the stored 10, while a
  // blank one sets it to 0.
  ASSERT_EQ(save(row_of({{"id", rid}, {"amount", NONE}}), rid), "ok");
  EXPECT_EQ(one("SELECT amount FROM refunds").as_real(), 0);
}

// Follows one refund through its changes. The credit row must match the refund after each save:
// the same save twice adds nothing, a new amount replaces the old, and a change to money takes the
// credit away.
TEST_F(RefundsTest, ACreditRefundGivesExactlyOneStoreCreditRow) {
  ASSERT_EQ(save(row_of({{"order_id", T("ORD-1")}, {"amount", I(25)}, {"kind", T("credit")}})), "ok");
  const int64_t rid = refund_id();
  // Credit given is a positive amount; credit used by a payment, tested further down, is negative.
  EXPECT_EQ(credit("refund_id", rid), std::vector<std::string>{"25.0 Refund on ORD-1"});
  EXPECT_EQ(one("SELECT customer_id FROM store_credit").str(), "C1");
  ASSERT_EQ(save(row_of({{"id", I(rid)}, {"amount", I(25)}}), I(rid)), "ok");
  EXPECT_EQ(credit("refund_id", rid), std::vector<std::string>{"25.0 Refund on ORD-1"}) << "written again: still one";
  ASSERT_EQ(save(row_of({{"id", I(rid)}, {"amount", I(20)}}), I(rid)), "ok");
  EXPECT_EQ(credit("refund_id", rid), std::vector<std::string>{"20.0 Refund on ORD-1"});
  ASSERT_EQ(save(row_of({{"id", I(rid)}, {"kind", T("money")}}), I(rid)), "ok");
  EXPECT_TRUE(credit("refund_id", rid).empty());
  // A credit refund of 0 is accepted but gives no store credit row.
  ASSERT_EQ(save(row_of({{"order_id", T("ORD-1")}, {"amount", I(0)}, {"kind", T("credit")}})), "ok");
  EXPECT_TRUE(credit("refund_id", refund_id()).empty());
  // On an order with no customer nothing of it stays.
  const int64_t before = one("SELECT COUNT(*) FROM refunds").as_int();
  {
    // The rollback takes back whatever the refused save had already written, so a caller that
    // carries on after a refusal needs a savepoint of its own.
    db::Savepoint sp(*conn);
    EXPECT_EQ(save(row_of({{"order_id", T("ORD-X")}, {"amount", I(5)}, {"kind", T("credit")}})),
              "store credit belongs to a customer, and order ORD-X has none");
    sp.rollback();
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM refunds").as_int(), before);
}

TEST_F(RefundsTest, ANewRefundKeepsItsSheetNumberWhenItIsFree) {
  // The id arrives as text here and as 5.0 below; both are read as the number 5.
  ASSERT_EQ(save(row_of({{"id", T("5")}, {"order_id", T("ORD-1")}, {"amount", I(1)}})), "ok");
  EXPECT_EQ(refund_id(), 5);
  // The map goes from the sheet's number to the stored id, and is filled in even when the two are
  // equal.
  EXPECT_EQ(ctx.refund_ids.at(5), 5);
  ASSERT_EQ(save(row_of({{"id", R(5.0)}, {"order_id", T("ORD-1")}, {"amount", I(1)}})), "ok");
  EXPECT_EQ(refund_id(), 6) << "5 is taken";
  // The later refund takes over the sheet's number 5 in the map, so it no longer leads to the
  // stored refund 5.
  EXPECT_EQ(ctx.refund_ids.at(5), 6) << "returned vials naming 5 later in the run find the new refund";
}

TEST_F(RefundsTest, AStoreCreditPaymentUsesItsAmountOfCredit) {
  // Payment 9 is replaced under the same id each time, so _payment_credit has to bring the credit
  // in line with the payment as it now stands and not add to what an earlier call wrote.
  auto pay = [&](const char* method, double amount, const char* order = "ORD-2") {
    conn->execute("DELETE FROM payments WHERE id = 9");
    conn->execute("INSERT INTO payments (id, order_id, amount, method) VALUES (9, ?, ?, ?)",
                  {Value(order), Value(amount), Value(method)});
    return answer([&] { _payment_credit(*conn, 9); });
  };
  // The method is recognised after trimming and without regard to case.
  EXPECT_EQ(pay(" STORE credit ", 20), "ok");
  EXPECT_EQ(credit("payment_id", 9), std::vector<std::string>{"-20.0 Used on ORD-2"});
  EXPECT_EQ(pay("Store credit", 20), "ok");
  EXPECT_EQ(credit("payment_id", 9), std::vector<std::string>{"-20.0 Used on ORD-2"});
  EXPECT_EQ(pay("Store credit", 15), "ok");
  EXPECT_EQ(credit("payment_id", 9), std::vector<std::string>{"-15.0 Used on ORD-2"});
  // A payment by another method uses no credit, and the row from the earlier store credit payment
  // is gone.
  EXPECT_EQ(pay("Cash", 15), "ok");
  EXPECT_TRUE(credit("payment_id", 9).empty());
  EXPECT_EQ(pay("store credit", 5, "ORD-X"), "a store-credit payment needs a customer on order ORD-X");
}

class ReturnsTest : public RefundsTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first, because the script below needs its connection and the
    // customer, product and lots it refers to.
    RefundsTest::SetUp();
    // ORD-R: VIAL-A from LA (first) and LB, 3 each, 3 already back from LA.
    conn->executescript(R"(
      INSERT INTO orders (order_id, customer_id, status, ship_date) VALUES ('ORD-R', 'C1', 'Shipped', '2026-02-01');
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (10, 'ORD-R', 1, 'VIAL-A', 'LA', 3),
        (11, 'ORD-R', 2, 'VIAL-A', 'LB', 3);
      INSERT INTO refunds (id, order_id, amount, kind) VALUES (7, 'ORD-R', 0, 'money');
      INSERT INTO returned_items (id, refund_id, order_line_id, quantity, restock, lot_id) VALUES (1, 7, 10, 3, 1, 'LA');
    )");
  }
  // Gives the values that would be stored, or the refusal's text; other exceptions are not caught
  // and fail the test. own is the id of the returned row being changed.
  std::string back(SheetRow r, std::optional<int64_t> own = std::nullopt) {
    try {
      return Value(_return_values(*conn, r, ctx, own)).repr();
    } catch (const Refusal& e) {
      return e.what();
    }
  }
  // Arguments left out become blank cells, not absent ones. The sku defaults to lower case to show
  // that it still finds VIAL-A, and that refusals repeat it as typed.
  static SheetRow ret(Cell refund, Cell qty, Cell restock = NONE, Cell into = NONE, Cell sold_from = NONE,
                      Cell sku = T("vial-a")) {
    return row_of({{"refund_id", refund},
                   {"sku", sku},
                   {"sold_from_lot", sold_from},
                   {"quantity", qty},
                   {"restock", restock},
                   {"into_lot", into}});
  }
};

TEST_F(ReturnsTest, VialsGoOnTheFirstLineWithRoomAndIntoItsLot) {
  const std::string on_b = "{'refund_id': 7, 'order_line_id': 11, 'quantity': 2.0, 'restock': 1, 'lot_id': 'LB'}";
  struct Case {
    SheetRow row;
    std::string want;
  };
  // With restock 0 the vials go into no lot, even when into_lot names one. Asking for 4 is refused
  // because only 3 are left, and naming LA as the lot sold from leaves 0. LH is refused because no
  // line of the order was sold from it, and LN because it belongs to another sku.
  const Case cases[] = {
      {ret(I(7), I(2)), on_b},
      {ret(T("7"), T("2"), T("1")), on_b},
      {ret(I(7), I(2), I(1), T("lb")), on_b},
      {ret(I(7), I(2), T("0"), T("LB")),
       "{'refund_id': 7, 'order_line_id': 11, 'quantity': 2.0, 'restock': 0, 'lot_id': None}"},
      {ret(I(7), I(4)), "only 3 of vial-a can come back on order ORD-R"},
      {ret(I(7), I(1), NONE, NONE, T("LA")), "only 0 of vial-a can come back on order ORD-R"},
      {ret(I(7), I(1), NONE, NONE, T("LH")), "order ORD-R has no vial-a line sold from lot LH"},
      {ret(I(7), I(1), NONE, NONE, NONE, T("TEST-SVC")), "order ORD-R has no TEST-SVC line"},
      {ret(I(7), I(1), I(2)), "restock must be 1 (back in stock) or 0 (not restocked)"},
      {ret(I(7), I(1), T("yes")), "restock must be 1 (back in stock) or 0 (not restocked)"},
      {ret(I(7), I(1), I(1), T("LN")), "lot LN isn't a lot of vial-a"},
      {ret(I(7), I(0)), "quantity must be more than 0"},
      {ret(I(7), NONE), "quantity is missing"},
      {ret(I(7), T("some")), "quantity needs a number"},
      {ret(NONE, I(1)), "refund_id is missing"},
      {ret(T("99"), I(1)), "there's no refund 99 (put it on the refunds tab with that number in its id column)"},
      {ret(I(7), I(1), NONE, NONE, NONE, NONE), "sku is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(back(c.row), c.want);
  // Its own earlier quantity doesn't count against a changed row.
  EXPECT_EQ(back(ret(I(7), I(3), NONE, NONE, T("LA")), 1),
            "{'refund_id': 7, 'order_line_id': 10, 'quantity': 3.0, 'restock': 1, 'lot_id': 'LA'}");
  // A refund numbered on the sheet and renumbered here is found by its number.
  ctx.refund_ids[5] = 7;
  EXPECT_EQ(back(ret(I(5), I(2))), on_b);
  // Every line full: nothing can come back.
  conn->execute("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock) VALUES (7, 11, 3, 0)");
  EXPECT_EQ(back(ret(I(7), I(1))), "only 0 of vial-a can come back on order ORD-R");
}

TEST_F(ReturnsTest, HalfVialsComeBackWithinTheTolerance) {
  conn->execute("UPDATE order_lines SET quantity = 2 WHERE id = 11");
  conn->execute("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock) VALUES (7, 11, 1.5, 0)");
  EXPECT_EQ(back(ret(I(7), R(0.5))),
            "{'refund_id': 7, 'order_line_id': 11, 'quantity': 0.5, 'restock': 1, 'lot_id': 'LB'}");
  EXPECT_EQ(back(ret(I(7), R(0.6))), "only 0.5 of vial-a can come back on order ORD-R");
}

}  // namespace
}  // namespace kr::roundtrip
