// Shipments files read back: text files in their encodings and dialects,
// workbooks written by a real workbook writer, the table's shape, and the
// guess of which column holds which field.
#include "shipping/shipments.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/testing.h"

namespace {

namespace s = kr::shipping;
namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using Headers = std::vector<std::string>;

// Feeds file names and raw bytes to read_table and compares the headers and rows that come back,
// then checks how single cells become text and how headers are matched to fields. Workbooks are
// written to a temporary folder, closed and read back as bytes, since read_table takes contents
// and not a path. detect_columns works on headers alone and answers with positions counted from 0.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// UTF-16LE with its mark.
std::string utf16le(std::string_view ascii) {
  std::string out("\xFF\xFE", 2);
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// Returns the message read_table throws, or a marker when the file is accepted, so a missing
// refusal shows up as a plain text mismatch.
std::string refusal(std::string_view name, std::string_view blob) {
  try {
    s::read_table(name, blob);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<read>";
}

TEST(ReadTable, TextFilesInTheirEncodingsAndDialects) {
  struct {
    const char* what;
    // Strings rather than char pointers, because the UTF-16 blobs hold NUL bytes that would end a
    // C string early.
    std::string name, blob;
    // Width comes from the last header with text: in the A, empty, C case the two trailing empty
    // headers are dropped, leaving 3 columns, and the fourth and fifth values of each row go with
    // them.
    Headers headers;
    // A row whose only text lies outside that width stays, as three empty cells.
    Rows rows;
  } cases[] = {
      {"UTF-16 with tabs",
       "labels.csv",
       utf16le("Tracking\tOrder\r\n9400 1\tORD-1\r\n"),
       {"Tracking", "Order"},
       {{"9400 1", "ORD-1"}}},
      {"UTF-8 mark dropped", "x.csv", "\xEF\xBB\xBFOrder #,Zip\n5,02134\n", {"Order #", "Zip"}, {{"5", "02134"}}},
      {"Windows-1252",
       "x.csv",
       "Recipient,Zip\nJos\xE9 \x96 Ann,1\n",
       {"Recipient", "Zip"},
       {{"Jos\u00e9 \u2013 Ann", "1"}}},
      {"ISO-8859-1 fallback",
       "x.txt",
       "Recipient,Zip\nJos\xE9\x81,1\n",
       {"Recipient", "Zip"},
       {{"Jos\u00e9\u0081", "1"}}},
      {"semicolons, blank lines above and between",
       "x.csv",
       "\n\nTracking;Cost\n1Z;4,50\n\n2Z;5\n\n",
       {"Tracking", "Cost"},
       {{"1Z", "4,50"}, {"2Z", "5"}}},
      {"one column", "", "Tracking\n1Z\n", {"Tracking"}, {{"1Z"}}},
      {".xls is text", "old.XLS", "a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}},
      {"width from the last header; empty header kept",
       "x.csv",
       " A ,,\u00a0C\u00a0,,\n1,2,3,4,5\n,,,,only right\n",
       {"A", "", "C"},
       {{"1", "2", "3"}, {"", "", ""}}},
      {"header only", "x.csv", "Tracking,Order\n", {"Tracking", "Order"}, {}},
      {"empty", "x.csv", "", {}, {}},
      {"blank lines only", "x.csv", "\n\r\n \n", {}, {}},
      {"odd UTF-16",
       "x.csv",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       {},
       {}},
  };
  // Byte 0x81 has no character in Windows-1252, which sends that case to ISO-8859-1. The odd
  // UTF-16 blob has 3 bytes after its mark, one and a half units, and reads as an empty table
  // without throwing.
  for (const auto& c : cases) {
    s::Table t = s::read_table(c.name, c.blob);
    EXPECT_EQ(t.headers, c.headers) << c.what;
    EXPECT_EQ(t.rows, c.rows) << c.what;
  }
}

TEST(ReadTable, TextLimits) {
  // A field past the 100th is dropped.
  std::string wide;
  for (int i = 0; i < 101; ++i) wide += (i ? "," : "") + std::string("h") + std::to_string(i);
  EXPECT_EQ(s::read_table("w.csv", wide + "\n").headers.size(), 100u);

  // 20,001 records (a header and 20,000 labels) are read; one more is refused.
  std::string body = "Tracking\n";
  for (int i = 0; i < 20000; ++i) body += "1Z" + std::to_string(i) + "\n";
  EXPECT_EQ(s::read_table("big.csv", body).rows.size(), 20000u);
  EXPECT_EQ(refusal("big.csv", body + "1Zmore\n"), "it has more than 20,000 rows");
  // Empty lines count as records.
  EXPECT_EQ(refusal("big.csv", "\n" + body), "it has more than 20,000 rows");
}

// Puts the header on the third row and one label under it, with Note left out. second_sheet_cells
// is the total wanted on the second sheet; 0 and 1 both give one cell, as its corner text is
// written regardless.
fs::path workbook(const std::string& name, int second_sheet_cells = 0) {
  fs::path p = kr::testing::own_temp() / name;
  lxw_workbook* wb = workbook_new(p.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Shipments");
  lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
  lxw_format* day = workbook_add_format(wb);
  // A workbook stores dates as plain numbers; the number format is what marks them as dates for a
  // reader.
  format_set_num_format(day, "mm/dd/yyyy");
  lxw_format* moment = workbook_add_format(wb);
  format_set_num_format(moment, "yyyy-mm-dd hh:mm");
  const char* heads[] = {"Tracking Number", "Ship Date", "Created", "Cost", "Note", "Weight", "Big"};
  for (int i = 0; i < 7; ++i) worksheet_write_string(ws, 2, static_cast<lxw_col_t>(i), heads[i], nullptr);
  worksheet_write_string(ws, 3, 0, "9400111899223", nullptr);
  lxw_datetime d{2026, 10, 23, 0, 0, 0};
  worksheet_write_datetime(ws, 3, 1, &d, day);
  lxw_datetime dt{2026, 10, 24, 14, 5, 0};
  worksheet_write_datetime(ws, 3, 2, &dt, moment);
  worksheet_write_number(ws, 3, 3, 12.0, nullptr);
  worksheet_write_number(ws, 3, 5, 0.5, nullptr);
  worksheet_write_number(ws, 3, 6, 1e21, nullptr);
  worksheet_write_string(other, 0, 0, "not read", nullptr);
  // Starts at 1 because the corner cell already counts. Cells run 50 to a row: 49 lands on row 0,
  // column 49, and 50 on row 1, column 0, so none is written twice.
  for (int i = 1; i < second_sheet_cells; ++i)
    worksheet_write_number(other, static_cast<lxw_row_t>(i / 50), static_cast<lxw_col_t>(i % 50), 1, nullptr);
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return p;
}

TEST(ReadTable, Workbooks) {
  s::Table t = s::read_table("Labels.XLSX", slurp(workbook("labels.xlsx")));
  EXPECT_EQ(t.headers, (Headers{"Tracking Number", "Ship Date", "Created", "Cost", "Note", "Weight", "Big"}));
  ASSERT_EQ(t.rows.size(), 1u) << "the blank rows above the header are gone";
  // The 14:05 is cut from Created, and the cell never written still holds its place as empty text.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"9400111899223", "2026-10-23", "2026-10-24", "12", "", "0.5",
                                                 "1000000000000000000000"}));

  // Every sheet counts toward the cells: 200,000 in all pass, one more is
  // refused, though only the first sheet is read.
  const int first = 7 + 6;  // cells written on the first sheet
  EXPECT_EQ(s::read_table("a.xlsx", slurp(workbook("limit.xlsx", 200000 - first))).rows.size(), 1u);
  EXPECT_EQ(refusal("a.xlsx", slurp(workbook("over.xlsx", 200000 - first + 1))), "it has more than 200,000 cells");

  // The name picks the reader: text like this is read under .csv but refused under .xlsx.
  EXPECT_EQ(refusal("x.xlsx", "Tracking,Order\n1,2\n"), "it isn't a readable .xlsx file");
}

TEST(ReadTable, CellTexts) {
  using kr::sheet::Cell;
  struct {
    Cell in;
    const char* out;
  } cases[] = {
      {kr::sheet::DateTime{{2026, 10, 23}, 14, 5, 0}, "2026-10-23"},
      {kr::clock::Day{2026, 10, 23}, "2026-10-23"},
      {12.0, "12"},
      {1e21, "1000000000000000000000"},
      {-0.0, "0"},
      {12.75, "12.75"},
      {0.00001, "1e-05"},
      {int64_t{42}, "42"},
      {true, "True"},
      {std::string(" kept "), " kept "},
  };
  // Whole numbers lose the fraction and zero its sign, 1e21 is written out though it is past
  // int64_t, and text keeps its spaces, unlike headers, which are trimmed.
  for (const auto& c : cases) EXPECT_EQ(s::_cell(c.in), c.out) << c.out;
}

TEST(DetectColumns, TheWorkedExample) {
  Headers h{"Order Date",          "Order #",    "Tracking",       "Tracking Number",
            "Insured Value",       "Label Cost", "Ship To - Name", "Ship To - Address 2",
            "Ship To - Address 1", "Zip"};
  // Tracking Number wins over the earlier Tracking, Label Cost over Insured Value, and Address 1
  // over Address 2. Order Date is taken for neither the order nor a date.
  EXPECT_EQ(s::detect_columns(h),
            (s::Columns{{"tracking", 3}, {"order", 1}, {"cost", 5}, {"name", 6}, {"zip", 9}, {"address", 8}}));
}

TEST(DetectColumns, Cases) {
  struct {
    Headers headers;
    s::Columns out;
  } cases[] = {
      {{"USPS Tracking ID", "Service Type"}, {{"tracking", 0}, {"service", 1}}},
      {{"tracking_no"}, {{"tracking", 0}}},
      {{"_tracking_"}, {{"tracking", 0}}},               // " tracking ": the hint is only found as a word
      {{"Label tracking # (USPS)"}, {{"tracking", 0}}},  // "tracking #" has no boundary after "#"; "tracking" does
      {{"Email", "Sender Email"}, {{"email", 0}}},
      {{"Sender Email"}, {}},
      {{"Zip", "Zip"}, {{"zip", 0}}},
      {{"Cost", "Cost"}, {{"cost", 0}}},
      {{"Order", "Order"}, {{"order", 0}}},
      {{"Date", "Ship Date"}, {{"date", 1}}},  // an exact first hint beats an exact later one
      {{"My tracking # here"}, {{"tracking", 0}}},
      {{"", "Tracking"}, {{"tracking", 1}}},
      {{}, {}},
  };
  // Of equal headers the first is taken, and Sender Email is passed over even when no other email
  // column exists.
  for (const auto& c : cases) EXPECT_EQ(s::detect_columns(c.headers), c.out) << testing::PrintToString(c.headers);
  EXPECT_EQ(s::_norm("  Ship__To\t -  Name "), "ship to - name");
  // Outer spaces are trimmed before underscores become spaces, so the ones made from underscores
  // remain.
  EXPECT_EQ(s::_norm("_Zip_"), " zip ");
}

}  // namespace
