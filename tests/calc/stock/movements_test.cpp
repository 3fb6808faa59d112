// The movement log rebuilt from the records: every generated kind, hand rows
// kept with their ids, and runs limited to some orders and lots.
#include "calc/stock/movements.h"

#include <map>
#include <set>

#include "calc/stock_fixture.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;

namespace {

// Fixture with one set of records that covers the kinds of generated row, including the cases that
// make none. Ids are written out because they come back as source ids in kWholeLog, so a change to
// a record here has to be matched there.
class Movements : public kr::stocktest::StockTest {
 protected:
  void SetUp() override {
    StockTest::SetUp();
    // Lines without a price_override are logged at this 100.0; the first line of ORD-0001
    // overrides it with 90.0.
    product("P1", {{"retail_price", 100.0}});
    add("customers", {{"customer_id", "C-001"}, {"name", "Ana"}});
    add("sales_people", {{"id", 1}, {"name", "Sam"}});
    // L1 carries all three figures. Prior depletion gives -3. The write-off figure of 4 less the
    // Damaged entry of 2 gives -2, and the test figure of 2 less the one tested vial gives -1.
    lot("L1", "P1", 100,
        {{"cdmo", "Acme"},
         {"cdmo_lot_number", "A-77"},
         {"vial_cost", 5.0},
         {"released_by", "rb"},
         {"date_received", "2026-01-10"},
         {"mfg_date", "2026-01-01"},
         {"prior_depletion_vials", 3},
         {"writeoff_vials_override", 4},
         {"test_vials_override", 2}});
    // On Order, so neither its receipt nor its two figures make a row. Its QC entry and its move
    // still do.
    lot("L2", "P1", 50, {{"status", "On Order"}, {"prior_depletion_vials", 5}, {"writeoff_vials_override", 1}});
    // Having a parent lot, L3 gets no Receipt row; its 10 vials arrive through move 1.
    lot("L3", "P1", 10, {{"parent_lot_id", "L1"}});
    // Blank received date: the manufacture date stands in; blank maker.
    lot("L4", "P1", 20,
        {{"cdmo", ""}, {"date_received", ""}, {"mfg_date", "2026-03-01"}, {"writeoff_vials_override", 0}});
    // No dates and no maker, so its receipt shows None as date and "(unknown CDMO)". The test
    // figure of 1 equals its QC entry, which leaves 0 and no row.
    lot("L5", "P1", 5, {{"test_vials_override", 1}});

    order("ORD-0001", "2026-02-01", {{"customer_id", "C-001"}});
    // The log expects line ids in insertion order: 1 and 2 for these two, 3 for the line without a
    // lot, 4 for the cancelled order and 5 for ORD-0003. An extra line placed in between would
    // shift the expected source ids.
    line("ORD-0001", "P1", "L1", 2, {{"price_override", 90.0}, {"notes", "n1"}});
    line("ORD-0001", "P1", "L4", 1);
    // A blank lot from a form is stored as no lot at all.
    kr::db::insert(*conn, "order_lines", Map{{"order_id", "ORD-0001"}, {"sku", "P1"}, {"lot_id", ""}, {"quantity", 1}});
    // A cancelled order makes no Sale row, and the restocked return on its refund makes no Return
    // row either.
    order("ORD-0002", "2026-02-02", {{"status", "Cancelled"}});
    line("ORD-0002", "P1", "L1", 5);
    order("ORD-0003", "2026-02-03");
    line("ORD-0003", "P1", "L1", 1);

    // "QC / Testing" entries keep that type in the log, while Damaged and Lost both become
    // Write-off, with the category kept as the reference.
    add("qc_entries", {{"id", 1},
                       {"date", "2026-01-15"},
                       {"lot_id", "L1"},
                       {"category", "QC / Testing"},
                       {"vials", 1},
                       {"recorded_by", "qa"}});
    add("qc_entries", {{"id", 2},
                       {"date", "2026-01-16"},
                       {"lot_id", "L1"},
                       {"category", "Damaged"},
                       {"vials", 2},
                       {"reason_notes", "broken"}});
    add("qc_entries", {{"id", 3}, {"lot_id", "L2"}, {"category", "Lost"}, {"vials", 1}});
    // L4's write-off figure is 0, so 0 less these 3 gives a positive row of 3. It cancels the
    // entry's own -3, and the lot ends with no write-off, as set.
    add("qc_entries", {{"id", 4}, {"lot_id", "L4"}, {"category", "Damaged"}, {"vials", 3}});
    add("qc_entries", {{"id", 5}, {"lot_id", "L5"}, {"category", "QC / Testing"}, {"vials", 1}});

    add("refunds",
        {{"id", 1}, {"order_id", "ORD-0001"}, {"date", "2026-02-05"}, {"reason", "Damaged"}, {"created_by", "me"}});
    // Restocked, so it makes a Return row. The next item has restock 0 and makes none.
    add("returned_items", {{"id", 1}, {"refund_id", 1}, {"lot_id", "L1"}, {"quantity", 1}, {"restock", 1}});
    add("returned_items", {{"id", 2}, {"refund_id", 1}, {"lot_id", "L1"}, {"quantity", 1}, {"restock", 0}});
    add("refunds", {{"id", 2}, {"order_id", "ORD-0002"}, {"date", "2026-02-06"}});
    add("returned_items", {{"id", 3}, {"refund_id", 2}, {"lot_id", "L1"}, {"quantity", 1}, {"restock", 1}});
    // This refund has no reason, so its row reads "Returned to stock" without a colon and reason.
    add("refunds", {{"id", 3}, {"order_id", "ORD-0003"}, {"date", "2026-02-07"}});
    add("returned_items", {{"id", 4}, {"refund_id", 3}, {"lot_id", "L1"}, {"quantity", 1}, {"restock", 1}});
    // An item whose refund is gone makes no row.
    add("returned_items", {{"id", 5}, {"refund_id", 99}, {"lot_id", "L1"}, {"quantity", 1}, {"restock", 1}});

    // Both ends are named, so this one move makes two rows, -10 on L1 and +10 on L3, under the
    // same source id M1.
    add("stock_moves", {{"id", 1},
                        {"date", "2026-02-10"},
                        {"kind", "out"},
                        {"from_lot", "L1"},
                        {"to_lot", "L3"},
                        {"sales_person_id", 1},
                        {"vials", 10},
                        {"created_by", "me"}});
    // A move with a single lot makes a single row: +2 on the receiving side here, and -1 on the
    // giving side for the next one, whose note takes the place of the "To ..." text.
    add("stock_moves", {{"id", 2}, {"kind", "back"}, {"to_lot", "L1"}, {"vials", 2}});
    add("stock_moves", {{"id", 3}, {"kind", "out"}, {"from_lot", "L2"}, {"vials", 1}, {"note", "held"}});

    // Hand rows come in two forms, source 'Manual' and no source at all. A rebuild must keep both.
    add("movements",
        {{"id", 1000}, {"lot_id", "L1"}, {"transaction_type", "Adjustment"}, {"qty_signed", -1}, {"source", "Manual"}});
    add("movements", {{"id", 1001}, {"lot_id", "L4"}, {"transaction_type", "Adjustment"}, {"qty_signed", 1}});
    conn->commit();
  }

  // Each generated row as "date|lot|type|qty|reference|recipient|price|by|notes|source|source id".
  std::vector<std::string> generated() {
    std::vector<std::string> out;
    // Leaves out both forms of hand row. Ordering by id makes the sequence in which rows are
    // generated part of what is compared.
    for (const auto& r : rows("SELECT * FROM movements WHERE COALESCE(source, '') <> 'Manual' "
                              "AND source IS NOT NULL ORDER BY id")) {
      std::string s;
      for (const char* c : {"date", "lot_id", "transaction_type", "qty_signed", "reference", "customer_recipient",
                            "unit_price", "processed_by", "notes", "source", "source_id"}) {
        // A QC row's price is its lot's loaded cost, which the lot view owns.
        bool skip = std::string(c) == "unit_price" && r["source"] == Value("QC");
        // NULL prints as None and an empty string as nothing, so L4's blank maker shows up as
        // "None||None".
        s += (s.empty() ? "" : "|") + (skip ? std::string("*") : r[c].str());
      }
      out.push_back(s);
    }
    return out;
  }
  // Maps each source id to its row id, which tells whether a row was remade. Rows without a source
  // drop out as well, since comparing NULL with <> is not true in SQL. Move M1 has two rows but
  // one key, so its sides have to be checked by a query of their own.
  std::map<std::string, int64_t> ids_by_source_id() {
    std::map<std::string, int64_t> out;
    for (const auto& r : rows("SELECT id, source_id FROM movements WHERE source <> 'Manual'"))
      out[r["source_id"].str()] = r["id"].as_int();
    return out;
  }
};

// The source column is not the kind of row: returns are stored under Sale, and moves and lot
// figures under Receipt. The letters before the number in the source id (PL, WL, TL, R, M) keep
// them apart. The L1 rows add up to 100 - 3 - 2 - 1 - 2 - 1 - 1 - 2 + 1 + 1 - 10 + 2 = 82, before
// the hand row.
const std::vector<std::string> kWholeLog = {
    // Receipts: a split lot gets its vials through its move instead.
    "2026-01-10|L1|Receipt|100|A-77|Acme|5.0|rb|Lot received from Acme|Receipt|L1",
    "2026-03-01|L4|Receipt|20|None||None|None|Lot received from |Receipt|L4",
    "None|L5|Receipt|5|None|None|None|None|Lot received from (unknown CDMO)|Receipt|L5",
    "2026-01-10|L1|Used before this app|-3|None|None|None|None|Sold or used before this app (on the lot)|Receipt|PL1",
    // Figures set on the lot, less the QC entries; below them a positive row;
    // equal to them (L5) no row; On Order (L2) no row.
    "2026-01-10|L1|Write-off|-2|None|None|None|None|Write-offs set on the lot (in place of the QC entries)|Receipt|WL1",
    "2026-03-01|L4|Write-off|3|None|None|None|None|Write-offs set on the lot (in place of the QC entries)|Receipt|WL4",
    "2026-01-10|L1|QC / Testing|-1|None|None|None|None|Test vials set on the lot (in place of the QC entries)|"
    "Receipt|TL1",
    "2026-02-01|L1|Sale|-2|ORD-0001|Ana|90.0|None|n1|Sale|1",
    "2026-02-01|L4|Sale|-1|ORD-0001|Ana|100.0|None|None|Sale|2",
    "2026-02-03|L1|Sale|-1|ORD-0003|None|100.0|None|None|Sale|5",
    "2026-01-15|L1|QC / Testing|-1|QC / Testing|None|*|qa|QC / Testing|QC|1",
    "2026-01-16|L1|Write-off|-2|Damaged|None|*|None|broken|QC|2",
    "None|L2|Write-off|-1|Lost|None|*|None|Lost|QC|3",
    "None|L4|Write-off|-3|Damaged|None|*|None|Damaged|QC|4",
    "None|L5|QC / Testing|-1|QC / Testing|None|*|None|QC / Testing|QC|5",
    "2026-02-05|L1|Return|1|ORD-0001|Ana|None|me|Returned to stock: Damaged|Sale|R1",
    "2026-02-07|L1|Return|1|ORD-0003|None|None|None|Returned to stock|Sale|R4",
    "2026-02-10|L1|Moved to sales person|-10|Move 1|Sam|None|me|To Sam|Receipt|M1",
    "2026-02-10|L3|Moved to sales person|10|Move 1|Sam|None|me|To Sam|Receipt|M1",
    "None|L1|Moved back|2|Move 2|None|None|None|Back from a sales person|Receipt|M2",
    "None|L2|Moved to sales person|-1|Move 3|None|None|None|held|Receipt|M3",
};

TEST_F(Movements, WholeRunMakesEveryKindAndKeepsHandRows) {
  // A stale generated row goes; the hand rows stay.
  add("movements", {{"lot_id", "L1"}, {"qty_signed", 99}, {"source", "Sale"}, {"reference", "ORD-0001"}});
  conn->commit();
  // With no lists given, the run covers all orders and lots.
  calc::regenerate_movements(*conn);
  EXPECT_EQ(generated(), kWholeLog);
  // The run commits its own work.
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(one("SELECT qty_signed FROM movements WHERE id = 1000 AND source = 'Manual'"), Value(-1));
  EXPECT_EQ(one("SELECT qty_signed FROM movements WHERE id = 1001 AND source IS NULL"), Value(1));
  // The QC rows carry the lot's cost per vial as the QC view values it.
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements m JOIN v_qc q ON CAST(q.id AS TEXT) = m.source_id "
                "WHERE m.source = 'QC' AND m.unit_price IS q.unit_cost"),
            Value(5));

  // Again: the same rows, nothing doubled.
  calc::regenerate_movements(*conn);
  EXPECT_EQ(generated(), kWholeLog);
}

// Limits a run to one order. Both orders' lines are changed without a rebuild, so the log is out
// of date for each, and the limited run must correct just the named one.
TEST_F(Movements, OneOrderInAnyCaseRemakesOnlyItsRows) {
  calc::regenerate_movements(*conn);
  auto before = ids_by_source_id();
  conn->execute("UPDATE order_lines SET quantity = 3 WHERE order_id = 'ORD-0001' AND lot_id = 'L1'");
  conn->execute("UPDATE order_lines SET quantity = 4 WHERE order_id = 'ORD-0003'");
  conn->commit();

  // The order is given in lower case, again in its stored case, and beside a blank, so the list
  // also covers duplicates and empty entries.
  calc::regenerate_movements(*conn, calc::Ids{"ord-0001", "", "ORD-0001"});
  auto after = ids_by_source_id();
  EXPECT_EQ(one("SELECT qty_signed FROM movements WHERE source = 'Sale' AND source_id = '1'"), Value(-3));
  // The other order waits for its own run.
  EXPECT_EQ(one("SELECT qty_signed FROM movements WHERE source = 'Sale' AND source_id = '5'"), Value(-1));
  for (const auto& [sid, id] : before) {
    bool remade = sid == "1" || sid == "2" || sid == "R1";  // sales and return of ORD-0001, also on L4
    // Remade rows are deleted and inserted again, which gives them a new id; an unchanged id means
    // the row was not touched. at() throws if a source id disappeared.
    EXPECT_EQ(after.at(sid) != id, remade) << sid;
  }
  EXPECT_EQ(after.size(), before.size());
}

// Limits a run to one lot, with no limit on orders. Its receipt, figure, sale and QC rows are
// remade, while the other rows of the same order, such as sale 1 on L1, keep their ids.
TEST_F(Movements, OneLotRemakesEveryRowOnIt) {
  calc::regenerate_movements(*conn);
  auto before = ids_by_source_id();
  calc::regenerate_movements(*conn, std::nullopt, calc::Ids{"l4"});
  auto after = ids_by_source_id();
  for (const auto& [sid, id] : before) {
    bool remade = sid == "L4" || sid == "WL4" || sid == "2" || sid == "4";  // receipt, by hand, sale, QC
    EXPECT_EQ(after.at(sid) != id, remade) << sid;
  }
  // Counts rows rather than source ids, so a row left behind beside its new copy would show here.
  EXPECT_EQ(generated().size(), kWholeLog.size());
  // Row 1001 is on L4, the lot just remade, and still survives because it was entered by hand.
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements WHERE id IN (1000, 1001)"), Value(2));

  // A move's side on a named lot is remade; its other side stays.
  const std::string sides = "SELECT id FROM movements WHERE source_id = 'M1' ORDER BY lot_id";
  auto old_sides = rows(sides);
  calc::regenerate_movements(*conn, std::nullopt, calc::Ids{"L3"});
  auto new_sides = rows(sides);
  ASSERT_EQ(new_sides.size(), 2u);
  EXPECT_EQ(new_sides[0]["id"], old_sides[0]["id"]);  // L1
  EXPECT_NE(new_sides[1]["id"], old_sides[1]["id"]);  // L3
}

// An empty list selects nothing, unlike a missing one, which sets no limit. A list holding just a
// blank id counts as empty too.
TEST_F(Movements, EmptyListsChangeNothingButCommit) {
  calc::regenerate_movements(*conn);
  auto before = ids_by_source_id();
  kr::db::set_meta(*conn, "note", "kept");  // the caller's open change
  calc::regenerate_movements(*conn, calc::Ids{}, calc::Ids{""});
  EXPECT_FALSE(conn->in_transaction());
  // After a commit this rollback has nothing to undo, so finding the note afterwards proves the
  // run committed it.
  conn->rollback();
  EXPECT_EQ(kr::db::get_meta(*conn, "note"), Value("kept"));
  // Row ids are compared, not just contents: not one row was remade.
  EXPECT_EQ(ids_by_source_id(), before);
}

TEST_F(Movements, AFailingStatementCommitsNothing) {
  calc::regenerate_movements(*conn);
  auto before = generated();
  // The rebuild reads QC rows through this view, so dropping it makes a statement fail during the
  // run.
  conn->executescript("DROP VIEW temp.v_qc");
  EXPECT_THROW(calc::regenerate_movements(*conn), kr::db::OperationalError);
  // The failed run leaves the undoing to its caller. After the rollback the log reads as before,
  // so nothing was committed on the way to the failure.
  conn->rollback();
  EXPECT_EQ(generated(), before);
}

}  // namespace
