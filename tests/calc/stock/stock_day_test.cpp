// Stock on a day replayed from the dated records, the roll-forward of its
// value over a period, dead stock and sales without cost, on a real
// database made from the shipped schema.
#include "calc/stock/stock_day.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "calc/stock_fixture.h"
#include "support/testing.h"

namespace calc = kr::calc;
using kr::Value;
using kr::stocktest::StockTest;

namespace {

// Replays dated receipts, sales, returns, write-offs and moves into the vials and value of each
// lot on a chosen day, and checks the results against sums worked out by hand. The clock is
// pinned, because today is treated differently from other days and some records take today as
// their date. Tests on this fixture put in their own lots, while Period adds a shared set whose
// values feed the roll-forward and dead stock tests. The last test stands apart and opens its own
// database files to check which errors are passed on.
struct StockDay : StockTest {
  kr::clock::Pin pin{kr::stocktest::local_noon(2026, 3, 15)};  // today is 2026-03-15

  void SetUp() override {
    // The base set-up runs first, and product P is in place before a test adds lots of it.
    StockTest::SetUp();
    product("P");
  }
  void qc(const std::string& lot_id, const std::string& cat, double vials, const Value& date) {
    add("qc_entries", {{"lot_id", lot_id}, {"category", cat}, {"vials", vials}, {"date", date}});
  }
  // Vials per lot id in the stock record; absent lots are not listed.
  static std::map<std::string, double> vials_of(const calc::Stock& s) {
    // A map drops the order of the lots, so comparisons look at ids and vials alone. Ids keep the
    // spelling they have in the stock record.
    std::map<std::string, double> out;
    for (const auto& l : s.lots) out[l.lot_id] = l.vials;
    return out;
  }
};

TEST_F(StockDay, TodayCountsFutureRecordsUnlessStrict) {
  lot("L1", "P", 10, {{"date_received", "2026-03-01"}, {"vial_cost", 2.0}});
  lot("L2", "P", 5, {{"date_received", "2026-04-15"}, {"vial_cost", 1.0}});
  order("O1", "2026-03-16");
  line("O1", "P", "L1", 3);
  qc("L1", "Damaged", 1, "2026-03-22");

  auto live = calc::inventory_at(*conn, "2026-03-15");
  // Without strict, records dated after today already count: L1 is 10 - 3 sold - 1 damaged = 6,
  // and L2 is in although its date is a month away. The value is 6 x 2 + 5 x 1 = 17.
  EXPECT_EQ(vials_of(live), (std::map<std::string, double>{{"L1", 6}, {"L2", 5}}));
  EXPECT_DOUBLE_EQ(live.total, 17.0);
  EXPECT_EQ(live.day, "2026-03-15");

  auto strict = calc::inventory_at(*conn, "2026-03-15", true);
  // Strict leaves out what is dated after the day, so L1 is back to 10 vials worth 20 and L2 is
  // not there yet.
  EXPECT_EQ(vials_of(strict), (std::map<std::string, double>{{"L1", 10}}));
  EXPECT_DOUBLE_EQ(strict.total, 20.0);

  // Any other day is the same in both modes.
  EXPECT_EQ(vials_of(calc::inventory_at(*conn, "2026-03-14")), vials_of(calc::inventory_at(*conn, "2026-03-14", true)));
}

TEST_F(StockDay, LotsArriveGetUsedUpAndGoDeadOnTheirDays) {
  // Testing used all 10 vials; the entry that reached 10 is dated 03-05.
  lot("USED", "P", 10, {{"date_received", "2026-03-01"}, {"vial_cost", 1.0}});
  // Testing entries do not lower the stock one by one. The lot stays at 10 vials after this entry
  // and leaves in one step on the day the entries add up to all it received.
  qc("USED", "QC / Testing", 4, "2026-03-03");
  qc("USED", "QC / Testing", 6, "2026-03-05");
  // The lot counts until the day before dead_since, whatever its present status: 8 vials on
  // 2026-05-31 and none on 2026-06-01.
  lot("EXP", "P", 8, {{"status", "Expired"}, {"date_received", "2026-01-01"}, {"dead_since", "2026-06-01"}});
  // A write-off override of 0 stands in for the dated write-offs.
  lot("OVR", "P", 7, {{"date_received", "2026-01-01"}, {"writeoff_vials_override", 0}});
  qc("OVR", "Damaged", 3, "2026-01-02");
  // Sold ahead of a lot still on order.
  lot("AHEAD", "P", 20, {{"status", "On Order"}});
  order("O1", "2026-01-05");
  line("O1", "P", "AHEAD", 5);

  struct Case {
    const char* day;
    std::map<std::string, double> want;
  } cases[] = {
      {"2025-12-31", {}},
      {"2026-03-04", {{"USED", 10}, {"EXP", 8}, {"OVR", 7}}},
      {"2026-03-05", {{"EXP", 8}, {"OVR", 7}}},
      {"2026-05-31", {{"EXP", 8}, {"OVR", 7}}},
      {"2026-06-01", {{"OVR", 7}}},
  };
  for (const auto& c : cases) {
    auto st = calc::inventory_at(*conn, c.day, true);
    EXPECT_EQ(vials_of(st), c.want) << c.day;
    // AHEAD has 5 vials sold and none received, yet it brings no oversold warning and no negative
    // stock, because it has not arrived.
    EXPECT_TRUE(st.warnings.empty()) << c.day;
  }

  auto terms = calc::_lot_terms(*conn, "2026-03-05", true);
  // The terms are keyed by the lot id in lower case, unlike the lots of the stock record.
  const auto& ahead = terms.at("ahead");
  EXPECT_FALSE(ahead.arrived);
  EXPECT_EQ(ahead.received, 0);
  EXPECT_EQ(ahead.sold, 5);
  // The override replaces the 3 damaged vials as a whole and is filed under Other, even when it is
  // 0.
  EXPECT_EQ(terms.at("ovr").written, (std::map<std::string, double>{{"Other", 0}}));
  EXPECT_EQ(terms.at("used").written, (std::map<std::string, double>{{"Used up in testing", 10}}));
  // The category is there with 0 before the lot is used up, so at() finds it and does not throw.
  EXPECT_EQ(calc::_lot_terms(*conn, "2026-03-04", true).at("used").written.at("Used up in testing"), 0);
}

TEST_F(StockDay, SalesReturnsAndWriteOffsCountOnTheirDaysWhateverTheCase) {
  // The lot id is spelled in several ways below. They must all reach this one lot, or sales and
  // returns would be lost from its stock.
  lot("Lot-A", "P", 20, {{"date_received", "2026-01-01"}});
  order("O1", "2026-02-01");
  line("O1", "P", "LOT-A", 4);  // dated sale
  order("O2", "");
  int64_t undated_line = line("O2", "P", "lot-a", 2);  // counts on every day
  order("O3", "2026-02-01", {{"status", "Cancelled"}});
  line("O3", "P", "Lot-A", 9);  // never counts
  add("refunds", {{"id", 1}, {"order_id", "O2"}, {"date", ""}, {"amount", 1}});
  add("returned_items",
      {{"refund_id", 1}, {"order_line_id", undated_line}, {"lot_id", "LOT-a"}, {"quantity", 1}, {"restock", 1}});
  add("refunds", {{"id", 2}, {"order_id", "O1"}, {"date", "2026-02-10"}, {"amount", 1}});
  // A return that is not restocked leaves the stock alone. If these 3 vials counted, the last day
  // would give 15, not 12.
  add("returned_items", {{"refund_id", 2}, {"lot_id", "Lot-A"}, {"quantity", 3}, {"restock", 0}});  // not restocked
  add("refunds", {{"id", 3}, {"order_id", "O1"}, {"date", "2026-02-10"}, {"amount", 1}});
  // This return names no order line and reaches the lot through its lot id.
  add("returned_items", {{"refund_id", 3}, {"lot_id", "Lot-A"}, {"quantity", 1}, {"restock", 1}});
  qc("lot-A", "Sample/Promo", 2, "2026-02-05");
  qc("LOT-A", "", 1, "2026-02-05");
  qc("LOT-A", "Other", 1, "2026-02-05");

  struct Case {
    const char* day;
    double vials;
  } cases[] = {
      {"2026-01-01", 20 - 2 + 1},  // undated sale and its undated refund's return
      {"2026-02-01", 20 - 2 + 1 - 4},
      {"2026-02-05", 20 - 2 + 1 - 4 - 4},  // blank category and "Other" both count
      {"2026-02-10", 20 - 2 + 1 - 4 - 4 + 1},
  };
  // The vials go 19, 15, 11 and 12 over the four days. The index uses the spelling the lot was
  // made with; a lot missing from the map would read as 0 and fail the comparison.
  for (const auto& c : cases) EXPECT_EQ(vials_of(calc::inventory_at(*conn, c.day, true))["Lot-A"], c.vials) << c.day;
  auto written = calc::_lot_terms(*conn, "2026-02-05", true).at("lot-a").written;
  // The blank category is added to Other, giving 1 + 1 = 2.
  EXPECT_EQ(written, (std::map<std::string, double>{{"Other", 2}, {"Sample/Promo", 2}}));
}

TEST_F(StockDay, WarningsNameUndatedAndOversoldLots) {
  // Has no vials left, so it is not in the stock, but it still counts towards the two undated lots
  // in the warning.
  lot("ND1", "P", 2);  // no date received, sold out
  lot("ND2", "P", 3);
  order("O1", "2026-01-02");
  line("O1", "P", "ND1", 2);
  lot("NEG", "P", 1, {{"date_received", "2026-01-01"}, {"vial_cost", 5.0}});
  line("O1", "P", "NEG", 3);
  lot("TINY", "P", 1, {{"date_received", "2026-01-01"}});
  // Added directly because line() takes a whole quantity. The 0.0000000001 of a vial left over
  // must be treated as nothing, so the lot is not listed.
  add("order_lines", {{"order_id", "O1"}, {"sku", "P"}, {"lot_id", "TINY"}, {"quantity", 0.9999999999}});

  auto st = calc::inventory_at(*conn, "2026-02-01", true);
  EXPECT_EQ(vials_of(st), (std::map<std::string, double>{{"ND2", 3}, {"NEG", -2}}));
  // Oversold lots keep their negative value in the total: -2 vials at 5.00 each.
  EXPECT_DOUBLE_EQ(st.total, -10.0);
  EXPECT_EQ(st.warnings, (std::vector<std::string>{
                             "2 lots with no date received are counted as in stock on every date.",
                             "More vials sold than received on NEG, so its stock value is below zero. Check its vials "
                             "received, and the lot chosen on its orders."}));

  // Together with NEG this makes ten oversold lots, enough to show that the warning names eight,
  // ends with an ellipsis and changes to the plural wording.
  for (int i = 0; i < 9; ++i) {
    std::string id = "NEG" + std::to_string(i);
    lot(id, "P", 0, {{"date_received", "2026-01-01"}});
    line("O1", "P", id, 1);
  }
  st = calc::inventory_at(*conn, "2026-02-01", true);
  EXPECT_EQ(st.warnings.at(1),
            "More vials sold than received on NEG, NEG0, NEG1, NEG2, NEG3, NEG4, NEG5, NEG6 …, so their stock value is "
            "below zero. Check their vials received, and the lots chosen on their orders.");
}

TEST_F(StockDay, SalesPeoplesLotsCountOnlyWhenTheBusinessOwnsThem) {
  add("sales_people", {{"id", 1}, {"name", "Sam"}});
  lot("BATCH", "P", 20, {{"date_received", "2026-01-01"}});
  lot("HELD", "P", 3, {{"date_received", "2026-01-01"}, {"holder", 1}, {"parent_lot_id", "BATCH"}});
  lot("OWNED", "P", 2,
      {{"date_received", "2026-01-01"}, {"holder", 1}, {"owned_by_holder", 1}, {"parent_lot_id", "BATCH"}});
  // HELD has a received date of 2026-01-01, but its vials count there from the day of this move.
  // Until then they are still part of BATCH's 20, so they are not counted twice.
  add("stock_moves",
      {{"date", "2026-01-03"}, {"kind", "out"}, {"from_lot", "BATCH"}, {"to_lot", "HELD"}, {"vials", 3}});
  // Marked upfront, this move is not taken off BATCH: the 17 expected below is 20 less the 3 moved
  // to HELD. OWNED itself is not listed on either day.
  add("stock_moves", {{"date", "2026-01-03"},
                      {"kind", "out"},
                      {"money_mode", "upfront"},
                      {"from_lot", "BATCH"},
                      {"to_lot", "OWNED"},
                      {"vials", 2}});
  add("own_sales", {{"id", 1}, {"sales_person_id", 1}, {"sale_date", "2026-01-04"}, {"status", "Sold"}});
  // A sale from the person's own stock lowers HELD from 3 to 2, because the line is marked as
  // counting stock.
  add("own_sale_lines", {{"sale_id", 1}, {"lot_id", "HELD"}, {"quantity", 1}, {"counts_stock", 1}});

  EXPECT_EQ(vials_of(calc::inventory_at(*conn, "2026-01-02", true)), (std::map<std::string, double>{{"BATCH", 20}}));
  EXPECT_EQ(vials_of(calc::inventory_at(*conn, "2026-01-04", true)),
            (std::map<std::string, double>{{"BATCH", 17}, {"HELD", 2}}));
}

// A period with a lot coming in after a pre-sale, a sale ahead of a lot
// still on order, a return, samples, a lot going dead and an undated order.
struct Period : StockDay {
  // All lots have a unit cost, so the vials turn into round values: A comes in at 100 x 1.5 = 150,
  // B's early sale is worth 5 x 2 = 10, C is worth 6 x 3 = 18, and D's vials are worth 1 each.
  void SetUp() override {
    StockDay::SetUp();
    lot("A", "P", 100, {{"date_received", "2026-01-10"}, {"vial_cost", 1.5}});
    order("O0", "2025-12-20");
    line("O0", "P", "A", 4);
    lot("B", "P", 10, {{"status", "On Order"}, {"vial_cost", 2.0}});
    order("O1", "2026-01-15");
    line("O1", "P", "B", 5);
    lot("C", "P", 6,
        {{"status", "Expired"}, {"date_received", "2025-06-01"}, {"dead_since", "2026-01-20"}, {"vial_cost", 3.0}});
    lot("D", "P", 10, {{"date_received", "2025-11-01"}, {"vial_cost", 1.0}});
    qc("D", "Sample/Promo", 2, "2026-01-05");
    order("O2", "2026-01-07");
    int64_t sold = line("O2", "P", "D", 3);
    add("refunds", {{"id", 1}, {"order_id", "O2"}, {"date", "2026-01-09"}, {"amount", 1}});
    add("returned_items",
        {{"refund_id", 1}, {"order_line_id", sold}, {"lot_id", "D"}, {"quantity", 1}, {"restock", 1}});
    // With no date, this sale counts as gone before the period starts, so D opens at 9 and the
    // vial is missing from the period's sales.
    order("O3", "");
    line("O3", "P", "D", 1);
  }
};

TEST_F(Period, RollForwardExplainsTheChangeInValue) {
  // Lines without a lot carry an estimated cost and stay out of the stock.
  product("E", {{"est_vial_cost", 2.0}});
  order("O4", "2026-01-31");
  line("O4", "E", Value(), 3);
  // One day after the period ends. If it counted, the estimated cost would be 16; O4, on the last
  // day itself, does count and gives 3 x 2 = 6.
  order("O5", "2026-02-01");
  line("O5", "E", Value(), 5);
  auto rf = calc::inventory_rollforward(*conn, "2026-01-01", "2026-01-31");
  EXPECT_DOUBLE_EQ(rf.cogs_estimated, 6);
  EXPECT_DOUBLE_EQ(rf.start_value, 18 + 9);  // C, D less the undated sale; A not in yet
  EXPECT_DOUBLE_EQ(rf.received, 150);
  // B's 5 vials at 2.00 and D's 3 at 1.00. The December sale from A and the undated sale from D
  // are not in it, and neither is the estimated cost.
  EXPECT_DOUBLE_EQ(rf.sold, 10 + 3);
  EXPECT_DOUBLE_EQ(rf.returned, 1);
  ASSERT_EQ(rf.written_off.size(), 2u);
  EXPECT_EQ(rf.written_off[0], (std::pair<std::string, double>{"Written off (damaged, lost, other)", 0}));
  EXPECT_EQ(rf.written_off[1], (std::pair<std::string, double>{"Samples and promo", 2}));
  EXPECT_DOUBLE_EQ(rf.dead, 18);
  // Two corrections for sales made before a lot arrived. A's 150 received includes 4 vials sold in
  // December, so 6 comes off. B's 10 is in the sales but was never in the stock value, so it is
  // added back.
  EXPECT_DOUBLE_EQ(rf.presold, -6 + 10);
  EXPECT_DOUBLE_EQ(rf.other, 0.0);
  // A has 96 vials at 1.50. D has 9 - 2 samples - 3 sold + 1 returned = 5.
  EXPECT_DOUBLE_EQ(rf.end_value, 144 + 5);
  double off = 0;
  for (const auto& [label, v] : rf.written_off) off += v;
  // The lines must account for the whole change: 27 + 150 - 13 + 1 - 2 - 18 + 4 + 0 = 149.
  EXPECT_NEAR(rf.end_value,
              rf.start_value + rf.received - rf.sold + rf.returned - off - rf.dead + rf.presold + rf.other, 1e-9);
  EXPECT_EQ(rf.warnings, (std::vector<std::string>{
                             "1 order with no date takes vials from lots: counted as gone before any date, but in no "
                             "period's cost of goods. Date it on the order page."}));
}

TEST_F(Period, UnexplainedChangeShowsAsOther) {
  // A move to a sales person's lot that they bought is no part of its own.
  add("sales_people", {{"id", 1}, {"name", "Sam"}});
  lot("OWN", "P", 2, {{"holder", 1}, {"owned_by_holder", 1}, {"parent_lot_id", "D"}, {"date_received", "2025-11-01"}});
  // This move has no upfront mark, so it does come off D, which ends at 3 vials and not 5. OWN
  // belongs to its holder and adds nothing back, which leaves -2 that no other line explains.
  add("stock_moves", {{"date", "2026-01-12"}, {"kind", "out"}, {"from_lot", "D"}, {"to_lot", "OWN"}, {"vials", 2}});
  auto rf = calc::inventory_rollforward(*conn, "2026-01-01", "2026-01-31");
  EXPECT_DOUBLE_EQ(rf.end_value, 144 + 3);
  EXPECT_DOUBLE_EQ(rf.other, -2.0);
}

TEST_F(Period, StartMustBeARealDay) {
  // The end is a real day, so the error comes from the start, 30 February.
  EXPECT_THROW(calc::inventory_rollforward(*conn, "2026-02-30", "2026-03-31"), calc::StockDayError);
}

TEST_F(Period, DeadStockByTheDayEachLotWentDead) {
  lot("GONE", "P", 4, {{"status", "Disposed"}, {"vial_cost", 1.0}});  // goes dead today, 2026-03-15
  // The last day is included: C went dead on 2026-01-20 and is worth 18, while a period ending on
  // the 19th gives 0.
  EXPECT_DOUBLE_EQ(calc::dead_stock(*conn, "2026-01-01", "2026-01-20"), 18);
  // A missing end leaves the period open, so GONE's 4 on the pinned today is found. With no bounds
  // at all both lots count, 18 + 4 = 22.
  EXPECT_DOUBLE_EQ(calc::dead_stock(*conn, "2026-01-21", std::nullopt), 4);
  EXPECT_DOUBLE_EQ(calc::dead_stock(*conn, "2026-01-21", "2026-03-14"), 0);
  EXPECT_DOUBLE_EQ(calc::dead_stock(*conn, "2026-01-01", "2026-01-19"), 0);
  EXPECT_DOUBLE_EQ(calc::dead_stock(*conn), 22);
}

TEST_F(StockDay, SalesWithoutCostKeepOnlyVialsNotReturned) {
  product("N");  // no cost anywhere
  product("S", {{"product_type", "Testing service"}});
  product("E", {{"est_vial_cost", 1.0}});  // a typed cost
  order("O1", "2026-02-01");
  int64_t n = line("O1", "N", Value(), 10, {{"price_override", 5.0}});
  line("O1", "S", Value(), 2, {{"price_override", 50.0}});
  line("O1", "E", Value(), 2, {{"price_override", 5.0}});
  line("O1", "ZZ", Value(), 1, {{"price_override", 30.0}});  // not in the catalog
  int64_t gone = line("O1", "P", Value(), 1, {{"price_override", 9.0}});
  add("refunds", {{"id", 1}, {"order_id", "O1"}, {"date", "2026-02-03"}, {"amount", 1}});
  // Here a return takes vials off the sale even when they are not restocked: 10 - 4 = 6 vials, and
  // revenue falls from 50 to 30.
  add("returned_items", {{"refund_id", 1}, {"order_line_id", n}, {"quantity", 4}, {"restock", 0}});
  // The single vial came back, so P drops out of the list although it has no cost either.
  add("returned_items", {{"refund_id", 1}, {"order_line_id", gone}, {"quantity", 1}, {"restock", 0}});

  auto s = calc::sales_without_cost(*conn, "2026-02-01", "2026-02-28");
  ASSERT_EQ(s.products.size(), 2u);
  EXPECT_EQ(s.products[0].name, "Product N");
  EXPECT_TRUE(s.products[0].known);
  EXPECT_DOUBLE_EQ(s.products[0].vials, 6);
  EXPECT_DOUBLE_EQ(s.products[0].revenue, 30);  // 60% of 50, level with ZZ: by SKU
  EXPECT_EQ(s.products[1].sku, "ZZ");
  // A SKU outside the catalog has no product name and shows the SKU in its place.
  EXPECT_EQ(s.products[1].name, "ZZ");
  EXPECT_FALSE(s.products[1].known);
  EXPECT_DOUBLE_EQ(s.products[1].revenue, 30);
  EXPECT_DOUBLE_EQ(s.revenue, 60);
  EXPECT_DOUBLE_EQ(s.vials, 7);
  EXPECT_TRUE(calc::sales_without_cost(*conn, "2026-03-01", std::nullopt).products.empty());
}

}  // namespace

// Dead stock is 0.0 on a file without the dead day, but a busy database is
// an error, never "no dead stock".
TEST(DeadStockOnAnOlderOrBusyFile, OnlyTheMissingColumnIsForgiven) {
  // Declared first and so destroyed last, after the connections to the files in it have closed.
  kr::testing::TempDir dir;
  auto older = kr::db::Connection::open(dir.path() / "older.db");
  // The lots table has no dead_since column, and that alone may read as 0.0.
  older->executescript(
      "CREATE TABLE lots (lot_id TEXT, status TEXT); CREATE TABLE v_lot (lot_id TEXT, dead_value REAL);");
  EXPECT_EQ(calc::dead_stock(*older), 0.0);

  auto holder = kr::db::Connection::open(dir.path() / "busy.db");
  // The schema is complete here, so the lock is what makes the read fail. Rollback journal mode
  // matters, because in WAL mode readers could go on past an exclusive transaction.
  holder->executescript(
      "PRAGMA journal_mode = DELETE; CREATE TABLE lots (lot_id TEXT, status TEXT, dead_since TEXT); "
      "CREATE TABLE v_lot (lot_id TEXT, dead_value REAL);");
  holder->execute("BEGIN EXCLUSIVE");
  auto reader = kr::db::Connection::open(dir.path() / "busy.db");
  // No waiting for the lock, so the read fails at once.
  sqlite3_busy_timeout(reader->handle(), 0);
  try {
    calc::dead_stock(*reader);
    ADD_FAILURE() << "a busy database read as no dead stock";
  } catch (const kr::db::OperationalError& e) {
    // A missing column and a busy file can both surface as an OperationalError, so the type alone
    // does not tell them apart; missing_schema must say no here.
    EXPECT_FALSE(kr::db::missing_schema(e)) << e.what();
  }
  holder->rollback();
}
