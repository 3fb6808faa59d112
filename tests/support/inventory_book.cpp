/*
 * Collects tabs and cells in memory, then writes them out as one xlsx workbook. The editing calls
 * change only two members, the ordered list of tab names and a map of cells keyed by tab name, and
 * return the book so they can be chained. Writing walks the tab list and looks up each tab's cells
 * by name, so cells under a name not in the list are kept but never reach the file. The book
 * itself is unchanged by writing and can be edited and written again.
 */
#include "support/inventory_book.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <stdexcept>

namespace kr::testing {

const std::vector<std::string>& InventoryBook::required_tabs() {
  static const std::vector<std::string> tabs = {"Inventory (Lots)",
                                                "Expenses",
                                                "QC & Write-Offs",
                                                "Movement Log",
                                                "Product Catalog",
                                                "Vendor _ CDMO",
                                                "Orders",
                                                "Order Lines",
                                                "COA Library",
                                                "Customers",
                                                "P&L",
                                                "Dashboard"};
  return tabs;
}

InventoryBook::InventoryBook() : tabs_(required_tabs()) {}

// The tab's cells stay in the map but are no longer written; a name that isn't in the list changes
// nothing.
InventoryBook& InventoryBook::drop_tab(const std::string& tab) {
  tabs_.erase(std::remove(tabs_.begin(), tabs_.end(), tab), tabs_.end());
  return *this;
}

InventoryBook& InventoryBook::rename_tab(const std::string& from, const std::string& to) {
  for (auto& t : tabs_)
    if (t == from) t = to;
  // Cells are found by tab name, so they must move with it, replacing those already held under the
  // new name. Later calls have to use the new name.
  if (cells_.count(from)) {
    cells_[to] = cells_[from];
    cells_.erase(from);
  }
  return *this;
}

InventoryBook& InventoryBook::set(const std::string& tab, int row, int col, Cell value) {
  cells_[tab][{row, col}] = std::move(value);
  return *this;
}

// The first value goes to column 1: {"a", empty, 3.0} at row 4 sets (4,1) and (4,3), and whatever
// (4,2) held before stays.
InventoryBook& InventoryBook::row(const std::string& tab, int r, const std::vector<Cell>& cells) {
  for (size_t i = 0; i < cells.size(); ++i)
    if (!std::holds_alternative<std::monostate>(cells[i])) set(tab, r, static_cast<int>(i) + 1, cells[i]);
  return *this;
}

// Unlike row(), this stores an empty cell too, which replaces an earlier value and then writes
// nothing.
InventoryBook& InventoryBook::cells(const std::string& tab, int r, const std::vector<std::pair<int, Cell>>& cells) {
  for (const auto& [c, v] : cells) set(tab, r, c, v);
  return *this;
}

void InventoryBook::write(const std::filesystem::path& path) const {
  std::filesystem::remove(path);
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) throw std::runtime_error("can't write " + path.string());
  lxw_format* date_format = workbook_add_format(wb);
  // Excel keeps a date as a plain number, so without this format it would show as one.
  format_set_num_format(date_format, "yyyy-mm-dd hh:mm");
  for (const auto& tab : tabs_) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, tab.c_str());
    if (!ws) throw std::runtime_error("can't add the tab " + tab);
    auto it = cells_.find(tab);
    // A tab without cells has been added by now and stays in the book as an empty sheet.
    if (it == cells_.end()) continue;
    for (const auto& [at, cell] : it->second) {
      // Cells count from 1 and libxlsxwriter from 0: row 3, column 1 becomes (2, 0).
      const auto r = static_cast<lxw_row_t>(at.first - 1);
      const auto c = static_cast<lxw_col_t>(at.second - 1);
      if (const auto* s = std::get_if<std::string>(&cell)) {
        worksheet_write_string(ws, r, c, s->c_str(), nullptr);
      } else if (const auto* d = std::get_if<double>(&cell)) {
        worksheet_write_number(ws, r, c, *d, nullptr);
      } else if (const auto* f = std::get_if<Formula>(&cell)) {
        // A cached text wins over the array flag and the number; a missing number is cached as 0.
        if (f->text_result)
          worksheet_write_formula_str(ws, r, c, f->text.c_str(), nullptr, f->text_result->c_str());
        else if (f->array)
          worksheet_write_array_formula_num(ws, r, c, r, c, f->text.c_str(), nullptr, f->result.value_or(0));
        else
          worksheet_write_formula_num(ws, r, c, f->text.c_str(), nullptr, f->result.value_or(0));
      } else if (const auto* day = std::get_if<Date>(&cell)) {
        lxw_datetime when = {day->year, day->month, day->day, day->hour, day->minute, 0};
        worksheet_write_datetime(ws, r, c, &when, date_format);
      }
    }
  }
  // libxlsxwriter puts the file together only on closing, so a path that can't be written shows up
  // here.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("can't write " + path.string());
}

InventoryBook::Formula formula(std::string text, std::optional<double> result) {
  return {std::move(text), result, false, std::nullopt};
}

// The text result is set even when it is "", so write() caches an empty string and not the number
// 0.
InventoryBook::Formula text_formula(std::string text, std::string result) {
  return {std::move(text), std::nullopt, false, std::move(result)};
}

}  // namespace kr::testing
