// Workbooks written as a stream: rows go to disk as they are written, so a
// large workbook never sits in memory. The file is private (0600) and lives
// in the folder given until it is read back, kept or dropped; the writer's
// scratch files go there too and nothing is left behind on any path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/xlsx/xlsx.h"

namespace kr::xlsx {

// Texts longer than a cell can hold are cut to this many characters.
inline constexpr size_t MAX_CELL_TEXT = 32767;

// The cut a text gets before it is written (UTF-16 units, as a workbook
// counts them; a pair is never split). Shorter texts come back unchanged.
std::string cell_cut(std::string_view text);

class Writer {
 public:
  // Heading: bold white on dark blue; Title: bold 13 point; Bold: bold.
  enum class Style { Plain, Heading, Title, Bold };

  // Throws Error("couldn't write the workbook") when the file can't be made.
  explicit Writer(const std::filesystem::path& folder);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds a sheet at the end and gives its number. Each sheet takes its rows
  // in order, widths and panes before its first row; sheets may be filled
  // side by side.
  int add_sheet(const std::string& name);
  void set_width(int sheet, int first_col, int last_col, double width);
  // The first row stays in view.
  void freeze_header(int sheet);
  // Hidden from view. Sheets named in close(very_hidden) can't be unhidden
  // from a spreadsheet program's menus.
  void hide(int sheet);

  // Texts are always string cells (a text starting with "=" stays text),
  // cut by cell_cut. Numbers are plain numbers.
  void text(int sheet, int row, int col, std::string_view value, Style style = Style::Plain);
  void number(int sheet, int row, int col, double value, Style style = Style::Plain);

  // Finishes the file; the sheets named in `very_hidden` (hidden ones) get
  // the very hidden state. Throws Error when it can't be written.
  void close(const std::vector<std::string>& very_hidden = {});
  // After close: the file's bytes; or the file moved to `path` (kept).
  std::string bytes() const;
  void keep_as(const std::filesystem::path& path);
  const std::filesystem::path& path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr::xlsx
