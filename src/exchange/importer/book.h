// The workbook's tabs held in memory from one read: per cell its literal or
// cached value and, for a formula cell, its formula. The formula view gives
// a formula cell's formula and every other cell's literal; the value view
// gives a formula cell's cached result and every other cell's literal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "exchange/importer/cells.h"
#include "exchange/xlsx/xlsx.h"

namespace kr::importer {

class Sheet {
 public:
  // Row and column count from 1; a cell outside what the tab holds is nothing.
  CellValue f(size_t row, size_t col) const;
  CellValue v(size_t row, size_t col) const;
  // The last row and column that hold a value or a formula (0 when none).
  size_t max_row() const { return max_row_; }
  size_t max_column() const { return max_col_; }

  // Building: cells come row by row in rising order, columns rising.
  void add(uint32_t row, uint32_t col, sheet::Cell value, const Formula* formula);

 private:
  struct Entry {
    uint32_t col = 0;
    uint32_t formula = 0;  // 1 + its place in formulas_, or 0
    sheet::Cell value;
  };
  struct Row {
    uint32_t number = 0;
    std::vector<Entry> cells;
  };
  const Entry* find(size_t row, size_t col) const;

  std::vector<Row> rows_;
  std::vector<Formula> formulas_;
  size_t max_row_ = 0, max_col_ = 0;
};

// Every worksheet of the workbook by name (a later tab of a repeated name
// replaces an earlier one). A time of day with no date comes as its
// "HH:MM:SS" text. Throws what the reader throws.
std::map<std::string, Sheet> read_tabs(const xlsx::Workbook& book);

}  // namespace kr::importer
