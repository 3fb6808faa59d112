// Spreadsheet cells, the CSV writer and the formula-safe rule every CSV
// meant for a spreadsheet goes through.
//
// A spreadsheet runs a cell that starts with = @ + - (and a few control
// characters) as a formula, so a customer's name or note could become one.
// `sheet_safe` puts an apostrophe in front of such a text; numbers and phone
// numbers ("+1 (555) 010-0000", "-5.25") are left alone so they still read as
// what they are.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/value.h"

namespace kr::sheet {

struct DateTime {
  clock::Day day;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

// One cell value as a spreadsheet or CSV file holds it. Whole numbers stay
// whole (1234, not 1234.0); dates are calendar days or moments.
using Cell = std::variant<std::monostate, bool, int64_t, double, std::string, clock::Day, DateTime>;

// A stored Value as a cell (NULL empty, text text, numbers as numbers).
Cell cell_of(const Value& v);
// The cell's text form: "" for empty, True/False for booleans, whole numbers
// as digits (5), reals in their shortest round-trip form (5.0, 0.25, 1e-05),
// days as 2024-03-15 and moments as 2024-03-15 10:00:00.
std::string cell_text(const Cell& c);

// True when a text would start a spreadsheet formula.
bool is_formula(std::string_view text);
// A text that starts a formula gets "'" in front; everything else is unchanged.
Cell sheet_safe(const Cell& c);
std::string sheet_safe(std::string_view text);

// CSV in the common dialect: comma, double quotes only where needed (a comma,
// quote or line break in the cell; a row of one empty cell), quotes doubled,
// "\r\n" after every row.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void writerow(const std::vector<Cell>& row);

 private:
  std::ostream& out_;
};

// Wraps a CSV writer: every row written through it passes each cell through
// `sheet_safe` first. Rows only, one at a time.
class SafeCsv {
 public:
  explicit SafeCsv(CsvWriter& w) : _w(w) {}
  void writerow(const std::vector<Cell>& row);

 private:
  CsvWriter& _w;
};

}  // namespace kr::sheet
