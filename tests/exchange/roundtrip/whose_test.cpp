// The sales people's records: each rule lets the shapes the app makes pass
// and refuses the wrong ones with its text.
#include "exchange/roundtrip/whose.h"

#include <gtest/gtest.h>

#include "cell_literals.h"
#include "check_fixture.h"
#include "db/savepoint.h"

namespace kr::roundtrip {
namespace {

using namespace literals;
using WhoseTest = RoundtripBusiness;

// Fills the column into the refusal that holder, parent_lot_id and sales_person_id share, so a
// case states just which column it expects to be stopped at.
std::string whose_text(const char* col) {
  return std::string("whose it is (") + col +
         ") changes in the app, by moving stock under Catalog → Sales people, not in the workbook";
}

// _whose_kept compares the row with the stored record under the same key. A column the row leaves
// out isn't a change, while a column that is there but blank is one if the record has a value.
TEST_F(WhoseTest, WhoseARecordIsNeverChangesFromAWorkbook) {
  // Gives C1 a sales person to keep. The customers cases below rest on it: 1.0 matches the stored
  // 1 and passes, and a blank would take the person away.
  conn->execute("UPDATE customers SET sales_person_id = 1 WHERE customer_id = 'C1'");
  struct Case {
    const char *table, *key;
    SheetRow row;
    std::string want;
  };
  // Keys match in any letter case, and values match by what they mean: 1.0 and the text 1 both
  // equal a stored holder of 1. In the LA case the blank holder agrees with the record, so the
  // refusal names parent_lot_id instead. ORD-NEW isn't stored yet, so there is nothing to keep and
  // any person passes.
  const Case cases[] = {
      {"lots", "lot_id", row_of({{"lot_id", T("batch-s1")}, {"holder", R(1.0)}, {"parent_lot_id", T("batch")}}), "ok"},
      {"lots", "lot_id", row_of({{"lot_id", T("BATCH-S1")}, {"holder", T("1")}}), "ok"},
      {"lots", "lot_id", row_of({{"lot_id", T("BATCH-S1")}, {"holder", NONE}}), whose_text("holder")},
      {"lots", "lot_id", row_of({{"lot_id", T("LA")}, {"holder", NONE}, {"parent_lot_id", T("BATCH")}}),
       whose_text("parent_lot_id")},
      {"lots", "lot_id", row_of({{"lot_id", T("LA")}, {"notes", T("x")}}), "ok"},
      {"orders", "order_id", row_of({{"order_id", T("ORD-S")}, {"sales_person_id", I(2)}}),
       whose_text("sales_person_id")},
      {"orders", "order_id", row_of({{"order_id", T("ORD-NEW")}, {"sales_person_id", I(2)}}), "ok"},
      {"customers", "customer_id", row_of({{"customer_id", T("c1")}, {"sales_person_id", R(1.0)}}), "ok"},
      {"customers", "customer_id", row_of({{"customer_id", T("C1")}, {"sales_person_id", NONE}}),
       whose_text("sales_person_id")},
  };
  // answer gives "ok" when the rule lets the row through and the refusal's text when it doesn't,
  // so one comparison covers both outcomes.
  for (const auto& c : cases) EXPECT_EQ(answer([&] { _whose_kept(*conn, c.table, c.key, c.row); }), c.want);
}

// _whose_new gets no connection: it judges a new row's shape from its own cells, and doesn't look
// up whether the holder or the parent lot exists.
TEST_F(WhoseTest, NewLotsAndSalesPaymentsHaveTheAppsShapes) {
  const char* lot_text =
      "a sales person's lot needs both holder and parent_lot_id (a business lot neither; their own shipment's lot "
      "has holder and owned_by_holder 1)";
  const char* pay_text = "status must be waiting or declined (a payment the owner OK'd goes on the Payments tab)";
  struct Case {
    const char* table;
    SheetRow row;
    const char* want;
  };
  // A lot passes with neither column, with holder and parent_lot_id together, or with holder and
  // owned_by_holder 1. A parent without a holder is refused even when owned_by_holder is 1. A
  // payment's status is compared with spaces trimmed and case ignored, so " DECLINED " passes, and
  // a row with no status passes too.
  const Case cases[] = {
      {"lots", row_of({{"lot_id", T("N1")}}), "ok"},
      {"lots", row_of({{"holder", I(1)}, {"parent_lot_id", T("BATCH")}}), "ok"},
      {"lots", row_of({{"holder", I(1)}}), lot_text},
      {"lots", row_of({{"holder", I(1)}, {"owned_by_holder", I(1)}}), "ok"},
      {"lots", row_of({{"parent_lot_id", T("BATCH")}, {"owned_by_holder", I(1)}}), lot_text},
      {"sales_payments", row_of({{"amount", I(5)}}), "ok"},
      {"sales_payments", row_of({{"status", T(" DECLINED ")}}), "ok"},
      {"sales_payments", row_of({{"status", T("Waiting")}}), "ok"},
      {"sales_payments", row_of({{"status", T("approved")}}), pay_text},
  };
  for (const auto& c : cases) EXPECT_EQ(answer([&] { _whose_new(c.row, c.table); }), c.want) << c.table;
}

// The person is taken from the row's sales_person_id if it has one, otherwise from the stored
// order. N1 isn't stored, so without that column nobody matches and the code is refused, while
// ord-s passes through its stored person.
TEST_F(WhoseTest, ASalesPersonsOwnCodeGoesOnlyOnTheirOrders) {
  const char* theirs = "samcode is Sam Rep's own code: it goes only on the orders they make";
  auto code = [&](SheetRow r) { return answer([&] { _rep_code(*conn, "orders", "order_id", r); }); };
  EXPECT_EQ(code(row_of({{"order_id", T("N1")}, {"promo_code", T("samcode")}, {"sales_person_id", R(1.0)}})), "ok");
  EXPECT_EQ(code(row_of({{"order_id", T("N1")}, {"promo_code", T("samcode")}, {"sales_person_id", I(2)}})), theirs);
  EXPECT_EQ(code(row_of({{"order_id", T("N1")}, {"promo_code", T("samcode")}})), theirs);
  EXPECT_EQ(code(row_of({{"order_id", T("ord-s")}, {"promo_code", T("samcode")}})), "ok") << "the stored person";
  // A code that belongs to no sales person isn't held to this rule, so it passes with no person
  // named.
  EXPECT_EQ(code(row_of({{"order_id", T("N1")}, {"promo_code", T("OTHER")}})), "ok");
}

TEST_F(WhoseTest, StockMovesAreOnesTheAppWouldMake) {
  const char* out_text =
      "a move goes between a batch and that sales person's own lot of it (from_lot to to_lot): moves are made under "
      "Catalog → Sales people";
  // Two lots split from LA, one for each person, give the cases below a lot with the wrong holder
  // and a lot with the wrong parent.
  conn->executescript(R"(
    INSERT INTO sales_people (id, name) VALUES (2, 'Pat');
    INSERT INTO lots (lot_id, sku, holder, parent_lot_id) VALUES ('LA-S2', 'VIAL-A', 2, 'LA'), ('LA-S1', 'VIAL-A', 1, 'LA');
  )");
  struct Case {
    SheetRow row;
    const char* want;
  };
  // kind and vials come in as cells, not plain values, so a case can pass text, a whole number or
  // a fraction just as a workbook might hold them.
  auto move = [](Cell kind, Cell vials, const char* from, const char* to, int64_t who) {
    return row_of(
        {{"kind", kind}, {"vials", vials}, {"from_lot", T(from)}, {"to_lot", T(to)}, {"sales_person_id", I(who)}});
  };
  // The text 2 counts as a whole number, while 0, -2, 2.5 and a word share one refusal. LA-S2 has
  // the right parent but is held by person 2, and LA-S1 is held by person 1 but split from LA, not
  // BATCH. For a move back the lots swap roles: from_lot is the person's lot and to_lot its batch,
  // and the refusal's wording turns round too.
  const Case cases[] = {
      {move(T("out"), I(5), "BATCH", "BATCH-S1", 1), "ok"},
      {move(T("BACK"), T("2"), "batch-s1", "batch", 1), "ok"},
      {move(T("out"), I(0), "BATCH", "BATCH-S1", 1), "vials must be a whole number, 1 or more"},
      {move(T("out"), I(-2), "BATCH", "BATCH-S1", 1), "vials must be a whole number, 1 or more"},
      {move(T("out"), R(2.5), "BATCH", "BATCH-S1", 1), "vials must be a whole number, 1 or more"},
      {move(T("out"), T("lots"), "BATCH", "BATCH-S1", 1), "vials must be a whole number, 1 or more"},
      {move(T("sideways"), I(5), "BATCH", "BATCH-S1", 1), "kind must be out or back"},
      {move(T("out"), I(5), "BATCH", "LB", 1), out_text},
      {move(T("out"), I(5), "LA", "LA-S2", 1), out_text},
      {move(T("out"), I(5), "BATCH", "LA-S1", 1), out_text},
      {move(T("back"), I(5), "LA-S1", "BATCH", 1),
       "a move goes between a batch and that sales person's own lot of it (from_lot back to to_lot): moves are made "
       "under Catalog → Sales people"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer([&] { _move_ok(*conn, c.row); }), c.want);
}

TEST_F(WhoseTest, OwnSalesHangTogetherAsTheAppMakesThem) {
  // ORD-SET: the business's sent order to Sam as a customer, from the stock
  // Sam holds; ORD-SET2 has a line from a business lot.
  conn->executescript(R"(
    INSERT INTO orders (order_id, customer_id, status, ship_date) VALUES ('ORD-SET', 'C-REP', 'Shipped', '2026-02-25'),
      ('ORD-SET2', 'C-REP', 'Shipped', '2026-02-25'), ('ORD-OPEN', 'C-REP', 'Pending', NULL);
    INSERT INTO order_lines (id, order_id, sku, lot_id, quantity) VALUES (20, 'ORD-SET', 'VIAL-A', 'BATCH-S1', 2),
      (21, 'ORD-SET2', 'VIAL-A', 'LA', 1);
    INSERT INTO own_sales (id, sales_person_id, customer_id, settlement_order_id, status) VALUES
      (1, 1, 'C-SAM', 'ORD-SET', 'Open'), (2, 1, 'C-SAM', NULL, 'Cancelled'), (3, 1, NULL, NULL, 'Open');
  )");
  // Follows the order's id in the refusal. It covers orders that do go to the sales person as a
  // customer but fail a later condition: not sent, already used, or with a line from the wrong
  // lot.
  const char* not_made =
      "isn't an order the app made for this sale (what they owe for the business's stock they sold on it): an own "
      "sale's settlement order is made in the app, by selling on their Own sales page";
  auto sale = [&](SheetRow r) { return answer([&] { _own_ok(*conn, "own_sales", r); }); };
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"customer_id", T("c-sam")}})), "ok");
  // C1 is a customer on file, but not one of this person's own, so being stored isn't enough.
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"customer_id", T("C1")}})),
            "an own sale's customer is one of that sales person's own customers");
  // ORD-2 isn't an order to this person as a customer, so it gets a different refusal from the
  // C-REP orders below.
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"settlement_order_id", T("ORD-2")}})),
            "an own sale's settlement_order_id is the business's order to that sales person as a customer");
  // The customer is right here, but the order is still Pending and has no ship date.
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"settlement_order_id", T("ORD-OPEN")}})),
            std::string("settlement_order_id ORD-OPEN ") + not_made);
  // ORD-SET meets the other conditions, but sale 1 already points to it, and an order settles one
  // own sale at most.
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"settlement_order_id", T("ORD-SET")}})),
            std::string("settlement_order_id ORD-SET ") + not_made)
      << "already settles another own sale";
  // Its one line comes from LA, a business lot, and not from stock the sales person holds.
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"settlement_order_id", T("ORD-SET2")}})),
            std::string("settlement_order_id ORD-SET2 ") + not_made);
  // With sale 1's link cleared the same row passes, which shows that the link alone caused the
  // refusal above.
  conn->execute("UPDATE own_sales SET settlement_order_id = NULL WHERE id = 1");
  EXPECT_EQ(sale(row_of({{"sales_person_id", I(1)}, {"settlement_order_id", T("ORD-SET")}})), "ok");
  conn->execute("UPDATE own_sales SET settlement_order_id = 'ORD-SET' WHERE id = 1");

  struct Case {
    SheetRow row;
    std::string want;
  };
  const std::string from_stock =
      "a line from the business's stock they hold is taken by its line on the sale's settlement order (counts_stock "
      "0, and settlement_line_id that line's id on order_lines)";
  const std::string own_lot = "a line from their own lot takes its own vials (counts_stock 1, no settlement_line_id)";
  auto line = [](int64_t sale_id, const char* lot, Cell counts, Cell settles, Cell qty = I(2)) {
    return row_of({{"sale_id", I(sale_id)},
                   {"lot_id", T(lot)},
                   {"quantity", qty},
                   {"counts_stock", counts},
                   {"settlement_line_id", settles}});
  };
  // What a line needs depends on its lot and its sale's status. On an open sale, a line from
  // BATCH-P1, their own lot, takes its own vials, and a blank counts_stock passes. One from
  // BATCH-S1 needs counts_stock 0 and a line of that sale's settlement order: 21 is refused
  // because it is on ORD-SET2. Sale 2 is cancelled, so neither kind has a settlement line.
  // Quantities compare as numbers: 2.0 matches 2, and 3 doesn't.
  const Case cases[] = {
      {line(3, "BATCH-P1", NONE, NONE), "ok"},
      {line(3, "BATCH-P1", I(1), NONE), "ok"},
      {line(3, "BATCH-P1", I(0), NONE), own_lot},
      {line(3, "LA", I(1), NONE), "an own sale's line comes from a lot that sales person holds"},
      {row_of({{"sale_id", I(3)}, {"lot_id", T("BATCH-P1")}, {"sku", T("NFS-1")}}),
       "the line's sku isn't lot BATCH-P1's product"},
      {line(1, "BATCH-S1", I(0), I(20)), "ok"},
      {line(1, "BATCH-S1", I(0), I(20), R(2.0)), "ok"},
      {line(1, "BATCH-S1", I(0), I(20), I(3)),
       "the quantity (3) isn't its settlement line's (2 on order line 20): they're the same vials"},
      {line(1, "BATCH-S1", I(1), I(20)), from_stock},
      {line(1, "BATCH-S1", I(0), NONE), from_stock},
      {line(1, "BATCH-S1", I(0), I(21)), from_stock},
      {line(2, "BATCH-S1", I(0), NONE), "ok"},
      {line(2, "BATCH-S1", I(1), NONE),
       "a cancelled own sale's line has no settlement_line_id, and counts_stock 0 (a line from the business's stock "
       "they hold)"},
      {line(2, "BATCH-P1", I(0), NONE),
       "a cancelled own sale's line has no settlement_line_id, and counts_stock 1 (a line from their own lot)"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer([&] { _own_ok(*conn, "own_sale_lines", c.row); }), c.want);
  conn->execute(
      "INSERT INTO own_sale_lines (sale_id, lot_id, quantity, counts_stock, settlement_line_id) "
      "VALUES (1, 'BATCH-S1', 2, 0, 20)");
  EXPECT_EQ(answer([&] { _own_ok(*conn, "own_sale_lines", line(1, "BATCH-S1", I(0), I(20))); }),
            "order line 20 already settles another own sale line: each one settles just one");
}

// The shipment's sales person decides both checks: person_lot must be that person's own, and
// business_lot must not be one a sales person holds.
TEST_F(WhoseTest, IncomingShipmentLinesSplitIntoTheRightLots) {
  conn->executescript(R"(
    INSERT INTO inbound_shipments (id, sales_person_id) VALUES (1, 1);
    INSERT INTO lots (lot_id, sku, holder, owned_by_holder) VALUES ('IN-P', 'VIAL-A', 1, 1);
  )");
  // The row names the shipment by id and no person, so the rule has to find the sales person
  // through the stored shipment.
  auto ship = [&](const char* person_lot, const char* business_lot) {
    return answer([&] {
      _own_ok(*conn, "inbound_lines",
              row_of({{"shipment_id", I(1)}, {"person_lot", T(person_lot)}, {"business_lot", T(business_lot)}}));
    });
  };
  EXPECT_EQ(ship("IN-P", "LA"), "ok");
  // LA exists but is the business's, so it can't take the person's share; the next check is the
  // reverse, with BATCH-S1 held by a sales person.
  EXPECT_EQ(ship("LA", "LA"), "person_lot is that sales person's own lot");
  EXPECT_EQ(ship("IN-P", "BATCH-S1"), "business_lot is one of the business's lots");
  EXPECT_EQ(ship("", ""), "ok");
}

TEST_F(WhoseTest, AnOwnSaleLineLeavesItsLotNoLower) {
  // BATCH-P1: 2 moved in, none sold; sale 9 is open.
  conn->execute("INSERT INTO own_sales (id, sales_person_id, status) VALUES (9, 1, 'Open')");
  // Tries one line on BATCH-P1 and undoes it, so each call starts from the same stock.
  auto write = [&](double qty, int counts, bool as_was = false) {
    db::Savepoint sp(*conn);
    // Read before the insert, since _own_stock compares the lot after the write with this earlier
    // state.
    const auto before = _lot_now(*conn, T("BATCH-P1"));
    const int64_t id = conn->execute(
                               "INSERT INTO own_sale_lines (sale_id, lot_id, quantity, counts_stock) "
                               "VALUES (9, 'BATCH-P1', ?, ?)",
                               {Value(qty), Value(counts)})
                           .lastrowid();
    const std::string a = answer([&] { _own_stock(*conn, id, before, as_was); });
    // Takes the trial line out again. The answer is worked out first, while the line is still
    // there to be counted.
    sp.rollback();
    return a;
  };
  EXPECT_EQ(write(2, 1), "ok");
  // 2 moved in less 3 sold is -1, below both zero and the 2 there before.
  EXPECT_EQ(write(3, 1), "lot BATCH-P1 doesn't have enough vials: this would leave it at -1");
  EXPECT_EQ(write(3, 0), "ok") << "its vials are counted by its settlement line";
  // The same line that was refused at -1 passes when as_was is true.
  EXPECT_EQ(write(3, 1, true), "ok");
  // Written outside the savepoint, so it stays: 2 - 5 leaves the lot at -3 for the two checks
  // below.
  conn->execute("INSERT INTO own_sale_lines (sale_id, lot_id, quantity, counts_stock) VALUES (9, 'BATCH-P1', 5, 1)");
  EXPECT_EQ(write(0, 1), "ok") << "already at -3 and no lower";
  // A lot already short may stay where it is but not fall further: one more vial takes -3 to -4.
  EXPECT_EQ(write(1, 1), "lot BATCH-P1 doesn't have enough vials: this would leave it at -4");
}

}  // namespace
}  // namespace kr::roundtrip
