// A generated inventory workbook run into a real database: what each tab
// stores, the findings in reporting order, the refusal of records a second
// import would delete, and what is left after a failure before and after
// the reloaded tables were committed.
#include <gtest/gtest.h>

#include "exchange/importer/importer.h"
#include "import_fixture.h"

namespace kr::importer {
namespace run_test {

using kr::testing::formula;
using Book = kr::testing::InventoryBook;
using D = Book::Date;

// Tab titles exactly as the fixture workbook spells them; each row and cell below is addressed by
// one of these names plus a row and a column number, both counted from 1.
const std::string LOTS = "Inventory (Lots)", PRODUCTS = "Product Catalog", VENDORS = "Vendor _ CDMO",
                  CUSTOMERS = "Customers";

// Vendors, a catalog and three lots whose findings cover each kind.
void fill_business(Book& b) {
  // Values fill a row from column 1. Data starts in row 4, under the headings in row 3.
  b.row(VENDORS, 4, {"V001", "Acme Labs", "Ann", "ann@acme.test", "555", "US", 14.0, 10.0, "Net 30", "main"});
  b.row(VENDORS, 5, {"V002", "Beta Bio"});
  b.row(VENDORS, 6, {std::monostate{}, "Gamma Chem"});  // no id: not loaded
  // The price is text with a dollar sign and a thousands comma and must be stored as the number
  // 1250. The numeric storage temperature -20.0 must come out as the text "-20".
  b.row(PRODUCTS, 4, {"ABC-1", "Alpha", "BPC", 5.0, "Acme Labs", -20.0, 24.0, 10.0, "$1,250.00", "first"});
  b.cells(PRODUCTS, 4, {{12, formula("=SUM(X1:X9)", 7)}});
  // std::monostate leaves a cell empty, so this product has no name and must take its SKU instead.
  // Its price formula holds constants alone, 200/10, with 20 as the stored result, and that result
  // is accepted.
  b.row(PRODUCTS, 5,
        {"XYZ-2", std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
         std::monostate{}, std::monostate{}, formula("=200/10", 20)});
  // This price formula points at another cell: I4 is ABC-1's price, so twice 1250 gives the stored
  // result 2500. A price computed from another cell is not taken over, and the product ends up
  // without one.
  b.row(PRODUCTS, 6,
        {"REF-3", "Ref", std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
         std::monostate{}, formula("=I4*2", 2500)});
  // A formula in the key column makes the whole row ineligible, even though it carries a stored
  // result.
  b.row(PRODUCTS, 7, {formula("=A6", 0), "skipped: a formula key"});
  b.row(PRODUCTS, 8, {"   ", "skipped: a blank key"});
  b.set(PRODUCTS, 3, 1, "SKU");  // the header row is never data

  // L1: its SKU in another case; a typed write-off override over the tab's formula.
  b.cells(LOTS, 4,
          {{1, "L1"},
           {2, "abc-1"},
           {6, "Acme Labs"},
           {8, D{2026, 1, 2}},
           {14, 100.0},
           {15, formula("=N4-P4", 100)},
           {18, "Available"},
           {20, -20.0},
           {21, D{2026, 1, 5, 9, 30}},
           {24, "$12.50"},
           {38, 3.0},
           {39, formula("=AL4*X4", 37.5)}});
  // L2: an SKU the catalog lacks, a CDMO the vendors lack, a status in the wrong case, no day received.
  b.cells(LOTS, 5,
          {{1, "L2"},
           {2, "X-9"},
           {6, "Gamma Chem"},
           {11, "n/a"},
           {18, "available"},
           {24, formula("=200/10", 20)},
           {38, formula("=AC5*0", 0)}});
  // L3: the same absent SKU, a CDMO in another case, on order with a day received in no accepted layout.
  b.cells(LOTS, 6, {{1, "L3"}, {2, "X-9"}, {6, "acme LABS"}, {18, "On Order"}, {21, "TBD"}});
  // A fourth lot row whose id is a formula. It must not be loaded, which is why the tests count
  // three lots.
  b.cells(LOTS, 7, {{1, formula("=A6", 0)}, {2, "ABC-1"}});
}

// Writes the heading row of the Customers tab. The optional address headings decide whether an
// import takes addresses from the workbook or keeps those in the database, so both cases are built
// from this one helper.
void customer_headers(Book& b, bool with_address) {
  b.row(CUSTOMERS, 3,
        {"Customer ID", "Name", "Email", "Phone", "Type", "State", "Country", "", "", "", "Status", "Notes"});
  // Stray spaces and mixed case are deliberate: the address columns are found by their heading
  // text and must still be recognized.
  if (with_address)
    b.cells(CUSTOMERS, 3, {{13, " Street Address "}, {14, "APT / SUITE"}, {15, "City"}, {16, "ZIP Code"}});
}

// Flattens each stored finding into one line so a whole report can be compared at once. Ordering
// by id gives the order in which findings were inserted, and a NULL column shows as "-".
std::vector<std::string> finding_lines(db::Connection& c) {
  std::vector<std::string> out;
  for (const auto& r : c.execute("SELECT entity, field, workbook, app, delta, severity, detail FROM "
                                 "import_reconciliation ORDER BY id")
                           .fetchall()) {
    std::string line;
    // The separator goes before each value but the first, so a row of seven columns gets six
    // separators.
    for (size_t i = 0; i < r.size(); ++i) line += (i ? " | " : "") + (r[i].is_none() ? "-" : r[i].str());
    out.push_back(line);
  }
  return out;
}

TEST_F(ImportTest, AWorkbookRunsIntoTheTablesWithItsFindingsInOrder) {
  fill_business(book);
  customer_headers(book, false);
  book.row(CUSTOMERS, 4, {"C-1", "Cora"});
  book.write(file);

  // The importer keeps a reference to the connection it is given here; run() then writes through
  // it, and the file's own name becomes source_name, later stored as imported_from.
  Importer imp(file, *conn, std::string());
  EXPECT_EQ(imp.source_name, "Inventory 2026.xlsx");
  Summary s = imp.run();

  // Results are read through other() and not through conn, the connection the import wrote with.
  auto c = other();
  // value() fails the test when the SKU is absent, so each lookup also proves that the product
  // exists.
  auto product = [&](const std::string& sku) {
    return c->execute("SELECT * FROM products WHERE sku = ?", {Value(sku)}).fetchone().value();
  };
  EXPECT_EQ(product("ABC-1")["retail_price"].as_real(), 1250.0);
  EXPECT_EQ(product("ABC-1")["storage_temp_c"], Value("-20"));
  EXPECT_EQ(product("XYZ-2")["retail_price"].as_real(), 20.0);
  EXPECT_EQ(product("XYZ-2")["product_name"], Value("XYZ-2"));
  // Contrast with XYZ-2: both prices are formulas with a stored result, but this one refers to a
  // cell, so 2500 is not kept.
  EXPECT_TRUE(product("REF-3")["retail_price"].is_none());
  // The stub exists because L2 names X-9, which the catalog lacks. L3 names it too, but the note
  // keeps the first lot that did.
  EXPECT_EQ(product("X-9")["product_name"], Value("(not in catalog - created on import)"));
  EXPECT_EQ(product("X-9")["notes"], Value("Referenced by lot L2 but absent from the Product Catalog sheet."));
  // The heading row, the blank key and the formula key must leave no product behind.
  EXPECT_EQ(c->execute("SELECT COUNT(*) FROM products WHERE sku IN ('SKU', '   ') OR product_name LIKE 'skipped%'")
                .scalar()
                .as_int(),
            0);

  auto lot = [&](const std::string& id) {
    return c->execute("SELECT * FROM lots WHERE lot_id = ?", {Value(id)}).fetchone().value();
  };
  // The lot was typed as "abc-1" and takes the catalog's spelling, so the two tables agree on one
  // SKU.
  EXPECT_EQ(lot("L1")["sku"], Value("ABC-1"));
  EXPECT_EQ(lot("L1")["mfg_date"], Value("2026-01-02"));
  // The cell held 5 January at 9:30; the time of day is dropped and the date alone is stored.
  EXPECT_EQ(lot("L1")["date_received"], Value("2026-01-05"));
  EXPECT_EQ(lot("L1")["storage_temp_c"], Value("-20"));
  EXPECT_EQ(lot("L1")["vial_cost"].as_real(), 12.5);
  // A typed number in the write-off column counts as an override. L2 has a formula in that same
  // column, so its override stays empty below.
  EXPECT_EQ(lot("L1")["writeoff_vials_override"].as_real(), 3.0);
  // Unlike SKUs and CDMO names, a status is not matched regardless of case: "available" is outside
  // the vocabulary and falls back to Quarantine.
  EXPECT_EQ(lot("L2")["status"], Value("Quarantine"));
  EXPECT_EQ(lot("L2")["sku"], Value("X-9"));
  EXPECT_EQ(lot("L2")["vial_cost"].as_real(), 20.0);
  EXPECT_TRUE(lot("L2")["tested_mg"].is_none());
  EXPECT_TRUE(lot("L2")["writeoff_vials_override"].is_none());
  // L2's received count was left empty and becomes 0 here, while its unreadable "n/a" for
  // tested_mg becomes NULL.
  EXPECT_EQ(lot("L2")["vials_received"].as_real(), 0.0);
  // Text that is no date is kept as typed. It also yields no finding, whereas L2, with no day at
  // all, gets one.
  EXPECT_EQ(lot("L3")["date_received"], Value("TBD"));
  EXPECT_EQ(lot("L3")["cdmo"], Value("Acme Labs"));
  EXPECT_EQ(count("lots", c.get()), 3);
  // The vendor row for Gamma Chem had no id and was not loaded, so the lot that names it creates
  // the vendor under the next number after V002.
  EXPECT_EQ(c->execute("SELECT vendor_id FROM vendors WHERE vendor_name = 'Gamma Chem'").scalar(), Value("V003"));

  // Findings follow the lots in sheet order and, within L2, run SKU, CDMO, status, then date
  // received. X-9 is reported once although two lots use it. A change to the order of checks in
  // the importer shows up here.
  EXPECT_EQ(
      finding_lines(*c),
      (std::vector<std::string>{
          "abc-1 | sku | abc-1 | ABC-1 | - | warn | Casing or spacing differs from the master record (ABC-1); "
          "matched case-insensitively as Excel did, and normalized. Seen on lot L1.",
          "X-9 | sku | referenced by lot L2 | stub product created | - | error | SKU is used but missing from the "
          "Product Catalog; it has no retail price, so lines against it bill $0.",
          "Gamma Chem | cdmo | referenced by lot L2 | vendor V003 created | - | warn | CDMO named on a lot but "
          "absent from the Vendor / CDMO sheet.",
          "L2 | status | available | Quarantine | - | error | Status is outside the closed vocabulary.",
          "L2 | date_received | - | - | - | warn | No day received: the lot is in the stock but left out of "
          "every month's and year's P&L. Add it on the lot's page (Exceptions lists it).",
          "acme LABS | vendor_name | acme LABS | Acme Labs | - | warn | Casing or spacing differs from the master "
          "record (Acme Labs); matched case-insensitively as Excel did, and normalized. Seen on lot L3."}));

  EXPECT_EQ(db::get_meta(*c, "imported_at"), Value(imp.run_at));
  EXPECT_EQ(db::get_meta(*c, "imported_from"), Value("Inventory 2026.xlsx"));
  // Of the six findings, the missing SKU and the unknown status are errors and the other four are
  // warnings.
  EXPECT_EQ(s.errors.size(), 2u);
  EXPECT_EQ(s.warnings.size(), 4u);
  EXPECT_EQ(s.run_at, imp.run_at);
  ASSERT_EQ(s.counts.size(), 10u);
  // Each count in the summary is keyed by a real table name and must equal the rows actually
  // stored there.
  for (const auto& [table, n] : s.counts) EXPECT_EQ(n, count(table, c.get())) << table;
  // The paid-testing service product is offered again, and the movement log rebuilt.
  EXPECT_TRUE(imp.testing_sku.has_value());
  EXPECT_GT(count("movements", c.get()), 0);
  // run() must end with its work committed and no transaction left open on the caller's
  // connection.
  EXPECT_FALSE(conn->in_transaction());
}

// With the code TESTING taken by a catalog product, no service product is offered or added:
// testing_sku stays empty and the catalog's row is the sole product.
TEST_F(ImportTest, ACatalogProductCodedTestingKeepsTheServiceProductOut) {
  book.row(PRODUCTS, 4, {"TESTING", "Lab testing"});
  book.write(file);
  Importer imp(file, *conn);
  imp.run();
  EXPECT_EQ(imp.testing_sku, std::nullopt);  // the workbook's product is of the default type
  EXPECT_EQ(count("products"), 1);
}

TEST_F(ImportTest, CustomersTakeAddressColumnsByHeadingAndKeepWhatTheWorkbookCantHold) {
  // These rows stand for data entered in the app before the import. The workbook has no column for
  // a price list, so that link has to survive the reload of the customers table.
  conn->execute("INSERT INTO price_lists (id, name) VALUES (7, 'Friends')");
  conn->execute(
      "INSERT INTO customers (customer_id, name, price_list_id, address_line1, address_line2, city, postal_code) "
      "VALUES ('C-001', 'Old', 7, '1 Old Rd', 'Unit 2', 'Oldtown', '11111'), "
      "('C-002', 'Two', NULL, '2 Old Rd', NULL, 'Twotown', '22222')");
  conn->commit();

  // With address headings in any case: the columns decide, an empty cell included.
  customer_headers(book, true);
  // The id differs in case from the stored C-001, the type and status are outside their
  // vocabularies, and the ZIP is the number 2134.0, which has lost its leading zero.
  book.row(CUSTOMERS, 4,
           {"c-001", "Ona", "o@x.test", "555", "individual", "CO", "US", "", "", "", "Closed", "n", "9 New St", "Apt 4",
            "Denver", 2134.0});
  // This row has address columns but leaves the city empty, and gives a ZIP+4 as text, which must
  // pass through unchanged.
  book.row(CUSTOMERS, 5,
           {"C-002", std::monostate{}, std::monostate{}, std::monostate{}, "B2B", std::monostate{}, std::monostate{},
            std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, "2 New Rd",
            std::monostate{}, std::monostate{}, "02134-1234"});
  book.write(file);
  Importer(file, *conn).run();
  auto c = other();
  auto cust = [&](const std::string& id) {
    return c->execute("SELECT * FROM customers WHERE customer_id = ?", {Value(id)}).fetchone().value();
  };
  // The reloaded row takes the workbook's spelling of the id. The lookup by "C-001" still finds
  // it, so the column compares without regard to case.
  EXPECT_EQ(cust("C-001")["customer_id"], Value("c-001"));
  EXPECT_EQ(cust("C-001")["address_line1"], Value("9 New St"));
  EXPECT_EQ(cust("C-001")["address_line2"], Value("Apt 4"));
  EXPECT_EQ(cust("C-001")["city"], Value("Denver"));
  // A numeric ZIP is padded to five digits: 2134 becomes "02134".
  EXPECT_EQ(cust("C-001")["postal_code"], Value("02134"));
  EXPECT_EQ(cust("C-001")["price_list_id"].as_int(), 7);  // found case-blind by id
  EXPECT_TRUE(cust("C-001")["customer_type"].is_none());
  // An unknown status becomes Active and is reported. An empty one, as on C-002 below, stays NULL
  // without a finding.
  EXPECT_EQ(cust("C-001")["status"], Value("Active"));
  EXPECT_EQ(cust("C-002")["name"], Value("C-002"));
  EXPECT_TRUE(cust("C-002")["city"].is_none());  // the City column's empty cell
  EXPECT_EQ(cust("C-002")["postal_code"], Value("02134-1234"));
  EXPECT_TRUE(cust("C-002")["status"].is_none());
  EXPECT_EQ(finding_lines(*c),
            (std::vector<std::string>{
                "c-001 | customer_type | individual | - | - | warn | Customer type outside the closed vocabulary; "
                "stored as blank.",
                "c-001 | status | Closed | Active | - | warn | Customer status outside the closed vocabulary."}));

  // Without address headings: a known customer keeps its address and price
  // list; a new one gets neither.
  Book plain;
  customer_headers(plain, false);
  plain.row(CUSTOMERS, 4, {"C-001", "Ona"});
  plain.row(CUSTOMERS, 5, {"C-003", "New"});
  plain.write(file);
  // There is no WHERE, so both customers now hold the old address. The street, city and ZIP
  // checked afterwards can therefore only come from what the database held before the second
  // import.
  conn->execute("UPDATE customers SET address_line1 = '1 Old Rd', city = 'Oldtown', postal_code = '11111'");
  conn->commit();
  Importer(file, *conn).run();
  // Here the workbook says C-001 and the stored row c-001, so the match by id has to ignore case
  // in this direction as well.
  auto kept = cust("C-001");
  EXPECT_EQ(kept["address_line1"], Value("1 Old Rd"));
  EXPECT_EQ(kept["city"], Value("Oldtown"));
  EXPECT_EQ(kept["postal_code"], Value("11111"));
  EXPECT_EQ(kept["price_list_id"].as_int(), 7);
  auto fresh = cust("C-003");
  EXPECT_TRUE(fresh["address_line1"].is_none());
  EXPECT_TRUE(fresh["price_list_id"].is_none());
  EXPECT_TRUE(finding_lines(*c).empty());  // the first import's findings are replaced
}

TEST_F(ImportTest, RecordsAReimportWouldDeleteStopItUnlessTheLossIsAllowed) {
  fill_business(book);
  book.write(file);
  // This customer is absent from the workbook too, but customers are not among the records counted
  // as a reason to refuse.
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-9', 'Kept')");
  conn->execute("INSERT INTO refunds (order_id, amount) VALUES ('ORD-1', 5)");
  for (int i = 0; i < 40; ++i) conn->execute("INSERT INTO payment_proofs (order_id) VALUES ('ORD-1')");
  conn->commit();
  // The list names kinds with at least one record, with the noun in the singular for 1 and the
  // plural for 40.
  EXPECT_EQ(app_only_records(*conn), (std::vector<std::string>{"1 refund", "40 payment screenshots"}));

  Importer imp(file, *conn);
  try {
    imp.run();
    FAIL() << "ran";
  } catch (const WorkbookError& e) {
    EXPECT_STREQ(e.what(),
                 "Not imported, and nothing was changed: this business has records the workbook can't hold, and "
                 "importing it again would delete them: 1 refund, 40 payment screenshots. Keep working in the app "
                 "instead; it already has everything from the workbook.");
  }
  // The refusal comes before anything is written: no transaction is open, C-9 is still there and
  // no lot was loaded.
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(count("customers"), 1);
  EXPECT_EQ(count("lots"), 0);

  // Passing true accepts the loss. The workbook has no customer rows, so C-9 disappears while the
  // three lots load.
  Importer(file, *conn).run(true);
  EXPECT_EQ(count("customers", other().get()), 0);
  EXPECT_EQ(count("lots", other().get()), 3);
}

TEST_F(ImportTest, EzformzLinksCountOnceAndAnOlderFileCountsNothingItLacks) {
  // Order 77 is linked in both tables, once with an upper-case prefix, and counts once. Adding 79
  // gives 2. The unlinked 78 and 80 and the jf: submission do not count.
  conn->execute("INSERT INTO ezformz_orders (ez_id, order_id) VALUES ('77', 'ORD-1'), ('78', NULL)");
  conn->execute(
      "INSERT INTO jotform_submissions (submission_id, order_id) VALUES ('EZ:77', 'ORD-1'), ('ez:79', 'ORD-2'), "
      "('ez:80', NULL), ('jf:81', 'ORD-3')");
  conn->execute("INSERT INTO customer_changes (customer_id) VALUES ('C-1')");
  EXPECT_EQ(app_only_records(*conn), (std::vector<std::string>{"2 EZFormz order links", "1 customer change"}));
  // An older database file may lack these tables. A missing table must count as no records and
  // must not raise an error.
  conn->execute("DROP TABLE customer_changes");
  conn->execute("DROP TABLE refunds");
  EXPECT_EQ(app_only_records(*conn), (std::vector<std::string>{"2 EZFormz order links"}));
  conn->rollback();
}

TEST_F(ImportTest, AFailureBeforeTheRebuildCommitsLeavesEverythingAfterTheRollback) {
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-9', 'Kept')");
  // Committed on its own, so that the rollback further down undoes the import's work and not this
  // row.
  conn->commit();
  // Counted beforehand, since the check compares with the state before the import and makes no
  // assumption that the table starts empty.
  const int64_t products = count("products");
  // Two catalog rows whose SKUs differ only in case.
  Book dup;
  dup.row(PRODUCTS, 4, {"ABC-1", "One"});
  dup.row(PRODUCTS, 5, {"abc-1", "Two"});
  dup.write(file);
  Importer one(file, *conn);
  EXPECT_THROW(one.run(), db::DbError);
  // The failed run is followed by a rollback from its caller, and the checks describe the database
  // after that step.
  conn->rollback();
  EXPECT_EQ(count("customers"), 1);
  EXPECT_EQ(count("products"), products);

  // Two lots whose ids differ only in case: the lots loader fails.
  Book lots;
  fill_business(lots);
  // Row 8 is the first free row after the formula row. "l1" collides with L1, so this failure
  // comes later than the first one, after products and vendors have loaded without a clash.
  lots.cells(LOTS, 8, {{1, "l1"}});
  lots.write(file);
  Importer two(file, *conn);
  // Handlers are tried in order, so an ImportIncomplete is recognized first and fails the test. A
  // database error from before the commit is the expected outcome.
  try {
    two.run();
    FAIL() << "ran";
  } catch (const ImportIncomplete&) {
    FAIL() << "reported as after the commit";
  } catch (const db::DbError&) {
  }
  conn->rollback();
  EXPECT_EQ(count("customers"), 1);
  EXPECT_EQ(count("lots"), 0);
  // The import's source must not be recorded either, or the database would claim an import that
  // left no data.
  EXPECT_TRUE(db::get_meta(*conn, "imported_from").is_none());
}

TEST_F(ImportTest, AFailureAfterTheRebuildCommitsIsAnIncompleteImport) {
  fill_business(book);
  book.write(file);
  // Replaces the reconcile step, which runs once the reloaded tables are committed, with one that
  // throws.
  hooks().reconcile = [](Importer&) { throw kr::Error("the P&L tab's figures can't be read"); };
  Importer imp(file, *conn);
  try {
    imp.run();
    // The hooks are shared by all tests in the process. They are reset here as well as in the
    // handler, because FAIL() returns from the test at once.
    hooks() = {};
    FAIL() << "ran";
  } catch (const ImportIncomplete& e) {
    hooks() = {};
    EXPECT_STREQ(e.what(), "the P&L tab's figures can't be read");
    // The wrapper carries the original exception, so a caller can still rethrow it and see its own
    // type.
    EXPECT_THROW(std::rethrow_exception(e.cause()), kr::Error);
  }
  conn->rollback();
  auto c = other();
  // The committed part stays: lots and the source name survive the rollback. The findings do not,
  // although this same workbook yields six in a completed run.
  EXPECT_EQ(count("lots", c.get()), 3);
  EXPECT_EQ(db::get_meta(*c, "imported_from"), Value("Inventory 2026.xlsx"));
  EXPECT_EQ(count("import_reconciliation", c.get()), 0);
}

TEST_F(ImportTest, FindingsReportAndCompare) {
  book.write(file);
  Importer imp(file, *conn);
  // The workbook's figure comes first, the app's second. A difference of 0.005 still passes; 0.006
  // on the next line does not and adds a finding.
  EXPECT_TRUE(imp.compare("lots", "L1", "value", 10.0, 10.005));
  EXPECT_FALSE(imp.compare("lots", "L1", "value", 10.0, 10.006, CENT, "off"));
  // Without a workbook figure there is nothing to compare, so this passes and adds no finding.
  EXPECT_TRUE(imp.compare("lots", "L1", "value", std::nullopt, 99.0));
  // A missing app figure counts as zero when judging the difference: 0.004 is close enough, while
  // 2.0 further down is not.
  EXPECT_TRUE(imp.compare("lots", "L1", "value", 0.004, std::nullopt));
  EXPECT_TRUE(imp.compare("lots", "L1", "value", 2.0, 2.004));
  EXPECT_FALSE(imp.compare("lots", "L1", "value", 2.0, std::nullopt));
  imp.report("data", "X", "f", "12", 12.0);
  imp.report("data", "X", "f", true, 100.0, "info");
  // Two failed comparisons and two direct reports; the comparisons that passed left no trace.
  ASSERT_EQ(imp.findings.size(), 4u);
  // The delta is the app's figure minus the workbook's, with a sign and six decimals: 10.006 -
  // 10.0 gives +0.006000.
  EXPECT_EQ(imp.findings[0].delta, "+0.006000");
  EXPECT_EQ(imp.findings[0].app, "10.006");
  EXPECT_EQ(imp.findings[0].severity, "error");
  EXPECT_EQ(imp.findings[0].detail, "off");
  EXPECT_EQ(imp.findings[1].delta, std::nullopt);  // no system figure
  EXPECT_EQ(imp.findings[1].app, std::nullopt);
  // The workbook value "12" was text, so no delta is computed even though it looks equal to 12.0.
  EXPECT_EQ(imp.findings[2].delta, std::nullopt);
  EXPECT_EQ(imp.findings[2].app, "12.0");
  EXPECT_EQ(imp.findings[3].workbook, "True");
  // A true in the workbook counts as 1 in the arithmetic: 100 - 1 = 99. It is still shown as
  // "True".
  EXPECT_EQ(imp.findings[3].delta, "+99.000000");
}

}  // namespace run_test
}  // namespace kr::importer
