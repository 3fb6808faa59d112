// The editable workbook written from a real database and read back by an
// independent reader (Debian's openpyxl): its sheets, their order and
// states, panes, widths, styles and cells.
#include "exchange/exporter/editable.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "exchange/roundtrip/roundtrip.h"
#include "support/fixture.h"
#include "support/workbooks.h"

namespace kr::roundtrip {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// An absolute path picks the system's own interpreter, the one Debian's openpyxl package installs
// for, whatever other python3 comes first on the PATH.
constexpr const char* PYTHON = "/usr/bin/python3";

// Every sheet: name, state, frozen cell, custom column widths, the style of
// A1 and B1, and its rows as values; and whether any sheet holds a formula.
constexpr const char* READ_BOOK = R"(
import json, sys, zipfile, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {'active': wb.active.title, 'sheets': []}
for ws in wb.worksheets:
    s = {'name': ws.title, 'state': ws.sheet_state, 'freeze': ws.freeze_panes,
         'widths': {k: int(v.width) for k, v in ws.column_dimensions.items() if v.customWidth},
         'rows': [list(r) for r in ws.iter_rows(values_only=True)], 'style': []}
    for ref in ('A1', 'A2'):
        c = ws[ref]
        s['style'].append({'bold': bool(c.font.b), 'size': c.font.sz,
                           'color': c.font.color.rgb if c.font.color is not None else None,
                           'fill': c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else None})
    out['sheets'].append(s)
z = zipfile.ZipFile(sys.argv[1])
out['formulas'] = [n for n in z.namelist() if n.startswith('xl/worksheets/') and b'<f' in z.read(n)]
print(json.dumps(out, default=str))
)";

// Runs the script in a second process and parses what it prints, so the check shares no code with
// the writer. The script's folder lives until the function returns, which keeps the file there
// while the interpreter runs. A script that fails is thrown as an error, so a test can't go on
// with half a book.
json read_book(const fs::path& book) {
  t::TempDir dir;
  t::write_file(dir / "read.py", READ_BOOK);
  const auto r = t::run(std::string(PYTHON) + " '" + (dir / "read.py").string() + "' '" + book.string() + "'");
  if (r.status != 0) throw std::runtime_error("openpyxl could not read the workbook");
  return json::parse(r.out);
}

// Returns a reference into the book it is given, so that book must outlive the result. The tests
// keep it in a local of their own. A missing sheet throws and so ends the test with the sheet's
// name.
const json& sheet(const json& book, const std::string& name) {
  for (const auto& s : book["sheets"])
    if (s["name"] == name) return s;
  throw std::runtime_error("no sheet " + name);
}

// Fixture over a fresh database. The tests call seed() themselves, so that one of them can look at
// the database before its first export.
class EditableWorkbook : public t::FreshDb {
 protected:
  // The probe comes before the base SetUp because GTEST_SKIP returns from this function at once.
  // No database is then made, and the test's body doesn't run.
  void SetUp() override {
    if (t::run(std::string(PYTHON) + " -c 'import openpyxl' 2>/dev/null").status != 0)
      GTEST_SKIP() << "Debian's python3-openpyxl is not installed (scripts/setup.sh installs it)";
    t::FreshDb::SetUp();
  }

  // A little of everything: rows on the tabs whose rows are chosen or
  // joined, and texts a workbook can't hold as they are.
  void seed() {
    add("vendors", {{"vendor_id", Value("V001")}, {"vendor_name", Value("Northwind")}});
    add("products", {{"sku", Value("BPC-10")}, {"product_name", Value("BPC")}, {"retail_price", Value(60.0)}});
    // C-0002 goes in before C-0001, so a tab in key order can't be mistaken for one in the order
    // of insertion. The NUL is appended as a string of length one, since a plain C literal would
    // end there and lose "end".
    add("customers", {{"customer_id", Value("C-0002")},
                      {"name", Value(std::string("Vee\vTab\x01Nul") + std::string(1, '\0') + "end")},
                      {"notes", Value("=SUM(A1:A9)")},
                      {"postal_code", Value("02134")}});
    // 40000 characters are more than the 32767 an Excel cell holds, so this note has to be cut on
    // export.
    add("customers",
        {{"customer_id", Value("C-0001")}, {"name", Value("Ann")}, {"notes", Value(std::string(40000, 'x'))}});
    add("lots", {{"lot_id", Value("BPC-10-A")}, {"sku", Value("BPC-10")}, {"vials_received", Value(int64_t{100})}});
    add("lots", {{"lot_id", Value("BPC-10-B")}, {"sku", Value("BPC-10")}, {"vials_received", Value(int64_t{50})}});
    add("orders",
        {{"order_id", Value("ORD-1001")}, {"customer_id", Value("C-0001")}, {"order_date", Value("2026-10-01")}});
    // The line with seq 2 is inserted first and the one with seq 1 second. Order by insertion and
    // order by seq therefore give opposite results, and the tests can tell which one the tab uses.
    line_a = add("order_lines", {{"order_id", Value("ORD-1001")},
                                 {"seq", Value(int64_t{2})},
                                 {"sku", Value("BPC-10")},
                                 {"lot_id", Value("BPC-10-A")},
                                 {"quantity", Value(int64_t{3})}});
    line_b = add("order_lines", {{"order_id", Value("ORD-1001")},
                                 {"seq", Value(int64_t{1})},
                                 {"sku", Value("BPC-10")},
                                 {"lot_id", Value("BPC-10-B")},
                                 {"quantity", Value(int64_t{2})}});
    const int64_t refund = add("refunds", {{"order_id", Value("ORD-1001")},
                                           {"date", Value("2026-10-05")},
                                           {"amount", Value(20.0)},
                                           {"kind", Value("money")}});
    // The row names its order line by id alone. The product and sold-from lot expected on the tab
    // are line_a's, BPC-10 and BPC-10-A, while the lot_id given here is the returned item's own.
    add("returned_items", {{"refund_id", Value(refund)},
                           {"order_line_id", Value(line_a)},
                           {"quantity", Value(int64_t{1})},
                           {"restock", Value(int64_t{1})},
                           {"lot_id", Value("BPC-10-A")}});
    const int64_t pay = add("payments", {{"order_id", Value("ORD-1001")},
                                         {"date", Value("2026-10-02")},
                                         {"amount", Value(100.0)},
                                         {"method", Value("Zelle")}});
    // Three credits, one of each origin: this one points at neither a refund nor a payment, the
    // next at a refund, the last at a payment. Just the first is expected on the tab.
    add("store_credit", {{"customer_id", Value("C-0001")},
                         {"date", Value("2026-10-03")},
                         {"amount", Value(15.0)},
                         {"note", Value("by hand")}});
    add("store_credit", {{"customer_id", Value("C-0001")},
                         {"date", Value("2026-10-05")},
                         {"amount", Value(20.0)},
                         {"refund_id", Value(refund)}});
    add("store_credit", {{"customer_id", Value("C-0001")},
                         {"date", Value("2026-10-06")},
                         {"amount", Value(-5.0)},
                         {"payment_id", Value(pay)}});
    const int64_t person = add("sales_people", {{"name", Value("Sam")}});
    add("sales_payments", {{"order_id", Value("ORD-1001")},
                           {"sales_person_id", Value(person)},
                           {"amount", Value(9.0)},
                           {"status", Value("approved")}});
    add("sales_payments", {{"order_id", Value("ORD-1001")},
                           {"sales_person_id", Value(person)},
                           {"amount", Value(7.0)},
                           {"status", Value("waiting")}});
    // The developer tool opens the database from another process, which sees committed rows only.
    conn->commit();
  }

  // The ids of the lines with seq 2 and seq 1. They are zero until seed() has run.
  int64_t line_a = 0, line_b = 0;
};

TEST_F(EditableWorkbook, SheetsStatesAndLayout) {
  seed();
  const fs::path out = data.path() / "book.xlsx";
  EXPECT_EQ(exporter::to_editable_xlsx(*conn, out), out);
  const json book = read_book(out);

  std::vector<std::string> names, states;
  for (const auto& s : book["sheets"]) {
    names.push_back(s["name"]);
    states.push_back(s["state"]);
  }
  // The expected order is the two text sheets, the tabs, "~from", then a copy per tab under its
  // name with "~" in front. It is built from ROUNDTRIP_TABLES, so a new table changes the
  // expectation by itself, but not the fixed 30 used below.
  std::vector<std::string> want = {"READ ME", "Column guide"};
  for (const auto& tab : ROUNDTRIP_TABLES) want.push_back(tab.table);
  want.push_back("~from");
  for (const auto& tab : ROUNDTRIP_TABLES) want.push_back("~" + tab.table);
  EXPECT_EQ(names, want);
  // The first 30 sheets are the two text sheets and 28 tabs; from index 30 on come "~from" and the
  // copies. "veryHidden" is the state that Excel's own Unhide list doesn't show, unlike plain
  // "hidden".
  for (size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i], i < 30 ? "visible" : "veryHidden") << names[i];
  EXPECT_EQ(book["active"], "READ ME");
  // The script lists the sheet parts that hold a formula element. With "=SUM(A1:A9)" among the
  // seeded notes, an empty list shows that the text was not written as a formula.
  EXPECT_TRUE(book["formulas"].empty()) << book["formulas"].dump();

  const json& readme = sheet(book, "READ ME");
  EXPECT_EQ(readme["widths"], json({{"A", 100}}));
  ASSERT_EQ(readme["rows"].size(), README_LINES.size());
  // An empty line still takes a row, so row i stays line i, and the reader gives its cell as null
  // and not as an empty string.
  for (size_t i = 0; i < README_LINES.size(); ++i) {
    const json& cell = readme["rows"][i][0];
    if (README_LINES[i].empty())
      EXPECT_TRUE(cell.is_null()) << i;
    else
      EXPECT_EQ(cell, README_LINES[i]) << i;
  }
  EXPECT_TRUE(readme["style"][0]["bold"]);
  EXPECT_EQ(readme["style"][0]["size"], 13);
  // The second entry of "style" is cell A2, the line below the title, because the script reads A1
  // and then A2.
  EXPECT_FALSE(readme["style"][1]["bold"]);

  const json& guide = sheet(book, "Column guide");
  EXPECT_EQ(guide["freeze"], "A2");
  EXPECT_EQ(guide["widths"], json({{"A", 12}, {"B", 26}, {"C", 60}, {"D", 46}, {"E", 22}}));
  EXPECT_EQ(guide["rows"][0], json({"Tab", "Column", "What it is", "Format / allowed values", "Example"}));
  // One row more than the guide has entries, for the heading row.
  EXPECT_EQ(guide["rows"].size(), column_guide().size() + 1);
  EXPECT_EQ(guide["rows"][1][0], "vendors");
  EXPECT_EQ(guide["rows"][1][1], "vendor_id");

  // The guide and one tab stand for the shared heading look. Colours come as alpha, red, green,
  // blue, so the leading FF means opaque: white text on a 1F3A5F fill.
  for (const json* s : {&guide, &sheet(book, "orders")}) {
    EXPECT_TRUE((*s)["style"][0]["bold"]);
    EXPECT_EQ((*s)["style"][0]["color"], "FFFFFFFF");
    EXPECT_EQ((*s)["style"][0]["fill"], "FF1F3A5F");
  }
  for (const auto& tab : ROUNDTRIP_TABLES) {
    SCOPED_TRACE(tab.table);
    const json& s = sheet(book, tab.table);
    EXPECT_EQ(s["freeze"], "A2");
    EXPECT_TRUE(s["widths"].empty());
    const Columns cols = sheet_columns(tab.table);
    // Must stop here on an empty sheet, because the next check reads row 0.
    ASSERT_FALSE(s["rows"].empty());
    EXPECT_EQ(s["rows"][0], json(cols));
    // The copy holds the same header, plain, and the very same rows.
    const json& copy = sheet(book, "~" + tab.table);
    // An upload is compared with this copy, so any difference between the two in a fresh workbook
    // would later look like an edit by the user.
    EXPECT_EQ(copy["rows"], s["rows"]);
    EXPECT_FALSE(copy["style"][0]["bold"]);
    // The row count is held against sheet_rows(), the same source the tab is meant to show, plus
    // one for the header. Tables whose rows are filtered are thus covered too.
    EXPECT_EQ(s["rows"].size(), sheet_rows(*conn, tab.table).size() + 1);
  }
  const json& from = sheet(book, "~from");
  // The sheet is one row with one cell, the database's mark. The export made that mark, so it can
  // be read without a check here.
  EXPECT_EQ(from["rows"], json({{*data_id(*conn)}}));
}

TEST_F(EditableWorkbook, CellsAndChosenRows) {
  seed();
  const fs::path out = data.path() / "book.xlsx";
  exporter::to_editable_xlsx(*conn, out);
  const json book = read_book(out);

  const json& customers = sheet(book, "customers");
  const Columns cc = sheet_columns("customers");
  // Gives a zero-based position that fits the reader's rows, where row 0 is the header and data
  // starts at row 1. Looking columns up by name keeps these checks valid when a column is moved.
  auto col = [](const Columns& cols, const std::string& name) {
    return static_cast<size_t>(std::find(cols.begin(), cols.end(), name) - cols.begin());
  };
  // Rows by key; texts a workbook can't hold are cleaned, a formula-like text
  // stays text, an overlong text is cut alike on the tab and its copy.
  ASSERT_EQ(customers["rows"].size(), 3u);
  // The customer added second comes first, which shows the order by key.
  EXPECT_EQ(customers["rows"][1][0], "C-0001");
  EXPECT_EQ(customers["rows"][1][col(cc, "notes")].get<std::string>().size(), 32767u);
  // The cut must fall at the same place in both sheets. Otherwise the untouched customer would
  // read back as edited.
  EXPECT_EQ(sheet(book, "~customers")["rows"][1][col(cc, "notes")], customers["rows"][1][col(cc, "notes")]);
  EXPECT_EQ(customers["rows"][2][0], "C-0002");
  // The vertical tab becomes a line break, while the control character and the NUL are dropped
  // without leaving a space: "Tab", \x01, "Nul", NUL, "end" close up to "TabNulend".
  EXPECT_EQ(customers["rows"][2][col(cc, "name")], "Vee\nTabNulend");
  EXPECT_EQ(customers["rows"][2][col(cc, "notes")], "=SUM(A1:A9)");
  EXPECT_EQ(customers["rows"][2][col(cc, "postal_code")], "02134");

  // Lines by order, then seq; numbers stay numbers.
  const json& lines = sheet(book, "order_lines");
  ASSERT_EQ(lines["rows"].size(), 3u);
  // The first column is the line's id. The line with seq 1 leads although it was inserted last.
  EXPECT_EQ(lines["rows"][1][0], line_b);
  EXPECT_EQ(lines["rows"][2][0], line_a);
  EXPECT_EQ(lines["rows"][2][col(sheet_columns("order_lines"), "quantity")], 3);

  // Returned vials name their line by product and sold-from lot.
  const json& returned = sheet(book, "returned_items");
  ASSERT_EQ(returned["rows"].size(), 2u);
  // Positions 2, 3 and 6 are the product, the sold-from lot and the returned item's own lot. They
  // are fixed numbers, so they must follow any change in the order of this tab's columns.
  EXPECT_EQ(returned["rows"][1][2], "BPC-10");
  EXPECT_EQ(returned["rows"][1][3], "BPC-10-A");
  EXPECT_EQ(returned["rows"][1][6], "BPC-10-A");

  // Only hand-added credit; only payments still waiting for an OK.
  const json& credit = sheet(book, "store_credit");
  // Three credits were stored and one is left, so the sheet has two rows with its header.
  ASSERT_EQ(credit["rows"].size(), 2u);
  EXPECT_EQ(credit["rows"][1][4], "by hand");
  const json& sp = sheet(book, "sales_payments");
  ASSERT_EQ(sp["rows"].size(), 2u);
  EXPECT_EQ(sp["rows"][1][col(sheet_columns("sales_payments"), "status")], "waiting");
}

TEST_F(EditableWorkbook, MarkIsMadeOnceAndRowsKeepTheirOrder) {
  seed();
  // Seeding makes no mark; the first export that isn't a template does.
  EXPECT_FALSE(data_id(*conn));
  const fs::path one = data.path() / "one.xlsx", two = data.path() / "two.xlsx";
  exporter::to_editable_xlsx(*conn, one);
  const auto mark = data_id(*conn);
  ASSERT_TRUE(mark);
  // The mark is a UUID written as 32 lowercase hex digits without dashes. In that form the version
  // is the thirteenth digit, at index 12.
  EXPECT_EQ(mark->size(), 32u);
  EXPECT_EQ(mark->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*mark)[12], '4');  // version 4
  exporter::to_editable_xlsx(*conn, two);
  EXPECT_EQ(data_id(*conn), mark);
  const json a = read_book(one), b = read_book(two);
  // The comparison takes in "~from" and the copies, so equal sheets mean the same mark, the same
  // rows and the same order in both files.
  EXPECT_EQ(a["sheets"], b["sheets"]);

  // The in-memory answer is the same workbook; nothing is left in the data folder.
  const std::string bytes = exporter::to_editable_xlsx(*conn);
  // An xlsx file is a zip archive, and those begin with the letters PK.
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  for (const auto& e : fs::directory_iterator(paths::data_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".workbook-")) << e.path();

  // An erase of all data removes the mark; the next download makes a new one.
  conn->execute("DELETE FROM meta WHERE k = 'data_id'");
  conn->commit();
  exporter::to_editable_xlsx(*conn, two);
  ASSERT_TRUE(data_id(*conn));
  EXPECT_NE(data_id(*conn), mark);
}

TEST_F(EditableWorkbook, TemplateHasHeadersOnly) {
  seed();
  const fs::path out = data.path() / "blank.xlsx";
  exporter::to_editable_xlsx(*conn, out, true);
  const json book = read_book(out);
  // A template has the two text sheets and 28 tabs. There is no "~from" and no copy, so an upload
  // of it has nothing to compare with.
  ASSERT_EQ(book["sheets"].size(), 30u);
  // Starts past the two text sheets, hence the table at i - 2. The tables were seeded, so a single
  // row here means the data was left out on purpose, not for want of any.
  for (size_t i = 2; i < 30; ++i) {
    const json& s = book["sheets"][i];
    EXPECT_EQ(s["name"], ROUNDTRIP_TABLES[i - 2].table);
    EXPECT_EQ(s["state"], "visible");
    EXPECT_EQ(s["rows"].size(), 1u) << s["name"];
  }
  // No mark is made for a template.
  EXPECT_FALSE(data_id(*conn));
}

std::string letters(size_t col) { return t::column_letters(col); }

// Zero-based, as letters() takes it: with "3" added the two give a cell such as A3 for the first
// column. A name that isn't a column gives the position just past the last one, so names must be
// spelt as in the sheet.
size_t column(const std::string& tab, const std::string& name) {
  const Columns cols = sheet_columns(tab);
  return static_cast<size_t>(std::find(cols.begin(), cols.end(), name) - cols.begin());
}

TEST_F(EditableWorkbook, OwnDownloadReadsBackUnchanged) {
  seed();
  const fs::path out = data.path() / "book.xlsx";
  exporter::to_editable_xlsx(*conn, out);
  // The reader gets the file and no connection, so what it calls unchanged is judged from the tab
  // and its copy alone. That is why the cleaned and the cut customer texts count as the same
  // although the database holds longer ones.
  auto [up, notes] = read_workbook(out);
  EXPECT_EQ(up.from, data_id(*conn));
  ASSERT_TRUE(up.downloaded);
  ASSERT_EQ(up.downloaded->size(), ROUNDTRIP_TABLES.size());
  std::vector<std::string> empty;
  for (const auto& tab : ROUNDTRIP_TABLES) {
    SCOPED_TRACE(tab.table);
    const auto stored = sheet_rows(*conn, tab.table);
    // The keys of the download are kept for empty tabs too, as an empty list, so the call gives a
    // result for each table.
    EXPECT_EQ(up.downloaded_keys(tab.table)->size(), stored.size());
    const Rows* rows = up.find(tab.table);
    // A tab without rows is not among the upload's rows at all. Its label is gathered here in
    // table order, because the one expected note lists the labels in that order.
    if (stored.empty()) {
      EXPECT_FALSE(rows);
      empty.push_back(label(tab.table));
      continue;
    }
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), stored.size());
    for (const auto& r : *rows) {
      EXPECT_EQ(r.kind, RowKind::Downloaded);
      EXPECT_TRUE(r.same);
    }
  }
  EXPECT_EQ(notes, (Notes{"Empty tabs left as they are: " + text::join(empty, ", ") + "."}));
  // A stored text that looks like a formula comes back as that text.
  const SheetRow& c2 = up.find("customers")->at(1);
  EXPECT_EQ(c2.full->get("notes"), sheet::Cell(std::string("=SUM(A1:A9)")));
  EXPECT_EQ(c2.full->get("postal_code"), sheet::Cell(std::string("02134")));
}

TEST_F(EditableWorkbook, EditedCellsAreTheOnlyOnesKept) {
  seed();
  const fs::path out = data.path() / "book.xlsx";
  exporter::to_editable_xlsx(*conn, out);
  // Sheet row 1 is the header and row 2 is C-0001, so row 3 is C-0002. The edits go into the
  // visible tab, and the hidden copy keeps the old values.
  t::edit_cells(out, "customers",
                {t::CellEdit::of(letters(column("customers", "notes")) + "3", "changed"),
                 // A spreadsheet program keeps a ZIP code typed as a number.
                 t::CellEdit::of(letters(column("customers", "postal_code")) + "3", 2134.0)});
  // Two lines fill rows 2 and 3, so row 4 is a new one. Its id cell is left empty, as a user
  // adding a line would leave it.
  t::edit_cells(out, "order_lines",
                {t::CellEdit::of("B4", "ORD-1001"), t::CellEdit::of("D4", "BPC-10"),
                 t::CellEdit::of(letters(column("order_lines", "quantity")) + "4", 4.0)});
  t::edit_cells(out, "orders", {t::CellEdit::of("A2", "ORD-2000")});
  auto [up, notes] = read_workbook(out);

  const Rows& customers = *up.find("customers");
  EXPECT_TRUE(customers[0].same);
  EXPECT_FALSE(customers[1].same);
  std::vector<std::string> kept;
  for (const auto& [name, cell] : customers[1].cells) kept.push_back(name);
  // The key is kept to tell which row it is, and the note because it changed. The postal code is
  // missing from the list: the number 2134 counts as the stored "02134", so the lost zero is not
  // taken for an edit.
  EXPECT_EQ(kept, (std::vector<std::string>{"customer_id", "notes"}));
  EXPECT_EQ(customers[1].get("notes"), sheet::Cell(std::string("changed")));
  EXPECT_EQ(customers[1].full->cells.size(), sheet_columns("customers").size());

  const Rows& lines = *up.find("order_lines");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].same);
  EXPECT_TRUE(lines[1].same);
  EXPECT_EQ(lines[2].kind, RowKind::Plain);
  // The cell was written as 4.0 and comes back as the integer 4.
  EXPECT_EQ(lines[2].get("quantity"), sheet::Cell(int64_t{4}));

  // A key typed over is a new row; the old key is still among the downloaded ones.
  EXPECT_EQ(up.find("orders")->at(0).kind, RowKind::Plain);
  // The stored key ORD-1001 is expected in lower case, so a lookup in these keys must use that
  // form as well.
  EXPECT_EQ(*up.downloaded_keys("orders"), (std::vector<RowKey>{{sheet::Cell(std::string("ord-1001"))}}));
}

// The developer tool reads an unedited download as the library does.
TEST_F(EditableWorkbook, TheDeveloperToolReadsADownloadBack) {
  seed();
  const fs::path out = data.path() / "book.xlsx";
  // The tool runs as its own process on the same data folder. The mark it makes there is the one
  // this test's connection reads further down.
  EXPECT_EQ(t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev roundtrip export '" + paths::data_dir().string() + "' '" +
                   out.string() + "'")
                .out,
            "ok\n");
  const auto r = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev roundtrip read '" + out.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  // The tool prints the JSON first and its notes after it. Cutting at the last closing brace works
  // as long as no note contains one.
  const json got = json::parse(r.out.substr(0, r.out.rfind('}') + 1));
  EXPECT_EQ(got["_from"], *data_id(*conn));
  EXPECT_EQ(got["_downloaded"].size(), ROUNDTRIP_TABLES.size());
  for (const auto& [tab, rows] : got["tabs"].items())
    for (const auto& row : rows) {
      EXPECT_EQ(row["kind"], "Downloaded") << tab;
      EXPECT_TRUE(row["same"]) << tab;
    }
  // An unchanged line keeps just its id and its order's id. The first is line_b, the line with seq
  // 1.
  EXPECT_EQ(got["tabs"]["order_lines"][0]["cells"], json({{"id", line_b}, {"order_id", "ORD-1001"}}));
  // Two characters past the brace skips the brace itself and the line break. The expected start of
  // the note is 29 characters long, with its final space.
  EXPECT_EQ(r.out.substr(r.out.rfind('}') + 2).substr(0, 29), "Empty tabs left as they are: ");
}

// Vertical tab and form feed turn into line breaks, other control characters vanish, and tab, line
// feed and carriage return stay. The literal is split after \x1f because a hex escape takes in all
// hex digits that follow, and the "d" would become part of it.
TEST(CellText, ControlCharactersAndOtherValues) {
  EXPECT_EQ(exporter::xl_text(Value(std::string("a\vb\fc\x01\x1f"
                                                "d\te\nf\rg")))
                .str(),
            "a\nb\ncd\te\nf\rg");
  // The length is given because the literal has a NUL in the middle; without it the string would
  // be just "x".
  EXPECT_EQ(exporter::xl_text(Value(std::string("x\0y", 3))).str(), "xy");
  EXPECT_EQ(exporter::xl_text(Value("=1+1")).str(), "=1+1");
  EXPECT_TRUE(exporter::xl_text(Value(int64_t{5})).is_int());
  EXPECT_TRUE(exporter::xl_text(Value()).is_none());
}

}  // namespace
}  // namespace kr::roundtrip
