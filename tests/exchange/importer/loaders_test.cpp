// The orders, lines, TAB_QC entries, expenses, TAB_COA summaries and hand-kept
// movements run into a real database: what each row stores, the fallback
// it gets for a bad value and the finding that says so.
#include <gtest/gtest.h>

#include "business_book.h"
#include "calc/stock/movements.h"
#include "core/num.h"
#include "exchange/importer/importer.h"
#include "import_fixture.h"

namespace kr::importer {
namespace {

using kr::testing::formula;

// A stored value as the expectations write it: whole numbers bare, reals
// in their shortest form.
std::string value_text_of(const Value& v) {
  // Keeping the two number types apart lets the expectations check the stored type too: a quantity
  // reads "2" while an amount reads "20.0".
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_real()) return num::repr(v.as_real());
  return v.str();
}

// entity | field | workbook | app | severity | detail of each loading finding, in order.
std::vector<std::string> data_findings(const std::vector<Finding>& findings) {
  // Findings of other scopes, such as headline or clobbered, are left out so that the lists below
  // hold only what loading itself reported. A dash stands for a workbook value, app value or
  // detail that is absent.
  std::vector<std::string> out;
  for (const auto& f : findings)
    if (f.scope == "data")
      out.push_back(f.entity + " | " + f.field + " | " + f.workbook.value_or("-") + " | " + f.app.value_or("-") +
                    " | " + f.severity + " | " + f.detail.value_or("-"));
  return out;
}

TEST_F(ImportTest, OrdersAndTheirLinesStoreFallbacksWithTheirFindings) {
  base_business(book);
  // The customer is typed "c-1" and resolves to C-1 without a finding, unlike a lot typed in
  // another case, which is warned about. The blank status becomes Pending, also without a finding.
  order_row(book, 4, "O-1", "2026-02-01", "c-1", "");
  // The discount is text with a dollar sign and a comma and must come out as the number 1234.5.
  // The amount paid is negative and still becomes a payment.
  book.cells(TAB_ORDERS, 4, {{6, "Card"}, {10, "$1,234.50"}, {20, -20.0}});
  // A cancelled order with no date raises no finding, while the delivered O-3 below, also undated,
  // gets a warning.
  order_row(book, 5, "O-2", "", "", "Cancelled");
  order_row(book, 6, "O-3", "", "C-1", "Delivered");
  // The payment made from this amount takes the order's date, so it is stored without one.
  book.cells(TAB_ORDERS, 6, {{20, 50.0}});
  // Two bad values on one row give two findings: "Shipped" falls back to Pending, and the unknown
  // customer is stored as null. The order itself is kept.
  order_row(book, 7, "O-4", "2026-02-03", "C-9", "Shipped");
  // An amount paid of zero creates no payment row.
  book.cells(TAB_ORDERS, 7, {{20, 0.0}});
  // Statuses are compared with their case: "pending" is outside the vocabulary and is reported,
  // even though its fallback is Pending.
  order_row(book, 8, "O-5", "2026-02-04", "", "pending");
  book.cells(TAB_ORDERS, 9, {{1, formula("=A8", 0)}, {5, "Delivered"}});  // no key: not an order

  auto line = [&](int row, const std::string& order, C sku, C lot, double qty, C notes, C price) {
    book.cells(TAB_LINES, row, {{1, order}, {3, sku}, {5, lot}, {6, qty}, {12, notes}, {15, price}});
    formulas_on(book, "lines", row);
  };
  // The rows from here on each take one path through the line loader. Row 5 is the only one
  // dropped; the others are stored even where their product or lot can't be found.
  line(4, "O-1", "ABC-1", "L1", 2, none, none);
  line(5, "O-404", "ABC-1", none, 1, none, none);  // its order is missing
  // NEW-9 isn't in the catalog, so its first use creates a stub product and a finding that names
  // O-1. The next row uses it again on O-2 and adds neither a second stub nor a second finding.
  line(6, "O-1", "NEW-9", none, 1, none, none);
  line(7, "O-2", "NEW-9", none, 1, none, none);
  // A line with no product whose note speaks of lab testing is moved to the testing service, and
  // keeps its 1500 price override.
  line(8, "O-3", none, none, 1, "Lab Testing fee", 1500.0);
  // "latest" contains the letters "test", yet the line must not be tagged as testing; it stays
  // without a product and is reported.
  line(9, "O-3", none, none, 1, "latest batch", 150.0);
  // The lot is known but the product isn't filled in from it: the line keeps L1 and is still
  // reported as having no SKU.
  line(10, "O-4", none, "l1", 1, none, none);
  // The note mentions testing, but the line has a product, so it isn't tagged. Its unknown lot is
  // dropped while the product and the price stay.
  line(11, "O-4", "ABC-1", "NOPE", 1, "tested twice", 12.0);
  book.write(file);

  Importer imp(file, *conn);
  imp.run();
  // The SKU of the testing service is known only after the run, and the expected texts below are
  // built from it, so the test has to stop here if it is unset.
  ASSERT_TRUE(imp.testing_sku);
  const std::string tsku = *imp.testing_sku;
  auto c = other();

  // Asking for an order that wasn't stored throws here, which fails the test instead of comparing
  // against an empty row.
  auto order = [&](const char* id) {
    return c->execute("SELECT * FROM orders WHERE order_id = ?", {Value(id)}).fetchone().value();
  };
  EXPECT_EQ(order("O-1")["status"], Value("Pending"));
  EXPECT_EQ(order("O-1")["customer_id"], Value("C-1"));  // the customer's own id
  EXPECT_EQ(order("O-1")["discount"].as_real(), 1234.5);
  EXPECT_EQ(order("O-1")["shipping"].as_real(), 0.0);
  EXPECT_EQ(order("O-2")["status"], Value("Cancelled"));
  EXPECT_TRUE(order("O-3")["order_date"].is_none());
  EXPECT_EQ(order("O-4")["status"], Value("Pending"));
  EXPECT_TRUE(order("O-4")["customer_id"].is_none());
  EXPECT_EQ(order("O-5")["status"], Value("Pending"));
  // Five of the six rows written: the one whose key is a formula with the result 0 left no order
  // behind.
  EXPECT_EQ(count("orders", c.get()), 5);

  std::vector<std::string> pays;
  for (const auto& r : c->execute("SELECT order_id, date, amount, method, notes FROM payments ORDER BY id").fetchall())
    pays.push_back(r[0].str() + " " + (r[1].is_none() ? "-" : r[1].str()) + " " + num::repr(r[2].as_real()) + " " +
                   (r[3].is_none() ? "-" : r[3].str()) + " " + r[4].str());
  // O-1 keeps its negative amount. O-3's payment has neither date nor method, and O-4's zero is
  // absent.
  EXPECT_EQ(pays, (std::vector<std::string>{"O-1 2026-02-01 -20.0 Card Imported from the workbook's amount paid",
                                            "O-3 - 50.0 - Imported from the workbook's amount paid"}));

  std::vector<std::string> lines;
  for (const auto& r :
       c->execute("SELECT seq, order_id, sku, lot_id, quantity, price_override FROM order_lines ORDER BY seq")
           .fetchall()) {
    std::string s;
    for (size_t i = 0; i < r.size(); ++i)
      s += (i ? " " : "") + (r[i].is_none() ? std::string("-") : value_text_of(r[i]));
    lines.push_back(s);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"1 O-1 ABC-1 L1 2 -", "2 O-1 NEW-9 - 1 -", "3 O-2 NEW-9 - 1 -",
                                             "4 O-3 " + tsku + " - 1 1500.0", "5 O-3 - - 1 150.0", "6 O-4 - L1 1 -",
                                             "7 O-4 ABC-1 - 1 12.0"}));
  // Only the "Lab Testing fee" line counts; the "latest batch" line on the same order adds
  // nothing.
  EXPECT_EQ(imp.tagged_testing.get("O-3").as_real(), 1.0);
  EXPECT_EQ(count("products", c.get()), 3);  // ABC-1, the testing service and one stub

  // The order of this list is part of the check: findings on orders come first, then those on
  // lines, each in sheet order. On sheet row 10 the missing SKU is reported before the lot's
  // casing.
  EXPECT_EQ(data_findings(imp.findings),
            (std::vector<std::string>{
                "O-3 | order_date | - | - | warn | No order date: the order is left out of every month's and "
                "year's P&L. Add it on the order's page (Exceptions lists it).",
                "O-4 | status | Shipped | Pending | error | Order status outside the closed vocabulary.",
                "O-4 | customer_id | C-9 | - | error | Order references a customer absent from the Customers "
                "sheet.",
                "O-5 | status | pending | Pending | error | Order status outside the closed vocabulary.",
                "row 5 | order_id | O-404 | - | error | Order line references an order absent from the Orders "
                "sheet; skipped.",
                "NEW-9 | sku | referenced by order line on O-1 | stub product created | error | SKU is used but "
                "missing from the Product Catalog; it has no retail price, so lines against it bill $0.",
                "O-3 row 8 | sku | - | " + tsku +
                    " | info | Tagged as Paid testing: the line had no product and its note says \"Lab Testing "
                    "fee\". Its $1,500.00 charge is unchanged, and no stock is drawn.",
                "O-3 row 9 | sku | - | - | error | Order line has no SKU. It bills whatever the price override says "
                "and draws stock from no lot.",
                "O-4 row 10 | sku | - | - | error | Order line has no SKU. It bills whatever the price override "
                "says and draws stock from no lot.",
                "l1 | lot_id | l1 | L1 | warn | Casing or spacing differs from the master record (L1); matched "
                "case-insensitively as Excel did, and normalized. Seen on order line on O-4.",
                "O-4 row 11 | lot_id | NOPE | - | error | Order line references a lot absent from the Inventory "
                "sheet."}));
}

TEST_F(ImportTest, QcExpensesCoaAndMovementsKeepTheirListsAndTheHandKeptRows) {
  base_business(book);
  // Categories, unlike lot ids, are compared with their case: "damaged" is stored as Other with an
  // error.
  book.row(TAB_QC, 4, {"2026-03-01", "L1", "damaged", 1.0});
  book.row(TAB_QC, 5, {"2026-03-02", "NOPE", "Damaged", 1.0});
  book.row(TAB_QC, 6, {"2026-03-03", none, "Lost", 4.0});  // no lot: not a QC row
  // A QC row with no date is still stored. The lot becomes L1 with a warning, "$25" becomes 25.0,
  // and the vials are stored as the whole number 2.
  book.row(TAB_QC, 7, {none, "l1", "Personal Use", 2.0, "$25", "own", "Ann"});
  // With no category and no vials given, the row is stored as Other with 0 vials, and only the
  // category is reported.
  book.row(TAB_QC, 8, {"2026-03-04", "L1", none});

  // This category is stored as "Web/Software" and gives no finding, so it is a known older name
  // and not a fallback.
  book.row(TAB_EXPENSES, 4, {"2026-01-10", "Software/Subscriptions", "Host", 10.0, "monthly"});
  book.row(TAB_EXPENSES, 5, {"2026-01-11", "Supplies", none, formula("=200/10", 20)});
  // Sheet row 6 is left empty on purpose: a gap must not end the reading. The missing category
  // becomes Other.
  book.row(TAB_EXPENSES, 7, {"2026-01-12", none, none, 5.0});
  // What excludes this row is its missing date, not the word TOTAL; the row after it has no such
  // word and is excluded with the same finding.
  book.row(TAB_EXPENSES, 8, {none, "TOTAL", none, formula("=SUM(D4:D7)", 35)});
  book.row(TAB_EXPENSES, 9, {none, none, none, 0.0});
  // The date "TBD" counts as present and is kept as text. The amount is a formula on cell D4 with
  // a cached 20 and is stored as 0.0, whereas row 5's "=200/10", which names no cell, keeps its
  // 20.
  book.row(TAB_EXPENSES, 10, {"TBD", "Office", none, formula("=D4*2", 20)});
  book.row(TAB_EXPENSES, 11, {"2026-01-13", "supplies", none, 1.0});

  // The second and third cells are filled to show that their text doesn't end up in the stored
  // summary.
  book.row(TAB_COA, 4, {"l1", "ignored", "ignored", "a.pdf", "2026-01-20", 99.1, "Rev", "2026-01-21"});
  // The row above was typed "l1" and stored as L1, so this one is a duplicate only after the ids
  // are normalized. The first row wins, and b.pdf is not stored.
  book.row(TAB_COA, 5, {"L1", none, none, "b.pdf"});
  book.row(TAB_COA, 6, {"NOPE", none, none, "c.pdf"});

  // With only a date and a lot, the type falls back to Adjustment and the quantity to 0. Neither
  // these fallbacks nor the lot's casing gives a finding on this sheet.
  book.row(TAB_MOVES, 4, {"2026-04-01", "l1"});
  // A movement for an unknown lot is dropped without a finding, unlike the QC and COA rows for the
  // same lot.
  book.row(TAB_MOVES, 5, {"2026-04-02", "NOPE", "Sale", -3.0});
  book.row(TAB_MOVES, 6, {"2026-04-03", "L1", "Recount", -2.0, "R-1", "Bob", 3.5, "Ann", "counted"});
  book.write(file);

  Importer imp(file, *conn);
  imp.run();
  auto c = other();

  // Joins each row with bars and not blanks, since the values themselves may hold blanks, as
  // "Personal Use" does.
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& r : c->execute(sql).fetchall()) {
      std::string s;
      for (size_t i = 0; i < r.size(); ++i)
        s += (i ? "|" : "") + (r[i].is_none() ? std::string("-") : value_text_of(r[i]));
      out.push_back(s);
    }
    return out;
  };
  EXPECT_EQ(
      rows("SELECT date, lot_id, category, vials, lab_fee, reason_notes, recorded_by FROM qc_entries ORDER BY id"),
      (std::vector<std::string>{"2026-03-01|L1|Other|1|0.0|-|-", "-|L1|Personal Use|2|25.0|own|Ann",
                                "2026-03-04|L1|Other|0|0.0|-|-"}));
  EXPECT_EQ(rows("SELECT date, category, payee_vendor, amount, notes FROM expenses ORDER BY id"),
            (std::vector<std::string>{"2026-01-10|Web/Software|Host|10.0|monthly", "2026-01-11|Supplies|-|20.0|-",
                                      "2026-01-12|Other|-|5.0|-", "TBD|Office|-|0.0|-", "2026-01-13|Other|-|1.0|-"}));
  EXPECT_EQ(rows("SELECT lot_id, coa_file, coa_date, purity_pct, reviewed_by, review_date, flag_status FROM coa"),
            (std::vector<std::string>{"L1|a.pdf|2026-01-20|99.1|Rev|2026-01-21|Clean"}));
  // The filter on the source leaves out the generated movements, so the same query can be compared
  // before and after they are rebuilt.
  const std::string manual =
      "SELECT date, lot_id, transaction_type, qty_signed, reference, customer_recipient, unit_price, processed_by, "
      "notes, source_id FROM movements WHERE source = 'Manual' ORDER BY id";
  const std::vector<std::string> kept = {"2026-04-01|L1|Adjustment|0|-|-|-|-|-|-",
                                         "2026-04-03|L1|Recount|-2|R-1|Bob|3.5|Ann|counted|-"};
  EXPECT_EQ(rows(manual), kept);
  EXPECT_GT(count("movements", c.get()), 2);  // the generated rows beside them
  // Rebuilding the generated movements must leave the hand-kept ones as they were, in the same
  // order, or every later rebuild would lose what was typed by hand.
  calc::regenerate_movements(*conn);
  EXPECT_EQ(rows(manual), kept);

  const std::string lot_warn = "case-insensitively as Excel did, and normalized. Seen on ";
  // The casing of "l1" is reported once for the QC row and again for the COA row, so a lot already
  // warned about on one sheet is still reported on the next. The findings follow the order QC,
  // expenses, COA.
  EXPECT_EQ(data_findings(imp.findings),
            (std::vector<std::string>{
                "QC row 4 | category | damaged | Other | error | QC category outside the closed vocabulary.",
                "QC row 5 | lot_id | NOPE | - | error | QC entry references a lot absent from the Inventory sheet; "
                "skipped.",
                "l1 | lot_id | l1 | L1 | warn | Casing or spacing differs from the master record (L1); matched " +
                    lot_warn + "QC row 7.",
                "QC row 8 | category | - | Other | error | QC category outside the closed vocabulary.",
                "Expenses row 7 | category | - | Other | error | Expense category outside the closed vocabulary.",
                "Expenses row 8 | date | - | - | warn | Row has no date; excluded from expenses exactly as the "
                "workbook's P&L excludes it (this is the TOTAL row).",
                "Expenses row 9 | date | - | - | warn | Row has no date; excluded from expenses exactly as the "
                "workbook's P&L excludes it (this is the TOTAL row).",
                "Expenses row 11 | category | supplies | Other | error | Expense category outside the closed "
                "vocabulary.",
                "l1 | lot_id | l1 | L1 | warn | Casing or spacing differs from the master record (L1); matched " +
                    lot_warn + "COA row 4.",
                "L1 | lot_id | L1 | duplicate | warn | More than one COA row for this lot; only the first was kept.",
                "COA row 6 | lot_id | NOPE | - | error | COA references a lot absent from the Inventory sheet; "
                "skipped."}));
}

}  // namespace
}  // namespace kr::importer
