// The supplier order rules against a real database: PO numbers, the
// starting values of a new line, the shipping still to give out and
// closing an order short; and the upgrade that lets a line keep part kits.
#include "lots/supplier.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/db.h"
#include "inventory_dev.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Runs the supplier order rules on a real database, from the number of a new order to the claims
// made when it is closed short. The fixture's helpers store an order, its lines and the lots
// received on a line, and that link from lot to line is what the shipping and short counts are
// worked out from. Amounts on a line are in kits of ten vials while lots count single vials, so
// many expected numbers carry a factor of 10. Later tests cover lot IDs, the order list, the
// upgrade of older tables, and the developer tool on a folder of its own.
class Supplier : public t::FreshDb {
 protected:
  int64_t order(const std::string& po, const std::string& status = "Placed", const Value& ship = Value()) {
    return add("supplier_orders", {{"po_number", Value(po)}, {"status", Value(status)}, {"shipping_and_fees", ship}});
  }
  // The quantity is in kits whatever the unit says: 3 single units are stored as 0.3 kits.
  int64_t line(int64_t oid, const std::string& sku, double kits, const Value& kit_cost = Value(),
               const std::string& unit = "kit") {
    return add("supplier_order_lines", {{"order_id", Value(oid)},
                                        {"sku", Value(sku)},
                                        {"kits", Value(kits)},
                                        {"kit_cost", kit_cost},
                                        {"unit", Value(unit)}});
  }
  // The lot's SKU is BPC-10 even when the line is for another product, so the tests for those
  // lines hold only if the vials are counted by the line ID.
  void received(int64_t line_id, const std::string& lot_id, double vials, const Value& ship = Value()) {
    add("lots", {{"lot_id", Value(lot_id)},
                 {"sku", Value("BPC-10")},
                 {"vials_received", Value(vials)},
                 {"supplier_order_line_id", Value(line_id)},
                 {"shipping_and_fees", ship}});
  }
  // Ordered by ID, so the last element is the newest claim on the line.
  std::vector<db::Row> claims(int64_t line_id) {
    return rows("SELECT * FROM supplier_claims WHERE line_id = ? AND kind = 'short' ORDER BY id", {Value(line_id)});
  }
};

// With no stored number the count starts at 1001, and each call stores the number after the one it
// gave out.
TEST_F(Supplier, PoNumbersStartAt1001AndMoveOn) {
  EXPECT_EQ(_next_po(*conn), "PO-1001");
  EXPECT_EQ(db::get_meta(*conn, "po_next").str(), "1002");
  EXPECT_EQ(_next_po(*conn), "PO-1002");
  EXPECT_EQ(db::get_meta(*conn, "po_next").str(), "1003");
}

// The search goes up from the stored number until a free one is found: 1005 and 1006 are taken, so
// 1007 is given and 1008 stored. A stored value that can't be used starts again at 1001, which is
// taken here, so the answer is PO-1002.
TEST_F(Supplier, PoNumbersSkipTakenOnesAndRestartAfterAnUnusableStoredNumber) {
  order("PO-1005");
  order("PO-1006");
  order("PO-1001");
  struct Case {
    std::string stored, po, next;
  };
  const Case cases[] = {
      {"1005", "PO-1007", "1008"},  {"1005.7", "PO-1007", "1008"}, {"letters", "PO-1002", "1003"},
      {"0", "PO-1002", "1003"},     {"", "PO-1002", "1003"},       {"-4", "PO-1002", "1003"},
      {"1e300", "PO-1002", "1003"}, {"2000", "PO-2000", "2001"},
  };
  // The numbers given out are not made into orders, so the same three stay taken in each round and
  // the cases don't affect each other.
  for (const auto& c : cases) {
    meta("po_next", c.stored);
    EXPECT_EQ(_next_po(*conn), c.po) << "po_next " << c.stored;
    EXPECT_EQ(db::get_meta(*conn, "po_next").str(), c.next) << "po_next " << c.stored;
  }
  // Only the exact text counts as taken.
  order("po-1002");
  meta("po_next", "1002");
  EXPECT_EQ(_next_po(*conn), "PO-1002");
}

TEST_F(Supplier, LastKitCostTakesTheLatestCostedLotByItsReceivedElseMadeDate) {
  EXPECT_EQ(_last_kit_cost(*conn, "BPC-10"), std::nullopt);
  // Lots A and B have later dates than the lots with a real cost added below. They must be skipped
  // before the latest is picked, or they would hide those costs.
  add("lots", {{"lot_id", Value("A")},
               {"sku", Value("BPC-10")},
               {"vial_cost", Value(0.0)},
               {"date_received", Value("2026-09-01")}});
  add("lots", {{"lot_id", Value("B")}, {"sku", Value("BPC-10")}, {"date_received", Value("2026-09-02")}});
  EXPECT_EQ(_last_kit_cost(*conn, "BPC-10"), std::nullopt) << "no cost and a cost of 0 don't count";

  add("lots", {{"lot_id", Value("C")},
               {"sku", Value("BPC-10")},
               {"vial_cost", Value(4.0)},
               {"date_received", Value("2026-03-01")}});
  // No received date, so the made date stands in. The cost per vial times ten gives the kit: 5.125
  // becomes 51.25.
  add("lots", {{"lot_id", Value("D")},
               {"sku", Value("BPC-10")},
               {"vial_cost", Value(5.125)},
               {"mfg_date", Value("2026-05-01")}});
  add("lots", {{"lot_id", Value("E")}, {"sku", Value("BPC-10")}, {"vial_cost", Value(9.0)}});
  // The latest date of all, but on another SKU, so it must not show up in the answer for BPC-10.
  add("lots", {{"lot_id", Value("F")},
               {"sku", Value("TB-5")},
               {"vial_cost", Value(7.0)},
               {"date_received", Value("2027-01-01")}});
  // Made on 1 May beats received on 1 March; the undated lot comes last;
  // 51.25 to the cent.
  EXPECT_EQ(_last_kit_cost(*conn, "BPC-10"), 51.25);
  EXPECT_EQ(_last_kit_cost(*conn, "bpc-10"), 51.25) << "SKUs match in any letter case";

  // Among lots of the same day, the one inserted last.
  add("lots", {{"lot_id", Value("G")},
               {"sku", Value("BPC-10")},
               {"vial_cost", Value(6.0)},
               {"date_received", Value("2026-05-01")}});
  // G was received on the day D was made, and as the later row it wins: 6.0 times ten.
  EXPECT_EQ(_last_kit_cost(*conn, "BPC-10"), 60.0);
  // Only undated lots: the newest of them.
  add("lots", {{"lot_id", Value("H")}, {"sku", Value("SEMA")}, {"vial_cost", Value(1.0)}});
  add("lots", {{"lot_id", Value("I")}, {"sku", Value("SEMA")}, {"vial_cost", Value(1.234)}});
  EXPECT_EQ(_last_kit_cost(*conn, "SEMA"), 12.34);
}

// Without any line the unit is kit. The cancelled order was made before the draft, yet its line is
// the newer one, so the age of the line decides and neither the order's age nor its status
// matters.
TEST_F(Supplier, LastUnitIsTheNewestLineOnAnyOrder) {
  EXPECT_EQ(_last_unit(*conn, "BPC-10"), "kit");
  int64_t cancelled = order("PO-1001", "Cancelled");
  int64_t draft = order("PO-1002", "Draft");
  line(draft, "BPC-10", 1, Value(), "kit");
  line(cancelled, "BPC-10", 0.3, Value(), "unit");
  EXPECT_EQ(_last_unit(*conn, "BPC-10"), "unit");
  line(draft, "BPC-10", 2, Value(), "kit");
  EXPECT_EQ(_last_unit(*conn, "BPC-10"), "kit");
}

// Of the 90.00 on the order, L1 carries 30 and L2 none, which leaves 60. Line b has had 5 of its
// 10 vials, so half a kit is still to come.
TEST_F(Supplier, ShippingLeftIsWhatTheReceivedLotsDontCarryYet) {
  int64_t oid = order("PO-1001", "Placed", Value(90.0));
  int64_t a = line(oid, "BPC-10", 2);
  int64_t b = line(oid, "BPC-10", 1);
  received(a, "L1", 25, Value(30.0));
  received(b, "L2", 5, Value());
  auto o = supplier_order(*conn, oid);
  ASSERT_TRUE(o);
  List lines = conn->execute("SELECT * FROM v_supplier_order_line WHERE order_id = ? ORDER BY id", {Value(oid)})
                   .fetchall_values();
  auto [ship, kits] = _shipping_left(*conn, *o, lines);
  EXPECT_DOUBLE_EQ(ship, 60.0);
  // Line a came over (2.5 of 2): it adds nothing, not -0.5.
  EXPECT_DOUBLE_EQ(kits, 0.5);

  // The lots now carry 130 of the 90, and the result stops at 0. The order and its lines were read
  // before this lot was added, so the function has to look up the lots' shipping itself.
  received(b, "L3", 5, Value(100.0));
  EXPECT_EQ(_shipping_left(*conn, *o, lines).first, 0.0) << "never below 0";
  EXPECT_EQ(supplier_order(*conn, oid + 100), std::nullopt);
}

// For each line the missing vials are ten times its kits, less what was received and what short
// claims already cover. The first line lacks 20 - 15 = 5, the second 20 - 15 - 3 = 2, since the
// damaged claim isn't taken off. A line that came in over its count gives no claim.
TEST_F(Supplier, ClosingShortClaimsEachLinesMissingVials) {
  int64_t oid = order("PO-1001");
  int64_t half = line(oid, "BPC-10", 2, Value(120.0));
  received(half, "L1", 15);
  int64_t claimed = line(oid, "TB-5", 2, Value(80.0));
  received(claimed, "L2", 15);
  // A dropped short claim still counts; a damaged one doesn't.
  add("supplier_claims", {{"order_id", Value(oid)},
                          {"line_id", Value(claimed)},
                          {"kind", Value("short")},
                          {"vials", Value(3.0)},
                          {"status", Value("Dropped")}});
  add("supplier_claims",
      {{"order_id", Value(oid)}, {"line_id", Value(claimed)}, {"kind", Value("damaged")}, {"vials", Value(4.0)}});
  int64_t quarter = line(oid, "SEMA", 0.25);
  // One vial of ten is missing, worth 3.333, which is kept to the cent as 3.33.
  int64_t single = line(oid, "KPV", 1, Value(33.33));
  received(single, "L3", 9);
  int64_t over = line(oid, "GHK", 1, Value(10.0));
  received(over, "L4", 12);
  int64_t full = line(oid, "MOTS", 1, Value(10.0));
  // Only 0.00005 of a vial is missing, which is too little to make a claim of.
  received(full, "L5", 9.99995);
  // Committed here so that the rollback at the end undoes the closing alone and not the rows it
  // worked on.
  conn->commit();

  auto texts = _close_short(*conn, oid, std::string("Dana"));
  // The texts follow the order of the lines. Whole counts have no decimals, part counts have two,
  // and a count of one takes the singular.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"5 vials of BPC-10", "2 vials of TB-5", "2.50 vials of SEMA", "1 vial of KPV"}));

  auto c = claims(half);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["vials"].as_real(), 5.0);
  // 120.00 for a kit is 12.00 for a vial, times the 5 that are missing.
  EXPECT_EQ(c[0]["value"].as_real(), 60.0);
  EXPECT_EQ(c[0]["status"].str(), "Open");
  EXPECT_EQ(c[0]["created_by"].str(), "Dana");
  EXPECT_EQ(c[0]["sku"].str(), "BPC-10");
  EXPECT_EQ(c[0]["order_id"].as_int(), oid);
  EXPECT_FALSE(c[0]["created_at"].is_none());
  // The dropped claim on this line is the older one, so the claim from the closing is at the back.
  EXPECT_EQ(claims(claimed).back()["vials"].as_real(), 2.0);
  auto q = claims(quarter);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["vials"].as_real(), 2.5) << "part vials are kept";
  EXPECT_TRUE(q[0]["value"].is_none()) << "a line without a kit cost gives a claim without a value";
  EXPECT_EQ(claims(single)[0]["value"].as_real(), 3.33);
  EXPECT_TRUE(claims(over).empty());
  EXPECT_TRUE(claims(full).empty());

  auto o = supplier_order(*conn, oid);
  EXPECT_EQ(o->get("status").str(), "Received");
  EXPECT_FALSE(o->get("closed_at").is_none());

  // Nothing committed: the caller's rollback takes it all back.
  conn->rollback();
  EXPECT_EQ(supplier_order(*conn, oid)->get("status").str(), "Placed");
  // The one left is the dropped short claim that was stored before the closing.
  EXPECT_EQ(one("SELECT COUNT(*) FROM supplier_claims WHERE kind = 'short'").as_int(), 1);
}

TEST_F(Supplier, ClosingShortWithNothingMissingStillClosesAndTheTextsFollowTheCountWord) {
  int64_t empty = order("PO-1001");
  // An order without lines has nothing to claim, but its status still has to move on.
  EXPECT_TRUE(_close_short(*conn, empty, std::nullopt).empty());
  EXPECT_EQ(supplier_order(*conn, empty)->get("status").str(), "Received");

  meta("count_word", "unit");
  conn->commit();
  int64_t oid = order("PO-1002");
  line(oid, "BPC-10", 0.1);
  line(oid, "TB-5", 0.2);
  // 0.1 and 0.2 kits are 1 and 2 single pieces, one for each form of the word; without a name
  // given, the claim's creator stays empty.
  EXPECT_EQ(_close_short(*conn, oid, std::nullopt), (std::vector<std::string>{"1 unit of BPC-10", "2 units of TB-5"}));
  EXPECT_TRUE(one("SELECT created_by FROM supplier_claims WHERE sku = 'TB-5'").is_none());
}

TEST_F(Supplier, SuggestedLotIdsAreDistinctOnOnePageAndSkipTakenOnes) {
  using Ids = std::vector<std::string>;
  // The third SKU differs from the first only in letter case, so its ID would clash with one
  // already given on this page. It gets -2 and keeps its own spelling.
  EXPECT_EQ(suggested_lot_ids(*conn, {"BPC-10", "TB-5", "bpc-10"}, "1014"),
            (Ids{"BPC-10-1014", "TB-5-1014", "bpc-10-1014-2"}));
  add("lots", {{"lot_id", Value("BPC-10-1014")}, {"sku", Value("BPC-10")}});
  add("lots", {{"lot_id", Value("bpc-10-1014-3")}, {"sku", Value("BPC-10")}});
  // The plain ID and -3 are stored, the latter in lower case. The first line takes -2, the second
  // has to pass both -2 and -3 and gets -4, and the third gets -5.
  EXPECT_EQ(suggested_lot_ids(*conn, {"BPC-10", "BPC-10", "BPC-10"}, "1014"),
            (Ids{"BPC-10-1014-2", "BPC-10-1014-4", "BPC-10-1014-5"}));
  EXPECT_TRUE(suggested_lot_ids(*conn, {}, "1014").empty());
}

// The ids of a list of rows, in order.
std::vector<int64_t> ids(const Value& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows.as_list()) out.push_back(r.get("id").as_int());
  return out;
}

// Drafts come after placed orders even when they are newer. Within a group the order date decides,
// or the creation time where there is none: the draft dated 2026-10-05 sorts after the one created
// at 09:00 that day, and its own earlier creation time plays no part.
TEST_F(Supplier, TheListPutsPlacedBeforeDraftsNewestFirstAndSumsTheOpenClaims) {
  auto made = [&](const std::string& po, const std::string& status, const Value& ordered, const Value& created) {
    return add("supplier_orders",
               {{"po_number", Value(po)}, {"status", Value(status)}, {"order_date", ordered}, {"created_at", created}});
  };
  int64_t early_draft = made("PO-1001", "Draft", Value(), Value("2026-10-04T18:00:00"));
  int64_t late_draft = made("PO-1002", "Draft", Value(), Value("2026-10-05T09:00:00"));
  // Compared as text, a bare order date sorts before a creation time of that day.
  int64_t dated_draft = made("PO-1003", "Draft", Value("2026-10-05"), Value("2026-10-01T09:00:00"));
  int64_t placed_old = made("PO-1004", "Placed", Value("2026-09-01"), Value());
  int64_t placed_new = made("PO-1005", "Placed", Value("2026-09-20"), Value());
  int64_t received = made("PO-9999", "Received", Value("2026-08-01"), Value());
  int64_t cancelled = made("PO-10000", "Cancelled", Value("2026-08-02"), Value());

  Map open = supplier_list_facts(*conn, false);
  EXPECT_EQ(ids(open.get("orders")),
            (std::vector<int64_t>{placed_new, placed_old, late_draft, dated_draft, early_draft}));
  EXPECT_EQ(open.get("show").str(), "open");
  EXPECT_EQ(open.get("open_count").as_int(), 5);
  EXPECT_EQ(open.get("open_claims").get("n").as_int(), 0);
  // With no open claims the count is 0, but the sum and the list of numbers have no value, so a
  // reader has to allow for both.
  EXPECT_TRUE(open.get("open_claims").get("value").is_none());
  EXPECT_TRUE(open.get("open_claims").get("pos").is_none());
  EXPECT_TRUE(open.get("open_claim_orders").as_list().empty());

  auto claim = [&](int64_t oid, const Value& value, const std::string& status = "Open") {
    add("supplier_claims",
        {{"order_id", Value(oid)}, {"kind", Value("short")}, {"value", value}, {"status", Value(status)}});
  };
  // Two open claims on one order, one of them without a value: it adds to the count but not to the
  // sum, giving 3 claims and 10.5 + 2.0 = 12.5. The resolved 99 is in neither.
  claim(received, Value(10.5));
  claim(received, Value());
  claim(cancelled, Value(2.0));
  claim(placed_old, Value(99.0), "Resolved");
  Map all = supplier_list_facts(*conn, true);
  // Closed orders follow the open ones, newest first among themselves, so the cancelled one of 2
  // August comes before the received one of 1 August.
  EXPECT_EQ(ids(all.get("orders")),
            (std::vector<int64_t>{placed_new, placed_old, late_draft, dated_draft, early_draft, cancelled, received}));
  EXPECT_EQ(all.get("open_count").as_int(), 5);
  // PO numbers compare as text: PO-10000 before PO-9999.
  EXPECT_EQ(ids(all.get("open_claim_orders")), (std::vector<int64_t>{cancelled, received}));
  Value sums = all.get("open_claims");
  EXPECT_EQ(sums.get("n").as_int(), 3);
  EXPECT_DOUBLE_EQ(sums.get("value").as_real(), 12.5);
  std::string pos = sums.get("pos").str();
  // The order of the joined numbers isn't fixed, so both are accepted. PO-9999 may appear only
  // once although it has two open claims.
  EXPECT_TRUE(pos == "PO-9999,PO-10000" || pos == "PO-10000,PO-9999") << pos;
}

TEST_F(Supplier, NewRowsTakeTheirStartingStates) {
  // No status is given, so the one read back is the starting state of a new order.
  int64_t oid = add("supplier_orders", {{"po_number", Value("PO-1001")}});
  EXPECT_EQ(one("SELECT status FROM supplier_orders WHERE id = ?", {Value(oid)}).str(), "Draft");
  int64_t ln = line(oid, "BPC-10", 0.3);
  db::insert(*conn, "supplier_claims", Map{{"line_id", Value(ln)}, {"kind", Value("short")}, {"vials", Value(2.5)}});
  auto c = claims(ln);
  EXPECT_EQ(c[0]["status"].str(), "Open");
  EXPECT_EQ(c[0]["vials"].as_real(), 2.5);
  EXPECT_EQ(one("SELECT kits FROM supplier_order_lines WHERE id = ?", {Value(ln)}).as_real(), 0.3);
  // The typed write takes part kits as they are.
  db::update(*conn, "supplier_order_lines", Map{{"kits", Value(0.7)}}, "id", Value(ln));
  EXPECT_EQ(one("SELECT kits FROM supplier_order_lines WHERE id = ?", {Value(ln)}).as_real(), 0.7);
}

TEST_F(Supplier, AnOlderFileIsRetypedKeepingEveryRow) {
  // The tables as an older version made them.
  conn->execute_plain("DROP VIEW IF EXISTS v_supplier_claim");
  // The views go together with the tables, so the upgrade has to make them again; v_supplier_order
  // is read further down.
  conn->execute_plain("DROP VIEW IF EXISTS v_supplier_order");
  conn->execute_plain("DROP VIEW IF EXISTS v_supplier_order_line");
  for (const char* t : {"supplier_orders", "supplier_order_lines", "supplier_claims"})
    conn->execute_plain(std::string("DROP TABLE ") + t);
  // Here kits and vials are INTEGER, a new order starts as Open and a claim has no starting
  // status. The rows have fixed IDs that refer to each other, so the checks can tell whether the
  // links survive.
  conn->executescript(
      "CREATE TABLE supplier_orders (id INTEGER PRIMARY KEY, po_number TEXT, vendor TEXT COLLATE NOCASE, status "
      "TEXT NOT NULL DEFAULT 'Open', order_date TEXT, expected_date TEXT, shipping_and_fees REAL, notes TEXT, "
      "created_at TEXT, created_by TEXT, closed_at TEXT);"
      "CREATE TABLE supplier_order_lines (id INTEGER PRIMARY KEY, order_id INTEGER NOT NULL, sku TEXT NOT NULL "
      "COLLATE NOCASE, kits INTEGER, kit_cost REAL, notes TEXT, unit TEXT NOT NULL DEFAULT 'kit');"
      "CREATE TABLE supplier_claims (id INTEGER PRIMARY KEY, order_id INTEGER, line_id INTEGER, sku TEXT COLLATE "
      "NOCASE, lot_id TEXT COLLATE NOCASE, kind TEXT, vials INTEGER, value REAL, status TEXT, amount_back REAL, note "
      "TEXT, created_at TEXT, created_by TEXT, resolved_at TEXT);"
      "INSERT INTO supplier_orders (id, po_number, vendor, status) VALUES (7, 'PO-1001', 'Acme', 'Placed');"
      "INSERT INTO supplier_order_lines (id, order_id, sku, kits, kit_cost) VALUES (3, 7, 'BPC-10', 2, 120.5);"
      "INSERT INTO supplier_claims (id, order_id, line_id, kind, vials, status) VALUES (4, 7, 3, 'short', 5, "
      "'Dropped');");
  conn->commit();
  // The old connection is closed so that the upgrade opens the file afresh. The new one takes its
  // place in the fixture, whose helpers are used again below.
  conn->close();
  conn = upgrade::init_db();
  // The upgrade must no longer be due after it has run, or it would be repeated at the next
  // opening.
  EXPECT_FALSE(upgrade::supplier_retype_due(*conn));

  EXPECT_EQ(one("SELECT vendor || status FROM supplier_orders WHERE id = 7").str(), "AcmePlaced");
  // 2 kits at 120.5 make 241, so both columns came over in one check.
  EXPECT_EQ(one("SELECT kits * kit_cost FROM supplier_order_lines WHERE id = 3").as_real(), 241.0);
  EXPECT_EQ(one("SELECT vials FROM supplier_claims WHERE id = 4").as_real(), 5.0);
  // The stored status has to survive although the new table starts claims as Open.
  EXPECT_EQ(one("SELECT status FROM supplier_claims WHERE id = 4").str(), "Dropped");
  EXPECT_EQ(one("SELECT kits_ordered FROM v_supplier_order WHERE id = 7").as_real(), 2.0);
  int64_t ln = line(7, "TB-5", 0.3);
  EXPECT_EQ(one("SELECT kits FROM supplier_order_lines WHERE id = ?", {Value(ln)}).as_real(), 0.3);
  EXPECT_EQ(one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ix_supplier_order_lines_order'").as_int(), 1);
  db::insert(*conn, "supplier_claims", Map{{"line_id", Value(ln)}, {"kind", Value("short")}, {"vials", Value(0.5)}});
  // The status and the vials joined into one text: the new starting status is in place and half a
  // vial is kept.
  EXPECT_EQ(one("SELECT status || vials FROM supplier_claims WHERE line_id = ?", {Value(ln)}).str(), "Open0.5");
  int64_t fresh = add("supplier_orders", {{"po_number", Value("PO-1002")}});
  EXPECT_EQ(one("SELECT status FROM supplier_orders WHERE id = ?", {Value(fresh)}).str(), "Draft");
}

}  // namespace
}  // namespace kr::lots

namespace kr::lots {
namespace {

using dev_tool::inventory_dev;

// The braces further down end the test's own connection before the tool opens the same file. Each
// command is a run of its own, so whatever a later one sees must have been written to the database
// by an earlier one.
TEST(SupplierDevTool, NumbersStatesAndTheShortCloseOnADataFolder) {
  kr::testing::TempDir fresh;
  const std::string folder = "'" + fresh.path().string() + "'";
  EXPECT_EQ(inventory_dev("next-po " + folder), "PO-1001\n");
  EXPECT_EQ(inventory_dev("next-po " + folder), "PO-1001\n") << "nothing is kept";
  EXPECT_EQ(inventory_dev("kits 3 unit"), "0.3\n");
  // Kept to six decimals: 12.5000005 comes out as 12.500001, while 2.0000025 on the next line
  // comes out as 2.000002, so a final 5 isn't rounded up each time.
  EXPECT_EQ(inventory_dev("kits 125.000005 unit"), "12.500001\n");
  EXPECT_EQ(inventory_dev("per-kit 0.20000025 unit"), "2.000002\n");
  EXPECT_EQ(inventory_dev("per-kit - unit"), "none\n");
  EXPECT_EQ(inventory_dev("unit-word " + folder + " unit 1"), "vial\n");
  // Half a kit takes the plural.
  EXPECT_EQ(inventory_dev("unit-word " + folder + " kit 0.5"), "kits\n");

  {
    auto c = upgrade::init_db(fresh.path() / paths::DB_NAME);
    c->execute("INSERT INTO supplier_orders (id, po_number, status) VALUES (1, 'PO-1001', 'Placed')");
    c->execute("INSERT INTO supplier_order_lines (order_id, sku, kits, kit_cost) VALUES (1, 'BPC-10', 2, 50)");
    c->execute("INSERT INTO supplier_order_lines (order_id, sku, kits) VALUES (1, 'TB-5', 0.25)");
    c->commit();
  }
  // PO-1001 now belongs to a stored order, so the next free number is shown.
  EXPECT_EQ(inventory_dev("next-po " + folder), "PO-1002\n");
  EXPECT_EQ(inventory_dev("supplier-state " + folder + " 1"), "Placed\tshipped\tnot overdue\n");
  // The figures are the missing vials, their value and the vials already claimed: 20 + 2.5 = 22.5,
  // and 20 vials at 5.00 make 100.
  EXPECT_EQ(inventory_dev("short-preview " + folder + " 1"), "22.5\t100.0\t0.0\n") << "TB-5 has no cost";
  EXPECT_EQ(inventory_dev("close-short " + folder + " 1"), "20 vials of BPC-10\n2.50 vials of TB-5\n");
  // The state is seen by a new run, so the tool keeps its closing, unlike the plain function,
  // which leaves the commit to its caller.
  EXPECT_EQ(inventory_dev("supplier-state " + folder + " 1"), "Closed short\tclosed-short\tnot overdue\n");
  EXPECT_EQ(inventory_dev("short-preview " + folder + " 1"), "0.0\t0.0\t22.5\n") << "claimed by the close";
  EXPECT_EQ(inventory_dev("supplier-state " + folder + " 9", 1), "no supplier order 9\n");

  const auto list = fresh.path() / "costs.csv";
  // The three bytes in front are the UTF-8 byte order mark, which must not become part of the
  // first heading. The unnamed stream closes the file at the end of the statement, before the tool
  // reads it.
  std::ofstream(list) << "\xEF\xBB\xBFSKU,price per vial\nBPC-10,8.5\n";
  EXPECT_EQ(inventory_dev("cost-list '" + list.string() + "'"),
            R"({"bpc-10": {"price": 8.5, "date": "", "sku": "BPC-10", "unsure": false}})"
            "\n");
  const auto junk = fresh.path() / "junk.xlsx";
  // Plain text under a workbook's name has to be refused. Only the start of the message is
  // checked, so the reason after it may change.
  std::ofstream(junk) << "not a workbook";
  EXPECT_EQ(inventory_dev("cost-list '" + junk.string() + "'", 1).rfind("refused: ", 0), 0u);
}

}  // namespace
}  // namespace kr::lots
