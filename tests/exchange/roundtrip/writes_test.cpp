// One row written to a real database: a new row added, a changed row written
// onto its record, a record removed; what each fills, refuses and leaves
// behind, read back from the file.
#include "exchange/roundtrip/writes.h"

#include <gtest/gtest.h>

#include "calc/money/prices.h"
#include "cell_literals.h"
#include "check_fixture.h"
#include "db/savepoint.h"
#include "exchange/privacy/requests.h"
#include "exchange/roundtrip/run.h"

namespace kr::roundtrip {
namespace {

using namespace literals;

// The three helpers wrap one row writer each and hand back a single string, "ok" or the refusal,
// so a test can compare it directly. They share ctx: the numbers and links one insert records are
// still there for the next call in the same test. GoogleTest builds a new fixture for each test,
// so nothing in ctx carries over to another one.
class WritesTest : public RoundtripBusiness {
 protected:
  std::string insert(const std::string& table, const SheetRow& r) {
    return answer([&] { _row(*conn, true, [&] { _insert(*conn, table, r, ctx); }); });
  }
  // The record is found by match, not by the key cell inside the row, so a test can give the two
  // separately. The match is wrapped as a key of one cell and goes with the table's first key
  // column, so this helper suits only tables found by a single column.
  std::string update(const std::string& table, const SheetRow& r, const Cell& match,
                     const ChangedCols& cols = std::nullopt) {
    return answer(
        [&] { _row(*conn, true, [&] { _update(*conn, table, key_of(table).at(0), r, {match}, ctx, cols); }); });
  }
  // Takes a whole RowKey, because a price_list_prices row is found by two cells, the list and the
  // sku. Unlike the other two helpers it has no _row around the call.
  std::string remove(const std::string& table, const RowKey& match) {
    return answer([&] { _delete(*conn, table, key_of(table).at(0), match); });
  }
  // Reads any single whole number, so it also serves for MAX(id) and for a line's seq.
  int64_t count(const std::string& sql, const db::Params& p = {}) { return one(sql, p).as_int(); }
  RunContext ctx;
};

// ---- adding a row ----

TEST_F(WritesTest, AStockMoveGoesInOnlyInARebuildWithItsOrderSetAside) {
  // The row carries its own number 40 and names an order. Neither is stored as given, which is
  // what the second half of the test checks.
  const SheetRow move = row_of({{"id", I(40)},
                                {"date", T("2026-02-25")},
                                {"kind", T("out")},
                                {"from_lot", T("BATCH")},
                                {"to_lot", T("BATCH-S1")},
                                {"sales_person_id", I(1)},
                                {"vials", I(2)},
                                {"money_mode", T("commission")},
                                {"order_id", T("ORD-S")}});
  const int64_t before = count("SELECT COUNT(*) FROM stock_moves");
  // ctx.into_empty is still unset here, so the move is refused. The count taken before shows that
  // nothing was written either.
  EXPECT_EQ(insert("stock_moves", move), MOVES_WHERE);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_moves"), before);

  ctx.into_empty = true;
  EXPECT_EQ(insert("stock_moves", move), "ok");
  const int64_t id = count("SELECT MAX(id) FROM stock_moves");
  EXPECT_NE(id, 40) << "a stock move never keeps its sheet number";
  // The order column stays null and the pair (new id, "ORD-S") waits in ctx.links instead. A
  // caller that ignored ctx.links would leave the move without its order.
  EXPECT_TRUE(one("SELECT order_id FROM stock_moves WHERE id = ?", {Value(id)}).is_none());
  ASSERT_EQ(ctx.links.size(), 1u);
  EXPECT_EQ(ctx.links[0].first, id);
  EXPECT_EQ(ctx.links[0].second.str(), "ORD-S");
  // ctx.ids leads from the sheet's number to the stored one, here from 40 to id, so that rows
  // which name move 40 can still find it.
  EXPECT_EQ(ctx.ids["stock_moves"].at(40), id);

  SheetRow too_many = move;
  too_many.set("vials", I(13));  // BATCH has 12 left after the move above
  // 12 left minus 13 asked gives the -1 in the message.
  EXPECT_EQ(insert("stock_moves", too_many), "lot BATCH doesn't have enough vials: this would leave it at -1");
  EXPECT_EQ(ctx.links.size(), 1u) << "a refused move leaves no link behind";
}

TEST_F(WritesTest, ANewLineTakesItsListPriceAndPlaceOnItsOrder) {
  // ORD-2 needs a price list, and that list a price for VIAL-A, before a list price can be worked
  // out. The dereference below has no check of its own, so both statements must come first.
  conn->execute("UPDATE orders SET price_list_id = 1 WHERE order_id = 'ORD-2'");
  conn->execute("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'VIAL-A', 7.5)");
  // The wanted prices come from the calc functions instead of being typed in, so the test holds
  // the writer to the same answer the calculation gives.
  const Value list_price = Value(*calc::line_list_price(*conn, Value(1), Value("VIAL-A")));
  // A kit of 5 may have no list price. The case below then wants a null Value, which is compared
  // like any other price.
  const auto kit_price = calc::line_list_price(*conn, Value(1), Value("VIAL-A"), 5);
  // Builds a line for ORD-2 with a blank seq, so the writer has to choose the place. The extra
  // pairs are set afterwards, on top of the common cells.
  auto line = [](std::initializer_list<std::pair<std::string, Cell>> more) {
    SheetRow r = row_of({{"order_id", T("ORD-2")}, {"sku", T("VIAL-A")}, {"quantity", I(1)}, {"seq", NONE}});
    for (const auto& [k, v] : more) r.set(k, v);
    return r;
  };
  struct Case {
    const char* what;
    SheetRow row;
    RowKind kind;
    std::optional<Value> want;  // none: stays blank
  };
  // Three things decide whether a blank price is filled: whether the row has a sheet number, its
  // kind, and whether the column is on the sheet at all. A numbered row with a blank price cell
  // keeps the blank, since that can be what was stored. A copy is priced although it has a number,
  // because the number belongs to the line it was copied from. Without the column the sheet says
  // nothing about the price, so even an AsWas row is priced.
  const Case cases[] = {
      {"no id, blank price", line({{"price_list_price", NONE}}), RowKind::Plain, list_price},
      {"a kit line", line({{"price_list_price", NONE}, {"kit_size", I(5)}}), RowKind::Plain,
       kit_price ? std::optional<Value>(Value(*kit_price)) : std::optional<Value>(Value())},
      {"a sheet number, not a copy", line({{"id", I(90)}, {"price_list_price", NONE}}), RowKind::Plain, std::nullopt},
      {"a copy", line({{"id", I(4)}, {"price_list_price", NONE}}), RowKind::Copied, list_price},
      {"as downloaded into empty data", line({{"id", I(91)}, {"price_list_price", NONE}}), RowKind::AsWas,
       std::nullopt},
      {"a sheet without the column", line({{"id", I(92)}}), RowKind::AsWas, list_price},
  };
  // The cases share one order and none is taken back, so the six lines must get places 2 to 7 in
  // turn.
  int64_t seq = 2;  // ORD-2's one line is at 1
  for (const auto& c : cases) {
    SheetRow r = c.row;
    r.kind = c.kind;
    ASSERT_EQ(insert("order_lines", r), "ok") << c.what;
    // The newest line has the highest rowid, so this reads back the row the case has just added.
    const auto got = rows("SELECT price_list_price, seq FROM order_lines ORDER BY rowid DESC LIMIT 1").at(0);
    if (c.want)
      EXPECT_EQ(got[0], *c.want) << c.what;
    else
      EXPECT_TRUE(got[0].is_none()) << c.what;
    EXPECT_EQ(got[1].as_int(), seq++) << c.what << ": one past the order's highest line, this run's counted";
  }
  EXPECT_EQ(insert("order_lines", row_of({{"order_id", T("ORD-X")}, {"sku", T("TEST-SVC")}, {"quantity", I(1)}})),
            "ok");
  // ORD-X had no line before, so counting starts at 0, not 1. The row has no seq cell at all,
  // which works like the blank ones above.
  EXPECT_EQ(count("SELECT seq FROM order_lines WHERE order_id = 'ORD-X'"), 0) << "an order's first line";
}

TEST_F(WritesTest, ARowNumberIsKeptWhenFreeAndMappedForTheRun) {
  auto line = [](int64_t id) {
    return row_of({{"id", I(id)}, {"order_id", T("ORD-2")}, {"sku", T("TEST-SVC")}, {"quantity", I(1)}});
  };
  ASSERT_EQ(insert("order_lines", line(50)), "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE id = 50"), 1);
  // A number that was kept is mapped too, 50 to 50, so a lookup in ctx.ids needs no special case
  // for rows that kept theirs.
  EXPECT_EQ(ctx.ids["order_lines"].at(50), 50);
  ASSERT_EQ(insert("order_lines", line(1)), "ok");
  const int64_t taken = count("SELECT MAX(id) FROM order_lines");
  EXPECT_EQ(ctx.ids["order_lines"].at(1), taken) << "a taken number goes in under a new one";

  // Payments go by another rule than order lines: 60 is never tried as an id and serves only as
  // the key in ctx.ids.
  ASSERT_EQ(insert("payments", row_of({{"id", I(60)},
                                       {"order_id", T("ORD-2")},
                                       {"date", T("2026-02-25")},
                                       {"amount", I(5)},
                                       {"method", T("Card")}})),
            "ok");
  const int64_t pay = count("SELECT MAX(id) FROM payments");
  EXPECT_NE(pay, 60) << "payments are always numbered here";
  EXPECT_EQ(ctx.ids["payments"].at(60), pay);
}

TEST_F(WritesTest, ARowRolledBackLeavesNoNumberForALaterRowToFollow) {
  // Sheet number 4 is taken here, so the line would be numbered anew; LB
  // has 7 vials left, so it is written and then refused by the stock check.
  const SheetRow greedy =
      row_of({{"id", I(4)}, {"order_id", T("ORD-2")}, {"sku", T("VIAL-A")}, {"lot_id", T("LB")}, {"quantity", I(9)}});
  // 7 left minus 9 asked gives -2. The check runs after the line is written, so the refusal has to
  // take back both the line and the entry for sheet number 4.
  EXPECT_EQ(insert("order_lines", greedy), "lot LB doesn't have enough vials: this would leave it at -2");
  // SQLite gives the next line the number the refused one had: no later row
  // may be pointed at it through sheet number 4.
  ASSERT_EQ(insert("order_lines", row_of({{"order_id", T("ORD-2")}, {"sku", T("TEST-SVC")}, {"quantity", I(1)}})),
            "ok");
  // Had the entry stayed, it would now lead to the TEST-SVC line, and a row meant for the refused
  // line would silently be attached to that one.
  EXPECT_EQ(ctx.ids["order_lines"].count(4), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE quantity = 9"), 0) << "nothing of the refused row stays";
  // A credit refund on an order without a customer: the credit is refused,
  // and neither it nor the refund stays.
  EXPECT_NE(insert("refunds", row_of({{"order_id", T("ORD-X")}, {"amount", I(5)}, {"kind", T("credit")}})), "ok");
  // The two counts are added, so the sum is 0 only when both tables are empty. A refund kept
  // without its credit would show here as 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM refunds") + count("SELECT COUNT(*) FROM store_credit"), 0);
}

TEST_F(WritesTest, BlankCellsTakeTheTablesDefaultAndAgreementsTheirTime) {
  ASSERT_EQ(insert("lots", row_of({{"lot_id", T("LNEW")},
                                   {"sku", T("VIAL-A")},
                                   {"vials_received", NONE},
                                   {"status", T("Available")},
                                   {"date_received", T("2026-02-01")}})),
            "ok");
  // vials_received was blank in the row, and the stored value is the column's default of 0.
  EXPECT_EQ(count("SELECT vials_received FROM lots WHERE lot_id = 'LNEW'"), 0);
  // The row has no recorded_at, so the time comes from the writer. The value checked below is a
  // fixed moment, which works only because the tests run on a set clock.
  ASSERT_EQ(insert("ruo_agreements", row_of({{"customer_id", T("C1")}})), "ok");
  EXPECT_EQ(one("SELECT recorded_at FROM ruo_agreements ORDER BY id DESC LIMIT 1").str(), "2026-03-01T12:00:00");
}

TEST_F(WritesTest, APriceListPriceReplacesTheListsPriceAndNeedsOne) {
  auto price = [](Cell p) { return row_of({{"price_list", T("Wholesale")}, {"sku", T("VIAL-A")}, {"price", p}}); };
  // The tab names the list by its name, while the price is stored in price_list_items under the
  // list's id, here 1. The second insert has the same list and sku, so it must overwrite 8 with
  // 9.5 and not add a second price.
  ASSERT_EQ(insert("price_list_prices", price(I(8))), "ok");
  ASSERT_EQ(insert("price_list_prices", price(R(9.5))), "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_list_items WHERE price_list_id = 1"), 1);
  EXPECT_EQ(one("SELECT price FROM price_list_items WHERE price_list_id = 1").as_real(), 9.5);
  EXPECT_EQ(insert("price_list_prices", price(NONE)), "price is missing");
  // Text that isn't a plain number gets its own message, apart from the one for a blank cell. The
  // underscore is not read as a digit separator.
  EXPECT_EQ(insert("price_list_prices", price(T("5_000"))), "price needs a number");
}

// ---- changing a row ----

TEST_F(WritesTest, OwnRecordsAndStockMovesAreNotChangedFromAWorkbook) {
  EXPECT_EQ(update("recall_notices", row_of({{"id", I(1)}, {"subject", T("x")}}), I(1)),
            "a recall notice is the record of an email sent, not in the workbook");
  // "ok" doesn't mean written here. A difference in the order link alone is let through without
  // touching the move, while a change of vials, below, is refused.
  EXPECT_EQ(update("stock_moves", row_of({{"id", I(1)}, {"order_id", T("ORD-S")}}), I(1)), "ok");
  EXPECT_TRUE(one("SELECT order_id FROM stock_moves WHERE id = 1").is_none()) << "nothing written";
  EXPECT_EQ(update("stock_moves", row_of({{"id", I(1)}, {"vials", I(3)}}), I(1)), MOVES_WHERE);
}

TEST_F(WritesTest, AnUpdateKeepsTheKeyAndNeverWritesCellsOfNewRowsOnly) {
  // Both columns get a known value first, so that a wrong write of either would show: status_auto
  // could turn blank and code_discount could turn from 2 to 9.
  conn->execute("UPDATE lots SET status_auto = 'Available' WHERE lot_id = 'LA'");
  conn->execute("UPDATE orders SET code_discount = 2 WHERE order_id = 'ORD-2'");
  // Key cell and match are both in lower case. The record is still found, its id keeps its
  // capitals, and code_discount is passed over without a refusal while notes is written.
  ASSERT_EQ(
      update("orders", row_of({{"order_id", T("ord-2")}, {"code_discount", I(9)}, {"notes", T("hi")}}), T("ord-2")),
      "ok");
  EXPECT_EQ(one("SELECT code_discount FROM orders WHERE order_id = 'ORD-2'").as_real(), 2);
  EXPECT_EQ(one("SELECT notes FROM orders WHERE order_id = 'ORD-2'").str(), "hi");
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_id = 'ORD-2'"), 1) << "the key is never rewritten";

  // The status in the row equals the stored one, so this is no change by hand and the blank
  // status_auto cell must not wipe the stored value.
  ASSERT_EQ(update("lots", row_of({{"lot_id", T("LA")}, {"status", T("Available")}, {"status_auto", NONE}}), T("la")),
            "ok");
  EXPECT_EQ(one("SELECT status_auto FROM lots WHERE lot_id = 'LA'").str(), "Available") << "same status kept";
  // The status really changes this time. status_auto is emptied by the writer itself, as the row
  // doesn't have that cell.
  ASSERT_EQ(update("lots", row_of({{"lot_id", T("LA")}, {"status", T("Quarantine")}}), T("la")), "ok");
  EXPECT_TRUE(one("SELECT status_auto FROM lots WHERE lot_id = 'LA'").is_none()) << "a hand-set status";
}

TEST_F(WritesTest, AShareLotFollowsItsBlockedBatch) {
  // The batch and its share both start on Hold, so the refusal below is about freeing the share
  // while its batch is still blocked. Moving the share to Recalled doesn't free it, and passes.
  conn->execute("UPDATE lots SET status = 'Hold' WHERE lot_id IN ('BATCH', 'BATCH-S1')");
  EXPECT_EQ(update("lots", row_of({{"lot_id", T("BATCH-S1")}, {"status", T("Available")}}), T("batch-s1")),
            "lot BATCH-S1 is a sales person's share of batch BATCH, which is Hold. Clear the batch first: their lot "
            "follows it");
  EXPECT_EQ(update("lots", row_of({{"lot_id", T("BATCH-S1")}, {"status", T("Recalled")}}), T("batch-s1")), "ok");
}

TEST_F(WritesTest, AStoredListPriceCantBeEmptied) {
  conn->execute("UPDATE order_lines SET price_list_price = 12.5 WHERE id = 4");
  EXPECT_EQ(update("order_lines", row_of({{"id", I(4)}, {"price_list_price", NONE}}), I(4)),
            "its price_list_price ($12.50) can't be emptied: blank would price it at retail. To charge another "
            "price, type it in price_override; to change the list's price, change it on the price_list_prices tab "
            "or the Price lists page");
  EXPECT_EQ(update("order_lines", row_of({{"id", I(2)}, {"price_list_price", NONE}}), I(2)), "ok");
}

TEST_F(WritesTest, ARemovedCustomersDetailsCantBeTypedBack) {
  // The details are removed before the row is read, so was holds what the removal left in name and
  // notes, not the customer's earlier details.
  privacy::remove_details(*conn, Value("C1"), std::string("owner"));
  const auto was = rows("SELECT name, notes FROM customers WHERE customer_id = 'C1'").at(0);
  // Tries one column at a time next to the key, so each refusal can be pinned to that column.
  auto back = [&](const char* column, Cell v) {
    return update("customers", row_of({{"customer_id", T("C1")}, {column, v}}), T("c1"));
  };
  const std::string day = "their personal details were removed on 2026-03-01, so ";
  EXPECT_EQ(back("email", T("ann@example.com")), day + "email can't be put back");
  for (const char* c : {"ship_to_state", "country", "tax_exempt_id"})
    EXPECT_EQ(back(c, T("X")), day + c + " can't be put back");
  // Only cells that would bring something back are named. The blank email is left out of the
  // message, and the two others are joined in one refusal.
  EXPECT_EQ(update("customers",
                   row_of({{"customer_id", T("C1")}, {"name", T("Ann")}, {"phone", T("1")}, {"email", NONE}}), T("c1")),
            day + "name, phone can't be put back");
  // Sending back exactly what the removal left is no attempt to restore anything. Without this
  // case a downloaded customers sheet could not be written back unchanged.
  EXPECT_EQ(
      update(
          "customers",
          row_of(
              {{"customer_id", T("C1")}, {"name", Cell(was[0].str())}, {"email", NONE}, {"notes", Cell(was[1].str())}}),
          T("c1")),
      "ok");
}

// A blank cell of a NOT NULL column: a literal or numeric default is
// written, an expression default keeps what is stored.
TEST_F(WritesTest, ABlankCellTakesOnlyALiteralDefault) {
  // SQLite ignores a change of foreign_keys while a transaction is open, so the open one has to
  // end first.
  conn->commit();
  conn->execute("PRAGMA foreign_keys = OFF");
  // With this on and foreign keys off, the rename leaves references in other tables as they are.
  // They go on naming vendors and so fit the new table, instead of following vendors_was, which is
  // dropped.
  conn->execute("PRAGMA legacy_alter_table = ON");
  // The new table has one NOT NULL column for each kind of default: the literal 'none', the
  // expression upper('us') and the number 5. V1 holds other values in all three, so a default that
  // was written can be told from a value that was kept.
  conn->executescript(R"(
    ALTER TABLE vendors RENAME TO vendors_was;
    CREATE TABLE vendors (vendor_id TEXT PRIMARY KEY COLLATE NOCASE, vendor_name TEXT NOT NULL,
      contact TEXT, email TEXT, phone TEXT NOT NULL DEFAULT 'none', country TEXT NOT NULL DEFAULT (upper('us')),
      lead_time_days INTEGER, moq INTEGER NOT NULL DEFAULT 5, payment_terms TEXT, notes TEXT, whatsapp TEXT,
      discord TEXT, telegram TEXT);
    DROP TABLE vendors_was;
    INSERT INTO vendors (vendor_id, vendor_name, phone, country, moq) VALUES ('V1', 'Acme', '555', 'CA', 9);
  )");
  conn->execute("PRAGMA legacy_alter_table = OFF");
  conn->execute("PRAGMA foreign_keys = ON");
  ASSERT_EQ(
      update("vendors", row_of({{"vendor_id", T("V1")}, {"phone", NONE}, {"country", NONE}, {"moq", NONE}}), T("v1")),
      "ok");
  const auto r = rows("SELECT phone, country, moq FROM vendors WHERE vendor_id = 'V1'").at(0);
  EXPECT_EQ(r[0].str(), "none");
  // The stored CA must survive. Neither US, the expression's result, nor the text of the
  // expression may appear.
  EXPECT_EQ(r[1].str(), "CA") << "an expression is never written as text";
  EXPECT_EQ(r[2].as_int(), 5);
}

// ---- removing a record ----

TEST_F(WritesTest, ASalesPersonGoesOnlyWhenNothingNamesThem) {
  // Kim (2) gets nothing but a login here, while person 1 has records that name them. Each has a
  // user row, so the test can compare the login after a refusal and after a removal.
  conn->execute("INSERT INTO sales_people (id, name) VALUES (2, 'Kim')");
  conn->execute("INSERT INTO users (id, username, sales_person_id) VALUES (10, 'kim', 2), (11, 'sam', 1)");
  conn->execute("INSERT INTO mfa_devices (token_hash, user_id) VALUES ('t10', 10)");
  EXPECT_EQ(remove("sales_people", {I(1)}),
            "they still have stock, orders, customers or stock moves; switch them off in the app instead");
  // The refused removal must leave Sam's login as it was: active, still linked to person 1 and
  // with the session version unchanged.
  EXPECT_EQ(rows("SELECT active, sales_person_id, session_ver FROM users WHERE id = 11").at(0).values(),
            (std::vector<Value>{Value(1), Value(1), Value(1)}));
  EXPECT_EQ(remove("sales_people", {I(2)}), "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales_people WHERE id = 2"), 0);
  // The user row outlives the sales person. It is switched off, loses its link, and its session
  // version goes from 1 to 2.
  const auto kim = rows("SELECT active, sales_person_id, session_ver FROM users WHERE id = 10").at(0);
  EXPECT_EQ(kim[0].as_int(), 0);
  EXPECT_TRUE(kim[1].is_none());
  EXPECT_EQ(kim[2].as_int(), 2) << "signed out everywhere";
  EXPECT_EQ(count("SELECT COUNT(*) FROM mfa_devices WHERE user_id = 10"), 0);
}

TEST_F(WritesTest, RecordsThatNeverGoOrAreRefused) {
  conn->execute("INSERT INTO promo_codes (code) VALUES ('SAMCODE'), ('SPRING')");
  // The cases run in order on one database. Codes and order ids are given in lower case and still
  // match. The last case names a price that this test never adds: removing what isn't there counts
  // as done.
  const struct {
    const char* table;
    RowKey match;
    std::string want;
  } cases[] = {
      {"own_sales", {I(1)}, "a sales person's own sale changes on their Own sales page, not in the workbook"},
      {"stock_moves", {I(1)}, MOVES_WHERE},
      {"promo_codes", {T("samcode")}, "it's Sam Rep's own code: switching them off commission turns it off"},
      {"orders", {T("ord-2")}, "it still has lines, payments or refunds; delete the order in the app if it should go"},
      {"promo_codes", {T("spring")}, "ok"},
      {"price_list_prices", {T("Wholesale"), T("NOPE")}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove(c.table, c.match), c.want) << c.table;
  // Of the two codes added above only SPRING went, so the refused SAMCODE is the one left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM promo_codes"), 1);
}

TEST_F(WritesTest, ARefundOrPaymentGoesWithItsCredit) {
  ctx = {};
  ASSERT_EQ(insert("refunds", row_of({{"order_id", T("ORD-1")}, {"amount", I(10)}, {"kind", T("credit")}})), "ok");
  const int64_t rid = count("SELECT MAX(id) FROM refunds");
  // The returned item is put in directly and points at the refund, so the removal has to clear
  // this row as well as the credit.
  conn->execute(
      "INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES (?, 1, 1, 1, 'LA')",
      {Value(rid)});
  // Shows that the credit was really written. Without this the zero below could pass for the wrong
  // reason.
  ASSERT_EQ(count("SELECT COUNT(*) FROM store_credit WHERE refund_id = ?", {Value(rid)}), 1);
  EXPECT_EQ(remove("refunds", {I(rid)}), "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM store_credit WHERE refund_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM returned_items"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM refunds"), 0);
}

TEST_F(WritesTest, AnOrderGoesWithItsLinksUndoneAndStaysWhenTheBooksRefuse) {
  // The order's date, 2026-02-10, lies before the closing date of 2026-02-15 set below, which is
  // what makes the first removal fail.
  conn->execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-E', '2026-02-10', 'C1', 'Pending')");
  conn->execute("INSERT INTO ezformz_orders (ez_id, state, order_id) VALUES ('e1', 'imported', 'ORD-E')");
  conn->execute("INSERT INTO woo_orders (woo_id, state, order_id) VALUES (7, 'imported', 'ORD-E')");
  conn->execute("INSERT INTO jotform_submissions (submission_id, order_id) VALUES ('ez:1', 'ORD-E'), ('j2', 'ORD-E')");
  meta("books_closed_through", "2026-02-15");
  try {
    // Called without answer, so the test can look at the exception itself, and without _row, so
    // whatever the removal had already changed must be taken back by _delete.
    _delete(*conn, "orders", "order_id", {T("ord-e")});
    ADD_FAILURE() << "an order inside the closed books was removed";
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find(db::BOOKS_CLOSED), std::string::npos) << e.what();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_id = 'ORD-E'"), 1);
  EXPECT_EQ(one("SELECT order_id FROM ezformz_orders").str(), "ORD-E") << "nothing of the removal stays";
  // Opens the books again, so the same removal can now succeed and the rest of the test sees its
  // effects.
  conn->execute("DELETE FROM meta WHERE k = 'books_closed_through'");

  EXPECT_EQ(remove("orders", {T("ord-e")}), "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE order_id = 'ORD-E'"), 0);
  // The imported records stay, without their order. Their state goes from imported to skipped and
  // the reason is written in problem.
  for (const char* t : {"ezformz_orders", "woo_orders"}) {
    const auto r = rows(std::string("SELECT order_id, state, problem FROM ") + t).at(0);
    EXPECT_TRUE(r[0].is_none()) << t;
    EXPECT_EQ(r[1].str(), "skipped") << t;
    EXPECT_EQ(r[2].str(), "Deleted here by a spreadsheet's Replace.") << t;
  }
  // Two submissions pointed at the order and one still does. The check is on the number alone and
  // doesn't say which.
  EXPECT_EQ(rows("SELECT submission_id FROM jotform_submissions WHERE order_id IS NOT NULL").size(), 1u);
}

}  // namespace
}  // namespace kr::roundtrip
