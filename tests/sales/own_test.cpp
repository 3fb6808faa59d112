// Own sales on a real database file with the shipped schema, its guards and
// views: the lots a sale takes, adding with each line of the business's
// stock settled on the sale's settlement order, the refusals, and the steps
// that follow (a line off, sent, cancelled, paid), each for its owner only.
#include "sales/own.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "db/savepoint.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"
#include "support/fixture.h"

namespace kr::sales {
namespace {

// Drives the own-sale calls against a database filled the same way before each test, then reads
// the tables back by SQL to see what was written. SetUp gives Dana, who consigns and has a price
// list, and Cam, who is on commission, a part of one business lot and a lot of their own, so one
// product can come from both kinds of stock. Refused steps go through refusal, which rolls back,
// so whatever must outlive a refusal has to be committed first.
class Own : public testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, retail_price) VALUES ('P1', 'Product A', 50), ('P2', 'Product B', 40);
      INSERT INTO price_lists (id, name) VALUES (1, 'Wholesale');
      INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'P1', 30), (1, 'P2', 20);
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received)
        VALUES ('L100', 'P1', 10, 4, 'Available', '2026-01-05'), ('L200', 'P2', 10, 3, 'Available', '2026-01-06');
    )");
    // Dana has to be added before Cam: the customers below name their sales person by the literal
    // ids 1 and 2.
    dana = add_person(*conn, named("Dana", "consign", Value(1)));
    cam = add_person(*conn, named("Cam", "commission"));
    conn->commit();
    // The parts moved out become lots L100-S1 (3 vials) and L200-S2 (2 vials), names the tests
    // rely on. Dana's 3 here and the 4 in OWN-D make the 7 vials of P1 that the too-many refusal
    // counts.
    move_out(*conn, "L100", dana, Value(3));
    move_out(*conn, "L200", cam, Value(2));
    // Lots of their own, as a split shipment makes them.
    own_lot("OWN-D", "P1", dana, 4, "2026-02-01");
    own_lot("OWN-C", "P2", cam, 5, "2026-02-01");
    conn->executescript(R"(
      INSERT INTO customers (customer_id, name, sales_person_id, status) VALUES
        ('C-100', 'Dana Buyer', 1, 'Active'), ('C-101', 'Sleepy', 1, 'Inactive'),
        ('C-102', 'Barred', 1, 'Blocked'), ('C-103', 'Cam Buyer', 2, 'Active');
    )");
    conn->commit();
  }

  static NewPerson named(const std::string& name, const std::string& mode, Value list = {}) {
    NewPerson p;
    p.name = name;
    p.money_mode = mode;
    p.price_list_id = std::move(list);
    return p;
  }
  void own_lot(const std::string& id, const std::string& sku, int64_t pid, int vials, const std::string& day) {
    add("lots", {{"lot_id", Value(id)},
                 {"sku", Value(sku)},
                 {"vials_received", Value(vials)},
                 {"vial_cost", Value(0)},
                 {"status", Value("Available")},
                 {"date_received", Value(day)},
                 {"holder", Value(pid)},
                 {"owned_by_holder", Value(1)}});
  }
  // Gives back the message of a refused step, or an empty string when nothing was thrown. The
  // rollback drops everything since the last commit, the test's own set-up writes included, while
  // a step that succeeds is left uncommitted. Exceptions of other types pass through and fail the
  // test.
  std::string refusal(const std::function<void()>& step) {
    try {
      step();
      return {};
    } catch (const MoveError& e) {
      conn->rollback();
      return e.what();
    }
  }
  std::vector<int64_t> counts() {
    std::vector<int64_t> n;
    for (const char* t : {"own_sales", "own_sale_lines", "orders", "order_lines"})
      n.push_back(one(std::string("SELECT COUNT(*) FROM ") + t).as_int());
    return n;
  }
  // Committed at once, so a refusal later in the test can't roll the sale itself away.
  int64_t dana_sale() {
    const int64_t id = own_sale_new(*conn, dana, Value("C-100"), "Dana");
    conn->commit();
    return id;
  }
  // A NULL link reads as an empty string, which is how the tests see that a sale has no settlement
  // order.
  std::string settlement(int64_t sale) {
    return one("SELECT settlement_order_id FROM own_sales WHERE id = ?", {Value(sale)}).text_or_empty();
  }
  void close_books(const std::string& day) {
    meta("books_closed_through", day);
    conn->commit();
  }
  const std::string dana_lot = "L100-S1";

  // Makes today 10 March 2026, before SetUp runs, because members are built with the fixture.
  // Order dates, the default day sent and the closed-books cases depend on it.
  clock::Pin pin{testing::local_noon(2026, 3, 10)};
  int64_t dana = 0, cam = 0;
};

// Pairs from own_lots_for hold the lot and whether it is the person's own, written here as + or -.
// With no day, K060-S1 sorts ahead of K050-S1 (2025-12-01) and L100-S1 (2026-01-05), and OWN-D
// comes last as the one of Dana's own.
TEST_F(Own, LotsComeTheBusinesssFirstOldestFirstAndCommissionWaitsForTheBusinesssToGo) {
  // A second business lot of P1 received earlier, and one with no day.
  conn->executescript(R"(
    INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES ('K050', 'P1', 5, 'Available', '2025-12-01');
    INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('K060', 'P1', 5, 'Available');
  )");
  conn->commit();
  move_out(*conn, "K050", dana, Value(1));
  move_out(*conn, "K060", dana, Value(1));
  conn->execute("UPDATE lots SET date_received = NULL WHERE lot_id = 'K060-S1'");
  std::vector<std::string> got;
  for (const auto& [lot, theirs] : own_lots_for(*conn, dana, "p1"))
    got.push_back(lot.get("lot_id").str() + (theirs ? "+" : "-"));
  EXPECT_EQ(got, (std::vector<std::string>{"K060-S1-", "K050-S1-", "L100-S1-", "OWN-D+"}));

  // On commission: nothing while the business's P2 they hold sells.
  EXPECT_TRUE(own_lots_for(*conn, cam, "P2").empty());
  const int64_t sale = own_sale_new(*conn, cam, Value("C-103"));
  EXPECT_EQ(refusal([&] { own_sale_add(*conn, sale, "P2", Value(1)); }),
            "You still hold the business's Product B: sell that first, on an ordinary order (Orders). Your own "
            "Product B sells once it's gone.");
  // A Reserved lot no longer counts as business stock to sell first, even with its 2 vials unsold,
  // so OWN-C opens up.
  conn->execute("UPDATE lots SET status = 'Reserved' WHERE lot_id = 'L200-S2'");
  auto theirs = own_lots_for(*conn, cam, "P2");
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].first.get("lot_id").str(), "OWN-C");
  EXPECT_TRUE(theirs[0].second);
}

// Five vials are filled lot by lot: 3 empty L100-S1 and the other 2 come from OWN-D, giving two
// sale lines. The business's 3 also get a line on the settlement order at Dana's list price of 30,
// so she owes 90, while the customer's price of 80 stays on the sale.
TEST_F(Own, AnAddSpreadsOverTheLotsAndSettlesTheBusinesssPartAtTheirListPrice) {
  const int64_t sale = dana_sale();
  own_sale_add(*conn, sale, "P1", Value("5.0"), Value(80.0));
  auto lines = rows("SELECT lot_id, quantity, price, counts_stock, settlement_line_id FROM own_sale_lines ORDER BY id");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0].str(), dana_lot);
  EXPECT_EQ(lines[0][1].as_int(), 3);
  // The business's vials are on an order line as well, so this line is marked 0; OWN-D's, which
  // has no order line, is marked 1.
  EXPECT_EQ(lines[0][3].as_int(), 0);
  EXPECT_EQ(lines[1][0].str(), "OWN-D");
  EXPECT_EQ(lines[1][1].as_int(), 2);
  EXPECT_EQ(lines[1][3].as_int(), 1);
  EXPECT_TRUE(lines[1][4].is_none());
  const std::string order = settlement(sale);
  auto o = rows("SELECT status, order_date, ship_date, notes FROM orders WHERE order_id = ?", {Value(order)});
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0][0].str(), "Delivered");
  EXPECT_EQ(o[0][1].str(), "2026-03-10");
  EXPECT_EQ(o[0][2].str(), "2026-03-10");
  EXPECT_EQ(o[0][3].str(), "What Dana owes for the stock on their own sale " + std::to_string(sale));
  auto ol =
      rows("SELECT id, sku, lot_id, quantity, price_list_price FROM order_lines WHERE order_id = ?", {Value(order)});
  ASSERT_EQ(ol.size(), 1u);
  EXPECT_EQ(ol[0][0].as_int(), lines[0][4].as_int());
  EXPECT_EQ(ol[0][2].str(), dana_lot);
  EXPECT_EQ(ol[0][3].as_int(), 3);
  EXPECT_EQ(ol[0][4].as_real(), 30.0) << "their list's price, not their customer's";

  // A second add makes new lines on the same order; a blank price none.
  own_sale_add(*conn, sale, "P1", Value(1));
  conn->commit();
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines").as_int(), 3);
  EXPECT_EQ(settlement(sale), order);
  auto list = own_sales_of(*conn, dana);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].get("customer_name").str(), "Dana Buyer");
  // 5 and 1 vials make 6. The total is 5 x 80 = 400, since the line without a price adds nothing
  // and is counted under unpriced instead.
  EXPECT_EQ(list[0].get("vials").as_int(), 6);
  EXPECT_EQ(list[0].get("total").as_real(), 400.0);
  EXPECT_EQ(list[0].get("unpriced").as_int(), 1);
}

// The cases share one database but not their effects: a setup is left uncommitted, so the rollback
// in refusal takes it away together with the refused add.
TEST_F(Own, EachRefusalOfAnAddComesWithNothingWritten) {
  const int64_t sale = dana_sale();
  const int64_t sent = dana_sale();
  conn->execute("UPDATE own_sales SET ship_date = '2026-03-09' WHERE id = ?", {Value(sent)});
  conn->commit();
  // An empty setup means none, @books closes the books past today, and other text is run as SQL. A
  // price of {} is a blank one, which is allowed.
  struct Case {
    std::string setup;
    int64_t sale;
    std::string sku;
    Value qty, price;
    std::string why;
  } cases[] = {
      {"", 999, "P1", Value(1), {}, "That sale is sent or cancelled: nothing more can go on it."},
      {"", sent, "P1", Value(1), {}, "That sale is sent or cancelled: nothing more can go on it."},
      {"", sale, "P1", Value(""), {}, "Type how many vials."},
      {"", sale, "P1", Value("lots"), {}, "Type how many vials."},
      {"", sale, "P1", Value("inf"), {}, "Type how many vials as a plain number, e.g. 3."},
      {"", sale, "P1", Value("2.5"), {}, "Sell a whole number of vials, 1 or more."},
      {"", sale, "P1", Value("0"), {}, "Sell a whole number of vials, 1 or more."},
      {"", sale, "P1", Value("-1"), {}, "Sell a whole number of vials, 1 or more."},
      {"", sale, "P1", Value(1), Value("eighty"), "Type the price as an amount, e.g. 80."},
      {"", sale, "P1", Value(1), Value(-1.0), "Type the price as an amount of 0 or more, e.g. 80."},
      {"", sale, "P1", Value(1), Value(1e8), "Type the price as an amount of 0 or more, e.g. 80."},
      {"", sale, "P1", Value(1), Value("nan"), "Type the price as an amount of 0 or more, e.g. 80."},
      {"", sale, "NOPE-9", Value(1), {}, "You don't hold any NOPE-9 to sell."},
      {"", sale, "P1", Value(8), {}, "You hold 7 vials of Product A, not 8."},
      {"DELETE FROM price_list_items WHERE sku = 'P1'",
       sale,
       "P1",
       Value(1),
       {},
       "Your price list has no price for Product A yet, and that price is what you pay the business for it. Ask "
       "the owner to add one."},
      {"@books",
       sale,
       "P1",
       Value(1),
       {},
       "The business's books are closed through Mar 31, 2026, today included, so the business's stock can't go on a "
       "sale or come off one until the owner opens them again. Ask the owner."},
  };
  for (const auto& c : cases) {
    if (c.setup == "@books")
      meta("books_closed_through", "2026-03-31");
    else if (!c.setup.empty())
      conn->execute(c.setup);
    const auto before = counts();
    std::vector<int64_t> after;
    const std::string why = refusal([&] {
      try {
        own_sale_add(*conn, c.sale, c.sku, c.qty, c.price);
      } catch (const MoveError&) {
        // Counted while the exception is on its way, before refusal rolls back; counting
        // afterwards would hide rows an add had written before it refused.
        after = counts();
        throw;
      }
    });
    EXPECT_EQ(why, c.why) << c.qty.repr();
    EXPECT_EQ(after, before) << c.why;
  }
  // A price of 0 is a price.
  own_sale_add(*conn, sale, "P1", Value(1), Value("0"));
  EXPECT_EQ(one("SELECT price FROM own_sale_lines").as_real(), 0.0);
}

// A blocked customer, someone else's and one that doesn't exist get the same message, so the
// answer doesn't tell which it was.
TEST_F(Own, OnlyTheirCustomersNotBlockedGetASale) {
  EXPECT_GT(own_sale_new(*conn, dana, Value("C-101")), 0) << "an inactive customer of theirs counts";
  for (const char* c : {"C-102", "C-103", "C-999"})
    EXPECT_EQ(refusal([&] { own_sale_new(*conn, dana, Value(c)); }),
              "Pick one of your customers first (or add them under Customers).")
        << c;
  const int64_t sale = own_sale_new(*conn, dana, Value("C-100"));
  EXPECT_TRUE(own_sale(*conn, sale, dana));
  EXPECT_FALSE(own_sale(*conn, sale, cam));
}

// The mixed sale takes the business's 3 vials and 2 of OWN-D; the second sale finds no business
// stock left and is made of OWN-D alone. Once the books close, steps on the business's line are
// refused and steps on OWN-D's go through.
TEST_F(Own, ClosedBooksHoldTheBusinesssLinesButNotTheirOwn) {
  const int64_t mixed = dana_sale();
  own_sale_add(*conn, mixed, "P1", Value(5));
  const int64_t theirs = dana_sale();
  // The first sale left 2 of OWN-D's 4 vials, too few for the next add; with 10 received there are
  // 8.
  conn->execute("UPDATE lots SET vials_received = 10 WHERE lot_id = 'OWN-D'");
  own_sale_add(*conn, theirs, "P1", Value(4));  // the business's part is sold: their own only
  conn->commit();
  // Puts the sales inside the books closed through 5 March, while today, the 10th, stays open: the
  // refusal goes by the sale's own date.
  conn->execute("UPDATE own_sales SET sale_date = '2026-03-01'");
  close_books("2026-03-05");
  const auto own_line = [&](int64_t sale) {
    return one("SELECT id FROM own_sale_lines WHERE sale_id = ? AND counts_stock = 1", {Value(sale)}).as_int();
  };
  const auto biz_line = [&](int64_t sale) {
    return one("SELECT id FROM own_sale_lines WHERE sale_id = ? AND counts_stock = 0", {Value(sale)}).as_int();
  };
  EXPECT_EQ(refusal([&] { own_sale_remove(*conn, mixed, biz_line(mixed)); }),
            "This sale is dated 2026-03-01, and the business's books are closed through Mar 5, 2026, so the "
            "business's stock can't go on it or come off it now. Start a new sale (it's dated today), or ask the "
            "owner.");
  own_sale_remove(*conn, mixed, own_line(mixed));
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines WHERE sale_id = ?", {Value(mixed)}).as_int(), 1);
  // A sale of only their own lots cancels in closed books.
  own_sale_cancel(*conn, theirs);
  EXPECT_EQ(one("SELECT status FROM own_sales WHERE id = ?", {Value(theirs)}).str(), "Cancelled");
  // Cancelling would take the business's line off as well, so it is refused the same way. The
  // rollback here also undoes the uncommitted removal and cancellation above, which have been
  // checked by now.
  EXPECT_EQ(refusal([&] { own_sale_cancel(*conn, mixed); }).substr(0, 22), "This sale is dated 202");
}

// Two single vials at 30 put $60 on the settlement order. With $60 paid, taking one off would
// leave $30 owed, so it is refused. A refund matters at the point where the order would lose its
// last line.
TEST_F(Own, TakingOffWatchesThePaymentsAndRefundsOnTheSettlementOrder) {
  const int64_t sale = dana_sale();
  own_sale_add(*conn, sale, "P1", Value(1));
  own_sale_add(*conn, sale, "P1", Value(1));
  conn->commit();
  const std::string order = settlement(sale);
  auto lines = rows("SELECT id FROM own_sale_lines ORDER BY id");
  const double total = one("SELECT order_total FROM v_order WHERE order_id = ?", {Value(order)}).as_real();
  add("payments", {{"order_id", Value(order)}, {"amount", Value(total)}, {"date", Value("2026-03-10")}});
  conn->commit();
  EXPECT_EQ(refusal([&] { own_sale_remove(*conn, sale, lines[0][0].as_int()); }),
            "The owner has recorded $60.00 paid on order " + order +
                " for this sale, so taking this off would leave it paid more than it costs. Ask the owner to refund "
                "the difference on " +
                order + " first.");
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines").as_int(), 2) << "the line stays";

  // Less than half a cent over is not overpaid.
  conn->execute("DELETE FROM payments");
  // One vial off leaves $30.00 owed, and 30.004 is 0.004 above that, under the half cent.
  add("payments", {{"order_id", Value(order)}, {"amount", Value(30.004)}, {"date", Value("2026-03-10")}});
  own_sale_remove(*conn, sale, lines[0][0].as_int());
  conn->commit();
  // A refund blocks taking the last line off; without payments the
  // emptied order goes with it.
  conn->execute("DELETE FROM payments");
  add("refunds", {{"order_id", Value(order)}, {"amount", Value(1)}});
  conn->commit();
  EXPECT_EQ(refusal([&] { own_sale_remove(*conn, sale, lines[1][0].as_int()); }),
            "The owner has recorded a refund on order " + order +
                " for this sale, so its last line can't come off and it can't be cancelled. Ask the owner to remove "
                "that refund first (on order " +
                order + ").");
  conn->execute("DELETE FROM refunds");
  own_sale_cancel(*conn, sale);
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders WHERE order_id = ?", {Value(order)}).as_int(), 0);
  EXPECT_EQ(settlement(sale), "");
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines WHERE settlement_line_id IS NULL").as_int(), 1)
      << "the lines stay as the sale's record";
}

// _drop_settlement runs inside a transaction that already holds a write. Its refusal may undo no
// more than its own work: the note, the open transaction and the order line are still there
// afterwards, and rolling back is left to the caller.
TEST_F(Own, ARefusedDropLeavesTheCallersEarlierWritesAndAPaidEmptyOrderStays) {
  const int64_t sale = dana_sale();
  own_sale_add(*conn, sale, "P1", Value(1));
  conn->commit();
  const std::string order = settlement(sale);
  add("refunds", {{"order_id", Value(order)}, {"amount", Value(1)}});
  conn->commit();
  conn->execute("UPDATE sales_people SET notes = 'uncommitted' WHERE id = ?", {Value(dana)});
  const int64_t line = one("SELECT settlement_line_id FROM own_sale_lines").as_int();
  EXPECT_THROW(_drop_settlement(*conn, sale, {line}), MoveError);
  EXPECT_TRUE(conn->in_transaction());
  EXPECT_EQ(one("SELECT notes FROM sales_people WHERE id = ?", {Value(dana)}).str(), "uncommitted");
  EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines WHERE id = ?", {Value(line)}).as_int(), 1);
  conn->rollback();

  // A payment keeps an emptied order and the link.
  conn->execute("DELETE FROM refunds");
  // Even a payment of 0 keeps the order: what counts is that one is recorded, not its amount.
  add("payments", {{"order_id", Value(order)}, {"amount", Value(0)}});
  own_sale_cancel(*conn, sale);
  EXPECT_EQ(settlement(sale), order);
  EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines WHERE order_id = ?", {Value(order)}).as_int(), 0);
}

// The settlement order is deleted behind the sale's back, so the next add of business stock has to
// make another instead of adding a line to one that no longer exists.
TEST_F(Own, AGoneSettlementOrderIsMadeAgainOnTheNextBusinessLine) {
  const int64_t sale = dana_sale();
  own_sale_add(*conn, sale, "P1", Value(1));
  const std::string first = settlement(sale);
  {
    // Held just for the two deletes, and the order's lines go before the order they belong to.
    auto open = db::sales_unlocked(*conn);
    conn->execute("DELETE FROM order_lines WHERE order_id = ?", {Value(first)});
    conn->execute("DELETE FROM orders WHERE order_id = ?", {Value(first)});
  }
  conn->execute("UPDATE own_sales SET sale_date = NULL");
  own_sale_add(*conn, sale, "P1", Value(1));
  const std::string second = settlement(sale);
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(one("SELECT order_date FROM orders WHERE order_id = ?", {Value(second)}).str(), "2026-03-10")
      << "a sale with no day settles today";
}

// Both lots are blocked at first, and the message names the one on the earlier line; once that is
// cleared, the second is reported. The lookup has to ignore letter case, and the message repeats
// the id as the line has it.
TEST_F(Own, ShippingNamesTheFirstBlockedLotAndReadsTheDayStrictly) {
  const int64_t sale = dana_sale();
  own_sale_add(*conn, sale, "P1", Value(5));
  conn->execute("UPDATE own_sale_lines SET lot_id = lower(lot_id)");  // decision: ids in other letter case
  conn->execute("UPDATE lots SET status = 'Quarantine' WHERE lot_id = 'OWN-D'");
  conn->execute("UPDATE lots SET status = 'Hold' WHERE lot_id = ?", {Value(dana_lot)});
  conn->commit();
  EXPECT_EQ(refusal([&] { own_sale_ship(*conn, sale); }),
            "Lot l100-s1 is on hold, so this sale can't be sent. Take that line off, or ask the owner when the lot is "
            "cleared.");
  conn->execute("UPDATE lots SET status = 'Available' WHERE lot_id = ?", {Value(dana_lot)});
  conn->execute("UPDATE lots SET status = 'Quarantine' WHERE lot_id = 'OWN-D'");
  conn->commit();
  EXPECT_EQ(refusal([&] { own_sale_ship(*conn, sale); }).substr(0, 26), "Lot own-d is quarantine, s");
  conn->execute("UPDATE lots SET status = 'Available' WHERE lot_id = 'OWN-D'");
  conn->commit();
  for (const char* day : {"2026-2-5", "05/02/2026", "2026-03-11", "2026-02-30"})
    EXPECT_EQ(refusal([&] { own_sale_ship(*conn, sale, "", "", day); }),
              "Type the day it was sent as a date, today or before (YYYY-MM-DD).")
        << day;
  // A blank day means today, and blank text, spaces included, is stored as NULL.
  own_sale_ship(*conn, sale, "  ", "", "");
  auto r = rows("SELECT status, ship_date, tracking_number, carrier FROM own_sales WHERE id = ?", {Value(sale)});
  EXPECT_EQ(r[0][0].str(), "Sent");
  EXPECT_EQ(r[0][1].str(), "2026-03-10");
  EXPECT_TRUE(r[0][2].is_null());
  EXPECT_TRUE(r[0][3].is_null());
  EXPECT_EQ(refusal([&] { own_sale_ship(*conn, sale); }), "That sale is already sent or cancelled.");
  const int64_t empty = dana_sale();
  EXPECT_EQ(refusal([&] { own_sale_ship(*conn, empty); }), "Add what they're buying first.");
}

TEST_F(Own, PaidIsKeptToTheCentOnTheDigitsTyped) {
  const int64_t sale = dana_sale();
  struct Case {
    Value typed;
    std::optional<double> stored;
  } cases[] = {
      {Value("120"), 120.0},
      {Value(0), 0.0},
      {Value("-1"), {}},
      {Value("100000000.001"), 1e8},
      {Value("100000000.01"), {}},
      {Value("12.345"), 12.34},
      {Value("12.355"), 12.36},
      {Value(""), {}},
      {Value("ten"), {}},
      {Value("inf"), {}},
      {Value(), {}},
      {Value(" 2.675 "), 2.68},
  };
  for (const auto& c : cases) {
    // An amount no case stores, so a call that wrote nothing can't pass on the value left by the
    // case before.
    conn->execute("UPDATE own_sales SET paid = -7 WHERE id = ?", {Value(sale)});
    const std::string why = refusal([&] { own_sale_paid(*conn, sale, c.typed); });
    if (c.stored) {
      EXPECT_EQ(why, "") << c.typed.repr();
      EXPECT_EQ(one("SELECT paid FROM own_sales WHERE id = ?", {Value(sale)}).as_real(), *c.stored) << c.typed.repr();
    } else {
      EXPECT_EQ(why, "Type the amount, e.g. 120.") << c.typed.repr();
    }
  }
}

// Text that can't be read as a number, such as 1,000, gets the shorter message; a number that
// isn't whole or is out of range, and nan, get the one with 1 or more. The range ends at
// 1,000,000. Where zero is allowed the message drops 1 or more, as for -3.
TEST_F(Own, WholeNumbersOfShipmentsAndCounts) {
  const std::string one_or_more = "Type the kits as a whole number, 1 or more.";
  const std::string not_a_number = "Type the kits as a whole number.";
  struct Case {
    Value v;
    bool zero;
    std::optional<double> out;
    std::string why;
  } cases[] = {
      {Value(" 1e3 "), false, 1000.0, ""},
      {Value("1000000"), false, 1e6, ""},
      {Value(0), true, 0.0, ""},
      {Value(0), false, {}, one_or_more},
      {Value("2.5"), false, {}, one_or_more},
      {Value("1000001"), false, {}, one_or_more},
      {Value("-3"), true, {}, "Type the kits as a whole number."},
      {Value("1,000"), false, {}, not_a_number},
      {Value(""), false, {}, not_a_number},
      {Value(), false, {}, not_a_number},
      {Value("nan"), false, {}, one_or_more},
  };
  for (const auto& c : cases) {
    try {
      // The -1 makes a case fail when _whole returns a count where a refusal was expected.
      EXPECT_EQ(_whole(c.v, "the kits", c.zero), c.out.value_or(-1)) << c.v.repr();
    } catch (const MoveError& e) {
      EXPECT_EQ(e.what(), c.why) << c.v.repr();
    }
  }
}

// as_person checks the owner before running the step, and its result tells whether it ran. For Cam
// it gives false without throwing.
TEST_F(Own, StepsForAPersonRunOnlyOnTheirOwnSale) {
  const int64_t sale = dana_sale();
  own_sale_add(*conn, sale, "P1", Value(1));
  conn->commit();
  const int64_t line = one("SELECT id FROM own_sale_lines").as_int();
  bool ran = false;
  EXPECT_FALSE(as_person(*conn, sale, cam, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(as_person(*conn, sale, dana, [&] { own_sale_remove(*conn, sale, line); }));
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines").as_int(), 0);
}

}  // namespace
}  // namespace kr::sales
