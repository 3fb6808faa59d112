// Excel workbooks (.xlsx, .xlsm) read as a stream: the size guard that every
// reader of workbooks runs first, and a reader that gives a worksheet's rows
// one at a time without holding the sheet in memory.
//
// A small file can unpack to gigabytes and one row of a million empty cells
// would fill memory, so `xlsx_check` looks only at what the archive declares
// and counts cells from parse events; the reader then caps every unpacked
// part at its declared size. Neither loads DTDs, expands outside entities or
// touches the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sheet/sheet.h"

namespace kr::xlsx {

// A refusal: a short lower-case clause ("it isn't a readable .xlsx file")
// written to sit inside the caller's own sentence.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Columns kept of each worksheet row.
inline constexpr int MAX_COLS = 100;
// Rows a worksheet may hold (one more is let through).
inline constexpr int MAX_ROWS = 20000;
// The widest row Excel allows.
inline constexpr int ROW_CELLS = 16384;

// A workbook as a file on disk or as bytes in memory.
struct Source {
  std::string data;  // the path, or the bytes
  bool is_path = false;
  static Source path(std::string p) { return {std::move(p), true}; }
  static Source bytes(std::string b) { return {std::move(b), false}; }
};

// Returns when the workbook is within the limits; throws Error with one of
// the guard's clauses otherwise. MB means 1,048,576 bytes. A path that can't
// be opened at all (missing, a folder) throws std::system_error instead.
void xlsx_check(const Source& source, int64_t max_mb, int64_t max_cells = 200000);

// An open workbook. Throws Error("it isn't a readable .xlsx file") when the
// source is no workbook; the source's bytes are kept for the reads.
class Workbook {
 public:
  explicit Workbook(const Source& source);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // The worksheets' names, in the workbook's order.
  const std::vector<std::string>& sheet_names() const;
  // Whether the workbook counts its days from 1904 rather than 1900.
  bool date1904() const;

  // Calls `row` with each row of worksheet `index` (0 first) in order, each
  // padded or cut to `width` cells; rows the file skips come as empty rows.
  // Cells are formula results as last saved, whole numbers as integers and
  // dated cells as days (or moments when they have a time). Stops early when
  // `row` returns false.
  void each_row(size_t index, size_t width, const std::function<bool(std::vector<sheet::Cell>&)>& row) const;

  // A formula cell's formula: its column (0 first), its text as the file
  // writes it without the leading "=" (a cell of a shared formula takes the
  // text of the cell that defines it; a data table's may be empty), and
  // whether it is an array formula.
  struct Formula {
    size_t col = 0;
    std::string text;
    bool array = false;
  };
  // One row as the file stores it: its number (1 first), its cells up to
  // the last one holding a value (never past `width`), the columns (0
  // first) of formulas saved without a result, which come as empty cells,
  // and every formula of the row (within `width`) in column order, beside
  // the result `cells` holds for it.
  struct StoredRow {
    size_t number = 0;
    std::vector<sheet::Cell> cells;
    std::vector<size_t> unsaved;
    std::vector<Formula> formulas;
  };
  // Calls `row` with each row the file holds, in order; rows the file skips
  // are not made (the next number tells the gap). Stops early when `row`
  // returns false.
  void each_stored_row(size_t index, size_t width, const std::function<bool(StoredRow&)>& row) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Worksheet `index`'s rows, MAX_COLS wide; throws Error("it has more than
// 20,000 rows") past MAX_ROWS + 1 rows.
std::vector<std::vector<sheet::Cell>> sheet_rows(const Workbook& wb, size_t index = 0);

}  // namespace kr::xlsx
