// The streaming workbook writer: its private files gone on every path, the
// very hidden sheets marked without touching the other parts, and texts cut
// to what a cell holds.
#include "exchange/xlsx/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testing.h"
#include "support/workbooks.h"

namespace kr::xlsx {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

// fs::is_empty throws when the folder itself is missing, so this also needs the writer to have
// left the outer folder in place.
bool empty_folder(const fs::path& p) { return fs::is_empty(p); }

// The order of add_sheet fixes the sheet ids the tests look for: "tab" is 1, "~tab" is 2 and the
// last one 3. Two sheets are hidden, so a test can make one very hidden and see that the other
// isn't touched.
void fill(Writer& w) {
  const int a = w.add_sheet("tab");
  w.freeze_header(a);
  w.text(a, 0, 0, "=1+1", Writer::Style::Heading);
  w.number(a, 1, 0, 2.5);
  const int b = w.add_sheet("~tab");
  w.hide(b);
  w.text(b, 0, 0, "copy");
  const int c = w.add_sheet("hidden but not very");
  w.hide(c);
}

TEST(Writer, LeavesNothingBehind) {
  t::TempDir dir;
  {
    // The inner block ends the writer's life before the folder is checked, as its destructor does
    // the clearing up. This one is never closed.
    Writer w(dir.path());
    fill(w);
    // Private while it is being written.
    struct stat st {};
    ASSERT_EQ(::stat(w.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The workbook sits in a folder of its own below the given one. That folder must be closed to
    // others too, and must be gone at the end.
    ASSERT_EQ(::stat(w.path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(empty_folder(dir.path())) << "a workbook never closed";
  {
    Writer w(dir.path());
    fill(w);
    w.close();
    // Every ZIP archive with entries starts with "PK", so this shows a packed workbook came back.
    EXPECT_EQ(w.bytes().substr(0, 2), "PK");
    // A cell written after close could no longer reach the file, so it must throw instead of
    // getting lost.
    EXPECT_THROW(w.text(0, 5, 0, "late"), Error);
  }
  EXPECT_TRUE(empty_folder(dir.path())) << "a workbook read back";
  {
    Writer w(dir.path());
    fill(w);
    w.close({"~tab"});
    w.keep_as(dir / "kept.xlsx");
  }
  // Exactly one entry may remain, the kept file. The writer's private folder would count as a
  // second.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(dir / "kept.xlsx"));
}

TEST(Writer, VeryHiddenSheetsAndNothingElseChanged) {
  t::TempDir dir;
  // Both books come from the same fill and differ only in the list given to close, so a difference
  // between their parts is due to that list.
  auto book = [&](const std::string& name, const std::vector<std::string>& very) {
    Writer w(dir.path());
    fill(w);
    w.close(very);
    w.keep_as(dir / name);
    return dir / name;
  };
  const fs::path plain = book("plain.xlsx", {}), very = book("very.xlsx", {"~tab"});
  const std::string wb = t::read_part(very, "xl/workbook.xml");
  EXPECT_NE(wb.find(R"(<sheet name="~tab" sheetId="2" state="veryHidden")"), std::string::npos) << wb;
  EXPECT_NE(wb.find(R"(<sheet name="hidden but not very" sheetId="3" state="hidden")"), std::string::npos) << wb;
  EXPECT_EQ(wb.find(R"(name="tab" sheetId="1" state)"), std::string::npos) << wb;
  std::string expected = t::read_part(plain, "xl/workbook.xml");
  const std::string from = R"(name="~tab" sheetId="2" state="hidden")";
  // Makes the one permitted change by hand in the plain book's part, so the comparison below
  // proves that nothing else moved. If the text weren't found, replace would throw and the test
  // would fail.
  expected.replace(expected.find(from), from.size(), R"(name="~tab" sheetId="2" state="veryHidden")");
  EXPECT_EQ(wb, expected);
  for (const char* part :
       {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/styles.xml", "[Content_Types].xml"})
    EXPECT_EQ(t::read_part(very, part), t::read_part(plain, part)) << part;
  // A text starting with "=" is a string cell, never a formula.
  const std::string sheet = t::read_part(plain, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_NE(sheet.find("=1+1"), std::string::npos);
}

TEST(Writer, TextsAreCutToWhatACellHolds) {
  EXPECT_EQ(cell_cut(std::string(40000, 'x')).size(), MAX_CELL_TEXT);
  EXPECT_EQ(cell_cut("short"), "short");
  // A character outside the basic plane counts twice and is never split.
  const std::string face = "\xF0\x9F\x98\x80";
  // The length is MAX_CELL_TEXT - 1 plus 2, one too many. Half of the character would fit, but the
  // whole of it is dropped.
  const std::string edge = std::string(MAX_CELL_TEXT - 1, 'x') + face;
  EXPECT_EQ(cell_cut(edge), std::string(MAX_CELL_TEXT - 1, 'x'));
  // Here the character ends exactly at the limit, so it stays and only the "y" goes.
  const std::string fits = std::string(MAX_CELL_TEXT - 2, 'x') + face + "y";
  EXPECT_EQ(cell_cut(fits), std::string(MAX_CELL_TEXT - 2, 'x') + face);
}

// One format per distinct look however many cells use it, the looks as
// given in the styles part, and the writer's own reason on a refusal.
TEST(Writer, OneFormatPerLookAndRefusalsSayWhy) {
  t::TempDir dir;
  Writer w(dir.path());
  const int a = w.add_sheet("tab");
  w.freeze(a, 3);
  const Look money{.number_format = "#,##0.00"};
  const Look total{.bold = true, .number_format = "#,##0.00"};
  for (int r = 0; r < 200; ++r) {
    w.number(a, r, 0, r * 1.5, money);
    w.number(a, r, 1, r, total);
    w.text(a, r, 2, "plain");
    w.text(a, r, 3, "bold", Writer::Style::Bold);
  }
  w.blank(a, 200, 0, Writer::look_of(Writer::Style::Heading));
  // The four are money, total, Bold and Heading. The 200 rows reuse theirs, and the plain text
  // adds none.
  EXPECT_EQ(w.formats_made(), 4u);
  EXPECT_EQ(w.sheet_names(), std::vector<std::string>{"tab"});
  try {
    w.add_sheet("a/b");
    ADD_FAILURE() << "a sheet name with a slash";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("couldn't write the workbook (")) << e.what();
    // The opening words take 29 characters, so with empty brackets the message would have 30. More
    // than 30 means a reason is really given.
    EXPECT_GT(std::string(e.what()).size(), 30u) << e.what();
  }
  // The refused sheet name must not spoil the workbook: it still closes and can be kept.
  w.close();
  w.keep_as(dir / "looks.xlsx");
  const std::string styles = t::read_part(dir / "looks.xlsx", "xl/styles.xml");
  EXPECT_NE(styles.find(R"(formatCode="#,##0.00")"), std::string::npos) << styles;
  EXPECT_NE(styles.find(R"(<b/>)"), std::string::npos) << styles;
  EXPECT_NE(styles.find(R"(rgb="FF1F3A5F")"), std::string::npos) << styles;
  const std::string sheet = t::read_part(dir / "looks.xlsx", "xl/worksheets/sheet1.xml");
  // Three frozen rows make row 4 the first that scrolls.
  EXPECT_NE(sheet.find(R"(ySplit="3" topLeftCell="A4")"), std::string::npos);
  // Rows are counted from 0 in the writer and from 1 in the file, so row 200 is A201.
  EXPECT_NE(sheet.find(R"(<c r="A201" s=")"), std::string::npos) << "a blank cell keeps its look";
}

}  // namespace
}  // namespace kr::xlsx
