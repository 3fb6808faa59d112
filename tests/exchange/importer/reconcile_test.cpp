// The reconciliation of an imported workbook against the application's own
// figures. Each case imports a small business once to learn the figures,
// then writes the same business again with cached results set around them
// (on the bound, just past it, typed over or emptied) and imports that.
#include <gtest/gtest.h>

#include <algorithm>

#include "business_book.h"
#include "calc/reports/dashboard.h"
#include "calc/reports/pnl.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/importer/importer.h"
#include "import_fixture.h"
#include "support/workbooks.h"

namespace kr::importer {
namespace {

using kr::testing::formula;
using Book = kr::testing::InventoryBook;

// Lots L1 and a disposed LD; orders O-1 (C-1, typed "Shipped"), O-T and
// O-T2 with two testing charges each, the cancelled O-X with one, and O-P of
// customer C-2 (typed "c-2") paid $110 on a $100 order.
void business(Book& b) {
  base_business(b);
  // The disposed lot still has vials and a cost, which gives it the dead value that the inventory
  // allowance is tested with.
  b.cells(TAB_LOTS, 5, {{1, "LD"}, {2, "ABC-1"}, {14, 10.0}, {18, "Disposed"}, {21, "2026-01-05"}, {24, 5.0}});
  formulas_on(b, "lots", 5);
  b.row(TAB_CUSTOMERS, 5, {"C-2", "Dora"});
  // "Shipped" isn't an accepted status, so O-1 also carries a loading error; a later test checks
  // that this error keeps its own wording.
  order_row(b, 4, "O-1", "2026-02-01", "C-1", "Shipped");
  order_row(b, 5, "O-T", "2026-02-02", "C-1", "Delivered");
  order_row(b, 6, "O-T2", "2026-02-03", "C-1", "Delivered");
  order_row(b, 7, "O-X", "2026-02-04", "C-1", "Cancelled");
  order_row(b, 8, "O-P", "2026-02-05", "c-2", "Delivered");
  // $10 more than the order's value, for the case of money paid beyond an order.
  b.cells(TAB_ORDERS, 8, {{20, 110.0}});
  auto line = [&](int row, const std::string& order, C sku, C lot, double qty, C notes, C price) {
    b.cells(TAB_LINES, row, {{1, order}, {3, sku}, {5, lot}, {6, qty}, {12, notes}, {15, price}});
    formulas_on(b, "lines", row);
  };
  line(4, "O-1", "ABC-1", "L1", 3, none, none);
  // These lines have no product and a note about a lab test, so the importer tags each as paid
  // testing, one vial apiece: two on O-T, two on O-T2 and one on O-X.
  line(5, "O-T", none, none, 1, "Lab test", 100.0);
  line(6, "O-T", none, none, 1, "Lab test", 100.0);
  line(7, "O-T2", none, none, 1, "Lab test", 100.0);
  line(8, "O-T2", none, none, 1, "Lab test", 100.0);
  line(9, "O-X", none, none, 1, "Lab test", 100.0);
  line(10, "O-P", "ABC-1", "L1", 10, none, none);
}

// Null and text count as 0, so a figure that is missing can pass for a real zero; where that
// matters the tests assert on the value first.
double num_of(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }

// Returns the first match, or null if there is none. The pointer leads into the list it was given,
// so the importer holding that list has to outlive it. Tests that dereference without asserting
// rely on the finding being there.
const Finding* finding(const std::vector<Finding>& fs, const std::string& scope, const std::string& entity,
                       const std::string& field) {
  for (const auto& f : fs)
    if (f.scope == scope && f.entity == entity && f.field == field) return &f;
  return nullptr;
}

// The helpers read through the same connection the imports write to, so they always give the
// figures of the latest import. The rows asked for must exist, as the result is dereferenced
// unchecked.
class ReconcileTest : public ImportTest {
 protected:
  // The figures of the business as the application works them out.
  db::Row lot(const char* id) { return *conn->execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(id)}).fetchone(); }
  db::Row order(const char* id) {
    return *conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(id)}).fetchone();
  }
  // Replaces the workbook file and loads it over whatever the last import left. The importer is
  // returned so that its findings and testing tags can be read after the run.
  Importer import_again(Book& b) {
    b.write(file);
    Importer imp(file, *conn);
    imp.run();
    return imp;
  }
};

TEST_F(ReconcileTest, FiguresAgreeOnTheBoundAndDifferPastItWithTheTestingAllowance) {
  business(book);
  // This first import serves only to get the application's figures; its findings are dropped. The
  // second book is the same business, so the figures hold for it too.
  import_again(book);
  const calc::Pnl p = calc::pnl(*conn);
  const Map d = calc::dashboard(*conn);
  const double dead = num_of(lot("LD")["dead_value"]);
  // Were the dead value 0, the two inventory checks below would agree without any allowance and
  // prove nothing.
  ASSERT_GT(dead, 0);
  const double sold = num_of(d.get("vials_sold"));

  Book b;
  business(b);
  // The tolerance is 0.005 with the bound included: on-hand vials off by exactly that much agree,
  // while the available vials on the next line, off by 0.0051, are an error.
  b.set(TAB_LOTS, 4, 15, formula("=N4-P4", num_of(lot("L1")["vials_on_hand"]) + 0.005));
  b.set(TAB_LOTS, 4, 17, formula("=O4-P4", num_of(lot("L1")["vials_available"]) + 0.0051));
  // The workbook values the disposed lot's stock and the application doesn't, so a gap of exactly
  // the dead value must give no finding.
  b.set(TAB_LOTS, 5, 25, formula("=O5*X5", num_of(lot("LD")["inventory_value"]) + dead));
  b.set(TAB_ORDERS, 4, 9, formula("=SUM(X)", num_of(order("O-1")["subtotal"]) + 0.005));
  b.set(TAB_ORDERS, 4, 13, formula("=SUM(X)", num_of(order("O-1")["order_total"]) + 0.0051));
  // O-T has two testing charges and a count two too high, which the allowance explains. O-T2 also
  // has two but is three too high, and since 3 isn't 2 it stays an error.
  b.set(TAB_ORDERS, 5, 8, formula("=SUM(X)", num_of(order("O-T")["vial_count"]) + 2));
  b.set(TAB_ORDERS, 6, 8, formula("=SUM(X)", num_of(order("O-T2")["vial_count"]) + 3));
  b.set("P&L", 6, 2, formula("=SUM(X)", p.gross_revenue + 0.005));
  b.set("P&L", 9, 2, formula("=SUM(X)", p.product_cogs + 0.0051));
  // The same allowance on the P&L's inventory figure: its gap is the dead value, so the headline
  // reads ok.
  b.set("P&L", 37, 2, formula("=SUM(X)", p.inventory_on_hand + dead));
  // The allowance is 4: two charges on O-T and two on O-T2. The one on the cancelled O-X isn't
  // counted, because cancelled orders are outside this figure.
  b.set("Dashboard", 7, 7, formula("=SUM(X)", sold + 4));
  Importer imp = import_again(b);
  const auto& fs = imp.findings;

  std::vector<std::string> labels;
  for (const auto& f : fs)
    if (f.scope == "headline") labels.push_back(f.field + " " + f.severity);
  // All headline figures appear, in this order, whether they differ or not. The ones this book
  // sets no result for come out as ok, since there is no workbook number to compare.
  EXPECT_EQ(labels, (std::vector<std::string>{"Gross revenue ok",
                                              "Product COGS error",
                                              "Gross profit ok",
                                              "Lab / third-party testing ok",
                                              "Web / software ok",
                                              "Supplies ok",
                                              "Inventory write-offs ok",
                                              "Total operating expenses ok",
                                              "Net operating profit ok",
                                              "Cash collected ok",
                                              "Net profit (cash basis) ok",
                                              "Owner's draw — stock taken (not sold) ok",
                                              "QC/testing vials ok",
                                              "Total inventory value ok",
                                              "Inventory purchases ok",
                                              "Lot-level testing fees ok",
                                              "Operating expenses (ledger) ok",
                                              "Total spent to date ok",
                                              "On-hand vials (all statuses) ok",
                                              "On-hand vials (sellable) ok",
                                              "Inventory value (sellable) ok",
                                              "Inventory value (total) ok",
                                              "Available lots ok",
                                              "Vials sold (excl. cancelled) info",
                                              "Outstanding A/R ok"}));
  const Finding* vials = finding(fs, "headline", "workbook", "Vials sold (excl. cancelled)");
  EXPECT_EQ(vials->detail,
            "The workbook counts the 4 testing charges tagged as Paid testing as vials sold; the "
            "app doesn't count tests as vials.");
  EXPECT_EQ(vials->app, num::repr(sold));
  const Finding* gross = finding(fs, "headline", "workbook", "Gross revenue");
  // An agreeing headline still records the workbook's own number, unrounded, and has no detail.
  EXPECT_EQ(gross->workbook, num::repr(p.gross_revenue + 0.005));
  EXPECT_FALSE(gross->detail);
  EXPECT_FALSE(finding(fs, "headline", "workbook", "Gross profit")->workbook);  // the cell gave no number

  EXPECT_FALSE(finding(fs, "lot", "L1", "vials_on_hand"));
  EXPECT_EQ(finding(fs, "lot", "L1", "vials_available")->severity, "error");
  EXPECT_FALSE(finding(fs, "lot", "LD", "inventory_value"));  // its dead stock counted back in
  EXPECT_FALSE(finding(fs, "order", "O-1", "subtotal"));
  // The difference is the application's figure minus the workbook's, in six decimals: the workbook
  // is 0.0051 too high, hence the minus sign.
  EXPECT_EQ(finding(fs, "order", "O-1", "order_total")->delta, "-0.005100");
  const Finding* allowed = finding(fs, "order", "O-T", "vial_count");
  EXPECT_EQ(allowed->severity, "info");
  EXPECT_EQ(allowed->detail,
            "The workbook counts the testing charge tagged as Paid testing as a vial; the app "
            "doesn't count tests as vials.");
  EXPECT_EQ(finding(fs, "order", "O-T2", "vial_count")->severity, "error");
  // The order is cancelled: its testing charge counts for its own vials only.
  EXPECT_EQ(imp.tagged_testing.get("O-X").as_real(), 1.0);
}

TEST_F(ReconcileTest, TypedOverAndEmptiedFormulasExplainTheErrorsOnTheirRows) {
  business(book);
  // Gives the sound figures, which have to be read before the book with the broken cells is
  // imported.
  import_again(book);
  const auto lifetime = [&](const char* id) {
    return num_of(conn->execute("SELECT lifetime_revenue FROM v_customer WHERE customer_id = ?", {Value(id)})
                      .fetchone()
                      .value()[0]);
  };
  ASSERT_EQ(lifetime("C-2"), 100.0);  // the $10 paid over the order isn't revenue
  const double open_ar = num_of(calc::dashboard(*conn).get("open_ar"));

  Book b;
  business(b);
  // Column 21 is U, and 0.0 is written as a plain value where the other rows have a formula. That
  // makes the cell a typed-over one, whatever the number is.
  b.set(TAB_ORDERS, 4, 21, 0.0);                         // Balance Due typed over: U4
  // A cell holding only blanks counts as emptied, the same as one with nothing in it.
  b.set(TAB_LINES, 4, 7, "  ");                          // Unit Price emptied: G4
  // Column 41 is AO: 26 for the first pass through the alphabet, then 15 for O.
  b.set(TAB_LOTS, 5, 41, 7.0);                           // Total Lot Spend typed over: AO5
  // From here on the cells keep their formulas and only the cached results are wrong. They must
  // show up as differences and not as overwritten cells.
  b.set(TAB_LINES, 4, 8, formula("=G4*F4", 999));        // a line figure off
  b.set(TAB_ORDERS, 4, 13, formula("=SUM(X)", 1));       // its order's total off
  b.set(TAB_CUSTOMERS, 4, 10, formula("=SUM(X)", 1));    // its customer's revenue off
  b.set(TAB_CUSTOMERS, 5, 10, formula("=SUM(X)", 110));  // paid beyond the order
  b.set(TAB_LOTS, 4, 17, formula("=O4-P4", 12345));      // a lot off, with no broken cell
  // Off by 50, so that the A/R headline is an error, which O-1's broken Balance Due should then
  // explain.
  b.set("Dashboard", 15, 7, formula("=SUM(X)", open_ar + 50));
  Importer imp = import_again(b);
  const auto& fs = imp.findings;

  const Finding* typed = finding(fs, "clobbered", "O-1", "Balance Due");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->workbook, "0");
  EXPECT_EQ(typed->app, "recomputed");
  EXPECT_EQ(typed->detail,
            "Orders U4 holds a typed value where every other row holds a formula. The typed figure "
            "was stale; the app recomputes it.");
  // The emptied cell is on the Order Lines sheet, but the finding is filed under the order, which
  // lets it explain errors on the order as well as on its lines.
  const Finding* emptied = finding(fs, "clobbered", "O-1", "Unit Price");
  EXPECT_EQ(emptied->workbook, "(formula deleted)");
  EXPECT_EQ(emptied->detail,
            "Order Lines G4 is empty where every other row holds a formula, so the workbook "
            "reported nothing here. The app recomputes it.");
  EXPECT_EQ(finding(fs, "clobbered", "LD", "Total Lot Spend")->detail,
            "Inventory (Lots) AO5 holds a typed value where every other row holds a formula. The typed figure was "
            "stale; the app recomputes it.");
  // Exactly the three broken cells; the formulas with wrong cached results add none.
  EXPECT_EQ(std::count_if(fs.begin(), fs.end(), [](const Finding& f) { return f.scope == "clobbered"; }), 3);

  // Both broken cells of O-1 are named, the one on the Orders sheet before the one on Order Lines.
  // The order's error and its line's error get the same text.
  const std::string broken =
      "Explained: the workbook's own cell was broken -- Balance Due = 0; Unit Price = (formula deleted). The app "
      "value is the correct one.";
  EXPECT_EQ(finding(fs, "order", "O-1", "order_total")->detail, broken);
  // The search goes by scope and field because the entity contains a line number that this test
  // doesn't fix.
  const auto line_error = std::find_if(
      fs.begin(), fs.end(), [](const Finding& f) { return f.scope == "line" && f.field == "line_subtotal"; });
  ASSERT_NE(line_error, fs.end());
  EXPECT_EQ(line_error->entity.rfind("O-1 line ", 0), 0u);
  EXPECT_EQ(line_error->detail, broken);
  // The customer's own row is intact. The explanation comes from its order O-1, and only the
  // broken Balance Due is cited, not the emptied Unit Price.
  EXPECT_EQ(finding(fs, "customer", "C-1", "lifetime_revenue")->detail,
            "Explained: rolls up order(s) whose Balance Due formula was overwritten or deleted in the workbook -- "
            "O-1. The app value is the correct one.");
  EXPECT_EQ(finding(fs, "headline", "workbook", "Outstanding A/R")->detail,
            "Explained: the workbook's Balance Due formula was overwritten or deleted on O-1, so its A/R total was "
            "understated. The app value is the correct one.");
  // Untouched: an error that had its own words, the warnings, an error on a sound row.
  EXPECT_EQ(finding(fs, "data", "O-1", "status")->detail, "Order status outside the closed vocabulary.");
  EXPECT_EQ(typed->detail->rfind("Orders U4", 0), 0u);
  // L1's figure is just as wrong, but no cell on its row is broken, so the error is left without
  // an explanation.
  EXPECT_FALSE(finding(fs, "lot", "L1", "vials_available")->detail);

  // The customer typed "c-2" on the order: its paid share is found under its own id.
  const Finding* paid = finding(fs, "customer", "C-2", "lifetime_revenue");
  ASSERT_TRUE(paid);
  // A warning and not an error, because the whole gap is the overpayment: the workbook's 110 less
  // the application's 100 is the 10 paid beyond the order.
  EXPECT_EQ(paid->severity, "warn");
  EXPECT_EQ(paid->detail,
            "The workbook counts $10.00 paid beyond order totals; the app doesn't count money paid "
            "over an order's value as revenue.");
}

TEST_F(ReconcileTest, LinesMatchByPositionAndTheStockCheckComparesAsText) {
  // Both books need the same extra rows: the figures learned from the first are compared with the
  // second line by line.
  auto extra = [](Book& b) {
    business(b);
    b.row(TAB_PRODUCTS, 5, {"XYZ-9", "Other"});
    formulas_on(b, "products", 5);
    b.cells(TAB_LOTS, 6, {{1, "L2"}, {2, "XYZ-9"}, {14, 10.0}, {18, "Available"}, {21, "2026-01-05"}});
    formulas_on(b, "lots", 6);
    b.cells(TAB_LINES, 11, {{1, "O-404"}, {3, "ABC-1"}, {6, 1.0}});  // its order is missing: skipped
    formulas_on(b, "lines", 11);
    // L2 belongs to XYZ-9 while the line sells ABC-1, which makes the application flag the line in
    // its stock check.
    b.cells(TAB_LINES, 12, {{1, "O-P"}, {3, "ABC-1"}, {5, "L2"}, {6, 1.0}});  // a lot of another product
    formulas_on(b, "lines", 12);
    b.cells(TAB_LINES, 13, {{1, "O-1"}, {3, "ABC-1"}, {5, "L1"}, {6, 1.0}});
    formulas_on(b, "lines", 13);
  };
  extra(book);
  import_again(book);
  // Sheet rows 4 to 10 are lines 1 to 7, row 12 line 8 and row 13 line 9.
  auto line = [&](int seq) {
    return *conn->execute("SELECT * FROM v_order_line_full WHERE seq = ?", {Value(seq)}).fetchone();
  };
  // These two assertions guard the mapping of rows to lines: sheet row 5 must be a testing line
  // and sheet row 12 the mismatched lot, or the cases below would test something else.
  ASSERT_TRUE(line(2)["is_service"].truthy());
  ASSERT_EQ(line(8)["stock_check"], Value("! lot ≠ SKU"));
  const std::string own = line(7)["stock_check"].str();

  Book b;
  extra(b);
  b.set(TAB_LINES, 4, 18, kr::testing::text_formula("=F()", line(1)["stock_check"].str()));  // the same text
  // The text is wrong for this line, yet it gives no finding because stock checks on service lines
  // aren't compared.
  b.set(TAB_LINES, 5, 18, kr::testing::text_formula("=F()", "anything"));                    // a service line
  b.set(TAB_LINES, 13, 18, kr::testing::text_formula("=F()", "   "));                        // only blanks
  // Upper case alone is enough for a warning, so this comparison is case-sensitive.
  b.set(TAB_LINES, 10, 18, kr::testing::text_formula("=F()", text::upper(own)));             // case differs
  // The application writes "! lot ≠ SKU". The workbook's "<>" and its differently placed
  // exclamation mark must still count as the same text.
  b.set(TAB_LINES, 12, 18, kr::testing::text_formula("=F()", "lot <> SKU!"));
  b.set(TAB_LINES, 12, 7, formula("=F()", num_of(line(8)["unit_price"]) + 0.005));
  b.set(TAB_LINES, 10, 7, formula("=F()", num_of(line(7)["unit_price"]) + 0.0051));
  Importer imp = import_again(b);

  std::vector<std::string> seen;
  for (const auto& f : imp.findings)
    if (f.scope == "line") seen.push_back(f.entity + " " + f.field + " " + f.severity + " " + f.workbook.value_or("-"));
  const std::string o_p = "O-P line " + std::to_string(line(7)["line_number"].as_int());
  EXPECT_EQ(seen,
            (std::vector<std::string>{o_p + " unit_price error " + num::repr(num_of(line(7)["unit_price"]) + 0.0051),
                                      o_p + " stock_check warn " + text::upper(own)}));
}

// Formulas as a spreadsheet program writes them, which the library that
// writes the other fixtures can't: shared formulas' dependents, an array
// formula and an error result all pass as formulas; a typed flag is a
// typed value.
TEST_F(ReconcileTest, SharedArrayAndErrorFormulasAreFormulas) {
  // The complete workbook has to be written first, since the raw XML below replaces the Orders
  // part inside it.
  book.write(file);
  const std::string part = kr::testing::sheet_part(file, "Orders");
  auto row = [](int r, const std::string& id, const std::string& u) {
    std::string x = "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
                    id + "</t></is></c>";
    for (const char* col : {"D", "G", "H", "I", "M", "N", "O", "P"}) {
      const std::string ref = col + std::to_string(r);
      if (r == 4)
        x += "<c r=\"" + ref + "\"><f t=\"shared\" ref=\"" + col + "4:" + col + "5\" si=\"" + col +
             "\">1+1</f><v>2</v></c>";
      else if (std::string(col) == "G")
        x += "<c r=\"" + ref + "\"><f t=\"array\" ref=\"" + ref + "\">SUM(1)</f><v>1</v></c>";
      else if (std::string(col) == "I")
        x += "<c r=\"" + ref + "\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>";
      else
        x += "<c r=\"" + ref + "\"><f t=\"shared\" si=\"" + col + "\"/><v>2</v></c>";
    }
    return x + u + "</row>";
  };
  // The two rows differ in column U: U4 has a formula, while U5 is a bare boolean with none, so it
  // is the one cell that should be reported.
  kr::testing::write_part(file, part,
                          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                              row(4, "O-1", "<c r=\"U4\"><f>1</f><v>0</v></c>") +
                              row(5, "O-2", "<c r=\"U5\" t=\"b\"><v>1</v></c>") + "</sheetData></worksheet>");
  Importer imp(file, *conn);
  imp.run();
  // Keeps only findings on orders, so that overwritten cells reported for other sheets can't
  // disturb the check.
  std::vector<std::string> seen;
  for (const auto& f : imp.findings)
    if (f.scope == "clobbered" && f.entity.rfind("O-", 0) == 0)
      seen.push_back(f.entity + " " + f.field + " " + f.workbook.value_or("-"));
  // The typed flag is stored as 1 in the XML but reported as "True". None of the shared, array or
  // error cells appears.
  EXPECT_EQ(seen, (std::vector<std::string>{"O-2 Balance Due True"}));
  EXPECT_FALSE(finding(imp.findings, "order", "O-2", "subtotal"));    // an error result is no figure
  EXPECT_TRUE(finding(imp.findings, "order", "O-2", "order_total"));  // the dependent's cached 2
}

}  // namespace
}  // namespace kr::importer
