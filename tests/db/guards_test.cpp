// The guard and follow triggers every connection carries.
#include "support/fixture.h"

using kr::Value;
namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

namespace {

// Runs SQL against a fresh database per test and checks two things the triggers do: refuse a
// statement with an exact message, or change other rows in step with it. Tests first load rows
// that the guards would later block, then turn a guard on by closing the books or by recording a
// sales person's stock move. Statements in a test build on one another: an accepted one leaves its
// change in place for the next, so reordering them changes what later checks mean. The scopes from
// books_unlocked and sales_unlocked lift a guard until they are destroyed.
class GuardsTest : public DbTest {
 protected:
  // The refusal's text, or "" when the statement went through.
  std::string refusal(const std::string& sql, const db::Params& params = {}) {
    // Only an integrity error becomes text; any other exception leaves the helper and fails the
    // test, so a misspelt column can't pass for a refusal.
    try {
      conn->execute(sql, params);
      return "";
    } catch (const db::IntegrityError& e) {
      return e.what();
    }
  }
  // Rows dated inside the closed period have to be inserted before this call, because afterwards
  // the triggers refuse them.
  void close_books(const char* day) {
    db::set_meta(*conn, "books_closed_through", day);
    conn->commit();
  }
};

// Compared as the whole message, so a change to the trigger's wording has to be made here too.
const char* const kClosed = "BOOKS_CLOSED: dated on or before the day the books are closed through";

}  // namespace

TEST_F(GuardsTest, ClosedBooksRefuseMoneyDatedOnOrBeforeTheDay) {
  // ORD-0001 falls exactly on the closing day and ORD-0002 on the day after, which puts one order
  // on each side of the limit.
  conn->executescript(R"(
    INSERT INTO orders (order_id, order_date, discount) VALUES ('ORD-0001', '2026-03-31', 10.123456);
    INSERT INTO orders (order_id, order_date) VALUES ('ORD-0002', '2026-04-01');
    INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-0001', 'A', 1);
  )");
  close_books("2026-03-31");

  EXPECT_EQ(refusal("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0003', '2026-03-31')"), kClosed);
  EXPECT_EQ(refusal("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0004', '2026-04-01')"), "");
  // An order with an empty date is let through, unlike the lot without a day further down.
  EXPECT_EQ(refusal("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0005', '')"), "");
  EXPECT_EQ(refusal("UPDATE orders SET notes = 'x', tracking_number = '1Z' WHERE order_id = 'ORD-0001'"), "");
  // Going from 10.123456 to 10.1234565 is a difference of 0.0000005, too small to count as a
  // change of money; the next line's 11 does count.
  EXPECT_EQ(refusal("UPDATE orders SET discount = 10.1234565 WHERE order_id = 'ORD-0001'"), "");
  EXPECT_EQ(refusal("UPDATE orders SET discount = 11 WHERE order_id = 'ORD-0001'"), kClosed);
  EXPECT_EQ(refusal("UPDATE orders SET shipping = 0 WHERE order_id = 'ORD-0001'"), kClosed);  // NULL to 0
  EXPECT_EQ(refusal("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-0001'"), kClosed);
  // The order's present day, 2026-04-01, is open, so it is the new day that causes this refusal.
  EXPECT_EQ(refusal("UPDATE orders SET order_date = '2026-03-01' WHERE order_id = 'ORD-0002'"), kClosed);
  // The payment's own date decides here: its order is dated 2026-04-01, which is open.
  EXPECT_EQ(refusal("INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0002', '2026-03-15', 5)"), kClosed);
  EXPECT_EQ(refusal("INSERT INTO expenses (date, category, amount) VALUES ('2026-04-02', 'Office', 5)"), "");
  // An order line carries no date in this insert; the day of the order it names closes it.
  EXPECT_EQ(refusal("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-0001', 'A', 1)"), kClosed);
  // A line moved between an open and a closed order is refused both ways.
  conn->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-0002', 'B', 1)");
  EXPECT_EQ(refusal("UPDATE order_lines SET order_id = 'ORD-0001' WHERE sku = 'B'"), kClosed);
  EXPECT_EQ(refusal("UPDATE order_lines SET order_id = 'ORD-0002' WHERE sku = 'A'"), kClosed);
  // The order number differs only in case, so the line stays on its open order.
  EXPECT_EQ(refusal("UPDATE order_lines SET order_id = 'ord-0002' WHERE sku = 'B'"), "");

  // A lot that came in needs its day while the books are closed.
  EXPECT_EQ(refusal("INSERT INTO lots (lot_id, sku, status) VALUES ('L1', 'A', 'Available')"),
            "BOOKS_CLOSED UNDATED: a lot needs the day it came in");
  EXPECT_EQ(refusal("INSERT INTO lots (lot_id, sku, status) VALUES ('L2', 'A', 'On Order')"), "");
  // L2 got in as On Order without a day; arriving now gives it one, but that day is closed, hence
  // the general refusal rather than the undated one.
  EXPECT_EQ(refusal("UPDATE lots SET status = 'Available', date_received = '2026-03-02' WHERE lot_id = 'L2'"), kClosed);

  // The system's own writes open the guard for a scope; scopes nest and end
  // with an error too.
  {
    auto open = db::books_unlocked(*conn);
    { auto again = db::books_unlocked(*conn); }
    // The inner scope has already ended, so this passes only if its end leaves the outer scope's
    // opening in force.
    EXPECT_EQ(refusal("DELETE FROM orders WHERE order_id = 'ORD-0001'"), "");
  }
  // The guard is back on here, but ORD-0002 is dated after the closing day and needs no unlocking.
  EXPECT_EQ(refusal("DELETE FROM orders WHERE order_id = 'ORD-0002'"), "");
  try {
    auto open = db::books_unlocked(*conn);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // Leaving the block by an exception must bring the count back to zero, or every later write on
  // this connection would skip the guard.
  EXPECT_EQ(conn->books_open, 0);
  EXPECT_EQ(refusal("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0009', '2026-01-01')"), kClosed);
}

TEST_F(GuardsTest, RetailPriceAtSaleFollowsOnlyOpenOrders) {
  // The lines get ids 1 to 3 in insert order. The first names its product as 'a' and still finds
  // the price of 'A'; the third brings its own price of 45, which must not be overwritten by 50.
  conn->executescript(R"(
    INSERT INTO products (sku, product_name, retail_price) VALUES ('A', 'A', 50);
    INSERT INTO orders (order_id, order_date, status) VALUES ('ORD-0001', '2026-05-01', 'Pending');
    INSERT INTO orders (order_id, order_date, status, ship_date) VALUES ('ORD-0002', '2026-05-01', 'Pending', '2026-05-02');
    INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-0001', 'a', 1);
    INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-0002', 'A', 1);
    INSERT INTO order_lines (order_id, sku, quantity, retail_at_sale) VALUES ('ORD-0001', 'A', 1, 45);
  )");
  EXPECT_EQ(one("SELECT retail_at_sale FROM order_lines WHERE id = 1"), Value(50.0));
  EXPECT_EQ(one("SELECT retail_at_sale FROM order_lines WHERE id = 3"), Value(45.0));
  conn->execute("UPDATE products SET retail_price = 55 WHERE sku = 'A'");
  EXPECT_EQ(one("SELECT retail_at_sale FROM order_lines WHERE id = 1"), Value(55.0));
  // ORD-0002 still has the status Pending; its ship date alone is enough to freeze the price.
  EXPECT_EQ(one("SELECT retail_at_sale FROM order_lines WHERE id = 2"), Value(50.0));  // shipped
}

TEST_F(GuardsTest, WriteOffDayAndBatchFollow) {
  conn->executescript(R"(
    INSERT INTO lots (lot_id, sku, status, expiration_date) VALUES ('B1', 'A', 'Available', '2020-03-01');
    INSERT INTO lots (lot_id, sku, status, parent_lot_id) VALUES ('B1-S', 'A', 'Available', 'B1');
    INSERT INTO lots (lot_id, sku, status, parent_lot_id) VALUES ('B1-Q', 'A', 'Quarantine', 'B1');
  )");
  // The write-off day comes from the lot's expiration date, not from the day the status was
  // changed.
  conn->execute("UPDATE lots SET status = 'Expired' WHERE lot_id = 'B1'");
  EXPECT_EQ(one("SELECT dead_since FROM lots WHERE lot_id = 'B1'"), Value("2020-03-01"));
  // The split lot follows its parent, and status_auto keeps the status it had, 'Available', so
  // that it can be given back. The quarantined one is left alone and gets no such note.
  EXPECT_EQ(one("SELECT status || ' ' || status_auto FROM lots WHERE lot_id = 'B1-S'"),
            Value("Expired batch:Available|"));
  EXPECT_TRUE(one("SELECT status_auto FROM lots WHERE lot_id = 'B1-Q'").is_null());
  conn->execute("UPDATE lots SET status = 'Available' WHERE lot_id = 'B1'");
  EXPECT_TRUE(one("SELECT dead_since FROM lots WHERE lot_id = 'B1'").is_null());
  auto child = conn->execute("SELECT status, status_auto FROM lots WHERE lot_id = 'B1-S'").fetchone();
  EXPECT_EQ((*child)[0], Value("Available"));
  EXPECT_TRUE((*child)[1].is_null());
  EXPECT_EQ(one("SELECT status FROM lots WHERE lot_id = 'B1-Q'"), Value("Quarantine"));

  // Never a write-off day inside the closed books.
  conn->commit();
  // A closing day this far ahead makes the expected result, the day after it, independent of the
  // clock.
  close_books("2099-12-30");
  {
    // Unlocking lets the write through but doesn't let the write-off day fall inside the closed
    // period.
    auto open = db::books_unlocked(*conn);
    conn->execute("UPDATE lots SET status = 'Recalled' WHERE lot_id = 'B1-Q'");
  }
  EXPECT_EQ(one("SELECT dead_since FROM lots WHERE lot_id = 'B1-Q'"), Value("2099-12-31"));
}

TEST_F(GuardsTest, SplitShipmentHalvesAndClearingThePair) {
  conn->executescript(R"(
    INSERT INTO lots (lot_id, sku, status) VALUES ('BUS', 'A', 'Available'), ('PER', 'A', 'Quarantine');
    INSERT INTO inbound_lines (shipment_id, business_lot, person_lot) VALUES (1, 'BUS', 'per');
  )");
  // Lookup ignores case, and the answer is spelt as in the inbound line, 'per', not as in the lots
  // table.
  EXPECT_EQ(db::split_sibling(*conn, "bus").value_or(""), "per");
  conn->execute("UPDATE lots SET status = 'Recalled' WHERE lot_id = 'BUS'");
  EXPECT_EQ(one("SELECT status || ' ' || status_auto FROM lots WHERE lot_id = 'PER'"),
            Value("Recalled batch:Quarantine|"));
  // The other half returns to the Quarantine it was in before the recall, not to the status of the
  // lot that was changed.
  conn->execute("UPDATE lots SET status = 'Available' WHERE lot_id = 'BUS'");
  EXPECT_EQ(one("SELECT status FROM lots WHERE lot_id = 'PER'"), Value("Quarantine"));

  // Clearing status_auto makes this a hold with no earlier status to return to. Of the three calls
  // below, only the one passing Available releases the other half.
  conn->execute("UPDATE lots SET status = 'Hold', status_auto = NULL WHERE lot_id = 'PER'");
  EXPECT_FALSE(db::clear_split_pair(*conn, "BUS", "Quarantine"));
  EXPECT_FALSE(db::clear_split_pair(*conn, "BUS", ""));
  EXPECT_EQ(db::clear_split_pair(*conn, "BUS", "Available").value_or(""), "per");
  EXPECT_EQ(one("SELECT status FROM lots WHERE lot_id = 'PER'"), Value("Available"));
}

TEST_F(GuardsTest, SalesPeoplesStockOnAnOrder) {
  // The 'to person' move naming ORD-0001 is what locks that order. Lot OWN belongs to its holder,
  // which matters for the returns at the end.
  conn->executescript(R"(
    INSERT INTO orders (order_id, order_date, customer_id) VALUES ('ORD-0001', '2026-05-01', 'C-001');
    INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0001', 'A', 'L1', 2);
    INSERT INTO stock_moves (kind, from_lot, to_lot, vials, order_id) VALUES ('to person', 'L1', 'L1-S', 2, 'ORD-0001');
    INSERT INTO lots (lot_id, sku, status, holder, owned_by_holder) VALUES ('OWN', 'A', 'Available', 1, 1);
    INSERT INTO refunds (order_id, date, amount) VALUES ('ORD-0001', '2026-05-02', 1);
  )");
  const std::string locked = "SALES_LOCKED: a sales person's stock is on this order, so it can't change this way";
  EXPECT_EQ(refusal("DELETE FROM orders WHERE order_id = 'ORD-0001'"), locked);
  // Rewriting an id in another case is not a change, for the customer here and for the lot below.
  EXPECT_EQ(refusal("UPDATE orders SET customer_id = 'c-001' WHERE order_id = 'ORD-0001'"), "");
  EXPECT_EQ(refusal("UPDATE orders SET customer_id = 'C-002' WHERE order_id = 'ORD-0001'"), locked);
  EXPECT_EQ(refusal("UPDATE order_lines SET lot_id = 'l1' WHERE id = 1"), "");
  EXPECT_EQ(refusal("UPDATE order_lines SET quantity = 3 WHERE id = 1"), locked);
  EXPECT_EQ(refusal("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) "
                    "VALUES (1, 1, 1, 1, 'L1')"),
            locked);
  {
    auto open = db::sales_unlocked(*conn);
    EXPECT_EQ(refusal("UPDATE order_lines SET quantity = 3 WHERE id = 1"), "");
    // With restock 0 nothing goes back into OWN, so the ownership rule doesn't apply.
    EXPECT_EQ(refusal("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) "
                      "VALUES (1, 1, 1, 0, 'OWN')"),
              "");
  }
  // ORD-0002 has no stock move, so the order lock is out of play and the refusal below comes from
  // the lot's ownership alone. This line gets id 2, which the return refers to.
  conn->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-0002', 'A', 1)");
  conn->execute("INSERT INTO orders (order_id) VALUES ('ORD-0002')");
  EXPECT_EQ(refusal("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) "
                    "VALUES (1, 2, 1, 1, 'OWN')"),
            "SALES_OWNED: that lot is a sales person's own: the business's vials can't go back into it");
}
