// Cost lists and typed lot costs against real files and a real database:
// workbooks written with libxlsxwriter, raw archives built with libzip and
// CSV text, read into prices; the stored lists, old and new; and which
// typed figures change a lot.
#include "lots/lot_costs.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "db/db.h"
#include "support/fixture.h"
#include "support/testing.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

// Binary mode keeps the archive's bytes unchanged. A file that can't be opened gives an empty
// string rather than an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A workbook of 25 sheets: the first holds a price-per-kit decoy column, a
// dated purchase, a formula with its cached value and an unsure price; the
// 22nd holds a SKU that must never be read.
std::string cost_workbook() {
  // Rows and columns are counted from zero in these calls, so the first sheet has its title in row
  // 1, its headings in row 3 and its first product in row 4. The reader therefore has to look for
  // the headings further down.
  const fs::path p = t::own_temp() / "costs.xlsx";
  lxw_workbook* wb = workbook_new(p.c_str());
  lxw_format* day = workbook_add_format(wb);
  // A workbook stores a date as a plain number. This cell format is what marks it as a date for a
  // reader.
  format_set_num_format(day, "yyyy-mm-dd");
  for (int i = 1; i <= 25; ++i) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, ("S" + std::to_string(i)).c_str());
    if (i == 1) {
      worksheet_write_string(ws, 0, 0, "A cost list", nullptr);
      worksheet_write_string(ws, 2, 0, "SKU", nullptr);
      worksheet_write_string(ws, 2, 1, "Price per kit", nullptr);
      worksheet_write_string(ws, 2, 2, "Price per vial", nullptr);
      worksheet_write_string(ws, 2, 3, "Purchase date", nullptr);
      worksheet_write_string(ws, 3, 0, "BPC-10", nullptr);
      // The decoy stands to the left of the real price, so a reader that took the first price
      // column would report 999.
      worksheet_write_number(ws, 3, 1, 999, nullptr);
      worksheet_write_number(ws, 3, 2, 8.5, nullptr);
      lxw_datetime d{2026, 3, 15, 0, 0, 0};
      worksheet_write_datetime(ws, 3, 3, &d, day);
      worksheet_write_string(ws, 4, 0, "tb-5", nullptr);
      // libxlsxwriter doesn't work formulas out, so the result is passed in to be saved with the
      // cell: 2 times 3.125 is 6.25.
      worksheet_write_formula_num(ws, 4, 2, "=2*3.125", nullptr, 6.25);
      worksheet_write_string(ws, 5, 0, "GHK-50", nullptr);
      // Text, not a number: the reader has to get 12.5 out of it and mark the price as unsure
      // because of what surrounds it.
      worksheet_write_string(ws, 5, 2, "$12.50*", nullptr);
    } else {
      worksheet_write_string(ws, 0, 0, "SKU", nullptr);
      worksheet_write_string(ws, 0, 1, "Cost per vial", nullptr);
      // Sheet 22 lies past the 20 that are read. The other sheets name their own number, so X-20
      // marks the last one that counts.
      const std::string sku = i == 22 ? "LATE-1" : "X-" + std::to_string(i);
      worksheet_write_string(ws, 1, 0, sku.c_str(), nullptr);
      worksheet_write_number(ws, 1, 1, i, nullptr);
    }
  }
  // The file is only written when the workbook is closed, so this has to come before it is read
  // back.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return slurp(p);
}

// An archive of one worksheet part that unpacks far past 8 MB.
std::string zip_bomb() {
  const fs::path p = t::own_temp() / "bomb.xlsx";
  fs::remove(p);
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // libzip doesn't copy this buffer and only reads it when the archive is closed, so it has to
  // outlive that call. Nine megabytes of spaces pack down to very little, which keeps the archive
  // small while its content is over the limit.
  static const std::string body(9 * 1024 * 1024, ' ');
  zip_source_t* s = zip_source_buffer(za, body.data(), body.size(), 0);
  zip_file_add(za, "xl/worksheets/sheet1.xml", s, ZIP_FL_ENC_UTF_8);
  // Closing is what compresses the part and writes the archive to disk.
  EXPECT_EQ(zip_close(za), 0);
  return slurp(p);
}

// `n` counts the heading as well: csv_rows(20001) has 20,000 products under it.
std::string csv_rows(int n) {
  std::string s = "SKU,price per vial\n";
  for (int i = 1; i < n; ++i) s += "P" + std::to_string(i) + ",1\n";
  return s;
}

TEST(CostListFiles, AWorkbookGivesItsFirst20SheetsWithCachedValuesAndDates) {
  // The extension is in capitals, and the file still has to be taken for a workbook.
  const auto sheets = _cost_list_rows("Supplier COSTS.XLSX", cost_workbook());
  ASSERT_EQ(sheets.size(), 20u) << "only the first 20 sheets";
  const Value prices = calc::read_cost_list(sheets);
  // Prices are keyed by the SKU in lower case, whatever the case in the sheet.
  const Map& m = prices.as_map();
  EXPECT_EQ(m.get("bpc-10").get("price").as_real(), 8.5) << "the per-kit column is passed over";
  EXPECT_EQ(m.get("bpc-10").get("date").str(), "2026-03-15");
  EXPECT_EQ(m.get("tb-5").get("price").as_real(), 6.25) << "the formula's saved value";
  EXPECT_EQ(m.get("ghk-50").get("price").as_real(), 12.5);
  EXPECT_TRUE(m.get("ghk-50").get("unsure").truthy());
  EXPECT_FALSE(m.contains("late-1"));
  EXPECT_TRUE(m.contains("x-20"));
}

TEST(CostListFiles, CsvTextWithAByteOrderMarkAndItsBounds) {
  // The quotes keep the comma inside 1,200 from splitting the cell, and the price reader then
  // takes it as a thousands separator.
  const auto one = _cost_list_rows("list.txt", "\xEF\xBB\xBFSKU,Price per vial\nBPC-10,\"1,200\"\nBad\xFF,2\n");
  ASSERT_EQ(one.size(), 1u);
  const Value prices = calc::read_cost_list(one);
  EXPECT_EQ(prices.get("bpc-10").get("price").as_real(), 1200.0) << "the first heading without the mark";
  EXPECT_EQ(prices.get("bad\ufffd").get("sku").str(), "Bad\ufffd") << "a bad byte replaced";
  // Two named columns and 150 more make 152, of which the first 100 are kept. Extra columns are
  // cut without an error, while a row too many, below, refuses the file.
  std::string wide = "SKU,price per vial";
  for (int i = 0; i < 150; ++i) wide += ",x";
  EXPECT_EQ(_cost_list_rows("w.csv", wide)[0][0].size(), 100u);
  EXPECT_EQ(_cost_list_rows("r.csv", csv_rows(20001))[0].size(), 20001u);
  EXPECT_ANY_THROW(_cost_list_rows("r.csv", csv_rows(20002)));
}

TEST(CostListFiles, AWorkbookPastTheGuardsIsRefusedBeforeItIsParsed) {
  EXPECT_ANY_THROW(_cost_list_rows("bomb.xlsx", zip_bomb()));
  // The name decides how the content is read: this would be good CSV text, but as .xlsm it has to
  // be an archive.
  EXPECT_ANY_THROW(_cost_list_rows("junk.xlsm", "SKU,price per vial\nA,1\n")) << "not a zip";
}

class CostLists : public t::FreshDb {};

TEST_F(CostLists, ListsAddUpTheNewerPurchaseWinsAndASameNamedListMovesLast) {
  EXPECT_TRUE(_cost_lists(*conn).get("lists").as_list().empty());
  // A stored record that can't be parsed reads as no lists at all, and the next add starts afresh
  // from there.
  meta("lot_cost_list", "not json");
  EXPECT_TRUE(_cost_lists(*conn).get("prices").as_map().empty());
  auto price = [](double p, const std::string& date, const std::string& sku) {
    return Value(Map{{"price", Value(p)}, {"date", Value(date)}, {"sku", Value(sku)}, {"unsure", Value(false)}});
  };
  // The result is false for the first list and true once another list is already held.
  EXPECT_FALSE(add_cost_list(*conn, "a.csv", Value(Map{{"bpc-10", price(8, "2026-02-01", "BPC-10")}})));
  EXPECT_TRUE(add_cost_list(*conn, "b.csv",
                            Value(Map{{"bpc-10", price(7, "2026-01-01", "BPC-10")}, {"tb-5", price(3, "", "TB-5")}})));
  // The new a.csv replaces the old one's entry in `lists`, and its count covers only the new
  // content. The bpc-10 price from the first a.csv stays, since prices add up across lists.
  EXPECT_TRUE(add_cost_list(*conn, "a.csv", Value(Map{{"ghk", price(2, "", "GHK")}})));
  Map held = _cost_lists(*conn);
  const List& lists = held.get("lists").as_list();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].get("name").str(), "b.csv");
  EXPECT_EQ(lists[1].get("name").str(), "a.csv") << "replaced and moved last";
  EXPECT_EQ(lists[1].get("count").as_int(), 1);
  const Map& prices = held.get("prices").as_map();
  // A held price is an array: price, date, SKU, unsure flag and the name of the list it came from.
  // For bpc-10 the February purchase at 8 beats the January one at 7, though the January list was
  // added later.
  EXPECT_EQ(json::dumps(prices.get("bpc-10")), R"([8.0, "2026-02-01", "BPC-10", false, "a.csv"])")
      << "the newer purchase stays";
  EXPECT_EQ(prices.get("tb-5").at(4).str(), "b.csv");
  forget_cost_lists(*conn);
  EXPECT_TRUE(db::get_meta(*conn, "lot_cost_list").is_none());
}

TEST_F(CostLists, AnOlderSingleListRecordReadsAsOneList) {
  // The older shape holds one name and its prices, without a list name on each price and with the
  // unsure flag sometimes left out. A missing flag reads as false, and an empty name becomes "Cost
  // list".
  meta("lot_cost_list", R"({"name": "", "prices": {"bpc-10": [8.5, "2026-01-02", "BPC-10"], )"
                        R"("tb-5": [3, "", "TB-5", true]}})");
  Map held = _cost_lists(*conn);
  EXPECT_EQ(json::dumps(held.get("lists")), R"([{"name": "Cost list", "at": "", "count": 2}])");
  EXPECT_EQ(json::dumps(held.get("prices").get("bpc-10")), R"([8.5, "2026-01-02", "BPC-10", false, "Cost list"])");
  EXPECT_TRUE(held.get("prices").get("tb-5").at(3).truthy());
  // rfind with position 0 tests for a prefix: the stored text must still begin the way the older
  // record does.
  EXPECT_EQ(db::get_meta(*conn, "lot_cost_list").str().rfind("{\"name\"", 0), 0u) << "reading never writes";
}

TEST(LotCostPlan, OnlyFiguresThatDifferAreWrittenAndBadOnesAreNamed) {
  // A has no figures yet and B has both, so the cases cover filling in a blank as well as changing
  // a figure.
  const List rows{Value(Map{{"lot_id", Value("A")}, {"vial_cost", Value()}, {"shipping_and_fees", Value()}}),
                  Value(Map{{"lot_id", Value("B")}, {"vial_cost", Value(12.5)}, {"shipping_and_fees", Value(10)}})};
  struct Case {
    std::string a_cost, a_ship, b_cost, b_ship, want;
  };
  // An empty field leaves a figure alone. A vial cost is compared at six decimals and shipping at
  // two: 12.50000049 and 10.004 round back to what B has, while 12.5000006 becomes 12.500001 and
  // 10.006 becomes 10.01. Zero on A's blank cost is no change, but zero on B's 12.5 is written. A
  // changed cost also sets its unit to vial.
  const Case cases[] = {
      {"12.5", "", "", "", R"({"A": {"vial_cost": 12.5, "cost_unit": "vial"}})"},
      {"0", "", "12.50000049", "10.004", "{}"},
      {"", "", "12.5000006", "10.006",
       R"({"B": {"vial_cost": 12.500001, "cost_unit": "vial", "shipping_and_fees": 10.01}})"},
      {"", "5", "0", "", R"({"A": {"shipping_and_fees": 5.0}, "B": {"vial_cost": 0.0, "cost_unit": "vial"}})"},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> form{
        {"cost_A", c.a_cost}, {"ship_A", c.a_ship}, {"cost_B", c.b_cost}, {"ship_B", c.b_ship}};
    // Fields are asked for by cost_ or ship_ and the lot ID. `at` throws on any other name, so a
    // wrong field name fails the test.
    auto plan = plan_lot_costs(rows, [&](const std::string& f) { return form.at(f); });
    Map got;
    for (const auto& [lot, change] : plan.changes) got.set(lot, Value(change));
    EXPECT_EQ(json::dumps(Value(got)), c.want) << c.a_cost << "|" << c.a_ship << "|" << c.b_cost << "|" << c.b_ship;
    EXPECT_TRUE(plan.problems.empty());
  }
  for (const char* bad : {"-1", "abc", "$5", "inf"}) {
    // Only B's shipping is bad, and the other fields all read "1", so B alone must be named, by
    // its lot ID.
    auto plan = plan_lot_costs(rows, [&](const std::string& f) { return f == "ship_B" ? std::string(bad) : "1"; });
    EXPECT_EQ(plan.problems, std::vector<std::string>{"B"}) << bad;
  }
}

}  // namespace
}  // namespace kr::lots
