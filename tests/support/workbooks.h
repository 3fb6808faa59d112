// Workbooks for tests: archives put together from literal parts, and the
// cells of a visible sheet of a written workbook changed in place inside
// the zip, as a spreadsheet program saving an edit would (every other part
// is left as it was).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The column letters of a 0-based column (0 is A, 26 is AA).
std::string column_letters(size_t col);

// The bytes of a zip archive holding the parts in order.
std::string zip_of(const Parts& parts);

// One cell to set: its reference (B3), and a text, a number, or neither to
// empty it.
struct CellEdit {
  std::string ref;
  std::optional<std::string> text;
  std::optional<double> number;
  static CellEdit of(std::string ref, std::string t) { return {std::move(ref), std::move(t), std::nullopt}; }
  static CellEdit of(std::string ref, double n) { return {std::move(ref), std::nullopt, n}; }
  static CellEdit cleared(std::string ref) { return {std::move(ref), std::nullopt, std::nullopt}; }
};

// Sets the cells of the sheet called `sheet` in the workbook file, making
// rows and cells that aren't there yet. Throws std::runtime_error when the
// sheet can't be found.
void edit_cells(const std::filesystem::path& book, const std::string& sheet, const std::vector<CellEdit>& edits);

// The XML of one of the workbook's parts.
std::string read_part(const std::filesystem::path& book, const std::string& part);
// Replaces one part of the workbook file.
void write_part(const std::filesystem::path& book, const std::string& part, const std::string& xml);
// The part holding the sheet called `sheet` (xl/worksheets/sheet3.xml).
std::string sheet_part(const std::filesystem::path& book, const std::string& sheet);

}  // namespace kr::testing
