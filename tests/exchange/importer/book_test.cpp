// The importer's two views of hand-written worksheet XML: what libxlsxwriter
// can't write (shared formulas, error results, inline strings, a text cell
// beginning with "=", times of day, the 1904 flag).
#include "exchange/importer/book.h"

#include <gtest/gtest.h>

#include "support/workbooks.h"

namespace kr::importer {
namespace book_test {

// Packs the given row XML into the smallest workbook these tests need, with one sheet named Tab.
// workbook_pr is placed ahead of the sheets element, which is where the 1904 flag goes.
std::string one_sheet(const std::string& rows, const std::string& workbook_pr = "") {
  const std::string workbook =
      R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
      workbook_pr + R"(<sheets><sheet name="Tab" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // The Id here has to match the r:id of the sheet above, as that link leads from the tab's name
  // to its XML.
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
      R"(Target="worksheets/sheet1.xml"/></Relationships>)";
  // A cell's s attribute counts these entries from 0: s="1" is a time of day and s="2" a date.
  const std::string styles = R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="21"/><xf numFmtId="14"/>)"
                             R"(</cellXfs></styleSheet>)";
  // The declared range A1:B2 is smaller than the rows the test passes in.
  const std::string sheet =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<dimension ref="A1:B2"/><sheetData>)" +
      rows + "</sheetData></worksheet>";
  return kr::testing::zip_of({{"xl/workbook.xml", workbook},
                              {"xl/_rels/workbook.xml.rels", rels},
                              {"xl/styles.xml", styles},
                              {"xl/sharedStrings.xml", R"(<sst><si><t>=typed text</t></si></sst>)"},
                              {"xl/worksheets/sheet1.xml", sheet}});
}

TEST(ImporterBook, FormulaAndValueViews) {
  // A9 holds only the shared index 3 and no text, so its formula has to come from A4. In E4,
  // 0.4375 of a day is 10.5 hours, or 10:30.
  const std::string rows =
      R"(<row r="4"><c r="A4"><f t="shared" ref="A4:A5" si="3">200/10</f><v>20</v></c>)"
      R"(<c r="B4" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="C4" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>)"
      R"(<c r="D4" t="s"><v>0</v></c><c r="E4" s="1"><v>0.4375</v></c><c r="F4" s="2"><v>45000</v></c>)"
      R"(<c r="G4"><f t="array" ref="G4">SUM(A4:A5)</f><v>40</v></c></row>)"
      R"(<row r="9"><c r="A9"><f t="shared" si="3"/><v>20</v></c><c r="AB9"><v>1</v></c></row>)";
  auto tabs = read_tabs(xlsx::Workbook(xlsx::Source::bytes(one_sheet(rows))));
  const Sheet& t = tabs.at("Tab");
  EXPECT_EQ(t.max_row(), 9u);  // the declared dimension is not believed
  // AB is column 26 + 2 = 28.
  EXPECT_EQ(t.max_column(), 28u);
  // f gives the formula, with "=" put in front, and v gives the stored result of the same cell.
  EXPECT_EQ(t.f(4, 1), CellValue(Formula{"=200/10"}));
  EXPECT_EQ(t.v(4, 1), CellValue(int64_t{20}));
  EXPECT_EQ(t.f(9, 1), CellValue(Formula{"=200/10"}));  // the shared formula's text
  // num works out 200/10 from the formula's text and doesn't need the stored result.
  EXPECT_EQ(num(t.f(9, 1)), 20.0);
  EXPECT_EQ(t.v(4, 2), CellValue(std::string("#DIV/0!")));
  // An error result arrives as plain text in v, so cached has to turn it away as no number.
  EXPECT_EQ(cached(t.v(4, 2)), std::nullopt);
  EXPECT_EQ(txt(t.f(4, 3)), "inline");
  EXPECT_EQ(txt(t.f(4, 4)), std::nullopt);  // text typed beginning with "="
  // The cell is stored as a string, but the leading "=" alone makes it count as a formula, which
  // is why txt gives nothing.
  EXPECT_TRUE(_is_formula(t.f(4, 4)));
  // A time of day alone comes as its text.
  EXPECT_EQ(t.f(4, 5), CellValue(std::string("10:30:00")));
  EXPECT_EQ(iso(t.f(4, 5)), "10:30:00");
  EXPECT_EQ(num(t.f(4, 5)), std::nullopt);
  EXPECT_EQ(iso(t.f(4, 6)), "2023-03-15");
  EXPECT_EQ(t.f(4, 7), CellValue(Formula{"=SUM(A4:A5)", true}));
  EXPECT_EQ(cached(t.v(4, 7)), 40.0);
  // A5 lies inside the shared formula's range, but no such cell was written, so it reads as empty.
  EXPECT_EQ(t.f(5, 1), CellValue(std::monostate{}));
  EXPECT_EQ(t.f(4, 99), CellValue(std::monostate{}));

  // In the 1904 system days count from 1904-01-01, and a time alone is still a time.
  auto late = read_tabs(xlsx::Workbook(xlsx::Source::bytes(one_sheet(rows, R"(<workbookPr date1904="1"/>)"))));
  // The same 45000 falls 1462 days later than under the 1900 system: 2027-03-16 instead of
  // 2023-03-15.
  EXPECT_EQ(iso(late.at("Tab").f(4, 6)), "2027-03-16");
  EXPECT_EQ(late.at("Tab").f(4, 5), CellValue(std::string("10:30:00")));
}

}  // namespace book_test
}  // namespace kr::importer
