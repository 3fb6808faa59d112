// Workbooks put together from literal parts, read as uploads: which sheets
// are read, formulas without a saved result, the row, column and size
// limits, and the data mark.
#include "exchange/roundtrip/workbook.h"

#include <gtest/gtest.h>

#include "cell_literals.h"
#include "exchange/roundtrip/tables.h"
#include "support/testing.h"
#include "support/workbooks.h"

namespace kr::roundtrip {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;
using namespace literals;

// rows is raw XML, put into the sheet as it stands, so a test can write cells that the helpers
// below don't make.
struct Sheet {
  std::string name, rows;
};

// A workbook of these sheets, each holding the rows' XML.
std::string book_of(const std::vector<Sheet>& sheets) {
  // The workbook part and its relationships part are built side by side, because a sheet is found
  // by following its r:id from the first into the second.
  std::string wb =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  t::Parts parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    // One number ties a sheet's three places together: the first sheet is sheetId 1, relationship
    // rId1 and worksheets/sheet1.xml. Names and rows aren't escaped, so the caller must pass text
    // that is valid inside XML.
    const std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts.push_back(
        {"xl/worksheets/sheet" + n + ".xml",
         R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         "<sheetData>" +
             sheets[i].rows + "</sheetData></worksheet>"});
  }
  // These two can be finished only after the loop has added every sheet, and are then put in front
  // of the worksheets, with xl/workbook.xml first.
  parts.insert(parts.begin(), {"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  parts.insert(parts.begin(), {"xl/workbook.xml", wb + "</sheets></workbook>"});
  return t::zip_of(parts);
}

// The text sits in the cell itself as an inline string, so the workbook needs no shared strings
// part.
std::string s(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
// With no t attribute the cell is a number, which is the format's default type.
std::string n(const std::string& ref, const std::string& v) { return "<c r=\"" + ref + "\"><v>" + v + "</v></c>"; }
// The caller gives the row number, so a test can leave gaps between rows.
std::string row(int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }

// The smallest orders tab that yields data: a header with the key column, and one order whose note
// the tests look for.
const std::string ORDERS = row(1, s("A1", "order_id") + s("B1", "notes")) + row(2, s("A2", "ORD-1") + s("B2", "hi"));

class Upload : public ::testing::Test {
 protected:
  // Goes through a real file on disk, as an upload would. Each call overwrites the last up.xlsx,
  // and the result pairs the data with the notes for the user.
  std::pair<UploadData, Notes> read(const std::vector<Sheet>& sheets) {
    t::write_file(dir / "up.xlsx", book_of(sheets));
    return read_workbook(dir / "up.xlsx");
  }
  t::TempDir dir;
};

TEST_F(Upload, WhichSheetsAreRead) {
  struct Case {
    std::vector<Sheet> sheets;
    Notes notes;
  };
  const std::string one =
      "The app doesn't read the tab 'Sheet1', so it was left out. Keep each tab's name as it was "
      "downloaded (orders, order_lines…).";
  // Names are matched with spaces trimmed and case ignored, but "Order lines" with a space isn't
  // order_lines. The guide tabs and those starting with ~ are passed over with no note. Unknown
  // tabs share one note, worded for one or for several, in workbook order. A known tab with just a
  // header is reported as empty.
  const Case cases[] = {
      {{{" Orders ", ORDERS}}, {}},
      {{{"READ ME", ORDERS},
        {"read me", ""},
        {"Column guide", ORDERS},
        {"~from", ""},
        {"~payments", ""},
        {"orders", ORDERS}},
       {}},
      {{{"orders", ORDERS}, {"Sheet1", ORDERS}}, {one}},
      {{{"Sheet1", ""}, {"orders", ORDERS}, {"Notes", ""}, {"Order lines", ORDERS}},
       {"The app doesn't read the tabs 'Sheet1', 'Notes', 'Order lines', so they were left out. Keep each tab's name "
        "as it was downloaded (orders, order_lines…)."}},
      // A sheet with nothing on it at all gives neither rows nor a note.
      {{{"orders", ORDERS}, {"payments", ""}}, {}},
      {{{"orders", ORDERS},
        {"payments", row(1, s("A1", "id") + s("B1", "order_id"))},
        {"refunds", row(1, s("A1", "id"))}},
       {"Empty tabs left as they are: Payments, Refunds."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheets.front().name + " and " + std::to_string(c.sheets.size() - 1) + " more");
    auto [data, notes] = read(c.sheets);
    EXPECT_EQ(notes, c.notes);
    ASSERT_TRUE(data.find("orders"));
    EXPECT_EQ(data.find("orders")->at(0).get("notes"), T("hi"));
    // In each case orders is the one tab with data rows, so header-only, unknown and ~ tabs must
    // not be counted here.
    EXPECT_EQ(data.tabs.size(), 1u);
    bool mark = false;
    for (const auto& sheet : c.sheets) mark = mark || sheet.name == "~from";
    // from has a value exactly when the workbook has a ~from sheet, whatever that sheet holds.
    EXPECT_EQ(data.from.has_value(), mark);
    EXPECT_FALSE(data.downloaded);
  }
  // Of two names alike the later sheet is read.
  auto [data, notes] = read({{"orders", ORDERS}, {"ORDERS ", row(1, s("A1", "order_id")) + row(2, s("A2", "ORD-9"))}});
  // ORD-9 comes from the second sheet, whose name matches orders once it is trimmed and
  // lowercased.
  EXPECT_EQ(data.find("orders")->at(0).get("order_id"), T("ORD-9"));
}

TEST_F(Upload, FormulasWithoutASavedResultAreLeftOut) {
  // B2 has a formula with no value element and B3 one with an empty value; both count as unsaved.
  // C2 has its result saved, so it reads as the number 2.
  const std::string rows =
      row(1, s("A1", "order_id") + s("B1", "notes") + s("C1", "discount")) +
      row(2, s("A2", "ORD-1") + "<c r=\"B2\"><f>CONCAT(\"a\",\"b\")</f></c>" + "<c r=\"C2\"><f>1+1</f><v>2</v></c>") +
      row(3, s("A3", "ORD-2") + "<c r=\"B3\" t=\"str\"><f>A3</f><v></v></c>");
  auto [data, notes] = read({{"orders", rows}});
  ASSERT_EQ(notes.size(), 1u);
  // Compares just the first 66 characters: the count, the tab and the reason. The advice after
  // them can be reworded without breaking this test.
  EXPECT_EQ(notes[0].substr(0, 66), "2 cells on 'orders' are a formula with no saved result (the file w");
  const Rows& got = *data.find("orders");
  // The column is absent from the row, not there with a blank value, so the row says nothing about
  // notes.
  EXPECT_FALSE(got[0].has("notes"));
  EXPECT_EQ(got[0].get("discount"), I(2));
  EXPECT_FALSE(got[1].has("notes"));
}

TEST_F(Upload, TheMarkSheet) {
  auto [a, an] = read({{"orders", ORDERS}, {"~from", row(1, s("A1", "0123abcd"))}});
  EXPECT_EQ(a.from, "0123abcd");
  auto [b, bn] = read({{"orders", ORDERS}, {"~from", ""}});
  EXPECT_EQ(b.from, "");
  // The sheet is found in any letter case, but text below the first row isn't taken as the mark.
  auto [c, cn] = read({{"orders", ORDERS}, {"~FROM", row(2, s("A2", "not the first row"))}});
  EXPECT_EQ(c.from, "");
}

TEST_F(Upload, RowAndColumnLimits) {
  // Whole tabs of one column of numbers (tax_rates is keyed by state).
  auto tab = [](int rows, int gap_to = 0) {
    std::string xml = row(1, s("A1", "state"));
    // About 40 characters a row, set aside up front so that the string doesn't keep growing over
    // 200,000 rows.
    xml.reserve(static_cast<size_t>(rows) * 40);
    for (int r = 2; r <= rows; ++r)
      xml += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c></row>";
    // Adds one row numbered far below the others, which makes a tab with few rows but a high last
    // row number.
    if (gap_to) xml += row(gap_to, n("A" + std::to_string(gap_to), "7"));
    return xml;
  };
  auto [data, notes] = read({{"tax_rates", tab(MAX_SHEET_ROWS)}});
  // The limit counts the header, so a full tab gives one data row fewer than MAX_SHEET_ROWS.
  EXPECT_EQ(data.find("tax_rates")->size(), static_cast<size_t>(MAX_SHEET_ROWS - 1));
  // The first tab really has one row too many. The second has just a header and a row numbered one
  // past the limit, so the row number is what counts, not how many rows are present.
  for (const auto& sheet : {tab(MAX_SHEET_ROWS + 1), tab(1, MAX_SHEET_ROWS + 1)}) {
    t::write_file(dir / "up.xlsx", book_of({{"tax_rates", sheet}}));
    // Caught by hand, not with EXPECT_THROW, so that the message can be checked as well as the
    // type.
    try {
      read_workbook(dir / "up.xlsx");
      ADD_FAILURE() << "read a tab past the limit";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "a tab has more than 200,000 rows");
    }
  }
  // A header in column 301 (KO) is not seen.
  auto [wide, wide_notes] = read({{"orders", row(1, s("KO1", "order_id")) + row(2, s("KO2", "ORD-1"))}});
  // The key column lies past the limit, so the tab is treated as having no key and is skipped with
  // a note.
  EXPECT_EQ(wide_notes, (Notes{"'orders' has no 'order_id' column and was skipped."}));
  // KN is column 300 (11 × 26 + 14), the last one read. The notes column in KO is dropped without
  // a note.
  auto [edge, edge_notes] =
      read({{"orders", row(1, s("KN1", "order_id") + s("KO1", "notes")) + row(2, s("KN2", "ORD-1") + s("KO2", "x"))}});
  EXPECT_TRUE(edge_notes.empty());
  EXPECT_FALSE(edge.find("orders")->at(0).has("notes"));
}

TEST_F(Upload, TheGuardRefusesBeforeAnythingIsBuilt) {
  // One row of empty cells: they hold nothing but still count towards the limits.
  auto cells = [](int count) {
    std::string x = "<row r=\"1\">";
    for (int i = 0; i < count; ++i) x += "<c/>";
    return x + "</row>";
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;
  };
  // 60 rows of 10,000 make 600,000 cells. One such sheet is under the million, so the case below
  // passes the limit only if the ~orders copy is counted too. 10,000 cells also keeps each row
  // under the limit of 16,384.
  std::string rows600k;
  for (int r = 1; r <= 60; ++r) {
    rows600k += "<row r=\"" + std::to_string(r) + "\">";
    for (int i = 0; i < 10000; ++i) rows600k += "<c/>";
    rows600k += "</row>";
  }
  // 16,385 is one cell past the row limit. The 41 MB of spaces pack down very small, so it is the
  // unpacked size that is measured, and that refusal comes even though the zip has no workbook
  // part.
  const Case cases[] = {
      {"a row over 16,384 cells", book_of({{"orders", cells(16385)}}),
       "a row has more than 16,384 cells (more than Excel allows)"},
      {"more cells than allowed, the copies counted", book_of({{"orders", rows600k}, {"~orders", rows600k}}),
       "it has more than 1,000,000 cells"},
      {"a document type", t::zip_of({{"xl/workbook.xml", "<!DOCTYPE w [<!ENTITY a \"b\">]><workbook/>"}}),
       "it isn't a readable .xlsx file"},
      {"an unpacked size over 40 MB", t::zip_of({{"xl/worksheets/sheet1.xml", std::string(41u << 20, ' ')}}),
       "it unpacks to 41 MB (at most 40 MB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t::write_file(dir / "up.xlsx", c.bytes);
    try {
      read_workbook(dir / "up.xlsx");
      ADD_FAILURE() << "read";
    } catch (const xlsx::Error& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

// The prices tab itself is complete; just its ~ copy lacks the sku column. That stops the whole
// reading, unlike an orders tab without its order_id, which is skipped with a note.
TEST_F(Upload, ACopyOfPricesWithoutItsSkuFailsTheReading) {
  const std::string prices = row(1, s("A1", "price_list") + s("B1", "sku") + s("C1", "price")) +
                             row(2, s("A2", "Wholesale") + s("B2", "BPC-10") + n("C2", "4"));
  const std::string copy =
      row(1, s("A1", "price_list") + s("B1", "price")) + row(2, s("A2", "Wholesale") + n("B2", "4"));
  t::write_file(dir / "up.xlsx", book_of({{"price_list_prices", prices}, {"~price_list_prices", copy}}));
  EXPECT_THROW(read_workbook(dir / "up.xlsx"), Error);
}

}  // namespace
}  // namespace kr::roundtrip
