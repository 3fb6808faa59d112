// Row names on every tab, and the cells made the app's own before they are
// compared: day numbers, fixed-list spellings, the database's own lists and
// its NOT NULL defaults.
#include <gtest/gtest.h>

#include "cell_literals.h"
#include "exchange/roundtrip/roundtrip.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace kr::roundtrip {
namespace {

namespace t = kr::testing;
using namespace literals;

// Takes the cells by value and moves them in, in the order given. The row's kind and full are left
// at their defaults, so a test of a downloaded row sets them itself.
SheetRow row_of(std::vector<std::pair<std::string, Cell>> cells) {
  SheetRow r;
  r.cells = std::move(cells);
  return r;
}

// describe builds a row's name from the cells each tab is known by. A missing part becomes a
// question mark and a row without a number is "(new)", so even an empty row gets a name and
// nothing throws for lack of a cell.
TEST(RowNames, EveryTab) {
  // Amounts held as numbers get a dollar sign and two decimals, but text stays as typed and a tick
  // reads "yes". A price of 0 still shows as $0.00, while a date of 0 drops the "on" part. A
  // refund without an amount says $0, one with 0 says $0.00. A returned item without a restock
  // cell counts as back in stock, and an own sale line is named by its lot before its product.
  struct Case {
    std::string tab;
    SheetRow row;
    std::string name;
  } cases[] = {
      {"order_lines",
       row_of({{"order_id", T("ORD-1001")}, {"sku", T("A-10")}, {"quantity", I(2)}, {"price_override", I(45)}}),
       "ORD-1001: A-10 × 2 @ $45.00"},
      {"order_lines", row_of({{"order_id", T("ORD-1001")}, {"sku", T("A-10")}, {"quantity", R(2.5)}}),
       "ORD-1001: A-10 × 2.5"},
      {"order_lines",
       row_of({{"order_id", T("ORD-1001")}, {"sku", T("A-10")}, {"quantity", I(2)}, {"price_override", R(0)}}),
       "ORD-1001: A-10 × 2 @ $0.00"},
      // An order number cell holding a number is written as Python writes a real.
      {"order_lines", row_of({{"order_id", I(1001)}, {"quantity", I(1234567)}, {"price_override", B(true)}}),
       "1001.0: ? × 1.23457e+06 @ yes"},
      {"order_lines", row_of({}), "?: ? × ?"},
      {"payments", row_of({{"order_id", T("ORD-1001")}, {"amount", R(12.5)}, {"date", T("2026-03-02")}}),
       "ORD-1001: $12.50 on 2026-03-02"},
      // From a CSV file every cell is text.
      {"payments", row_of({{"order_id", T("ORD-1001")}, {"amount", T("12.5")}, {"date", T("2026-03-02")}}),
       "ORD-1001: 12.5 on 2026-03-02"},
      {"payments", row_of({{"order_id", T("ORD-1")}, {"amount", R(-5)}, {"date", sheet::Cell(clock::Day{2026, 3, 2})}}),
       "ORD-1: $-5.00 on 2026-03-02"},
      // A date cell holding a number or a tick: still a name the row is known by.
      {"payments", row_of({{"order_id", T("ORD-1")}, {"amount", I(5)}, {"date", R(12.0)}}), "ORD-1: $5.00 on 12"},
      {"payments", row_of({{"order_id", T("ORD-1")}, {"amount", I(5)}, {"date", B(true)}}), "ORD-1: $5.00 on yes"},
      {"payments", row_of({{"order_id", T("ORD-1")}, {"amount", I(5)}, {"date", I(0)}}), "ORD-1: $5.00"},
      {"expenses", row_of({{"category", T("Shipping")}, {"amount", I(12)}}), " Shipping $12.00"},
      {"expenses", row_of({{"date", T("2026-01-05")}, {"category", NONE}, {"amount", T("abc")}}), "2026-01-05 ? abc"},
      {"qc_entries", row_of({{"lot_id", T("LOT-1")}, {"category", T("Cracked")}, {"vials", I(3)}}),
       "LOT-1: Cracked × 3"},
      {"commission_payouts", row_of({{"affiliate_id", T("AF-1")}, {"amount", R(30)}, {"date", T("2026-02-01")}}),
       "AF-1: $30.00 on 2026-02-01"},
      {"ruo_agreements", row_of({{"customer_id", T("C-001")}}), "C-001: agreement"},
      {"ruo_agreements", row_of({{"customer_id", T("C-001")}, {"accepted_date", T("2026-01-02")}}),
       "C-001: 2026-01-02"},
      {"price_list_prices", row_of({{"price_list", T("Wholesale")}, {"sku", T("A-10")}, {"price", R(40)}}),
       "Wholesale: A-10 = $40.00"},
      {"refunds", row_of({{"order_id", T("ORD-1001")}}), "ORD-1001: $0 money"},
      {"refunds", row_of({{"order_id", T("ORD-1001")}, {"amount", I(0)}}), "ORD-1001: $0.00 money"},
      {"refunds",
       row_of({{"order_id", T("ORD-1001")}, {"amount", R(20)}, {"kind", T("credit")}, {"date", T("2026-10-05")}}),
       "ORD-1001: $20.00 credit on 2026-10-05"},
      {"returned_items", row_of({{"refund_id", I(7)}, {"sku", T("A-10")}, {"quantity", I(1)}, {"restock", I(0)}}),
       "refund 7: A-10 × 1 not restocked"},
      {"returned_items", row_of({{"refund_id", I(7)}, {"sku", T("A-10")}, {"quantity", I(1)}, {"restock", B(true)}}),
       "refund 7: A-10 × 1 back in stock"},
      {"returned_items", row_of({{"refund_id", I(7)}, {"sku", T("A-10")}, {"quantity", I(1)}}),
       "refund 7: A-10 × 1 back in stock"},
      {"store_credit", row_of({{"customer_id", T("C-001")}, {"amount", R(15)}}), "C-001: $15.00"},
      {"own_sale_lines", row_of({{"sale_id", I(3)}, {"sku", T("A-10")}, {"quantity", I(2)}}), "own sale 3: A-10 × 2"},
      {"own_sale_lines", row_of({{"sale_id", I(3)}, {"lot_id", T("LOT-1")}, {"sku", T("A-10")}, {"quantity", I(2)}}),
       "own sale 3: LOT-1 × 2"},
      {"own_sale_lines", row_of({{"sale_id", I(3)}}), "own sale 3: ? × ?"},
      {"inbound_lines", row_of({{"shipment_id", I(4)}, {"sku", T("A-10")}, {"kits", R(1.5)}}),
       "shipment 4: A-10 × 1.5 kits"},
      {"recall_notices",
       row_of({{"lot_id", T("LOT-1")}, {"customer_id", T("C-001")}, {"sent_at", T("2026-03-02T10:15:00")}}),
       "LOT-1: C-001 on 2026-03-02"},
      {"recall_notices", row_of({{"lot_id", T("LOT-1")}}), "LOT-1: ?"},
      {"stock_moves",
       row_of({{"vials", I(5)}, {"kind", T("out")}, {"from_lot", T("LOT-1")}, {"to_lot", T("LOT-1-S3")}}),
       "move (new): 5 vials out, LOT-1 → LOT-1-S3"},
      {"stock_moves", row_of({{"id", R(12.0)}, {"vials", I(5)}, {"kind", T("out")}}), "move 12: 5 vials out, ? → ?"},
      {"stock_moves", row_of({{"id", I(1234567)}}), "move 1.23457e+06: ? vials ?, ? → ?"},
      {"own_sales", row_of({{"customer_id", R(77.0)}}), "own sale (new): 77"},
      {"own_sales", row_of({{"id", I(9)}}), "own sale 9"},
      {"inbound_shipments", row_of({{"id", I(2)}, {"tracking", T("1Z99")}}), "shipment 2: 1Z99"},
      {"inbound_shipments", row_of({}), "shipment (new)"},
      {"customers", row_of({{"customer_id", T("C-001")}, {"name", T("Ann")}}), "C-001"},
      {"products", row_of({{"sku", R(1001.0)}}), "1001"},
      {"orders", row_of({{"order_id", T(" ORD-7 ")}}), "ORD-7"},
      {"sales_people", row_of({{"id", I(4)}, {"name", T("Sam")}}), "4"},
      {"sales_people", row_of({{"name", T("Sam")}}), "(new)"},
      {"sales_payments", row_of({{"amount", I(9)}}), "(new)"},
  };
  // Figures are cut to six significant digits, so 1234567 reads 1.23457e+06. Two large numbers
  // that differ only further along would get the same name.
  for (const auto& c : cases) EXPECT_EQ(describe(c.tab, c.row), c.name) << c.tab;
  // A table that is no tab is an error, not a row with a made-up name.
  EXPECT_THROW(describe("users", row_of({})), Error);
}

// Adds nothing to FreshDb; each test below creates the tables and rows it needs itself.
class Prepared : public t::FreshDb {};

// A stored record is named like a row; in a business counting in units the
// names still say vials and kits.
TEST_F(Prepared, StoredRecordsAndTheCountWord) {
  // Sets the business to count in units before anything is named, so the name expected at the end
  // shows that describe does not follow this setting.
  meta(wording::META_KEY, "unit");
  add("stock_moves", {{"vials", Value(int64_t{5})},
                      {"kind", Value("out")},
                      {"from_lot", Value("LOT-1")},
                      {"to_lot", Value("LOT-2")},
                      {"date", Value("2026-01-01")}});
  conn->commit();
  // Without this the test could pass for the wrong reason: if the setting had not taken hold,
  // "vials" in the name would prove nothing.
  ASSERT_TRUE(wording::in_units());
  const auto r = rows("SELECT * FROM stock_moves");
  ASSERT_EQ(r.size(), 1u);
  // The move's number is given by the database, so it is read back from the record instead of
  // being written into the expected text.
  EXPECT_EQ(describe("stock_moves", r[0]),
            "move " + std::to_string(r[0]["id"].as_int()) + ": 5 vials out, LOT-1 → LOT-2");
}

TEST_F(Prepared, AllowedListsFromTheTablesOwnDefinition) {
  // Each column tries one way of writing a list: uneven spaces around commas, a lower-case "in(",
  // spaces inside the quotes, and a list behind IS NULL OR. Lists with numbers or a NULL in them
  // are left out, as flag and mixed show. The table's closing CHECK names status a second time and
  // changes nothing, since the first list stands.
  conn->execute(
      "CREATE TABLE t_allowed (status TEXT CHECK (status IN ('Pending', 'Delivered','Cancelled' ,'Refunded')), "
      "grade TEXT CHECK (grade in( ' A ' , 'b')), result TEXT CHECK (result IS NULL OR result IN ('Pass', 'Fail')), "
      "flag INTEGER CHECK (flag IN (0, 1)), mixed TEXT CHECK (mixed IN ('x', NULL)), "
      "status2 TEXT, CHECK (status IN ('Later')))");
  conn->execute("CREATE TABLE t_plain (a TEXT)");
  // The lists are compared in column order and their values in written order. The spaces in " A "
  // are part of the value and have to survive.
  const AllowedLists want = {{"status", {"Pending", "Delivered", "Cancelled", "Refunded"}},
                             {"grade", {" A ", "b"}},
                             {"result", {"Pass", "Fail"}}};
  EXPECT_EQ(_allowed(*conn, "t_allowed"), want);
  EXPECT_TRUE(_allowed(*conn, "t_plain").empty());
  EXPECT_TRUE(_allowed(*conn, "no_such_table").empty());
  // Read once: the answer stays though the table changes under it.
  conn->execute("DROP TABLE t_allowed");
  conn->execute("CREATE TABLE t_allowed (other TEXT CHECK (other IN ('z')))");
  conn->execute("CREATE TABLE no_such_table (n TEXT CHECK (n IN ('q')))");
  // t_allowed now has a different column and list, but the first answer is repeated. A table's
  // definition therefore has to be final before _allowed is first asked about it.
  EXPECT_EQ(_allowed(*conn, "t_allowed"), want);
  // An empty answer is remembered as well: the table exists by now and has a list, yet still
  // counts as having none.
  EXPECT_TRUE(_allowed(*conn, "no_such_table").empty());
  // The schema's own lists, bare and inside an OR.
  const AllowedLists products = _allowed(*conn, "products");
  // Stops the test here if there are fewer than two lists, because products[1] would otherwise
  // read past the end.
  ASSERT_GE(products.size(), 2u);
  EXPECT_EQ(products[1], (std::pair<std::string, std::vector<std::string>>{"sell_unit", {"vial", "kit", "either"}}));
  // The column is looked for by name, not by place. The flag stays false if it has no list at all,
  // so a lost list fails the test just as a changed one does.
  bool endotoxin = false;
  for (const auto& [col, values] : _allowed(*conn, "coa"))
    if (col == "endotoxin_result") endotoxin = values == std::vector<std::string>{"Pass", "Fail", "Not tested"};
  EXPECT_TRUE(endotoxin);
}

TEST_F(Prepared, RequiredDefaultsWithTheirForms) {
  // Beyond the plain forms this tries a negative number, which is still an integer, and a default
  // in double quotes, which keeps its quotes and counts as text. maybe may be null and plain has
  // no default, so neither is expected back.
  conn->execute(
      "CREATE TABLE t_defaults (q TEXT NOT NULL DEFAULT 'it''s', i INTEGER NOT NULL DEFAULT 0, "
      "r REAL NOT NULL DEFAULT 1.5, e TEXT NOT NULL DEFAULT (datetime('now')), neg INTEGER NOT NULL DEFAULT -3, "
      "dq TEXT NOT NULL DEFAULT \"x\", maybe TEXT DEFAULT 'm', plain TEXT NOT NULL)");
  conn->execute("CREATE TABLE t_none (a TEXT, b INTEGER NOT NULL)");
  const RequiredDefaults want = {
      {"q", {T("it''s"), DefaultForm::Quoted}}, {"i", {I(0), DefaultForm::Integer}},
      {"r", {R(1.5), DefaultForm::Real}},       {"e", {T("datetime('now')"), DefaultForm::Text}},
      {"neg", {I(-3), DefaultForm::Integer}},   {"dq", {T("\"x\""), DefaultForm::Text}},
  };
  EXPECT_EQ(_required_defaults(*conn, "t_defaults"), want);
  EXPECT_TRUE(_required_defaults(*conn, "t_none").empty());
  EXPECT_TRUE(_required_defaults(*conn, "no_table_here").empty());
  // A tick box of the schema: blank means its default.
  const auto customers = _required_defaults(*conn, "customers");
  // at() on the next line would throw for a missing column, so the test stops here with a clear
  // failure first.
  ASSERT_TRUE(customers.count("tax_exempt"));
  EXPECT_EQ(customers.at("tax_exempt").value, I(0));
}

TEST_F(Prepared, DayNumbersAndListSpellings) {
  // Day numbers count from 1899-12-30, as spreadsheets do, so 46300 is 2026-10-05. They are turned
  // into dates from 32874 to 73050, which is 1990-01-01 to 2099-12-31; one less or one more stays
  // a number. Text counts if it is a plain whole number or ends in .00, but not with a leading
  // zero or a bare point. A part of a day or a tick is left alone, and so is a number in a column
  // such as notes.
  struct Case {
    std::string column;
    Cell typed, prepared;
  } cases[] = {
      {"ship_date", I(46300), T("2026-10-05")},
      {"ship_date", R(46300.0), T("2026-10-05")},
      {"ship_date", T("46300"), T("2026-10-05")},
      {"ship_date", T(" 46300.00 "), T("2026-10-05")},
      {"ship_date", I(32874), T("1990-01-01")},
      {"ship_date", I(73050), T("2099-12-31")},
      {"ship_date", I(32873), I(32873)},
      {"ship_date", I(73051), I(73051)},
      {"ship_date", R(46300.5), R(46300.5)},
      {"ship_date", T("046300"), T("046300")},
      {"ship_date", T("46300."), T("46300.")},
      {"ship_date", B(true), B(true)},
      {"ship_date", T("2026-10-05"), T("2026-10-05")},
      {"notes", I(46300), I(46300)},
      {"sell_unit", T("Kit"), T("kit")},
      {"sell_unit", T(" EITHER "), T("either")},
      {"sell_unit", T("kit "), T("kit ")},
      {"sell_unit", T("Kits"), T("Kits")},
      {"sell_unit", I(1), I(1)},
  };
  UploadData data;
  // Four tabs are made in all: orders, products, order_lines and price_list_prices. A fifth would
  // make the vector grow and leave orders and products pointing at freed memory, so raise this
  // number along with any new tab.
  data.tabs.reserve(4);  // the references below stay valid
  Rows& orders = data.rows("orders");
  Rows& products = data.rows("products");
  // The list spellings go to products and the rest to orders, because a fixed list belongs to the
  // table its column is in. "Kit" and " EITHER " take the list's spelling, while "kit " stays as
  // typed and "Kits", which is on no list, is left for later checks.
  for (const auto& c : cases)
    (c.column == "sell_unit" ? products : orders).push_back(row_of({{"order_id", T("ORD-1")}, {c.column, c.typed}}));
  // A downloaded row: its changed cells and its whole row alike.
  SheetRow d = row_of({{"order_id", T("ORD-2")}, {"ship_date", I(46300)}});
  d.kind = RowKind::Downloaded;
  // The whole row has a quantity the changed cells lack, with the same figure as the date. Only
  // the date may change, which shows that the column decides and not the number.
  d.full =
      std::make_shared<SheetRow>(row_of({{"order_id", T("ORD-2")}, {"ship_date", I(46300)}, {"quantity", I(46300)}}));
  orders.push_back(d);
  // Quantities are never dates; price list prices are left alone.
  data.tabs.emplace_back("order_lines", Rows{row_of({{"quantity", I(46300)}})});
  data.tabs.emplace_back("price_list_prices",
                         Rows{row_of({{"price_list", T("a")}, {"sku", T("b")}, {"price", I(46300)}})});
  // The upload's own "from" looks just like a day number too, but it is not a cell and has to come
  // through unchanged.
  data.from = "46300";

  _prepare(*conn, data);
  // One counter for each tab, as the cases were shared out between two. Each case meets its own
  // row again because both loops go through the list in the same order.
  size_t on_orders = 0, on_products = 0;
  for (const auto& c : cases) {
    const SheetRow& r = c.column == "sell_unit" ? products[on_products++] : orders[on_orders++];
    EXPECT_EQ(r.get(c.column), c.prepared) << c.column << " " << show(c.typed);
  }
  EXPECT_EQ(orders.back().get("ship_date"), T("2026-10-05"));
  EXPECT_EQ(orders.back().full->get("ship_date"), T("2026-10-05"));
  EXPECT_EQ(orders.back().full->get("quantity"), I(46300));
  EXPECT_EQ(data.rows("order_lines")[0].get("quantity"), I(46300));
  EXPECT_EQ(data.rows("price_list_prices")[0].get("price"), I(46300));
  EXPECT_EQ(*data.from, "46300");

  // A second run changes nothing.
  const Rows once = orders, once_products = products;
  _prepare(*conn, data);
  // Prepared cells have to hold still under a second pass: a date that is already text is no day
  // number, and a value already in the list's spelling has nothing to change.
  for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(orders[i].cells, once[i].cells);
  for (size_t i = 0; i < once_products.size(); ++i) EXPECT_EQ(products[i].cells, once_products[i].cells);
}

}  // namespace
}  // namespace kr::roundtrip
