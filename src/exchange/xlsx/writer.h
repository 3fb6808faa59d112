// Workbooks written as a stream: rows go to disk as they are written, so a
// large workbook never sits in memory. The file is private (0600) and lives
// in the folder given until it is read back, kept or dropped; the writer's
// scratch files go there too and nothing is left behind on any path.
#pragma once

#include <compare>
#include <cstdint>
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

// How a cell looks. Every field left at its default keeps the workbook's
// default; a look of all defaults is no format at all.
struct Look {
  bool bold = false;
  int32_t font_colour = -1;     // RGB; -1 the default
  double size = 0;              // points; 0 the default
  int32_t fill = -1;            // RGB of a solid fill; -1 none
  bool centre_wrap = false;     // centred vertically, text wrapped
  bool top_wrap = false;        // set at the top, text wrapped
  std::string number_format{};  // a number-format code; empty the general one
  auto operator<=>(const Look&) const = default;
  bool plain() const { return *this == Look{}; }
};

class Writer {
 public:
  // Heading: bold white on dark blue; Title: bold 13 point; Bold: bold.
  enum class Style { Plain, Heading, Title, Bold };
  static Look look_of(Style style);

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
  // The rows above `rows` (and the columns left of `cols`) stay in view.
  void freeze(int sheet, int rows, int cols = 0);
  // Hidden from view. Sheets named in close(very_hidden) can't be unhidden
  // from a spreadsheet program's menus.
  void hide(int sheet);

  // Texts are always string cells (a text starting with "=" stays text),
  // cut by cell_cut; a cut is logged with the sheet and the cell, never the
  // text. Numbers are plain numbers. An empty text makes no cell unless it
  // has a look. Throws Error naming the writer's own reason on a refusal.
  void text(int sheet, int row, int col, std::string_view value, Style style = Style::Plain);
  void number(int sheet, int row, int col, double value, Style style = Style::Plain);
  void text(int sheet, int row, int col, std::string_view value, const Look& look);
  void number(int sheet, int row, int col, double value, const Look& look);
  // A calendar day as a date cell (a serial day number); the look should
  // carry a date number format, or the cell shows the bare number.
  void date(int sheet, int row, int col, int year, int month, int day, const Look& look);
  // An empty cell that still has its look.
  void blank(int sheet, int row, int col, const Look& look);
  // The formats made so far: one per distinct look used, made on its first
  // use and kept for the workbook.
  size_t formats_made() const;
  // The sheets' names, in order.
  const std::vector<std::string>& sheet_names() const;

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
