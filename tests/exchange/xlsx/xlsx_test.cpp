// The workbook guard and reader on workbooks written by libxlsxwriter and on
// archives put together part by part with libzip (and, for a lying entry,
// byte by byte).
#include "exchange/xlsx/xlsx.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/clock.h"
#include "support/testing.h"

namespace kr::xlsx {
namespace xlsx_test {

namespace fs = std::filesystem;
using Parts = std::vector<std::pair<std::string, std::string>>;

// Read in binary, so that the archive's bytes arrive unchanged.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An archive of these parts, in this order, as bytes.
std::string zip_of(const Parts& parts) {
  // One path serves every call, so an archive left by an earlier call is removed first. The result
  // is returned as bytes and doesn't depend on the file afterwards.
  fs::path path = kr::testing::own_temp() / "parts.zip";
  fs::remove(path);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, body] : parts) {
    // The last argument, 0, leaves the buffer with the caller. libzip reads it only at zip_close,
    // so the parts must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(za, body.data(), body.size(), 0);
    EXPECT_GE(zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  }
  // Nothing is in the file until zip_close has written it, so the bytes can't be read earlier.
  EXPECT_EQ(zip_close(za), 0);
  return slurp(path);
}

// Names one sheet by the relationship rId1. Where that sheet really lies is decided by rels, so a
// test can send the same workbook to another target.
const char* const WORKBOOK =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="Labels" sheetId="1" r:id="rId1"/></sheets></workbook>)";

// The target is put in as it stands: the tests use one relative to the xl folder, one starting at
// the archive's root and one that climbs out of it.
std::string rels(const std::string& target) {
  return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target=")" +
         target + R"("/></Relationships>)";
}

// The dimension element goes in front of sheetData and is left out by default, so only a test
// about the declared range has to give one.
std::string sheet_xml(const std::string& rows, const std::string& dimension = "") {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
         dimension + "<sheetData>" + rows + "</sheetData></worksheet>";
}

// A one-sheet workbook around these rows.
std::string book(const std::string& rows, const std::string& dimension = "") {
  return zip_of({{"xl/workbook.xml", WORKBOOK},
                 {"xl/_rels/workbook.xml.rels", rels("worksheets/sheet1.xml")},
                 {"xl/worksheets/sheet1.xml", sheet_xml(rows, dimension)}});
}

// The cells have neither a reference nor a value, so they test that a cell counts by being there,
// whatever it holds.
std::string empty_cells(int n) {
  std::string s;
  s.reserve(static_cast<size_t>(n) * 4);
  for (int i = 0; i < n; ++i) s += "<c/>";
  return s;
}

// Turns the check into a string that can be compared. Only Error is caught: a filesystem_error
// passes through, which keeps an unreadable path apart from a bad workbook.
std::string refusal(const Source& src, int64_t max_mb = 8, int64_t max_cells = 200000) {
  try {
    xlsx_check(src, max_mb, max_cells);
    return "passes";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(XlsxCheck, EachClauseAtItsLimit) {
  Parts parts2000, parts2001;
  for (int i = 0; i < 2000; ++i) parts2000.emplace_back("p" + std::to_string(i), "");
  parts2001 = parts2000;
  parts2001.emplace_back("one-more", "");
  // 8 x 1,048,576 = 8,388,608 bytes, exactly the 8 MB allowed. Zeros pack down to very little, so
  // the limit is shown to apply to the unpacked size. With one byte more the size in the message
  // still reads 8 MB.
  const std::string eight(8 * 1048576, '\0');
  // Two full rows, 32,768 cells together. That is over the 16,384 allowed in a row unless the
  // count starts again with each row, and it gives the total its exact edge: 32,768 passes and
  // 32,767 doesn't.
  const std::string big_sheet = "<row>" + empty_cells(16384) + "</row><row>" + empty_cells(16384) + "</row>";

  struct Case {
    const char* what;
    std::string bytes;
    int64_t max_cells;
    std::string expect;
  } cases[] = {
      {"2,000 parts", zip_of(parts2000), 200000, "passes"},
      {"2,001 parts", zip_of(parts2001), 200000, "it holds 2,001 parts"},
      {"exactly 8 MB unpacked", zip_of({{"a", eight}}), 200000, "passes"},
      {"a byte more", zip_of({{"a", eight}, {"b", "x"}}), 200000, "it unpacks to 8 MB (at most 8 MB)"},
      {"a row of 16,384 cells", book("<row>" + empty_cells(16384) + "</row>"), 200000, "passes"},
      {"a row of 16,385 cells", book("<row>" + empty_cells(16385) + "</row>"), 200000,
       "a row has more than 16,384 cells (more than Excel allows)"},
      {"rows counted apart", book(big_sheet), 200000, "passes"},
      {"cells at the limit", book(big_sheet), 32768, "passes"},
      {"a cell past the limit", book(big_sheet), 32767, "it has more than 32,767 cells"},
      {"cells with values count too", book(R"(<row><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row>)"), 1,
       "it has more than 1 cells"},
      {"not an archive", "Tracking,Name\n1Z,Ann\n", 200000, "it isn't a readable .xlsx file"},
      {"no bytes at all", "", 200000, "it isn't a readable .xlsx file"},
      {"a sheet cut short", zip_of({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c>"}}), 200000,
       "it isn't a readable .xlsx file"},
      {"a sheet declaring entities",
       zip_of({{"xl/worksheets/sheet1.xml", R"(<!DOCTYPE w [<!ENTITY a "aaaa">]><worksheet>&a;</worksheet>)"}}), 200000,
       "it isn't a readable .xlsx file"},
      // Parts outside the worksheets folder never count toward the cells.
      {"cells in other parts", zip_of({{"xl/sharedStrings.xml", "<sst>" + empty_cells(50) + "</sst>"}}), 10, "passes"},
  };
  // The size limit stays at 8 MB throughout and only the cell limit changes from case to case. A
  // book that breaks no limit but can't be parsed, or that declares entities, gets the same answer
  // as a file that is no archive.
  for (const auto& c : cases) EXPECT_EQ(refusal(Source::bytes(c.bytes), 8, c.max_cells), c.expect) << c.what;
}

TEST(XlsxCheck, EveryWorksheetCountsTowardTheCellsAndPathsWork) {
  // 6 and 5 cells make 11, so a limit of 11 passes and 10 fails only if both sheets are added up.
  // The third part lies under the worksheets folder without being a sheet, and must not add to the
  // count.
  std::string two = zip_of({{"xl/worksheets/sheet1.xml", sheet_xml("<row>" + empty_cells(6) + "</row>")},
                            {"xl/worksheets/sheet2.xml", sheet_xml("<row>" + empty_cells(5) + "</row>")},
                            {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>"}});
  EXPECT_EQ(refusal(Source::bytes(two), 8, 11), "passes");
  EXPECT_EQ(refusal(Source::bytes(two), 8, 10), "it has more than 10 cells");

  fs::path p = kr::testing::own_temp() / "two.xlsx";
  // The unnamed stream is closed at the end of this statement, so the whole file is on disk before
  // the check opens it.
  std::ofstream(p, std::ios::binary) << two;
  EXPECT_EQ(refusal(Source::path(p.string()), 8, 10), "it has more than 10 cells");
  // A path that can't be opened is not the workbook's fault.
  EXPECT_THROW(xlsx_check(Source::path((p.parent_path() / "missing.xlsx").string()), 8), fs::filesystem_error);
  // A folder exists but can't be read as a file. It is reported like a missing path, not as a bad
  // workbook.
  EXPECT_THROW(xlsx_check(Source::path(p.parent_path().string()), 8), fs::filesystem_error);

  // The same through the developer tool.
  const std::string dev = std::string(KR_BINARY_DIR) + "/kestrum-dev xlsx check " + p.string();
  EXPECT_EQ(kr::testing::run(dev + " --max-cells 10").out, "it has more than 10 cells\n");
  // A refusal also sets the exit status to 1, so a script needn't read the text.
  EXPECT_EQ(kr::testing::run(dev + " --max-cells 10").status, 1);
  EXPECT_EQ(kr::testing::run(dev + " --max-cells 11").out, "passes\n");
}

// A stored-then-deflated entry whose headers promise fewer bytes than its
// data unpacks to.
std::string lying_zip(const std::string& name, const std::string& body, uint32_t declared) {
  // Builds a one-entry archive by hand, since a library would fill in the true size. The packed
  // data, its packed size and the checksum are all right; only the unpacked size is whatever the
  // caller declares. The buffer has room for the worst case, so a single deflate call can finish.
  std::string packed(compressBound(body.size()) + 16, '\0');
  z_stream z{};
  // The negative window size gives raw deflate data without zlib's own header and trailer, which
  // is the form a ZIP entry holds.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  // total_out must be read before deflateEnd, which ends the stream.
  packed.resize(z.total_out);
  deflateEnd(&z);
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  // ZIP stores its numbers with the lowest byte first. With n = 4, the value 100 becomes the bytes
  // 64 00 00 00 in hex.
  auto le = [](std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string local, central, out;
  le(local, 0x04034b50, 4), le(local, 20, 2), le(local, 0, 2), le(local, 8, 2), le(local, 0, 4);
  // The declared size goes into this header and again into the central one below, so the two agree
  // with each other and only the data contradicts them.
  le(local, crc, 4), le(local, packed.size(), 4), le(local, declared, 4), le(local, name.size(), 2), le(local, 0, 2);
  local += name + packed;
  le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 8, 2);
  le(central, 0, 4), le(central, crc, 4), le(central, packed.size(), 4), le(central, declared, 4);
  le(central, name.size(), 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
  // The last field is where the local header starts. It is 0, because the single entry opens the
  // archive.
  le(central, 0, 4), le(central, 0, 4);
  central += name;
  out = local + central;
  le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2), le(out, 1, 2), le(out, 1, 2);
  // The central directory follows directly after the local part, so that part's length is also the
  // directory's offset.
  le(out, central.size(), 4), le(out, local.size(), 4), le(out, 0, 2);
  return out;
}

TEST(XlsxCheck, AnEntryThatUnpacksPastItsDeclaredSizeIsRefused) {
  std::string rows;
  // Each row is 15 characters, so the body has over 30,000, far beyond the 100 declared below.
  for (int i = 0; i < 2000; ++i) rows += "<row><c/></row>";
  std::string body = sheet_xml(rows);
  // The same builder with the true size must pass first. Only then can the refusal below be put
  // down to the declared size and not to a badly built archive.
  std::string honest = lying_zip("xl/worksheets/sheet1.xml", body, static_cast<uint32_t>(body.size()));
  EXPECT_EQ(refusal(Source::bytes(honest)), "passes");
  std::string lying = lying_zip("xl/worksheets/sheet1.xml", body, 100);
  EXPECT_EQ(refusal(Source::bytes(lying)), "a part of it unpacks to more than it declares");
}

std::string text(const sheet::Cell& c) { return sheet::cell_text(c); }

TEST(XlsxReader, ReadsWhatAWorkbookWriterWrote) {
  fs::path p = kr::testing::own_temp() / "written.xlsx";
  lxw_workbook* wb = workbook_new(p.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Shipments");
  lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
  lxw_format* day = workbook_add_format(wb);
  // A workbook stores a date as a plain number, and only the cell's format tells the reader that
  // it is one. The three formats make a day, a moment with its time, and a money amount that must
  // stay a number.
  format_set_num_format(day, "yyyy-mm-dd");
  lxw_format* moment = workbook_add_format(wb);
  format_set_num_format(moment, "dd/mm/yyyy hh:mm");
  lxw_format* money = workbook_add_format(wb);
  format_set_num_format(money, "\"$\"#,##0.00");
  worksheet_write_string(ws, 0, 0, "Tracking #", nullptr);
  worksheet_write_string(ws, 0, 1, "Shipped", nullptr);
  worksheet_write_string(ws, 0, 3, "Postage", nullptr);
  worksheet_write_string(ws, 1, 0, "1Z999AA10123456784", nullptr);
  lxw_datetime d{2024, 3, 15, 0, 0, 0};
  worksheet_write_datetime(ws, 1, 1, &d, day);
  lxw_datetime dt{2024, 3, 16, 9, 30, 0};
  worksheet_write_datetime(ws, 1, 2, &dt, moment);
  worksheet_write_number(ws, 1, 3, 12.0, money);
  worksheet_write_number(ws, 1, 4, 7.25, nullptr);
  worksheet_write_boolean(ws, 1, 5, 1, nullptr);
  worksheet_write_formula_num(ws, 1, 6, "=D2*2", nullptr, 24);
  // Row 4 is skipped; row 5 holds a value past the columns read.
  worksheet_write_string(ws, 4, 120, "far right", nullptr);
  worksheet_write_string(other, 0, 0, "not read", nullptr);
  // The file is written by workbook_close, so nothing can be read before it.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  xlsx_check(Source::path(p.string()), 8);
  Workbook book(Source::path(p.string()));
  EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Shipments", "Other"}));
  auto rows = sheet_rows(book);
  // Sheet rows 3 and 4 hold no cells but still come back as blank rows, so the position in the
  // result matches the row in the sheet. Row 5 is there too, though its only cell lies past the
  // columns read.
  ASSERT_EQ(rows.size(), 5u);
  // Each row is filled up or cut to MAX_COLS, so code that reads a row can index any column below
  // that without checking.
  for (const auto& r : rows) EXPECT_EQ(r.size(), static_cast<size_t>(MAX_COLS));
  EXPECT_EQ(text(rows[0][0]), "Tracking #");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][2]));
  EXPECT_EQ(text(rows[1][0]), "1Z999AA10123456784");
  EXPECT_EQ(std::get<clock::Day>(rows[1][1]), (clock::Day{2024, 3, 15}));
  EXPECT_EQ(text(rows[1][2]), "2024-03-16 09:30:00");
  // 12.0 comes back as a whole number because it has no fraction, while 7.25 below stays a double.
  EXPECT_EQ(std::get<int64_t>(rows[1][3]), 12);
  EXPECT_EQ(std::get<double>(rows[1][4]), 7.25);
  EXPECT_EQ(std::get<bool>(rows[1][5]), true);
  EXPECT_EQ(std::get<int64_t>(rows[1][6]), 24);  // the formula's saved result
  for (const auto& c : rows[3]) EXPECT_TRUE(std::holds_alternative<std::monostate>(c));
  for (const auto& c : rows[4]) EXPECT_TRUE(std::holds_alternative<std::monostate>(c));

  // The same workbook from bytes reads the same.
  Workbook again(Source::bytes(slurp(p)));
  EXPECT_EQ(text(sheet_rows(again)[1][1]), "2024-03-15");
  // The second argument picks the sheet, counted from 0 in the order of sheet_names.
  EXPECT_EQ(text(sheet_rows(again, 1)[0][0]), "not read");
}

TEST(XlsxReader, RowsBeyondTheDeclaredRangeAndTheRowLimit) {
  std::string fifty;
  for (int i = 1; i <= 50; ++i)
    fifty += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i) +
             "</v></c></row>";
  // The declared range ends at row 2 while the data goes on to row 50. The reader must go by the
  // rows that are there, or 48 of them would be lost.
  Workbook small(Source::bytes(book(fifty, R"(<dimension ref="A1:B2"/>)")));
  auto rows = sheet_rows(small);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(std::get<int64_t>(rows[49][0]), 50);

  // The rows and cells carry no references, so the reader has to place them by counting.
  auto many = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<row><c><v>1</v></c></row>";
    return book(s);
  };
  // MAX_ROWS + 1 rows, here 20,001, are still read in full. The refusal starts with the next one,
  // and its message names the 20,000.
  EXPECT_EQ(sheet_rows(Workbook(Source::bytes(many(MAX_ROWS + 1)))).size(), static_cast<size_t>(MAX_ROWS + 1));
  try {
    sheet_rows(Workbook(Source::bytes(many(MAX_ROWS + 2))));
    ADD_FAILURE() << "20,002 rows were read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "it has more than 20,000 rows");
  }
}

TEST(XlsxReader, StringsDatesAndSheetsFromRawParts) {
  std::string strings =
      R"(<sst><si><t>plain</t></si><si><r><t>rich </t></r><r><t>text</t></r><rPh><t>ignored</t></rPh></si>)"
      R"(<si><t xml:space="preserve"> spaced </t></si></sst>)";
  // A cell's s counts the xf entries from 0. 1 leads to a custom date format with a locale mark
  // and escaped dashes, 2 to a number format that has the letters of "day" only inside quotes, and
  // 3 to the built-in date format 14, which needs no numFmt entry.
  std::string styles = R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="[$-409]d\-mmm\-yy;@"/>)"
                       R"(<numFmt numFmtId="165" formatCode="&quot;day&quot;0.00"/></numFmts>)"
                       R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="14"/>)"
                       R"(</cellXfs></styleSheet>)";
  std::string rows =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>)"
      R"(<c r="D1" t="inlineStr"><is><t>inline</t></is></c><c r="E1" t="e"><v>#N/A</v></c></row>)"
      R"(<row r="2"><c r="A2" s="1"><v>45366</v></c><c r="B2" s="2"><v>45366</v></c><c r="C2" s="3"><v>1</v></c>)"
      R"(<c r="D2" s="3"><v>45366.5</v></c><c r="E2" t="d"><v>2024-03-15T00:00:00</v></c></row>)";
  // Makes the same workbook with two things open: an element set in front of the sheets, used for
  // the 1904 switch, and the place the sheet's relationship leads to.
  auto parts = [&](const std::string& workbook_pr, const std::string& target) {
    std::string wb = WORKBOOK;
    wb.insert(wb.find("<sheets>"), workbook_pr);
    return zip_of({{"xl/workbook.xml", wb},
                   {"xl/_rels/workbook.xml.rels", rels(target)},
                   {"xl/sharedStrings.xml", strings},
                   {"xl/styles.xml", styles},
                   {"xl/worksheets/sheet1.xml", sheet_xml(rows)}});
  };
  auto got = sheet_rows(Workbook(Source::bytes(parts("", "worksheets/sheet1.xml"))));
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::string> first, second;
  for (int i = 0; i < 5; ++i) first.push_back(text(got[0][static_cast<size_t>(i)]));
  for (int i = 0; i < 5; ++i) second.push_back(text(got[1][static_cast<size_t>(i)]));
  // The runs of a rich text are joined, the phonetic text in rPh is left out, and the spaces round
  // " spaced " survive. An error cell comes back as its text.
  EXPECT_EQ(first, (std::vector<std::string>{"plain", "rich text", " spaced ", "inline", "#N/A"}));
  // The stored number 45366 is a day under the first style and stays a number under the second,
  // where the "d" is only quoted text. Half a day more, 45366.5, gives noon. The last cell holds a
  // written-out date at midnight, so its time is dropped.
  EXPECT_EQ(second,
            (std::vector<std::string>{"2024-03-15", "45366", "1900-01-01", "2024-03-15 12:00:00", "2024-03-15"}));

  // The 1904 system counts from 1904-01-01.
  auto late = sheet_rows(Workbook(Source::bytes(parts(R"(<workbookPr date1904="1"/>)", "/xl/worksheets/sheet1.xml"))));
  // This is the cell holding 1. In this system 0 is the first day, so 1 is the second. The
  // relationship here starts with a slash, so the reading also shows that a target from the
  // archive's root is found.
  EXPECT_EQ(text(late[1][2]), "1904-01-02");

  // A sheet whose relationship leaves the worksheets folder is never opened.
  Workbook outside(Source::bytes(parts("", "../../etc/passwd")));
  // Opening the workbook works. The refusal comes only when its sheet is asked for.
  EXPECT_THROW(sheet_rows(outside), Error);
  EXPECT_THROW(Workbook(Source::bytes(zip_of({{"a.txt", "x"}}))), Error);
}

TEST(XlsxReader, FormulaViewBesideTheCachedValues) {
  // A shared formula's cells, an array formula, a data table, a plain one
  // with a text result, one saved without its result, and a literal.
  std::string rows =
      R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>4</v></c>)"
      R"(<c r="B1"><f t="array" ref="B1:B1">SUM(C1:C2*2)</f><v>6</v></c>)"
      R"(<c r="C1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="D1"><f t="dataTable" ref="D1:D1" dt2D="0"/><v>7</v></c>)"
      R"(<c r="E1"><f>200/10</f></c><c r="F1"><v>12</v></c></row>)"
      R"(<row r="2"><c r="A2"><f t="shared" si="0"/><v>8</v></c></row>)"
      R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>10</v></c></row>)";
  Workbook wb(Source::bytes(book(rows)));
  std::vector<Workbook::StoredRow> got;
  // Rows arrive one at a time by reference, so the ones wanted later are copied. Returning true
  // asks for the next row.
  wb.each_stored_row(0, ROW_CELLS, [&](Workbook::StoredRow& r) {
    got.push_back(r);
    return true;
  });
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    size_t row, col;
    std::string text;
    bool array;
  };
  // A2 and A3 only refer to the shared formula by its number, and get the text of A1 as it stands:
  // "B1*2", not moved down to B2 or B3. The data table has an entry with an empty text, so its
  // cell is still known to be calculated. F1 is a typed value and has no entry.
  std::vector<Want> want = {{0, 0, "B1*2", false}, {0, 1, "SUM(C1:C2*2)", true}, {0, 2, "\"a\"&\"b\"", false},
                            {0, 3, "", false},     {0, 4, "200/10", false},      {1, 0, "B1*2", false},
                            {2, 0, "B1*2", false}};
  // Both sides are flattened to strings such as "0:1:SUM(C1:C2*2):array", so one comparison covers
  // the row, column, text, kind and order of every formula, and a failure prints them readably.
  std::vector<std::string> seen, expected;
  for (size_t r = 0; r < got.size(); ++r)
    for (const auto& f : got[r].formulas)
      seen.push_back(std::to_string(r) + ":" + std::to_string(f.col) + ":" + f.text + ":" + (f.array ? "array" : ""));
  for (const auto& w : want)
    expected.push_back(std::to_string(w.row) + ":" + std::to_string(w.col) + ":" + w.text + ":" +
                       (w.array ? "array" : ""));
  EXPECT_EQ(seen, expected);
  // The cached results stay where they were; the unsaved one is marked.
  EXPECT_EQ(std::get<int64_t>(got[0].cells[0]), 4);
  EXPECT_EQ(std::get<std::string>(got[0].cells[2]), "ab");
  EXPECT_EQ(std::get<int64_t>(got[0].cells[5]), 12);
  // Column 4 is E1, saved with its formula but no result. The mark lets a caller tell that apart
  // from a cell that is simply blank.
  EXPECT_EQ(got[0].unsaved, (std::vector<size_t>{4}));
  EXPECT_EQ(std::get<int64_t>(got[2].cells[0]), 10);
  // The plain workbook part says nothing about its date system, so the 1900 one applies.
  EXPECT_FALSE(wb.date1904());
}

}  // namespace xlsx_test
}  // namespace kr::xlsx
