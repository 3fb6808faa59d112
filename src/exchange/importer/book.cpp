/*
 * Loads each worksheet once into sparse rows that can be asked for a cell's formula or its value.
 * read_tabs joins a stored row's values and formulas by column, turns bare times into text and
 * hands the result to Sheet::add. Sheet::f and Sheet::v share the lookup in find and differ only
 * for a cell that has a formula. That lookup is a binary search, so it depends on cells having
 * been added in rising order.
 */
#include "exchange/importer/book.h"

#include <algorithm>
#include <cstdio>

namespace kr::importer {

namespace {

CellValue as_value(const sheet::Cell& c) {
  return std::visit([](const auto& x) -> CellValue { return x; }, c);
}

// A number under a date style below 1 is a time of day: the reader gives it
// as a moment on the day its days count from.
sheet::Cell time_of_day(sheet::Cell c, const clock::Day& epoch) {
  // A plain day equal to the epoch carries no time, so these zeros stand and it reads "00:00:00".
  int h = 0, m = 0, s = 0;
  if (const auto* d = std::get_if<clock::Day>(&c)) {
    if (!(*d == epoch)) return c;
  } else if (const auto* t = std::get_if<sheet::DateTime>(&c)) {
    if (!(t->day == epoch)) return c;
    h = t->hour, m = t->minute, s = t->second;
  } else {
    return c;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  return std::string(buf);
}

}  // namespace

const Sheet::Entry* Sheet::find(size_t row, size_t col) const {
  // Both searches need sorted data: a row or column added out of order could be stored and still
  // not be found.
  auto r = std::lower_bound(rows_.begin(), rows_.end(), row, [](const Row& a, size_t n) { return a.number < n; });
  if (r == rows_.end() || r->number != row) return nullptr;
  auto c = std::lower_bound(r->cells.begin(), r->cells.end(), col, [](const Entry& a, size_t n) { return a.col < n; });
  if (c == r->cells.end() || c->col != col) return nullptr;
  return &*c;
}

CellValue Sheet::f(size_t row, size_t col) const {
  const Entry* e = find(row, col);
  if (!e) return std::monostate{};
  // The stored place counts from 1 so that 0 can mean no formula; hence the minus 1.
  if (e->formula) return formulas_[e->formula - 1];
  return as_value(e->value);
}

CellValue Sheet::v(size_t row, size_t col) const {
  const Entry* e = find(row, col);
  if (!e) return std::monostate{};
  return as_value(e->value);
}

void Sheet::add(uint32_t row, uint32_t col, sheet::Cell value, const Formula* formula) {
  // Only the last row is compared, so a row's cells must arrive together; coming back to an
  // earlier row would start a second entry with the same number.
  if (rows_.empty() || rows_.back().number != row) rows_.push_back({row, {}});
  Entry e;
  e.col = col;
  e.value = std::move(value);
  if (formula) {
    formulas_.push_back(*formula);
    e.formula = static_cast<uint32_t>(formulas_.size());
  }
  rows_.back().cells.push_back(std::move(e));
  max_row_ = std::max<size_t>(max_row_, row);
  max_col_ = std::max<size_t>(max_col_, col);
}

std::map<std::string, Sheet> read_tabs(const xlsx::Workbook& book) {
  std::map<std::string, Sheet> tabs;
  // Day 0 depends on the workbook's date system. Under the 1899 epoch a time cell of 0.5 arrives
  // as noon on 1899-12-30 and is stored as "12:00:00".
  const clock::Day epoch = book.date1904() ? clock::Day{1904, 1, 1} : clock::Day{1899, 12, 30};
  const auto& names = book.sheet_names();
  for (size_t i = 0; i < names.size(); ++i) {
    Sheet sheet;
    book.each_stored_row(i, xlsx::ROW_CELLS, [&](xlsx::Workbook::StoredRow& r) {
      const auto row = static_cast<uint32_t>(r.number);
      size_t next_formula = 0;
      // A formula may lie beyond the last stored value: with 3 cells and a last formula at column
      // 5, counted from 0, the width is 6.
      const size_t width = std::max(r.cells.size(), r.formulas.empty() ? 0 : r.formulas.back().col + 1);
      for (size_t c = 0; c < width; ++c) {
        const Formula* formula = nullptr;
        Formula here;
        while (next_formula < r.formulas.size() && r.formulas[next_formula].col < c) ++next_formula;
        if (next_formula < r.formulas.size() && r.formulas[next_formula].col == c) {
          here = {"=" + r.formulas[next_formula].text, r.formulas[next_formula].array};
          formula = &here;
          ++next_formula;
        }
        sheet::Cell value = c < r.cells.size() ? std::move(r.cells[c]) : sheet::Cell{};
        // Blank cells are dropped, so they don't stretch max_row or max_column, but a formula
        // without a cached value is kept.
        if (!formula && std::holds_alternative<std::monostate>(value)) continue;
        sheet.add(row, static_cast<uint32_t>(c + 1), time_of_day(std::move(value), epoch), formula);
      }
      return true;
    });
    tabs[names[i]] = std::move(sheet);
  }
  return tabs;
}

}  // namespace kr::importer
