// The year-end package built from a real database and a real receipts
// folder, the zip read back with libzip and the workbook with openpyxl: the
// helpers' rules, the sheets and their order, panes and number formats, the
// receipts' entries and methods, the notes, and the figures against the
// money reports.
#include "exchange/yearend/yearend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <thread>

#include "calc/reports/pnl.h"
#include "core/num.h"
#include "exchange/archive/reader.h"
#include "exchange/yearend/book.h"
#include "exchange/yearend/sheets.h"
#include "files/files.h"
#include "platform/library.h"
#include "support/fixture.h"
#include "support/openpyxl.h"
#include "wording/wording.h"

namespace kr::yearend {
namespace yearend_test {

namespace t = kr::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// _months is expected to give one entry for each calendar month the period touches, with its first
// and last day cut to the period. 2025-01-15 to 2025-03-10 gives 15 to 31 January, the whole of
// February and 1 to 10 March. An end before the start gives an empty list, not an error.
TEST(YearEndHelpers, MonthsAreClippedToThePeriod) {
  struct Case {
    std::string start, end;
    std::vector<std::string> want;  // "first last label"
  } cases[] = {
      {"2025-01-15",
       "2025-03-10",
       {"2025-01-15 2025-01-31 Jan 2025", "2025-02-01 2025-02-28 Feb 2025", "2025-03-01 2025-03-10 Mar 2025"}},
      {"2024-12-01", "2025-01-31", {"2024-12-01 2024-12-31 Dec 2024", "2025-01-01 2025-01-31 Jan 2025"}},
      {"2024-02-03", "2024-02-20", {"2024-02-03 2024-02-20 Feb 2024"}},
      {"2025-03-01", "2025-02-01", {}},
  };
  // The three fields are joined into one string, so a wrong day or label shows as readable text
  // when a case fails; the start date then tells which case it was.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : _months(c.start, c.end)) got.push_back(m.first + " " + m.last + " " + m.label);
    EXPECT_EQ(got, c.want) << c.start;
  }
}

// _day makes a Date cell only of a real calendar day written exactly as YYYY-MM-DD. Other text
// stays a Text cell with its characters unchanged, so a badly typed date still reaches the
// workbook, and a null value gives an Empty cell.
TEST(YearEndHelpers, DaysKeysAndDollars) {
  const Cell d = _day(Value("2025-01-05"));
  ASSERT_EQ(d.kind, Cell::Kind::Date);
  EXPECT_EQ(d.d, (clock::Day{2025, 1, 5}));
  // Each string breaks one part of the rule: 30 February doesn't exist, a week date is another
  // form, a month and day without leading zeros are too short, and a trailing blank is not trimmed
  // off.
  for (const char* kept : {"2025-02-30", "2025-W01-1", "2025-1-5", "", "2025-01-05 "}) {
    const Cell c = _day(Value(kept));
    EXPECT_EQ(c.kind, Cell::Kind::Text) << kept;
    EXPECT_EQ(c.s, kept);
  }
  EXPECT_EQ(_day(Value()).kind, Cell::Kind::Empty);
  // _key drops a closing note in brackets and the blank before it, so a row can be matched whether
  // or not its label carries the note; a label without brackets comes back as it is.
  EXPECT_EQ(_key("Less: shipping charged to customers (after refunds)"), "Less: shipping charged to customers");
  EXPECT_EQ(_key("Postage"), "Postage");
  EXPECT_EQ(dollars(1234.5), "$1,234.50");
  // The minus sign goes between the dollar sign and the digits; text compared with the output of
  // dollars must use that order.
  EXPECT_EQ(dollars(-12.5), "$-12.50");
}

// Some profit and loss rows depend on their amount, some on the second argument and some on
// shipping_in_profit. The test changes one of these at a time on an otherwise empty Pnl, so each
// row's condition is seen alone.
TEST(YearEndHelpers, PnlLinesFollowTheirConditions) {
  auto labels = [](const calc::Pnl& p, bool every) {
    std::vector<std::string> out;
    for (const auto& l : pnl_lines(p, every)) out.push_back(l.label);
    return out;
  };
  // Looks for the whole label, so a row whose wording differs only by a closing note doesn't count
  // as found.
  auto has = [](const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
  };
  calc::Pnl p;
  // 0.004 is 0.00 to the cent, so the discount row is left out. 0.006 further down is 0.01 to the
  // cent and brings in both the discount row and the gross sales row above it.
  p.discounts = 0.004;
  EXPECT_FALSE(has(labels(p, false), "Less: discounts"));
  EXPECT_EQ(labels(p, false).size(), 16u);  // the rows that are always there
  p.discounts = 0.006;
  const auto rows = pnl_lines(p, false);
  EXPECT_EQ(rows[1].label, "Gross sales (before discounts)");
  EXPECT_EQ(rows[2].label, "Less: discounts");
  // The row carries the amount negated but not rounded: -0.006, not -0.01. Rounding is left to
  // whoever shows the figure.
  EXPECT_DOUBLE_EQ(*rows[2].value, -0.006);
  p.discounts = 0;
  // With the second argument true, rows that are otherwise hidden at zero are listed too. The
  // month sheet needs the same rows in every column, whatever each month holds.
  const auto every = labels(p, true);
  for (const char* row : {"Gross sales (before discounts)", "Less: discounts", "Payment fees charged to customers",
                          "Less: refunds (their sales part)", "Less: store credit you gave"})
    EXPECT_TRUE(has(every, row)) << row;
  // Asking for every row doesn't override shipping_in_profit: while that is false, the shipping
  // and postage rows stay out. Setting it brings postage in, even at zero and without asking for
  // every row.
  EXPECT_FALSE(has(every, "Shipping charged to customers"));
  EXPECT_FALSE(has(every, "Postage (shipping labels)"));
  p.shipping_in_profit = true;
  EXPECT_TRUE(has(labels(p, false), "Postage (shipping labels)"));
  p.opex = {{"Marketing", 5.0}};
  const auto withop = pnl_lines(p, false);
  const auto it = std::find_if(withop.begin(), withop.end(), [](const PnlLine& l) { return l.label == "Marketing"; });
  // This has to stop the test when the row isn't found, because the next check steps back from the
  // iterator. It expects the heading directly above the first category.
  ASSERT_NE(it, withop.end());
  EXPECT_EQ((it - 1)->label, "Operating expenses");
}

// ------------------------------------------------------------ packages

class YearEndPackage : public t::FreshDb {
 protected:
  // The base set-up runs first. The Receipts folder is then made before the roots are built over
  // it, and the roots object is kept for the whole test so that builds find receipts in this
  // test's own folder.
  void SetUp() override {
    t::FreshDb::SetUp();
    fs::create_directories(receipts);
    roots = std::make_unique<files::UseRoots>(
        files::Roots::with(data.path() / "COAs", receipts, data.path() / "Packing photos", data.data()));
  }
  // The roots are let go here, while the temporary folders they refer to still exist, and not
  // later when the fixture's members are destroyed.
  void TearDown() override { roots.reset(); }

  // A receipt with a file of `bytes` under `stored` (no file when empty).
  int64_t receipt(const std::string& date, const std::string& filename, const std::string& stored,
                  const std::string& bytes, Value expense = Value(), Value lot = Value()) {
    // With empty bytes only the database row is made. The tests use this to put a link or a folder
    // at the stored path themselves, or to leave nothing there, which are the cases that must end
    // up as missing.
    if (!bytes.empty()) {
      fs::create_directories((receipts / stored).parent_path());
      t::write_file(receipts / stored, bytes);
    }
    // An empty date is stored as null, so the receipt counts as undated. The defaults for expense
    // and lot are null as well, which leaves the receipt tied to neither.
    return add("receipts", {{"receipt_date", date.empty() ? Value() : Value(date)},
                            {"doc_type", Value("receipt")},
                            {"filename", Value(filename)},
                            {"stored_name", Value(stored)},
                            {"expense_id", expense},
                            {"lot_id", lot},
                            {"amount", Value(1.5)}});
  }

  // The package's zip, written to a file of the test's own.
  fs::path build_zip(const std::string& start, const std::string& end, const std::string& label,
                     std::string* name = nullptr) {
    // The rows a test has added are committed before the build starts, so the build doesn't begin
    // inside the transaction that wrote them.
    conn->commit();
    Package p = build(*conn, start, end, label);
    if (name) *name = p.name();
    // The counter goes up with each build, giving out-1.zip and then out-2.zip, so a test that
    // builds twice doesn't write over its first zip.
    const fs::path out = data.path() / ("out-" + std::to_string(++made) + ".zip");
    std::ofstream f(out, std::ios::binary);
    char buf[65536];
    uint64_t at = 0;
    // The position moves on by the number of bytes actually returned, so a read shorter than the
    // buffer leaves no gap. Zero ends the copy, and so does a negative result.
    for (int64_t n; (n = p.read_at(at, buf, sizeof buf)) > 0; at += static_cast<uint64_t>(n))
      f.write(buf, static_cast<std::streamsize>(n));
    // The stream is closed as the function returns, so all bytes are written out before the caller
    // opens the zip.
    return out;
  }

  // One member of the zip. stored is true when the member is held without compression, which the
  // tests compare along with the name.
  struct Entry {
    std::string name;
    bool stored = false;
    std::string bytes;
  };
  // Members come back in the archive's own order, so a test can check the order in which the build
  // wrote them as well as their names.
  std::vector<Entry> entries(const fs::path& zip) {
    archive::Reader r(zip);
    std::vector<Entry> out;
    for (int64_t i = 0; i < r.count(); ++i) {
      zip_stat_t st;
      KR_LIBRARY_FUNCTION(platform::libzip(), zip_stat_index)(r.get(), static_cast<zip_uint64_t>(i), 0, &st);
      // The name in the stat structure belongs to the open archive; it is copied into the entry
      // here, before the reader closes.
      out.push_back({st.name, st.comp_method == ZIP_CM_STORE, archive::read_member(r, i)});
    }
    return out;
  }

  // Relies on the workbook being the first member of the zip; at() throws if the zip has none. The
  // tests read each returned cell as an array: 0 is the value, 1 the type, 2 bold, 5 the fill
  // colour and 6 the number format.
  json workbook(const std::vector<Entry>& es) {
    const fs::path book = data.path() / "book.xlsx";
    t::write_file(book, es.at(0).bytes);
    return t::openpyxl_cells(book, 200);
  }

  // Returns a reference into the book passed in, so the book must be a named variable that
  // outlives it. An unknown name throws, which fails the test at once instead of comparing against
  // nothing.
  static const json& sheet(const json& book, const std::string& name) {
    for (const auto& s : book["sheets"])
      if (s["name"] == name) return s;
    throw std::runtime_error("no sheet " + name);
  }
  // The first row of a sheet whose column A reads `label`.
  static json row_of(const json& ws, const std::string& label) {
    // The label must match in full and the first match wins. A label used by two tables on one
    // sheet therefore finds only the upper one; the lower one has to be reached by its row index.
    for (const auto& r : ws["rows"])
      if (!r.empty() && r[0][0] == label) return r;
    // A null value means no such row, and the tests use is_null() on it to check that a row was
    // left out.
    return json();
  }
  // Every row gives one string, with an empty one for a blank row or a cell that isn't text, so
  // index i is always sheet row i + 1.
  static std::vector<std::string> column_a(const json& ws) {
    std::vector<std::string> out;
    for (const auto& r : ws["rows"]) out.push_back(r.empty() || !r[0][0].is_string() ? "" : r[0][0].get<std::string>());
    return out;
  }

  fs::path receipts = data.path() / "Receipts";
  std::unique_ptr<files::UseRoots> roots;
  int made = 0;
};

// One full calendar year is filled with an ordinary record and an awkward one of most kinds, then
// built once. The checks go from the zip's entries to the workbook's layout and then to the
// figures on single sheets.
TEST_F(YearEndPackage, AYearHasItsTwelveSheetsPanesFormatsAndReceipts) {
  if (!t::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // The pinned time appears in the workbook's "Made" line, so without it that check would depend
  // on when the test runs.
  clock::Pin pin(t::local_noon(2026, 3, 15));
  // Orders: one counted, one cancelled.
  add("orders", {{"order_id", Value("A1")}, {"order_date", Value("2025-03-04")}, {"status", Value("Shipped")}});
  add("orders", {{"order_id", Value("A2")}, {"order_date", Value("2025-05-04")}, {"status", Value("Cancelled")}});
  // Expenses: one typed as a formula, one outside the list of categories, one undated.
  const int64_t e1 = add("expenses", {{"date", Value("2025-03-10")},
                                      {"category", Value("Marketing")},
                                      {"amount", Value(40.25)},
                                      {"notes", Value("=SUM(B2:B9)")}});
  // Dated two days before the period. Its id is kept because a receipt further down is tied to it.
  const int64_t outside =
      add("expenses", {{"date", Value("2024-12-30")}, {"category", Value("Office")}, {"amount", Value(9.0)}});
  add("expenses", {{"category", Value("Office")}, {"amount", Value(3.0)}});
  // The table's check constraint would refuse a category outside the list. It is lifted for this
  // one row and put back, so the later inserts are checked as usual.
  conn->execute("PRAGMA ignore_check_constraints = ON");
  add("expenses", {{"date", Value("2025-07-01")}, {"category", Value("Zebra things")}, {"amount", Value(2.0)}});
  conn->execute("PRAGMA ignore_check_constraints = OFF");
  // Receipts: two that slug alike in one month, an upper-case PDF, a
  // .heic, no usable name, no date, a link out of the store, a folder, one
  // deleted, one tied to an expense outside the period.
  const fs::path outside_file = data.path() / "secret.txt";
  // Lies beside the Receipts folder, not in it. The link made to it below must be reported as
  // missing, and its text must not get into the package.
  t::write_file(outside_file, "not a receipt");
  // The next two names differ only in case and would fall on the same file where case is ignored,
  // so the second entry becomes "invoice (2).pdf" while the first keeps its name.
  receipt("2025-03-02", "Invoice.pdf", "2025-03/a-invoice.pdf", "PDF one", Value(e1));
  receipt("2025-03-03", "invoice.pdf", "2025-03/b-invoice.pdf", "PDF two", Value(e1));
  // The PDF with an upper-case ending must be held uncompressed and the .heic of the same size
  // compressed, so the choice goes by the ending in any case and not by size.
  receipt("2025-04-01", "SCAN.PDF", "2025-04/scan.PDF", std::string(5000, 'x'));
  receipt("2025-04-02", "photo.heic", "2025-04/photo.heic", std::string(5000, 'y'));
  // Nothing in this name can be used in an entry name, so the entry is called "receipt", without
  // an ending.
  receipt("2025-04-03", "###", "2025-04/odd", "odd bytes");
  receipt("", "nodate.txt", "undated/nodate.txt", "undated bytes", Value(e1));
  fs::create_directories(receipts / "2025-05");
  fs::create_symlink(outside_file, receipts / "2025-05/link.txt");
  receipt("2025-05-01", "link.txt", "2025-05/link.txt", "");
  fs::create_directories(receipts / "2025-05/folder.pdf");
  receipt("2025-05-02", "folder.pdf", "2025-05/folder.pdf", "");
  receipt("2025-05-03", "gone.pdf", "2025-05/gone.pdf", "");
  // The receipt's own date is inside the year but its expense is from 2024. It appears neither
  // among the entries nor in the missing list, so the expense's date decides for a receipt tied to
  // one.
  receipt("2025-02-01", "elsewhere.pdf", "2025-02/elsewhere.pdf", "outside bytes", Value(outside));
  // Payments: methods that differ by case and blanks, an empty one, store credit.
  for (const auto& [method, amount] : std::vector<std::pair<std::string, double>>{
           {"Card", 10}, {" Card ", 5}, {"card", 7}, {"", 3}, {"Store Credit", 4}})
    add("payments", {{"order_id", Value("A1")},
                     {"date", Value("2025-03-05")},
                     {"method", Value(method)},
                     {"amount", Value(amount)}});
  // Refunds: money back without a date (counts on the order's day), and a credit one left out.
  add("refunds",
      {{"order_id", Value("A1")}, {"amount", Value(2.0)}, {"kind", Value("refund")}, {"method", Value("Card")}});
  add("refunds",
      {{"order_id", Value("A1")}, {"date", Value("2025-03-06")}, {"amount", Value(1.0)}, {"kind", Value("credit")}});
  // Affiliates: one paid exactly 600.00 in cents.
  add("affiliates", {{"affiliate_id", Value("AF1")}, {"name", Value("Ann")}});
  // The three amounts make 600.00 in cents, but a sum of binary fractions can land just under it.
  // The "yes" expected below needs the total to be settled to the cent before it is compared with
  // the limit.
  for (double a : {261.12, 325.95, 12.93})
    add("commission_payouts", {{"affiliate_id", Value("AF1")}, {"date", Value("2025-06-01")}, {"amount", Value(a)}});
  add("money_entries", {{"date", Value("2025-02-01")}, {"kind", Value("owner_in")}, {"amount", Value(100.0)}});

  std::string name;
  const auto es = entries(build_zip("2025-01-01", "2025-12-31", "2025", &name));
  EXPECT_EQ(name, "Kestrum_year-end_2025.zip");
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : es) got.emplace_back(e.name, e.stored);
  // Undated receipts come before the months, which follow in date order, and the list of missing
  // files comes last. Only the PDFs are held uncompressed.
  const std::vector<std::pair<std::string, bool>> want{
      {"Kestrum year-end 2025.xlsx", false},  {"Receipts/undated/nodate.txt", false},
      {"Receipts/2025-03/Invoice.pdf", true}, {"Receipts/2025-03/invoice (2).pdf", true},
      {"Receipts/2025-04/SCAN.PDF", true},    {"Receipts/2025-04/photo.heic", false},
      {"Receipts/2025-04/receipt", false},    {"Receipts/MISSING.txt", false},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(es[2].bytes, "PDF one");
  EXPECT_TRUE(es[4].bytes == std::string(5000, 'x'));
  EXPECT_EQ(es.back().bytes,
            "These receipts are listed in the app but their files weren't found:\r\nlink.txt\r\nfolder.pdf\r\n"
            "gone.pdf\r\n");

  const json book = workbook(es);
  std::vector<std::string> names;
  for (const auto& s : book["sheets"]) names.push_back(s["name"]);
  const std::vector<std::string> order{"Read me",
                                       "P&L",
                                       "P&L by month",
                                       "Inventory",
                                       "Balance sheet",
                                       "Expenses",
                                       "Expenses by category",
                                       "Stock bought",
                                       "Sales tax",
                                       "Money received",
                                       "Affiliate payouts",
                                       "Receipts"};
  EXPECT_EQ(names, order);
  // No cell may be a formula, including the note typed as =SUM(B2:B9); as a formula it would show
  // a result in place of what was typed.
  EXPECT_TRUE(book["formulas"].empty()) << book["formulas"];
  for (const auto& s : book["sheets"]) {
    const std::string n = s["name"];
    // A pane frozen at A3 keeps the title and heading rows in view. B3 keeps the label column as
    // well, and C3 the first two columns, for the sheets that run on to the right by month.
    const std::string freeze = n == "Read me"                                 ? ""
                               : n == "P&L by month" || n == "Money received" ? "B3"
                               : n == "Expenses by category"                  ? "C3"
                                                                              : "A3";
    EXPECT_EQ(s["freeze"].is_null() ? "" : s["freeze"].get<std::string>(), freeze) << n;
    // The read-me sheet has no title and heading pair as the others do, so the checks on the first
    // two rows don't apply to it.
    if (n == "Read me") continue;
    EXPECT_EQ(s["rows"][0][0][0], "Kestrum — " + n + ", 2025") << n;
    EXPECT_TRUE(s["rows"][0][0][2].get<bool>()) << n;
    EXPECT_EQ(s["rows"][1][0][5], "FFE8EDF2") << n;  // the heading fill, empty headings included
  }
  // Read me: rows 1 to 19, then the notes in sheet order.
  const json& readme = sheet(book, "Read me");
  // The list counts from 0, so lines[18] is sheet row 19.
  const auto lines = column_a(readme);
  EXPECT_EQ(lines[0], "Kestrum — year-end package, 2025");
  EXPECT_EQ(readme["rows"][0][0][3], 14.0);
  EXPECT_EQ(lines[1], "Dates: 2025-01-01 to 2025-12-31");
  EXPECT_EQ(lines[2], "Made Mar 15, 2026 12:00 by Kestrum");
  EXPECT_EQ(lines[3], "The books aren't closed for these dates yet: records can still be changed.");
  EXPECT_NE(lines[8].find("start + stock bought − end"), std::string::npos);
  EXPECT_EQ(lines[18],
            "Tax-form lines are the usual ones for a business filing Schedule C (Form 1040); your accountant decides.");
  // Checked before the fixed indexes below are used, since reading past the end of the vector
  // would be undefined.
  ASSERT_GE(lines.size(), 23u);
  EXPECT_EQ(lines[20], "Worth a look before filing:");
  EXPECT_EQ(lines[lines.size() - 2], "  1 expense with no date is in no period: date it on the Expenses page.");
  EXPECT_EQ(
      lines.back(),
      "  3 receipt files listed in the app are missing from the Receipts folder: link.txt, folder.pdf, gone.pdf.");
  // Expenses: the typed formula is text; the Total is bold with the money format.
  const json& ex = sheet(book, "Expenses");
  EXPECT_EQ(ex["rows"][2][0][6], "yyyy-mm-dd");
  EXPECT_EQ(ex["rows"][2][5][0], "=SUM(B2:B9)");
  EXPECT_EQ(ex["rows"][2][5][1], "s");
  // The expense lists its receipts by their names in the zip, including the "(2)" given to the
  // second one, in the order of the entries.
  EXPECT_EQ(ex["rows"][2][6][0],
            "Receipts/undated/nodate.txt; Receipts/2025-03/Invoice.pdf; Receipts/2025-03/invoice (2).pdf");
  const json total = row_of(ex, "Total");
  // 40.25 + 2.00. The expense of 9.00 from 2024 and the undated one of 3.00 are not in it.
  EXPECT_EQ(total[4][0], 42.25);
  EXPECT_EQ(total[4][6], "#,##0.00");
  EXPECT_TRUE(total[4][2].get<bool>());
  // By category: the known category first, the outside one after it.
  const auto cats = column_a(sheet(book, "Expenses by category"));
  EXPECT_EQ(cats[2], "Marketing");
  EXPECT_EQ(cats[3], "Zebra things");
  // P&L: the margins as percentages, the rows those of the money report.
  const calc::Pnl p = calc::pnl(*conn, calc::Window{"2025-01-01", "2025-12-31"});
  // The expected figures come from calc::pnl for the same dates, so this checks that workbook and
  // money report agree, not that a particular amount is right.
  const json& pl = sheet(book, "P&L");
  EXPECT_EQ(row_of(pl, "Gross margin")[1][6], "0.0%");
  EXPECT_EQ(row_of(pl, "Net operating profit")[1][0], num::round(p.net_operating_profit, 2));
  // The last cell of a row on the month sheet is the total for the period, which must equal the
  // figure on the P&L sheet.
  EXPECT_EQ(row_of(sheet(book, "P&L by month"), "Net operating profit").back()[0],
            num::round(p.net_operating_profit, 2));
  EXPECT_TRUE(row_of(sheet(book, "P&L by month"), "Gross margin").is_null());
  // Money received: case kept apart, blanks as not recorded, store credit last, the cash line.
  const json& mr = sheet(book, "Money received");
  // " Card " is trimmed and joins "Card", 10 + 5 = 15, while "card" keeps a row of its own. The
  // rows sort with capitals before small letters, which puts "Not recorded" between the two.
  const auto methods = column_a(mr);
  EXPECT_EQ(methods[2], "Card");
  EXPECT_EQ(methods[3], "Not recorded");
  EXPECT_EQ(methods[4], "card");
  EXPECT_EQ(methods[5], "Store Credit (credit they already had: no money moved, not in the total)");
  EXPECT_EQ(row_of(mr, "Card").back()[0], 15.0);
  EXPECT_EQ(row_of(mr, "Card")[3][0], 15.0);  // March
  // Taken by index because "Card" also labels a row in the upper table, which row_of would return.
  // The -2.00 is the refund without a date; the credit of 1.00 has no part in it.
  const json back = mr["rows"][8];
  EXPECT_EQ(back[0][0], "Card");
  EXPECT_EQ(back.back()[0], -2.0);
  EXPECT_EQ(row_of(mr, "Cash received less money given back, as on the P&L").back()[0],
            num::round(p.cash_collected, 2));
  // Affiliates: exactly 600.00 in cents is "yes" for a period starting before 2026.
  const json& af = sheet(book, "Affiliate payouts");
  EXPECT_EQ(af["rows"][1][3][0], "May need a 1099-NEC ($600 or more)");
  EXPECT_EQ(row_of(af, "Ann")[2][0], 600.0);
  EXPECT_EQ(row_of(af, "Ann")[3][0], "yes");
  // Receipts: the missing ones say so where the entry name would be.
  const json& rc = sheet(book, "Receipts");
  EXPECT_EQ(row_of(rc, "").is_null(), true);
  bool saw_missing = false;
  // Title, heading and blank rows can be shorter than eight cells, so the length is tested before
  // the eighth is read.
  for (const auto& r : rc["rows"])
    if (r.size() >= 8 && r[7][0] == "(file missing: gone.pdf)") saw_missing = true;
  EXPECT_TRUE(saw_missing);
  // The balance sheet shows the owner's entry.
  EXPECT_FALSE(row_of(sheet(book, "Balance sheet"), "Money you put into the business").is_null());
  // Nothing of the build is left in the data folder.
  for (const auto& e : fs::recursive_directory_iterator(data.data()))
    EXPECT_EQ(e.path().filename().string().find("year-end"), std::string::npos) << e.path();
}

// Two periods are built from one database: one that cuts through its first and last months, and
// one that lies inside a single month. The first needs a column for each month; the second has no
// month sheet at all.
TEST_F(YearEndPackage, PeriodsShapeTheMonthSheetsAndTheNotes) {
  if (!t::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  clock::Pin pin(t::local_noon(2026, 3, 15));
  meta("company_name", "Acme Research Supply");
  add("orders", {{"order_id", Value("C1")}, {"order_date", Value("2026-02-04")}, {"status", Value("Cancelled")}});
  add("expenses", {{"date", Value("2025-02-10")}, {"category", Value("Marketing")}, {"amount", Value(7.0)}});
  add("affiliates", {{"affiliate_id", Value("AF1")}, {"name", Value("Ann")}});
  // This day is later than both periods and than the pinned clock, so the read-me must say the
  // books are closed instead of saying records can still be changed.
  meta("books_closed_through", "2026-10-05");

  // Mid-January to early March: three month columns, the first and last clipped.
  std::string name;
  const json q = workbook(entries(build_zip("2025-01-15", "2025-03-10", "Q1 2025", &name)));
  // Blanks in the company name become underscores and the blank in the label a hyphen. The
  // workbook's name inside the zip, checked further down, keeps the label's blanks.
  EXPECT_EQ(name, "Acme_Research_Supply_year-end_Q1-2025.zip");
  const json& bym = sheet(q, "P&L by month");
  // The label, three months and the total.
  EXPECT_EQ(bym["rows"][1].size(), 5u);
  EXPECT_EQ(bym["rows"][1][1][0], "Jan 2025");
  EXPECT_EQ(bym["rows"][1][3][0], "Mar 2025");
  // The month columns start at index 2 on this sheet: January is 0.00, February holds the 7.00,
  // and index 5 after March is the total. A month without spending shows 0 and not a blank.
  const json mk = row_of(sheet(q, "Expenses by category"), "Marketing");
  EXPECT_EQ(mk[2][0], 0.0);
  EXPECT_EQ(mk[3][0], 7.0);
  EXPECT_EQ(mk[5][0], 7.0);
  EXPECT_EQ(sheet(q, "Read me")["rows"][0][0][0], "Acme Research Supply — year-end package, Q1 2025");
  EXPECT_EQ(sheet(q, "Read me")["rows"][3][0][0],
            "The books are closed through Oct 5, 2026: records dated on or before then can't be changed.");
  EXPECT_EQ(sheet(q, "P&L")["rows"][0][0][0], "Acme Research Supply — P&L, Q1 2025");
  // One expense and no orders: no empty-period note.
  for (const auto& l : column_a(sheet(q, "Read me")))
    EXPECT_NE(l, "  Nothing was recorded for these dates: no orders and no expenses.");

  // A month of 2026 with only a cancelled order: eleven sheets, the empty-period note, the 2026 limit.
  const auto es = entries(build_zip("2026-02-01", "2026-02-28", "February 2026"));
  EXPECT_EQ(es[0].name, "Acme_Research_Supply year-end February 2026.xlsx");
  const json m = workbook(es);
  EXPECT_EQ(m["sheets"].size(), 11u);
  // With no month sheet in between, Inventory moves up to directly after the P&L.
  EXPECT_EQ(m["sheets"][2]["name"], "Inventory");
  const auto lines = column_a(sheet(m, "Read me"));
  ASSERT_GE(lines.size(), 22u);
  EXPECT_EQ(lines[20], "Worth a look before filing:");
  EXPECT_EQ(lines[21], "  Nothing was recorded for these dates: no orders and no expenses.");
  EXPECT_EQ(sheet(m, "Affiliate payouts")["rows"][1][3][0], "May need a 1099-NEC ($2,000 or more)");
  // The affiliate exists but was paid nothing in the month, so the closing row must still be there
  // with 0.
  EXPECT_EQ(row_of(sheet(m, "Affiliate payouts"), "All affiliates")[2][0], 0.0);
  // No receipts missing: no MISSING.txt.
  EXPECT_EQ(es.size(), 1u);
}

TEST_F(YearEndPackage, StockSalesTaxAndInventoryRows) {
  if (!t::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  clock::Pin pin(t::local_noon(2026, 3, 15));
  add("products", {{"sku", Value("P1")}, {"product_name", Value("Peptide one")}});
  // Every lot has the same quantity, costs and date, so those that are left out differ from L1
  // only in the one argument that excludes them.
  auto lot = [&](const char* id, const char* status, Value parent, int holder_owned, Value fee) {
    add("lots", {{"lot_id", Value(id)},
                 {"sku", Value("P1")},
                 {"vials_received", Value(10)},
                 {"vial_cost", Value(2.5)},
                 {"shipping_and_fees", Value(4.0)},
                 {"testing_fee_override", fee},
                 {"status", Value(status)},
                 {"date_received", Value("2025-02-01")},
                 {"parent_lot_id", parent},
                 {"owned_by_holder", Value(holder_owned)}});
  };
  lot("L1", "Available", Value(), 0, Value());
  lot("L2", "On Order", Value(), 0, Value());
  // Split off from L1, whose cost already covers the vials received; counting this lot too would
  // add the same purchase twice.
  lot("L3", "Available", Value("L1"), 0, Value());
  lot("L4", "Available", Value(), 1, Value());
  add("supplier_orders", {{"po_number", Value("PO-1")},
                          {"vendor", Value("Acme")},
                          {"status", Value("Placed")},
                          {"order_date", Value("2025-02-02")},
                          {"shipping_and_fees", Value(3.0)}});
  add("supplier_orders", {{"po_number", Value("PO-2")},
                          {"vendor", Value("Acme")},
                          {"status", Value("Draft")},
                          {"order_date", Value("2025-02-03")}});

  const json book = workbook(entries(build_zip("2025-01-01", "2025-12-31", "2025")));
  const json& sb = sheet(book, "Stock bought");
  const auto ids = column_a(sb);
  // Only L1: the lot on order, the split-off lot and the holder's own lot are left out.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "L1"), 1);
  for (const char* gone : {"L2", "L3", "L4"}) EXPECT_EQ(std::count(ids.begin(), ids.end(), gone), 0) << gone;
  // By column: 2 is the product name, 3 the date, and 8 the lot's total cost.
  const json l1 = row_of(sb, "L1");
  EXPECT_EQ(l1[2][0], "Peptide one");
  EXPECT_EQ(l1[3][6], "yyyy-mm-dd");
  EXPECT_EQ(l1[8][0], 29.0);  // 10 x 2.50 + 4.00, the empty lab fee as 0
  EXPECT_EQ(l1[8][6], "#,##0.00");
  EXPECT_EQ(row_of(sb, "Total")[8][0], 29.0);
  // The placed supplier order under the lots, with no lines as 0 goods; the draft left out.
  EXPECT_FALSE(row_of(sb, "Supplier orders placed").is_null());
  const json po = row_of(sb, "PO-1");
  EXPECT_EQ(po[4][0], 0.0);
  EXPECT_EQ(po[6][0], 3.0);
  EXPECT_TRUE(row_of(sb, "PO-2").is_null());
  // Sales tax: the bold US total is there even without state rows, then the footnote.
  const json& st = sheet(book, "Sales tax");
  // Row 3 of the sheet, directly under title and heading, because no state has a row here. An
  // empty row then sets the footnote apart.
  const json total = st["rows"][2];
  EXPECT_TRUE(total[0][2].get<bool>());
  EXPECT_EQ(st["rows"][3].size(), 0u);
  // rfind with position 0 tests only the beginning of the text, so the rest of the footnote can be
  // reworded freely.
  EXPECT_EQ(st["rows"][4][0][0].get<std::string>().rfind("Sales before tax include shipping", 0), 0u);
  // Inventory: the first and last movement lines equal the lot tables' Totals.
  const json& inv = sheet(book, "Inventory");
  const auto lines = column_a(inv);
  EXPECT_EQ(lines[2], "At the start (at the close of 2024-12-31)");
  // The label goes through wording::say, as the sheet's own does, so the check follows the wording
  // in force instead of fixed text.
  EXPECT_EQ(lines[4], wording::say("Less: vials sold"));
  double first = 0, last = 0;
  std::vector<double> totals;
  // The movement lines carry their amount in the second column and the lot tables theirs in the
  // sixth. One pass collects both, skipping rows whose first cell is not text.
  for (const auto& r : inv["rows"]) {
    if (r.empty() || !r[0][0].is_string()) continue;
    const std::string a = r[0][0];
    if (a.rfind("At the start", 0) == 0) first = r[1][0];
    if (a.rfind("At the end", 0) == 0) last = r[1][0];
    if (a == "Total") totals.push_back(r[5][0]);
  }
  // One Total for the lots at the start and one for those at the end, in that order.
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0], first);
  EXPECT_EQ(totals[1], last);
  // The lots arrived during the year, so stock at the end must have a value. Without this the
  // equalities above would also pass if every figure were 0.
  EXPECT_GT(last, 0.0);
}

// Runs without openpyxl, since only the package names and the leftovers in the data folder are
// checked. Both builds use the same dates and label, so any working files of theirs would want the
// same names.
TEST_F(YearEndPackage, TwoBuildsAtOnceBothFinishOneAfterTheOther) {
  clock::Pin pin(t::local_noon(2026, 3, 15));
  // Ends the fixture's open transaction, so that it holds no lock on the database file while the
  // threads work through connections of their own.
  conn->commit();
  const fs::path db_file = paths::db_path();
  // Sized before the threads start. Each thread writes only its own element and the vector never
  // grows, so no lock is needed.
  std::vector<std::string> names(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread opens its own connection, so neither shares a handle or a transaction with the
      // other or with the fixture.
      auto c = db::connect(db_file);
      names[static_cast<size_t>(i)] = build(*c, "2025-01-01", "2025-12-31", "2025").name();
    });
  // Both threads must have ended before the names are read and the folder is searched.
  for (auto& th : threads) th.join();
  EXPECT_EQ(names[0], "Kestrum_year-end_2025.zip");
  EXPECT_EQ(names[1], "Kestrum_year-end_2025.zip");
  for (const auto& e : fs::directory_iterator(data.data()))
    EXPECT_EQ(e.path().filename().string().find("year-end"), std::string::npos) << e.path();
}

}  // namespace yearend_test
}  // namespace kr::yearend
