// Every derived figure of a small worked business, checked against the
// figure worked out by hand. The business:
//
// Products: BPC (vials, $50, estimate $9/vial, reorder point 50), TB (vials,
// $80, no estimate), LAB (a billed testing service, $30).
// Lots:
//   L1    BPC: 100 vials at $10, $100 shipping and fees; QC: 2 test vials with
//         a $100 lab fee, 3 damaged. 20 vials moved to sales person 1.
//   L1-S1 BPC: the split of L1 that sales person 1 holds (20 vials).
//   L2    TB, on Hold: 10 vials at $20, 1 test vial and 0 write-offs typed on
//         the lot.
//   L3    TB: 1 vial, no cost entered yet.
// Orders:
//   O1 Ann, delivered: 4 BPC from L1 + a $30 lab test; code TEN ($10 off,
//      affiliate A-001 at $2/vial); $5 shipping, $2 tax, $3 card fee; paid
//      $230 by card; $46 refunded as money with 1 vial back into L1.
//   O2 Bob, pending: 2 TB from the held lot L2; code PCT10 (10% off,
//      affiliate A-002 at 10%); no tax ever; paid $200 and the $56
//      overpayment handed back.
//   O3 Ann, refunded: 2 BPC from L1 at $45; paid $20 of store credit given by
//      hand and $70 by card; the whole $90 kept as store credit and both
//      vials back into L1.
//   O4 Bob, cancelled: 1 BPC from L1.
//   O5 Cy, the sales person's sale: 3 BPC from L1-S1 at $48, paid in full.
//   O6 Cy, pending: 1 TB with no lot yet and 3 TB from L3 (which has 1).
#include <algorithm>

#include "db/kept.h"
#include "support/fixture.h"

using kr::Value;
namespace db = kr::db;

namespace {

// One expected figure: the row's key, the column, the value and how it was
// worked out.
struct Figure {
  const char* key;
  const char* column;
  // Its type picks the comparison in check(): none demands NULL, a number is compared as a real
  // within 1e-9, and anything else is compared as text.
  Value want;
  // Used only in the failure message, so it may be empty where the figure explains itself.
  const char* how;
};

// Expects NULL, which is not the same as 0: a lot without a cost has an unknown vial cost, while
// its total spend is a plain 0.
const Value NONE;

// Loads the business described above and compares view columns with hand-worked figures. SetUp
// runs before each test, so a test can add rows of its own, as the one with lot L4 does, on top of
// the same starting data.
class FiguresTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    // The base class supplies conn, so its set-up has to come before the script below uses it.
    FreshDb::SetUp();
    // Held in a named variable so that it lives until SetUp returns, across both the script and
    // the commit.
    auto open = db::sales_unlocked(*conn);
    // Rows go in after the rows they name: products before lots, L1 before its split L1-S1, orders
    // before their lines, payment 31 before the store credit that cites it. Ids that later rows or
    // tests refer to are written out, and line ids start with the order's digit, so 62 is the
    // second line of O6. Changing any amount here means working out again every expected figure
    // that draws on it.
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, retail_price, est_vial_cost, reorder_point_vials)
        VALUES ('BPC', 'BPC-157', 50, 9, 50);
      INSERT INTO products (sku, product_name, retail_price) VALUES ('TB', 'TB-500', 80);
      INSERT INTO products (sku, product_name, retail_price, product_type) VALUES ('LAB', 'Lab test', 30, 'Testing service');
      INSERT INTO sales_people (id, name, money_mode) VALUES (1, 'Sam', 'commission');
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, shipping_and_fees, status, date_received)
        VALUES ('L1', 'BPC', 100, 10, 100, 'Available', '2026-01-02');
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, shipping_and_fees, status, date_received,
                        parent_lot_id, holder, owned_by_holder)
        VALUES ('L1-S1', 'BPC', 20, 12.2449, 0, 'Available', '2026-01-02', 'L1', 1, 0);
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received, test_vials_override,
                        writeoff_vials_override)
        VALUES ('L2', 'TB', 10, 20, 'Hold', '2026-01-03', 1, 0);
      INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES ('L3', 'TB', 1, 'Available', '2026-01-04');
      INSERT INTO qc_entries (lot_id, date, category, vials, lab_fee) VALUES ('L1', '2026-01-05', 'QC / Testing', 2, 100);
      INSERT INTO qc_entries (lot_id, date, category, vials) VALUES ('L1', '2026-01-06', 'Damaged', 3);
      INSERT INTO stock_moves (date, kind, from_lot, to_lot, sales_person_id, vials)
        VALUES ('2026-01-10', 'out', 'L1', 'L1-S1', 1, 20);
      INSERT INTO customers (customer_id, name) VALUES ('C-001', 'Ann'), ('C-002', 'Bob'), ('C-003', 'Cy');
      INSERT INTO affiliates (affiliate_id, name) VALUES ('A-001', 'Ada'), ('A-002', 'Abe');
      INSERT INTO promo_codes (code, affiliate_id, discount_type, discount_value, commission_type, commission_per_vial)
        VALUES ('TEN', 'A-001', 'amount', 10, 'per_vial', 2);
      INSERT INTO promo_codes (code, affiliate_id, discount_type, discount_value, commission_type, commission_pct)
        VALUES ('PCT10', 'A-002', 'percent', 10, 'percent', 10);
      INSERT INTO payment_method_costs (method, cost_pct, cost_flat, surcharge_pct) VALUES ('Card', 3, 0.30, 1.5);

      INSERT INTO orders (order_id, order_date, customer_id, status, ship_date, payment_method, discount, shipping, tax,
                          payment_fee, promo_code, code_discount, commission_per_vial)
        VALUES ('O1', '2026-02-01', 'C-001', 'Delivered', '2026-02-02', 'Card', 10, 5, 2, 3, 'TEN', 10, 2);
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (11, 'O1', 1, 'BPC', 'L1', 4);
      INSERT INTO order_lines (id, order_id, seq, sku, quantity) VALUES (12, 'O1', 2, 'LAB', 1);
      INSERT INTO payments (order_id, date, amount, method) VALUES ('O1', '2026-02-01', 230, 'Card');
      INSERT INTO refunds (id, order_id, date, amount, kind, method) VALUES (1, 'O1', '2026-02-10', 46, 'money', 'Card');
      INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES (1, 11, 1, 1, 'L1');

      INSERT INTO orders (order_id, order_date, customer_id, status, payment_method, discount, promo_code, code_discount,
                          commission_rate)
        VALUES ('O2', '2026-02-03', 'C-002', 'Pending', 'Zelle', 16, 'PCT10', 16, 10);
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (21, 'O2', 1, 'TB', 'L2', 2);
      INSERT INTO payments (order_id, date, amount, method) VALUES ('O2', '2026-02-03', 200, 'Zelle');
      INSERT INTO refunds (id, order_id, date, amount, kind, method, excess)
        VALUES (2, 'O2', '2026-02-04', 56, 'money', 'Zelle', 1);

      INSERT INTO orders (order_id, order_date, customer_id, status, status_before_refund, ship_date, payment_method)
        VALUES ('O3', '2026-02-05', 'C-001', 'Refunded', 'Delivered', '2026-02-05', 'Card');
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity, price_override)
        VALUES (31, 'O3', 1, 'BPC', 'L1', 2, 45);
      INSERT INTO store_credit (customer_id, date, amount, note) VALUES ('C-001', '2026-02-04', 20, 'Added by hand');
      INSERT INTO payments (id, order_id, date, amount, method, goodwill)
        VALUES (31, 'O3', '2026-02-05', 20, 'Store credit', 20);
      INSERT INTO store_credit (customer_id, date, amount, order_id, payment_id, note)
        VALUES ('C-001', '2026-02-05', -20, 'O3', 31, 'Used on O3');
      INSERT INTO payments (order_id, date, amount, method) VALUES ('O3', '2026-02-05', 70, 'Card');
      INSERT INTO refunds (id, order_id, date, amount, kind) VALUES (3, 'O3', '2026-02-12', 90, 'credit');
      INSERT INTO store_credit (customer_id, date, amount, order_id, refund_id, note)
        VALUES ('C-001', '2026-02-12', 90, 'O3', 3, 'Refund on O3');
      INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES (3, 31, 2, 1, 'L1');

      INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('O4', '2026-01-20', 'C-002', 'Cancelled');
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (41, 'O4', 1, 'BPC', 'L1', 1);

      INSERT INTO orders (order_id, order_date, customer_id, status, ship_date, sales_person_id)
        VALUES ('O5', '2026-02-06', 'C-003', 'Delivered', '2026-02-06', 1);
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity, price_override)
        VALUES (51, 'O5', 1, 'BPC', 'L1-S1', 3, 48);
      INSERT INTO payments (order_id, date, amount) VALUES ('O5', '2026-02-06', 144);

      INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('O6', '2026-02-07', 'C-003', 'Pending');
      INSERT INTO order_lines (id, order_id, seq, sku, quantity) VALUES (61, 'O6', 1, 'TB', 1);
      INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (62, 'O6', 2, 'TB', 'L3', 3);
    )");
    conn->commit();
  }

  // Checks every figure of the table against `view` read by `key_col`.
  void check(const char* view, const char* key_col, const std::vector<Figure>& table) {
    // One row is fetched per figure, so a failure names its own key and column and the other
    // figures are still checked.
    for (const auto& f : table) {
      // View and column names cannot be bound as parameters, so they are joined into the SQL text;
      // the key is a value and is bound.
      auto row =
          conn->execute(std::string("SELECT * FROM ") + view + " WHERE " + key_col + " = ?", {Value(f.key)}).fetchone();
      // A failed ASSERT leaves check() only: the rest of this table is skipped, but the calling
      // test goes on to its next check.
      ASSERT_TRUE(row) << view << " has no row " << f.key;
      const Value& got = (*row)[f.column];
      std::string where = std::string(view) + " " + f.key + "." + f.column + " (" + f.how + ")";
      // Handled first because a NULL is an answer in its own right here; a 0 where NONE is
      // expected must fail.
      if (f.want.is_none()) {
        EXPECT_TRUE(got.is_none()) << where << ": got " << got.repr();
      } else if (f.want.is_number()) {
        // Checked before the conversion below, so that a NULL or a text fails as such and is not
        // compared as if it were a number.
        ASSERT_TRUE(got.is_number()) << where << ": got " << got.repr();
        // The tolerance only absorbs binary noise, so the views must round exactly as the tables
        // are written. L1's cost has to come back as 12.2449; the unrounded 12.244898 is about
        // 0.000002 away and would fail.
        EXPECT_NEAR(got.as_real(), f.want.as_real(), 1e-9) << where;
      } else {
        // Whatever is neither none nor a number, such as a status or a date, is compared in its
        // text form.
        EXPECT_EQ(got.str(), f.want.str()) << where;
      }
    }
  }
};

}  // namespace

// Pins how a lot's spending is spread over its vials. Test vials leave the divisor but damaged
// ones stay in it: L1 divides 1200 by 98, not by 95. The lab fee raises the cost per vial and yet
// stays out of total_lot_spend.
TEST_F(FiguresTest, LotCosts) {
  // The override columns and the QC entries are kept apart: L2 has 1 test vial typed on the lot,
  // so test_vials is 1 while qc_test_vials, which counts entries, stays 0. A split takes its cost
  // from its batch but none of the batch's spend, tests or fees, so nothing is counted twice.
  check("v_lot_cost", "lot_id",
        {
            {"L1", "vials_received", 100, "stored"},
            {"L1", "test_vials", 2, "its QC / Testing entry"},
            {"L1", "writeoff_vials", 3, "its Damaged entry"},
            {"L1", "qc_test_vials", 2, ""},
            {"L1", "qc_writeoff_vials", 3, ""},
            {"L1", "testing_fee", 100.0, "the entry's lab fee"},
            {"L1", "total_lot_spend", 1100.0, "100 x 10 + 100 shipping; the testing fee is not in it"},
            {"L1", "loaded_vial_cost", 12.2449, "(1000 + 100 + 100) / (100 - 2) = 12.24489..."},
            {"L1-S1", "test_vials", 0, "a split lot's own counts"},
            {"L1-S1", "testing_fee", 0, ""},
            {"L1-S1", "total_lot_spend", 0, "a split was bought by nobody"},
            {"L1-S1", "loaded_vial_cost", 12.2449, "what its batch L1 costs"},
            {"L2", "test_vials", 1, "typed on the lot"},
            {"L2", "writeoff_vials", 0, "typed on the lot"},
            {"L2", "qc_test_vials", 0, ""},
            {"L2", "total_lot_spend", 200.0, "10 x 20"},
            {"L2", "loaded_vial_cost", 22.2222, "200 / (10 - 1)"},
            {"L3", "total_lot_spend", 0.0, "no cost entered"},
            {"L3", "loaded_vial_cost", NONE, "unknown until a cost is entered"},
        });
}

// Follows each vial of a lot from receipt to what is left. Stock counts returns, but sales figures
// do not net them: L1 has 3 vials back on hand and still shows 6 sold, 290 of revenue and a profit
// after the cost of all 6.
TEST_F(FiguresTest, Lots) {
  // L1-S1 received 20 because 20 were moved to it, so the move is subtracted from L1 and must not
  // be added to the split again. Sell-through is measured against vials that could be sold,
  // without the test vials: 6 of 98 gives 6.1 and 2 of 9 gives 22.2. An oversold lot goes below
  // zero and is not clamped, and with no cost its whole revenue of 240 reads as profit.
  check("v_lot", "lot_id",
        {
            // L1: 100 received; sold 4 (O1) + 2 (O3), O4 is cancelled; 2 tested, 3 written
            // off, 20 moved out; 1 (O1) + 2 (O3) back in stock.
            {"L1", "vials_sold", 6, "4 + 2"},
            {"L1", "vials_returned", 3, "1 + 2"},
            {"L1", "test_vials", 2, ""},
            {"L1", "writeoff_vials", 3, ""},
            {"L1", "vials_on_hand", 72, "100 - 6 - 2 - 3 - 20 + 3"},
            {"L1", "vials_available", 72, "nothing reserved"},
            {"L1", "sellable_vials", 98, "100 - 2"},
            {"L1", "is_sellable", 1, "Available"},
            {"L1", "inventory_value", 881.63, "72 x 12.2449"},
            {"L1", "dead_value", 0, "not dead"},
            {"L1", "total_lot_spend", 1100.0, ""},
            {"L1", "testing_fee", 100.0, ""},
            {"L1", "lot_revenue", 290.0, "4 x 50 + 2 x 45"},
            {"L1", "lot_profit", 216.53, "290 - 6 x 12.2449"},
            {"L1", "sell_through_pct", 6.1, "100 x 6 / 98"},
            {"L1", "reorder_status", "OK", "72 above the reorder point 50"},
            {"L1", "not_for_sale", 0, ""},
            {"L1", "product_name", "BPC-157", ""},
            // L1-S1: its own 20 vials, 3 sold on O5.
            {"L1-S1", "vials_on_hand", 17, "20 - 3; the move in adds nothing to a split"},
            {"L1-S1", "inventory_value", 208.16, "17 x 12.2449"},
            {"L1-S1", "total_lot_spend", 0, ""},
            {"L1-S1", "lot_revenue", 144.0, "3 x 48"},
            {"L1-S1", "lot_profit", 107.27, "144 - 3 x 12.2449"},
            {"L1-S1", "sell_through_pct", 15.0, "100 x 3 / 20"},
            {"L1-S1", "reorder_status", "REORDER", "17 at or below 50"},
            // L2: 10 received, 2 sold on O2, 1 test vial typed.
            {"L2", "vials_on_hand", 7, "10 - 2 - 1"},
            {"L2", "is_sellable", 0, "on Hold"},
            {"L2", "inventory_value", 155.56, "7 x 22.2222"},
            {"L2", "test_vials", 1, ""},
            {"L2", "writeoff_vials", 0, ""},
            {"L2", "vials_returned", 0, ""},
            {"L2", "sell_through_pct", 22.2, "100 x 2 / 9"},
            {"L2", "reorder_status", "OK", "TB has no reorder point"},
            // L3: 1 received, 3 sold on O6.
            {"L3", "vials_on_hand", -2, "1 - 3"},
            {"L3", "vials_available", -2, "below 0 when oversold"},
            {"L3", "inventory_value", 0.0, "no cost"},
            {"L3", "loaded_vial_cost", NONE, ""},
            {"L3", "lot_revenue", 240.0, "3 x 80"},
            {"L3", "lot_profit", 240.0, "no cost"},
        });
}

// Covers where a line's price and cost come from. The price is the one set on the line, else the
// product's retail price. The cost is the lot's loaded cost; where there is no lot, or the lot has
// no cost, the product's costed lots stand in and cost_estimated is 1.
TEST_F(FiguresTest, OrderLines) {
  check("v_order_line_full", "id",
        {
            {"11", "line_number", 1, ""},
            {"11", "unit_price", 50.0, "retail"},
            {"11", "line_subtotal", 200.0, "4 x 50"},
            {"11", "unit_cost", 12.2449, "L1's loaded cost"},
            {"11", "line_cost", 48.98, "4 x 12.2449"},
            {"11", "line_margin", 151.02, "200 - 48.98"},
            {"11", "returned_cost", 12.24, "1 vial back into L1"},
            {"11", "cost_estimated", 0, ""},
            {"11", "commission_vials", 4, ""},
            {"11", "stock_check", "ok", ""},
            {"11", "order_status", "Delivered", ""},
            {"11", "order_ship_date", "2026-02-02", ""},
            {"12", "line_number", 2, ""},
            {"12", "is_service", 1, ""},
            {"12", "line_subtotal", 30.0, ""},
            {"12", "unit_cost", 0, "a service costs nothing"},
            {"12", "line_margin", 30.0, ""},
            {"12", "commission_vials", 0, ""},
            {"12", "stock_check", "", "a service has no stock"},
            {"21", "unit_cost", 22.2222, ""},
            {"21", "line_cost", 44.44, "2 x 22.2222"},
            {"21", "stock_check", "! lot hold", "an unsent order on a held lot"},
            {"31", "unit_price", 45.0, "the price set on the line"},
            {"31", "returned_cost", 24.49, "2 x 12.2449"},
            {"41", "line_cost", 12.24, "the line itself; the cancelled order counts nothing"},
            {"51", "unit_cost", 12.2449, "the split costs what L1 costs"},
            {"51", "line_cost", 36.73, "3 x 12.2449"},
            {"61", "stock_check", "\xE2\x80\x94 no lot picked", ""},
            {"61", "unit_cost", 22.2222, "TB's costed lots (L2); TB has no estimate"},
            {"61", "cost_estimated", 1, ""},
            {"61", "lot_id", NONE, ""},
            {"62", "stock_check", "! short by 2 (1 left)", "L3 has 1 for 3"},
            {"62", "unit_cost", 22.2222, "L3 has no cost: TB's costed lots"},
            {"62", "line_cost", 66.67, "3 x 22.2222"},
            {"62", "cost_estimated", 1, ""},
        });
}

// A lot still On Order holds nothing, even with vials sold ahead of it:
// adding one moves no stock figure of its product, and its vials count once
// it comes in.
TEST_F(FiguresTest, ALotStillOnOrderHoldsNoStockUntilItComesIn) {
  // Queries v_sku afresh on every call, so the same lambda gives the figures before the new lot,
  // after it and once it has come in.
  auto product = [&](const char* column) {
    return conn->execute(std::string("SELECT ") + column + " FROM v_sku WHERE sku = 'BPC'").scalar().as_real();
  };
  // These must be read before L4 exists, since each later expectation is either one of them
  // unchanged or one of them plus L4's share.
  const double on_hand = product("vials_on_hand"), value = product("inventory_value"), free = product("vials_free");
  // L4 has no shipping, fees or tests, so its loaded cost is simply its vial cost of 10. Order O7
  // takes 5 vials from it while it is still on its way.
  conn->executescript(R"(
    INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, presale) VALUES ('L4', 'BPC', 100, 10, 'On Order', 1);
    INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('O7', '2026-02-08', 'C-002', 'Pending');
    INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (71, 'O7', 1, 'BPC', 'L4', 5);
  )");
  conn->commit();
  // Stock on hand must read 0 here and not 0 - 5 = -5: sales ahead of arrival are counted in
  // vials_sold but take nothing from stock yet.
  check("v_lot", "lot_id",
        {
            {"L4", "vials_received", 100, "the vials expected"},
            {"L4", "vials_sold", 5, "sold ahead on O7"},
            {"L4", "vials_on_hand", 0, "not in yet, even with 5 sold ahead"},
            {"L4", "vials_available", 0, "nothing on hand, nothing reserved"},
            {"L4", "inventory_value", 0.0, "no stock, no value"},
            {"L4", "loaded_vial_cost", 10.0, "what each will cost: 1000 / 100"},
            {"L4", "total_lot_spend", 1000.0, "100 x 10"},
            {"L4", "reorder_status", "OK", ""},
        });
  check("v_order_line_full", "id", {{"71", "stock_check", "ok", "a line sold ahead of its lot is not short"}});
  // Adding the lot may not move these at all, so they are held to practical equality with the
  // first reading and not to a tolerance.
  EXPECT_DOUBLE_EQ(product("vials_on_hand"), on_hand) << "BPC's stock on hand";
  EXPECT_DOUBLE_EQ(product("inventory_value"), value) << "BPC's stock value";
  EXPECT_DOUBLE_EQ(product("vials_free"), free) << "BPC's vials free to sell";

  // Coming in is only a change of status and date. No vial count is written, so the step from 0 to
  // 95 on hand has to come from the views.
  conn->execute("UPDATE lots SET status = 'Available', date_received = '2026-02-09' WHERE lot_id = 'L4'");
  conn->commit();
  check("v_lot", "lot_id",
        {
            {"L4", "vials_on_hand", 95, "100 came in, 5 of them already sold"},
            {"L4", "vials_available", 95, ""},
            {"L4", "inventory_value", 950.0, "95 x 10"},
        });
  // The product gains 95 and not 100, because the 5 vials sold on O7 count against the lot as soon
  // as it is in.
  EXPECT_DOUBLE_EQ(product("vials_on_hand"), on_hand + 95);
  // A tolerance is used here because adding 950 to a value with cents can differ from the view's
  // own sum in the last binary digit.
  EXPECT_NEAR(product("inventory_value"), value + 950, 1e-9);
  // L4 has no holder, so all of its 95 vials count as free, unlike the 17 that sales person 1
  // holds in L1-S1.
  EXPECT_DOUBLE_EQ(product("vials_free"), free + 95);
  // Each difference between a kept figure and its view becomes a failure of its own, so one run
  // lists them all; an empty result passes. It comes last so that it covers both the presale and
  // the arrival.
  for (const auto& d : db::check_kept_figures(*conn))
    ADD_FAILURE() << d.table << " " << d.key << " " << d.column << ": kept " << d.kept << ", view " << d.view;
}

// Works each order from its lines down to its profit. A refund of the sale scales revenue and
// commission by the share kept: O1 gave back 46 of 230, a fifth, so 228 becomes 182.40 and a
// commission of 8 becomes 6.40. Tax is no revenue, which is why 228 and not 230 is scaled.
TEST_F(FiguresTest, Orders) {
  // Three rules are easy to break here. The card cost is worked on all that was paid and survives
  // a refund, so O3 ends at -3.00. O2's 56 is flagged as excess: it lowers amount_paid but not
  // revenue, and the 10% commission is taken on 144, after the discount. Cancelled O4 keeps its
  // bill of 50 but has no balance, revenue or cost, even though its line still shows a cost of
  // 12.24.
  check("v_order", "order_id",
        {
            // O1: lines 200 + 30; $10 off; shipping 5, tax 2, fee 3; paid 230; 46 back.
            {"O1", "subtotal", 230.0, "200 + 30"},
            {"O1", "discount", 10.0, ""},
            {"O1", "product_sales", 220.0, "230 - 10"},
            {"O1", "order_total", 230.0, "220 + 5 + 2 + 3"},
            {"O1", "payments_total", 230.0, ""},
            {"O1", "refunded_out", 46.0, "money back"},
            {"O1", "amount_paid", 184.0, "230 - 46"},
            {"O1", "refunded", 46.0, ""},
            {"O1", "balance_due", 0.0, "(230 - 46) - 184"},
            {"O1", "overpaid", 0.0, ""},
            {"O1", "revenue", 182.4, "(220 + 3 + 5) x (1 - 46 / 230)"},
            {"O1", "cogs", 36.74, "48.98 - 12.24 back in stock"},
            {"O1", "returned_cost", 12.24, ""},
            {"O1", "payment_cost", 7.2, "230 x 3% + 0.30"},
            {"O1", "gross_profit", 138.46, "182.40 - 36.74 - 7.20"},
            {"O1", "goodwill_revenue", 0.0, ""},
            {"O1", "vial_count", 4, "the test is no vial"},
            {"O1", "line_count", 2, ""},
            {"O1", "commission_vials", 4, ""},
            {"O1", "commission_gross", 8.0, "4 x $2"},
            {"O1", "commission", 6.4, "8 x (1 - 46 / 230)"},
            {"O1", "rep_discount", 0.0, ""},
            {"O1", "affiliate_id", "A-001", "the code's affiliate"},
            {"O1", "promo_code_known", 1, ""},
            {"O1", "customer_name", "Ann", ""},
            // O2: 2 x 80 less 16; paid 200, 56 handed back as an overpayment.
            {"O2", "subtotal", 160.0, ""},
            {"O2", "product_sales", 144.0, "160 - 16"},
            {"O2", "order_total", 144.0, "no shipping, tax or fee"},
            {"O2", "tax", 0.0, "never had tax"},
            {"O2", "shipping", 0.0, ""},
            {"O2", "payments_total", 200.0, ""},
            {"O2", "refunded_out", 56.0, "the overpayment handed back"},
            {"O2", "refunded", 0.0, "an overpayment is no refund of the sale"},
            {"O2", "amount_paid", 144.0, "200 - 56"},
            {"O2", "balance_due", 0.0, ""},
            {"O2", "overpaid", 0.0, ""},
            {"O2", "revenue", 144.0, ""},
            {"O2", "cogs", 44.44, ""},
            {"O2", "payment_cost", 0.0, "Zelle costs nothing"},
            {"O2", "gross_profit", 99.56, "144 - 44.44"},
            {"O2", "commission_gross", 14.4, "10% of 144"},
            {"O2", "commission", 14.4, ""},
            // O3: 2 x 45, paid 20 credit + 70 card, all 90 kept as credit, vials back.
            {"O3", "order_total", 90.0, ""},
            {"O3", "payments_total", 90.0, "20 + 70"},
            {"O3", "refunded", 90.0, ""},
            {"O3", "refunded_out", 90.0, "kept as store credit"},
            {"O3", "amount_paid", 0.0, "90 - 90"},
            {"O3", "balance_due", 0.0, ""},
            {"O3", "overpaid", 0.0, ""},
            {"O3", "revenue", 0.0, "90 x (1 - 90 / 90)"},
            {"O3", "cogs", 0.0, "24.49 - 24.49 back in stock"},
            {"O3", "returned_cost", 24.49, ""},
            {"O3", "payment_cost", 3.0, "90 x 3% + 0.30"},
            {"O3", "gross_profit", -3.0, "0 - 0 - 3"},
            {"O3", "goodwill_revenue", 20.0, "20 x 90 / 90: all of it paid products"},
            // O4: cancelled.
            {"O4", "order_total", 50.0, "the bill still reads"},
            {"O4", "balance_due", 0.0, "nothing due"},
            {"O4", "revenue", 0.0, ""},
            {"O4", "cogs", 0.0, ""},
            // O5: 3 x 48, paid.
            {"O5", "order_total", 144.0, ""},
            {"O5", "discount", 0.0, "none stored"},
            {"O5", "amount_paid", 144.0, ""},
            {"O5", "balance_due", 0.0, ""},
            {"O5", "cogs", 36.73, ""},
            {"O5", "gross_profit", 107.27, "144 - 36.73"},
            // O6: 80 + 240, nothing paid.
            {"O6", "order_total", 320.0, ""},
            {"O6", "balance_due", 320.0, ""},
            {"O6", "cogs", 88.89, "22.22 + 66.67"},
            {"O6", "vial_count", 4, ""},
        });
}

// Carries the order figures up to the people and products they belong to. Each of the three views
// has its own rule for what a refund, a cancellation or an unpaid order does to its totals, so
// agreement with v_order cannot be assumed.
TEST_F(FiguresTest, CustomersAndAffiliates) {
  // A refunded order still counts as an order but adds no lifetime revenue, so C-001 has 2 orders
  // and only O1's 182.40. A cancelled one is not counted at all, which leaves C-002 with 1. Unpaid
  // O6 counts as an order and as a balance, but not as revenue.
  check("v_customer", "customer_id",
        {
            {"C-001", "total_orders", 2, "O1 and O3"},
            {"C-001", "first_order_date", "2026-02-01", ""},
            {"C-001", "last_order_date", "2026-02-05", ""},
            {"C-001", "outstanding_balance", 0.0, ""},
            {"C-001", "lifetime_revenue", 182.4, "O1: min(184, 230 - 46) x min(1, 182.4 / 184); O3 is refunded"},
            {"C-002", "total_orders", 1, "O4 is cancelled"},
            {"C-002", "lifetime_revenue", 144.0, "O2: 144 x 144 / 144"},
            {"C-003", "total_orders", 2, ""},
            {"C-003", "outstanding_balance", 320.0, "O6"},
            {"C-003", "lifetime_revenue", 144.0, "O5; nothing paid on O6"},
        });
  // Being earned depends on payment and not on the order's status: O2 is still Pending but paid in
  // full, so its 14.40 is earned and nothing is pending. The amount is the one left after refunds,
  // 6.40 for A-001 and not the gross 8.
  check("v_affiliate", "affiliate_id",
        {
            {"A-001", "earned", 6.4, "O1's commission after its refund, O1 paid"},
            {"A-001", "owed", 6.4, "no payouts"},
            {"A-002", "earned", 14.4, ""},
            {"A-002", "pending", 0.0, ""},
        });
  // Product revenue and cost add up the lines as sold, before order discounts, refunds and
  // returns. That is why BPC shows 434 although O3's 90 was given back, and 110.20 of cost
  // although 3 vials returned. TB's stock nets the oversold lot, 7 - 2 = 5, while the vial with no
  // lot is shown as waiting and not subtracted.
  check("v_sku", "sku",
        {
            {"BPC", "vials_on_hand", 89, "72 + 17"},
            {"BPC", "vials_free", 72, "the business's own sellable lot"},
            {"BPC", "inventory_value", 1089.79, "881.63 + 208.16"},
            {"BPC", "active_lot_count", 2, ""},
            {"BPC", "vials_sold", 9, "4 + 2 + 3; O4 is cancelled"},
            {"BPC", "revenue", 434.0, "200 + 90 + 144"},
            {"BPC", "cogs", 110.2, "48.98 + 24.49 + 36.73"},
            {"TB", "vials_on_hand", 5, "7 - 2"},
            {"TB", "waiting_vials", 1, "O6's line without a lot"},
            {"TB", "vials_sold", 6, "2 + 1 + 3"},
            {"LAB", "vials_sold", 0, "tests are not vials"},
            {"LAB", "revenue", 30.0, ""},
        });
}

// The views must turn a missing amount into 0, because NULL in a sum or difference would make the
// whole result NULL.
TEST_F(FiguresTest, MoneyAndCountsAreNeverNull) {
  // Proves that the stored rows really contain NULLs, without which the two checks below would
  // show nothing. Only O1 gives both a discount and a tax; O2 has a discount but no tax, so 5 of
  // the 6 orders match.
  EXPECT_EQ(one("SELECT count(*) FROM orders WHERE discount IS NULL OR tax IS NULL"), Value(5));
  EXPECT_EQ(one("SELECT count(*) FROM v_order WHERE discount IS NULL OR tax IS NULL"), Value(0));
  // The script sets not_for_sale on no lot, so each lot here relies on the value it gets without
  // being told.
  EXPECT_EQ(one("SELECT count(*) FROM v_lot WHERE not_for_sale IS NULL"), Value(0));
}

// Lets code read a view in place of its table without losing a column. A column added to one of
// these tables has to be added to the view beside it, or this test names it as lacking.
TEST_F(FiguresTest, EveryStoredColumnIsInItsView) {
  // The order_lines table appears twice because two views are built on it, and both must carry all
  // of its columns.
  const std::pair<const char*, const char*> pairs[] = {
      {"orders", "v_order"},
      {"order_lines", "v_order_line"},
      {"order_lines", "v_order_line_full"},
      {"lots", "v_lot"},
      {"customers", "v_customer"},
      {"products", "v_sku"},
      {"payments", "v_payment"},
      {"refunds", "v_refund"},
      {"coa", "v_coa"},
      {"coa_files", "v_coa_file"},
      {"qc_entries", "v_qc"},
      {"promo_codes", "v_promo_code"},
      {"affiliates", "v_affiliate"},
      {"vendors", "v_vendor"},
      {"supplier_orders", "v_supplier_order"},
  };
  // The structured binding gives the table first and the view second; swapping a pair would demand
  // that the table hold the view's derived columns.
  for (const auto& [table, view] : pairs) {
    // Starts empty for each pair, so one view's columns cannot hide what the next one lacks.
    std::vector<std::string> have;
    for (const auto& r : conn->execute_plain(std::string("SELECT name FROM pragma_table_info('") + view + "')"))
      have.push_back(r[0].str());
    // The test is one-way: the view may have further, computed columns, but each stored one must
    // be found in it under the same name.
    for (const auto& r : conn->execute_plain(std::string("SELECT name FROM pragma_table_info('") + table + "')"))
      EXPECT_NE(std::find(have.begin(), have.end(), r[0].str()), have.end()) << view << " lacks " << r[0].str();
    // No name twice: a reader by name would see only the first.
    std::sort(have.begin(), have.end());
    // adjacent_find sees only neighbours, so it relies on the sort just above to bring equal names
    // together; reaching the end means no name repeats.
    EXPECT_EQ(std::adjacent_find(have.begin(), have.end()), have.end()) << view << " repeats a column";
  }
}

// Reads the same record through execute() and execute_plain() and demands the same answer, so a
// change to how a view works out a figure must reach both ways of reading.
TEST_F(FiguresTest, OneRecordReadsAgreeWithThePlainView) {
  // The six orders differ in what could make the two readings part: a partial refund, an
  // overpayment, a full refund, a cancellation, a split lot and lines without a known cost.
  for (const char* id : {"O1", "O2", "O3", "O4", "O5", "O6"}) {
    auto fast = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(id)}).fetchone();
    auto plain = conn->execute_plain("SELECT * FROM v_order WHERE order_id = ?", {Value(id)}).fetchone();
    // Both rows must exist before they are dereferenced below; a missing one ends the test here.
    ASSERT_TRUE(fast && plain);
    // values() carries no column names, so the two readings must agree in the order of their
    // columns as well as in each value.
    EXPECT_EQ(fast->values(), plain->values()) << id;
  }
  // Customers are checked too because their figures are sums over orders: C-001 has a refunded
  // order, C-002 a cancelled one and C-003 an unpaid one.
  for (const char* id : {"C-001", "C-002", "C-003"}) {
    auto fast = conn->execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(id)}).fetchone();
    auto plain = conn->execute_plain("SELECT * FROM v_customer WHERE customer_id = ?", {Value(id)}).fetchone();
    ASSERT_TRUE(fast && plain);
    EXPECT_EQ(fast->values(), plain->values()) << id;
  }
  // Guards the comparisons above: they would pass just as well if there were no fast SQL at all.
  EXPECT_FALSE(db::fast_sql(*conn).empty());
}
