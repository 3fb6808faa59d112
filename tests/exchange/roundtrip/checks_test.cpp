// The checks a row meets before it is written: its cells as stored, the
// records it names, the figure limits and the pages' own rules, each on a
// small business in a real database file.
#include "exchange/roundtrip/checks.h"

#include <gtest/gtest.h>

#include "cell_literals.h"
#include "check_fixture.h"
#include "exchange/roundtrip/prepare.h"

namespace kr::roundtrip {
namespace {

using namespace literals;
using ChecksTest = RoundtripBusiness;

// One row takes four kinds of cell through _checked: a whole real, a number typed with spaces
// around it, a date with a time of day, and text made of spaces alone. They come out as the
// integer 12, the real 12.5, the day as text with its 09:30 dropped, and none.
TEST_F(ChecksTest, CellsAreStoredInTheirColumnsForm) {
  const SheetRow r = row_of({{"order_id", R(12.0)},
                             {"amount", T(" 12.50 ")},
                             {"date", sheet::DateTime{{2026, 2, 3}, 9, 30, 0}},
                             {"method", T("   ")}});
  // The last argument picks the columns to convert. With an empty list, as a few lines down, the
  // same row gives an empty map, so a cell outside the list is left out rather than passed on as
  // typed.
  const Map typed = _checked(*conn, "payments", r, {"order_id", "amount", "date", "method"});
  EXPECT_EQ(typed.get("order_id").repr(), "12") << "a whole real binds as an integer, not 12.0";
  EXPECT_EQ(typed.get("amount").repr(), "12.5");
  EXPECT_EQ(typed.get("date").repr(), "'2026-02-03'");
  EXPECT_TRUE(typed.get("method").is_none());
  EXPECT_TRUE(_checked(*conn, "payments", r, {}).empty());
  // answer() puts "bad value: " in front of a db::BadValue alone, so the prefix also proves which
  // exception was thrown; a Refusal would come back bare.
  EXPECT_EQ(answer([&] {
              _checked(*conn, "payments", row_of({{"amount", T("abc")}}), {"amount"});
            }),
            "bad value: Amount needs a number, not \"abc\".");
  // 2026-02-30 has the shape of a date but is no day of the calendar. The 20 characters compared
  // are the 11 of the prefix and the 9 of "Date need", so the rest of the sentence may change
  // without failing here.
  EXPECT_EQ(answer([&] {
              _checked(*conn, "payments", row_of({{"date", T("2026-02-30")}}), {"date"});
            }).substr(0, 20),
            "bad value: Date need");
}

// The second argument only opens the message. A tick counts as 1, spaces alone count as missing
// rather than as a bad number, and digits grouped with an underscore are not a number. The texts
// carry no "bad value: " prefix, so _number throws a Refusal where _checked throws a db::BadValue.
TEST_F(ChecksTest, ANumberCellIsMissingOrNeedsANumber) {
  EXPECT_EQ(_number(T("12.50"), "price"), 12.5);
  EXPECT_EQ(_number(B(true), "price"), 1);
  EXPECT_EQ(answer([] { _number(T("  "), "price"); }), "price is missing");
  EXPECT_EQ(answer([] { _number(T("abc"), "price"); }), "price needs a number");
  EXPECT_EQ(answer([] { _number(T("-5_000"), "price"); }), "price needs a number");
}

TEST_F(ChecksTest, RequiredDefaultsReadEachDefaultsForm) {
  // Six columns, of which four qualify: e has a default but may be null, and f is NOT NULL but has
  // no default to fall back on.
  conn->executescript(R"(
    CREATE TABLE t_defaults (a TEXT NOT NULL DEFAULT 'it''s', b INTEGER NOT NULL DEFAULT 0,
      c REAL NOT NULL DEFAULT 1.5, d TEXT NOT NULL DEFAULT (datetime('now')), e TEXT DEFAULT 'x', f TEXT NOT NULL);
  )");
  const RequiredDefaults d = _required_defaults(*conn, "t_defaults");
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d.at("a"), (RequiredDefault{T("it''s"), DefaultForm::Quoted})) << "nothing inside is unescaped";
  EXPECT_EQ(d.at("b"), (RequiredDefault{I(0), DefaultForm::Integer}));
  EXPECT_EQ(d.at("c"), (RequiredDefault{R(1.5), DefaultForm::Real}));
  // A default that is an expression is handed back as its source text without the outer brackets.
  // It is not run, so no time of day appears here.
  EXPECT_EQ(d.at("d"), (RequiredDefault{T("datetime('now')"), DefaultForm::Text}));
  EXPECT_TRUE(_required_defaults(*conn, "no_such_table").empty());
}

TEST_F(ChecksTest, ReferencesNameRecordsThatExist) {
  struct Case {
    const char* table;
    SheetRow row;
    bool editing;
    const char* want;
  };
  // The flag decides what an absent order_id means. On a new row it is missing; on an edit the row
  // simply doesn't touch it and passes. A cell that is there but blank is refused even on an edit.
  // Names match whatever their case and outer spaces, so ord-1 finds ORD-1 and " ORD-9 " is
  // reported without its spaces, and a blank lot_id names nothing and passes.
  const Case cases[] = {
      {"order_lines", row_of({{"order_id", T(" ORD-9 ")}}), false,
       "there's no order 'ORD-9' (add it on the orders tab, or check the spelling)"},
      {"order_lines", row_of({{"order_id", T("ord-1")}, {"sku", T("vial-a")}, {"lot_id", T("la")}}), false, "ok"},
      {"lots", row_of({{"holder", R(7.0)}}), false,
       "there's no sales person number '7' (add it on the sales_people tab, or check the spelling)"},
      {"payments", row_of({{"order_id", T("")}}), true, "order_id is missing"},
      {"payments", row_of({{"amount", I(5)}}), false, "order_id is missing"},
      {"payments", row_of({{"amount", I(5)}}), true, "ok"},
      {"lots", row_of({{"sku", T("VIAL-A")}}), false, "ok"},
      {"order_lines", row_of({{"order_id", T("ORD-1")}, {"lot_id", NONE}}), false, "ok"},
      // The first bad reference in rule order is the one reported.
      {"order_lines", row_of({{"sku", T("NOPE")}, {"order_id", T("ORD-9")}}), false,
       "there's no order 'ORD-9' (add it on the orders tab, or check the spelling)"},
      {"price_list_prices", row_of({{"price_list", T("Retail")}, {"sku", T("VIAL-A")}}), false,
       "there's no price list 'Retail' (add it on the price_lists tab, or check the spelling)"},
      {"vendors", row_of({{"vendor_id", T("anything")}}), false, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer([&] { _check_refs(*conn, c.table, c.row, c.editing); }), c.want) << c.table;
  // An order added earlier in the same run counts.
  conn->execute("INSERT INTO orders (order_id) VALUES ('ORD-9')");
  // This is the order number the first case was refused for. It passes now because the lookup goes
  // to the database on each call; a remembered miss would refuse the lines of an order the same
  // upload has just added.
  EXPECT_EQ(answer([&] { _check_refs(*conn, "order_lines", row_of({{"order_id", T("ORD-9")}})); }), "ok");
}

// _rules takes no connection: it judges the limits from the row's own cells and the set of changed
// columns, and stops at one message even when two limits are broken, as with a price of -1 beside
// a quantity of 0.
TEST_F(ChecksTest, FigureRulesRefuseTheFirstBrokenLimit) {
  struct Case {
    const char* table;
    SheetRow row;
    ChangedCols cols;
    const char* want;
  };
  using S = std::set<std::string>;
  // Empty braces in the third place mean no set of changed columns, so the whole row is judged. A
  // set narrows that to its columns: with only notes changed, a reserved count of -0.25 passes,
  // and with an empty set so does a price of -1. Text that reads as a number is judged like one
  // ("-2" vials), while "abc", "-5_000" and "inf" bring no refusal from this check.
  const Case cases[] = {
      {"lots", row_of({{"vial_cost", I(-5)}}), {}, "the cost can't be below zero (-5), as on the app's own pages"},
      {"lots", row_of({{"vials_reserved", R(-0.25)}, {"notes", T("x")}}), S{"notes"}, "ok"},
      {"lots",
       row_of({{"vial_cost", T("abc")}, {"shipping_and_fees", T("-5_000")}, {"vials_received", T("inf")}}),
       {},
       "ok"},
      {"orders",
       row_of({{"tax_rate", I(100)}}),
       {},
       "the tax rate is a percentage, below 100 (8.25 for 8.25%), not 100"},
      {"orders", row_of({{"tax_rate", R(99.99)}}), {}, "ok"},
      {"tax_rates", row_of({{"rate", I(100)}}), {}, "ok"},
      {"order_lines",
       row_of({{"quantity", I(0)}}),
       {},
       "the quantity must be more than 0, not 0: to take a line off, delete its row and use Replace, or use Remove "
       "on the order"},
      {"order_lines", row_of({{"quantity", I(100000)}}), {}, "ok"},
      {"order_lines",
       row_of({{"quantity", R(100000.5)}}),
       {},
       "the quantity can't be more than 100,000 (100000 looks like a typing slip)"},
      {"commission_payouts", row_of({{"amount", I(0)}}), {}, "the amount paid must be more than 0, not 0"},
      {"order_lines",
       row_of({{"price_override", I(-1)}, {"quantity", I(0)}}),
       {},
       "the price can't be below zero (-1), as on the app's own pages"},
      {"order_lines", row_of({{"price_override", I(-1)}}), S{}, "ok"},
      {"qc_entries",
       row_of({{"vials", T("-2")}}),
       {},
       "the vials must be more than 0, not -2: a write-off takes vials off a lot, it never adds them"},
  };
  // The edges are exact: 99.99 passes as an order's tax rate and 100 does not, though the
  // tax_rates tab takes 100. A quantity of 100000 passes and 100000.5 is refused, even though the
  // message shortens it to 100000.
  for (const auto& c : cases) EXPECT_EQ(answer([&] { _rules(c.table, c.row, c.cols); }), c.want) << c.table;
}

// An absent amount passes, since that row isn't setting one, but a blank one is missing. Zero and
// negative amounts get the same text, which points to the refunds tab, and one cent typed as text
// is enough to pass.
TEST_F(ChecksTest, APaymentsAmountIsAboveZeroWheneverItIsOnTheRow) {
  const char* refunds_tab = "amount must be more than 0 (money given back goes on the refunds tab)";
  EXPECT_EQ(answer([] { _positive(row_of({{"date", T("2026-01-01")}})); }), "ok");
  EXPECT_EQ(answer([] { _positive(row_of({{"amount", NONE}})); }), "amount is missing");
  EXPECT_EQ(answer([] { _positive(row_of({{"amount", T("abc")}})); }), "amount needs a number");
  EXPECT_EQ(answer([] { _positive(row_of({{"amount", I(-20)}})); }), refunds_tab);
  EXPECT_EQ(answer([] { _positive(row_of({{"amount", I(0)}})); }), refunds_tab);
  EXPECT_EQ(answer([] { _positive(row_of({{"amount", T("0.01")}})); }), "ok");
}

TEST_F(ChecksTest, PageRulesOnDatesPriceListsAndOrders) {
  // cols is the set of changed columns, or nothing when the whole row counts. match is the key of
  // the stored record the row updates; without it the rules have no stored record to compare with.
  struct Case {
    const char* table;
    SheetRow row;
    ChangedCols cols;
    std::optional<Cell> match;
    const char* want;
  };
  using S = std::set<std::string>;
  // With the clock pinned to 2026-03-01, a date may run to tomorrow: 2026-03-02 passes and
  // 2026-03-03 is refused. A text that is no real day, such as 2099-02-30, is not compared. A
  // later date passes when only the amount changed.
  const Case cases[] = {
      {"payments", row_of({{"date", T("2026-03-02")}}), {}, {}, "ok"},
      {"payments",
       row_of({{"date", T("2026-03-03")}}),
       {},
       {},
       "a payment's date can't be in the future (2026-03-03), as on the app's own pages"},
      {"payments", row_of({{"date", T("2099-02-30")}}), {}, {}, "ok"},
      {"payments", row_of({{"date", T("2026-03-09")}, {"amount", I(3)}}), S{"amount"}, T("1"), "ok"},
      {"lots",
       row_of({{"date_received", clock::Day{2026, 3, 5}}}),
       {},
       {},
       "the date received can't be in the future (2026-03-05), as on the app's own pages"},
      {"customers",
       row_of({{"price_list_id", I(9)}}),
       {},
       T("c1"),
       "there's no price list 9 (the number shown in the app's Price lists)"},
      {"customers", row_of({{"price_list_id", I(9)}}), {}, {}, "ok"},
      {"customers", row_of({{"price_list_id", R(1.0)}}), {}, T("c1"), "ok"},
      {"orders",
       row_of({{"order_date", T("2025-03-10")}, {"ship_date", T("2025-03-09")}}),
       {},
       {},
       "the order date (2025-03-10) can't be after its date sent (2025-03-09)"},
      {"orders", row_of({{"order_date", T("2025-03-10")}, {"ship_date", T("2025-03-10")}}), {}, {}, "ok"},
      {"orders", row_of({{"order_id", T("ORD-1")}, {"ship_date", T("2026-01-19")}}), S{"ship_date"}, T("ord-1"),
       "the order date (2026-01-20) can't be after its date sent (2026-01-19)"},
  };
  // The last case has no order date on its row. The 2026-01-20 in its message comes from the
  // stored order, found through the key ord-1 in another case, so changing one of the two dates is
  // still held against the other.
  for (const auto& c : cases)
    EXPECT_EQ(answer([&] { _page_rules(*conn, c.table, c.row, c.cols, c.match); }), c.want) << c.table;
}

TEST_F(ChecksTest, ACancelledOrderIsNotPutBackOntoALotThatCantBeSold) {
  // The LB line comes first but has 0 vials, so the refusal expected below names LH alone.
  conn->executescript(R"(
    INSERT INTO orders (order_id, customer_id, status) VALUES ('ORD-C', 'C1', 'Cancelled');
    INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-C', 1, 'VIAL-A', 'LB', 0),
      ('ORD-C', 2, 'VIAL-A', 'LH', 2);
  )");
  auto put_back = [&](Cell status) {
    return answer([&] { _page_rules(*conn, "orders", row_of({{"status", status}}), std::nullopt, T("ord-c")); });
  };
  EXPECT_EQ(put_back(T("Pending")), "it's cancelled, and its lot LH is hold, so it can't be put back");
  // A blank status counts as putting the order back, just like Pending. The row passes while its
  // cell still says cancelled, in whatever case.
  EXPECT_EQ(put_back(NONE), "it's cancelled, and its lot LH is hold, so it can't be put back");
  EXPECT_EQ(put_back(T("CANCELLED")), "ok");
  conn->execute("UPDATE order_lines SET quantity = 0 WHERE lot_id = 'LH'");
  EXPECT_EQ(put_back(T("Pending")), "ok") << "a line of 0 vials does not count";
}

TEST_F(ChecksTest, LinesOfProductsNotForSaleAndLinesOfSentOrders) {
  // The same sentence serves for taking a line away: further down its first "lowering", 8 letters
  // long, is swapped for "removing". A new wording has to keep that word first in place.
  const char* lowering =
      "order ORD-1 is already sent, so its vials have left: lowering the line would put them back in stock as if "
      "they never went. If some came back, record a return (Refund on the order page)";
  struct Case {
    SheetRow row;
    std::optional<Cell> match;
    const char* want;
  };
  const Case cases[] = {
      {row_of({{"order_id", T("ORD-2")}, {"sku", T("nfs-1")}}), {}, "nfs-1 is marked not for sale (Catalog)"},
      {row_of({{"order_id", T("ORD-2")}, {"sku", T("TEST-SVC")}}), {}, "ok"},
      {row_of({{"quantity", I(4)}}), T("1"), lowering},
      {row_of({{"quantity", R(4.9999999999)}}), T("1"), "ok"},
      {row_of({{"quantity", I(6)}}), T("1"), "ok"},
      {row_of({{"quantity", T("abc")}}), T("1"), "ok"},
      {row_of({{"quantity", I(0)}}), T("2"), "ok"},  // the testing service
      {row_of({{"quantity", I(1)}}), T("3"), "ok"},  // no lot
      {row_of({{"quantity", I(1)}}), T("4"), "ok"},  // not sent
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer([&] { _page_rules(*conn, "order_lines", c.row, std::nullopt, c.match); }), c.want);
  // A line keeping its product passes even once the product is not for sale.
  conn->execute("UPDATE order_lines SET sku = 'NFS-1' WHERE id = 4");
  // The first case refused this product on a new line. Here the stored line already has it, and
  // Nfs-1 against NFS-1 is no change, since case doesn't count.
  EXPECT_EQ(answer([&] {
              _page_rules(*conn, "order_lines", row_of({{"sku", T("Nfs-1")}}), std::nullopt, T("4"));
            }),
            "ok");
  // A cancelled order with a date sent counts as not sent.
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-1'");
  EXPECT_EQ(answer([&] {
              _page_rules(*conn, "order_lines", row_of({{"quantity", I(1)}}), std::nullopt, T("1"));
            }),
            "ok");
  // The order is still cancelled at this point, so removal passes by the same rule as lowering.
  // The next statement marks it Shipped again; without that, the refusal after it would not come.
  EXPECT_EQ(answer([&] { _line_removal_refused(*conn, T("1")); }), "ok");
  conn->execute("UPDATE orders SET status = 'Shipped' WHERE order_id = 'ORD-1'");
  EXPECT_EQ(answer([&] { _line_removal_refused(*conn, I(1)); }),
            std::string(lowering).replace(std::string(lowering).find("lowering"), 8, "removing"));
  EXPECT_EQ(answer([&] { _line_removal_refused(*conn, I(4)); }), "ok");
  EXPECT_EQ(answer([&] { _line_removal_refused(*conn, I(2)); }), "ok");
}

TEST_F(ChecksTest, ALotThatCameInIsNotOnOrderAgain) {
  conn->execute("INSERT INTO lots (lot_id, sku, status) VALUES ('LO', 'VIAL-A', 'On Order')");
  auto on_order = [&](const char* lot, Cell status) {
    return answer([&] { _page_rules(*conn, "lots", row_of({{"status", status}}), std::nullopt, T(lot)); });
  };
  // The status is recognised in any case, and the message repeats the lot as it was typed.
  EXPECT_EQ(on_order("la", T("on ORDER")), "lot la has already come in, so it can't be On Order again");
  EXPECT_EQ(on_order("lo", T("On Order")), "ok");
  // The status alone is no sign of arrival: LO is now Available, yet it may still go back to On
  // Order.
  conn->execute("UPDATE lots SET status = 'Available' WHERE lot_id = 'LO'");
  EXPECT_EQ(on_order("lo", T("On Order")), "ok") << "neither a date received nor vials sold";
}

TEST_F(ChecksTest, ASalesPersonLeavesCommissionOnlyWithNoOpenOrders) {
  // The row holds nothing but the new mode. The open orders come from the database, looked up for
  // person 1.
  auto switch_off = [&] {
    return answer([&] {
      _page_rules(*conn, "sales_people", row_of({{"money_mode", T("consign")}}), std::nullopt, T("1"));
    });
  };
  EXPECT_EQ(switch_off(),
            "they still have 1 open order on commission (ORD-S): send or cancel it first, then switch them");
  // Eight more orders beside ORD-S make nine, one past the eight the message names. So it lists
  // ORD-S to ORD-T7, leaves out ORD-T8 and ends in "and more", with the wording turned to the
  // plural.
  for (int i = 1; i <= 8; ++i)
    conn->execute("INSERT INTO orders (order_id, status, sales_person_id) VALUES (?, 'Pending', 1)",
                  {Value("ORD-T" + std::to_string(i))});
  EXPECT_EQ(switch_off(),
            "they still have 9 open orders on commission (ORD-S, ORD-T1, ORD-T2, ORD-T3, ORD-T4, ORD-T5, ORD-T6, "
            "ORD-T7 and more): send or cancel them first, then switch them");
  // Spaces and a capital don't make this a different mode. The person stays on commission, so the
  // nine open orders don't matter.
  EXPECT_EQ(answer([&] {
              _page_rules(*conn, "sales_people", row_of({{"money_mode", T(" Commission ")}}), std::nullopt, T("1"));
            }),
            "ok");
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE sales_person_id = 1");
  EXPECT_EQ(switch_off(), "ok");
}

}  // namespace
}  // namespace kr::roundtrip
