// The year-end workbook under construction and the small helpers every one
// of its sheets is made with: title and heading rows, rows with money and
// date cells, the months of a period and the P&L as a list of rows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "calc/reports/pnl.h"
#include "core/clock.h"
#include "core/value.h"
#include "exchange/exporter/looks.h"
#include "exchange/xlsx/writer.h"

namespace kr::yearend {

inline constexpr std::string_view MONEY = exporter::MONEY;
inline constexpr std::string_view DATE_FORMAT = "yyyy-mm-dd";
// The look of bold cells and of the heading fill (RGB).
inline const xlsx::Look _BOLD{.bold = true};
inline constexpr int32_t _HEAD = 0xE8EDF2;
// Receipts already compressed: stored in the zip as they are.
inline constexpr std::array<std::string_view, 9> _PACKED{".pdf", ".jpg", ".jpeg", ".png", ".webp",
                                                         ".gif", ".zip", ".docx", ".xlsx"};
// One package is built at a time in the whole process.
std::mutex& _BUILDING();

// One cell's value: nothing, a whole number, a real, a text or a day.
struct Cell {
  enum class Kind { Empty, Int, Real, Text, Date };
  Kind kind = Kind::Empty;
  int64_t i = 0;
  double r = 0;
  std::string s;
  clock::Day d;
  Cell() = default;
  Cell(std::nullptr_t) {}
  Cell(int v) : kind(Kind::Int), i(v) {}
  Cell(int64_t v) : kind(Kind::Int), i(v) {}
  Cell(double v) : kind(Kind::Real), r(v) {}
  Cell(const char* v) : kind(Kind::Text), s(v) {}
  Cell(std::string v) : kind(Kind::Text), s(std::move(v)) {}
  Cell(std::string_view v) : kind(Kind::Text), s(v) {}
  Cell(clock::Day v) : kind(Kind::Date), d(v) {}
  // A stored value: null as nothing, INTEGER and REAL kept apart, anything
  // else as its text.
  static Cell of(const Value& v);
};
using Cells = std::vector<Cell>;

// A sheet of the book: its number in the workbook and the next row to write.
struct Sheet {
  int index = 0;
  int next = 0;
};

class Book {
 public:
  // The workbook's file goes into a private folder made under `folder`.
  Book(const std::filesystem::path& folder, std::string caption = {});
  std::string caption;
  std::string label;
  // Sheet title -> the cell it is frozen at ("A3"); only sheets with headings.
  std::map<std::string, std::string> freeze;

  // The next sheet. With headings: the title row "<caption> — <title>,
  // <label>" (A1 bold, size 12), the headings as row 2, and `freeze_at`
  // recorded (and set) for it. Widths in characters from column A on.
  Sheet& sheet(const std::string& title, const std::vector<std::string>& head = {},
               const std::vector<double>& widths = {}, const std::string& freeze_at = "A3");
  // A heading row: bold, the heading fill, wrapped and set at the top; an
  // empty heading is still a filled cell.
  void head(Sheet& ws, const std::vector<std::string>& cols);
  // One row. A real in a money column (1-based) is rounded to cents; whole
  // numbers and reals there get the money format; a day gets the date format
  // in any column; bold makes every cell bold. `looks` gives single cells
  // (by 1-based column) a look of their own instead. An empty row still
  // moves the sheet down one row.
  void row(Sheet& ws, const Cells& values, const std::set<int>& money = {}, bool bold = false,
           const std::map<int, xlsx::Look>& looks = {});
  // Finishes the workbook file; its path stays valid while the book lives.
  const std::filesystem::path& save();
  size_t sheets() const { return sheets_.size(); }
  xlsx::Writer& writer() { return writer_; }

 private:
  xlsx::Writer writer_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

// A stored day as a real date when it is exactly YYYY-MM-DD in ASCII digits
// and a real day; anything else comes back as it came.
Cell _day(const Value& text);

struct Month {
  std::string first, last, label;  // clipped to the period; "Jan 2025"
};
// The calendar months of start..end, the first and last clipped; none when
// start is after end.
std::vector<Month> _months(const std::string& start, const std::string& end);

// The label a P&L row is matched by across periods.
std::string _key(std::string_view label);

struct PnlLine {
  std::string label;
  std::optional<double> value;  // none for a section
  std::string kind;             // "section", "total", "grand", "pct" or ""
};
// The P&L as the rows of the P&L page; `every` keeps the rows a period
// shows only when it has an amount for them.
std::vector<PnlLine> pnl_lines(const calc::Pnl& p, bool every = false);

// An amount for a sentence: "$1,234.50", "$-12.50".
std::string dollars(double x);

// Headings and widths of a sheet whose months run across: the leading
// columns, one column per month under its label, then "Total", each of
// those `width` wide.
struct Layout {
  std::vector<std::string> head;
  std::vector<double> widths;
};
Layout month_columns(Layout leading, const std::vector<Month>& months, double width);

// The column numbers from..to, for money columns that run across months.
std::set<int> columns(int from, int to);

// The sum of stored amounts, an empty one counting as 0.
double amount_or_0(const Value& v);

}  // namespace kr::yearend
