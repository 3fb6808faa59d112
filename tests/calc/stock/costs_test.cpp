// Supplier cost lists read from a sheet and merged with those kept before,
// and the vocabulary the stock and customer rules read texts with.
#include "calc/stock/costs.h"

#include <gtest/gtest.h>

#include "calc/base/vocab.h"
#include "calc/stock/lot_vocab.h"
#include "core/clock.h"
#include "sheet/sheet.h"

namespace calc = kr::calc;
namespace sheet = kr::sheet;
using kr::Value;

// Covers two groups of rules: finding units and grouped numbers in plain text, and reading
// supplier price sheets. read_cost_list turns rows of cells into a map keyed by lower-case SKU,
// whose entries are maps of price, date, sku and unsure. merge_cost_lists folds such a map into
// the kept one, whose entries are lists in that same order with the source label last. The sheets
// are built in memory, so the tests need no files.
TEST(Vocabulary, StreetUnitsAndGroupedNumbers) {
  EXPECT_EQ(calc::unit_start("12 main st apt 4"), 11u);
  EXPECT_EQ(calc::unit_start("12 main st #4"), 11u);
  EXPECT_EQ(calc::unit_start("12 apartment row"), 3u);
  EXPECT_EQ(calc::unit_start("12 aptos st"), std::string_view::npos);       // whole words only
  EXPECT_EQ(calc::unit_start("12 Main St Apt 4"), std::string_view::npos);  // lower-case only
  // The "floor" inside "floorplan" is passed over, and the search goes on to the separate word at
  // 17.
  EXPECT_EQ(calc::unit_start("1 floorplan way, floor 2"), 17u);

  // The pair is start and length, not start and end: "1,234.5" begins at 7 and is 7 characters
  // long, decimals included.
  auto g = calc::find_grouped("Purity 1,234.5 mg and 12,500");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->first, 7u);
  EXPECT_EQ(g->second, 7u);
  // A leading 0 is not part of a group, so the match begins at the second character.
  g = calc::find_grouped("01,234 then 1234,567");
  ASSERT_TRUE(g);
  EXPECT_EQ(std::string("01,234 then 1234,567").substr(g->first, g->second), "1,234");
  // A group needs three digits after its comma, which "1,23" lacks.
  EXPECT_FALSE(calc::find_grouped("1234 and 1,23"));
  EXPECT_EQ(calc::expense_line("Rent/Storage"), "Rent / storage");
  EXPECT_EQ(calc::expense_line("Travel"), "Travel");
}

namespace {

// Spelling out std::string makes the literal a text cell; numbers and days go into the sheets as
// they are.
sheet::Cell t(const char* s) { return std::string(s); }

}  // namespace

TEST(CostLists, ColumnsPricesAndDates) {
  using sheet::Cell;
  // The title row is passed over, "My SKU" gives the key and "Vial cost" the price. For ABC-1 the
  // latest date wins, not the lowest row: 9.00 of 2024-05-01 beats 10.0 of 2024-03-01. Rows
  // without a SKU, without a readable price or with a price of 0 or less are dropped, which leaves
  // three entries.
  calc::Sheet sheet = {
      {t("Supplier chat, March")},
      {t("My SKU"), t("SKU"), t("Kit price"), t("Vial cost"), t("Date")},
      {t("ABC-1"), t("sup-1"), t("90"), t("$1,234.50"), t("03/15/2024")},
      {t("abc-1"), t("sup-1"), t("90"), t("9.00"), kr::clock::Day{2024, 5, 1}},
      {t("XY-2"), t(""), t(""), t("12.5?"), t("soon")},
      {t("XY-3"), t(""), t(""), t("12.34567 *")},
      {t("NA-1"), t(""), t(""), t("n/a")},
      {t("Z-0"), t(""), t(""), int64_t{0}},
      {t("Z-9"), t(""), t(""), t("-3")},
      {t(""), t(""), t(""), t("5")},
      {t("SHORT")},
      {t("ABC-1"), t(""), t(""), 10.0, kr::clock::Day{2024, 3, 1}},
  };
  Value got = calc::read_cost_list({sheet});
  const kr::Map& m = got.as_map();
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.get("abc-1").get("price"), Value(9.0));
  EXPECT_EQ(m.get("abc-1").get("date"), Value("2024-05-01"));
  EXPECT_EQ(m.get("abc-1").get("sku"), Value("abc-1"));
  EXPECT_EQ(m.get("xy-2").get("price"), Value(12.5));
  // The question mark after 12.5 sets unsure but does not cost the row its price. "soon" is no
  // date and becomes empty text.
  EXPECT_EQ(m.get("xy-2").get("unsure"), Value(true));
  EXPECT_EQ(m.get("xy-2").get("date"), Value(""));
  // 12.34567 is rounded to four places, and the star after it is ignored.
  EXPECT_EQ(m.get("xy-3").get("price"), Value(12.3457));

  // Exact names beat prefixes, avoided words pass a column over, and a
  // header below the 15th row is never found.
  calc::Sheet prefer = {{t("SKU"), t("Price per vial (USD)"), t("Price")}, {t("A"), t("1"), t("2")}};
  EXPECT_EQ(calc::read_cost_list({prefer}).get("a").get("price"), Value(2.0));
  calc::Sheet kit = {{t("SKU"), t("Cost total"), t("Price (box of 10)"), t("cost_per_vial (usd)")},
                     {t("A"), t("1"), t("2"), t("3")}};
  EXPECT_EQ(calc::read_cost_list({kit}).get("a").get("price"), Value(3.0));
  calc::Sheet late(15, std::vector<Cell>{t("")});
  late.push_back({t("SKU"), t("Price")});
  late.push_back({t("A"), t("1")});
  EXPECT_TRUE(calc::read_cost_list({late}).as_map().empty());

  // Undated twice: the lower row wins.
  calc::Sheet undated = {{t("sku"), t("price")}, {t("A"), t("1")}, {t("A"), t("2")}};
  EXPECT_EQ(calc::read_cost_list({undated}).get("a").get("price"), Value(2.0));
}

TEST(CostLists, Merging) {
  // A kept entry may have four items or five, the fifth being the label of its source.
  Value kept = Value(kr::Map{{"a", Value(kr::List{Value(10.0), Value("2024-05-01"), Value("A"), Value(false)})},
                             {"b", Value(kr::List{Value(3.0), Value(""), Value("B"), Value(false), Value("old")})}});
  Value fresh = Value(kr::Map{
      {"a", Value(kr::Map{{"price", 9.0}, {"date", "2024-04-01"}, {"sku", "A"}, {"unsure", false}})},
      {"b", Value(kr::Map{{"price", 4.0}, {"date", ""}, {"sku", "B"}, {"unsure", true}})},
  });
  Value merged = calc::merge_cost_lists(kept, fresh, "June list");
  // The kept date, 2024-05-01, is later than the fresh 2024-04-01, so the kept price stays, padded
  // with None to five items.
  EXPECT_EQ(merged.get("a").repr(), "[10.0, '2024-05-01', 'A', False, None]");
  // Neither side has a date, so the fresh price wins and "June list" replaces the label "old".
  EXPECT_EQ(merged.get("b").repr(), "[4.0, '', 'B', True, 'June list']");
  EXPECT_EQ(kept.get("a").as_list().size(), 4u);  // the input is not changed
}
