// The inventory workbook for tests, written with libxlsxwriter: every tab
// the importer requires (or the ones a test keeps), and cells set by row
// and column (both from 1) as typed values, dates, formulas with their
// cached results and array formulas.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kr::testing {

class InventoryBook {
 public:
  struct Formula {
    std::string text;  // with its "="
    std::optional<double> result;
    bool array = false;
    std::optional<std::string> text_result;  // a cached text in place of the number
  };
  struct Date {
    int year, month, day, hour = 0, minute = 0;
  };
  using Cell = std::variant<std::monostate, std::string, double, Formula, Date>;

  // The twelve required tabs, each with headings in row 3 when given.
  InventoryBook();
  static const std::vector<std::string>& required_tabs();

  InventoryBook& drop_tab(const std::string& tab);
  InventoryBook& rename_tab(const std::string& from, const std::string& to);
  InventoryBook& set(const std::string& tab, int row, int col, Cell value);
  // Cells from column 1 on; an empty cell (monostate) is left out.
  InventoryBook& row(const std::string& tab, int row, const std::vector<Cell>& cells);
  // The same cells at given columns.
  InventoryBook& cells(const std::string& tab, int row, const std::vector<std::pair<int, Cell>>& cells);
  // Writes the file (replacing it).
  void write(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> tabs_;
  std::map<std::string, std::map<std::pair<int, int>, Cell>> cells_;
};

// A formula cell (text with "=") with its cached result.
InventoryBook::Formula formula(std::string text, std::optional<double> result = std::nullopt);
// A formula cell whose cached result is text ("" gives a cell that
// compares as nothing).
InventoryBook::Formula text_formula(std::string text, std::string result = "");

}  // namespace kr::testing
