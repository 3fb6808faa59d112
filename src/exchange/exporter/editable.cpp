/*
 * Writes the round-trip tables into a workbook that can be edited and uploaded again. Sheets are
 * all created first, which fixes their order and gives the indexes used later; then the read-me,
 * the guide and the tables are filled in and the writer is closed. A full export writes each
 * stored value twice, on the visible tab and on its hidden copy, while the blank template has no
 * copies and reads no data. The two public functions differ only in what they do with the closed
 * workbook.
 */
#include "exchange/exporter/editable.h"

#include <memory>
#include <optional>

#include "core/text.h"
#include "db/db.h"
#include "exchange/exporter/snapshot.h"
#include "exchange/roundtrip/roundtrip.h"
#include "exchange/xlsx/writer.h"
#include "paths/paths.h"

namespace kr::exporter {

namespace fs = std::filesystem;
using Style = xlsx::Writer::Style;

// Looks for a forbidden character first, so the usual clean text comes back without being rebuilt.
// "a", U+000B, "b", U+0001 becomes "a", a line break, "b".
Value xl_text(const Value& v) {
  if (!v.is_text()) return v;
  const std::string& s = v.text();
  bool bad = false;
  // The bytes must be unsigned: where char is signed, the bytes of a UTF-8 letter would be
  // negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      bad = true;
      break;
    }
  if (!bad) return v;
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x0B || c == 0x0C)
      out += '\n';
    else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
      out += ch;
  }
  return Value(std::move(out));
}

namespace {

void write_value(xlsx::Writer& w, int sheet, int row, int col, const Value& v) {
  // A null writes no cell at all, so it stays distinct from a text.
  if (v.is_none()) return;
  if (v.is_number()) {
    w.number(sheet, row, col, v.as_real());
    return;
  }
  w.text(sheet, row, col, xl_text(v).str());
}

void write_header(xlsx::Writer& w, int sheet, const roundtrip::Columns& cols, Style style) {
  for (size_t i = 0; i < cols.size(); ++i) w.text(sheet, 0, static_cast<int>(i), cols[i], style);
}

// Writes the whole workbook into `w` and closes it; `conn` is the copy of
// one moment (nothing is read for the blank template).
void _editable(db::Connection& conn, xlsx::Writer& w, bool blank_template, const std::optional<std::string>& mark) {
  const int readme = w.add_sheet("READ ME");
  w.set_width(readme, 0, 0, 100);
  const int guide = w.add_sheet("Column guide");
  w.set_width(guide, 0, 0, 12);
  w.set_width(guide, 1, 1, 26);
  w.set_width(guide, 2, 2, 60);
  w.set_width(guide, 3, 3, 46);
  w.set_width(guide, 4, 4, 22);
  w.freeze_header(guide);

  // tabs and copies run parallel to ROUNDTRIP_TABLES: index t means the same table in all three,
  // which the filling loop relies on.
  std::vector<int> tabs;
  for (const auto& t : roundtrip::ROUNDTRIP_TABLES) {
    tabs.push_back(w.add_sheet(t.table));
    w.freeze_header(tabs.back());
  }
  // The copies are filled beside their tabs from the very same rows.
  int from = -1;
  std::vector<int> copies;
  // Names collected here are handed to close() at the end, so a new hidden sheet has to be added
  // to this list as well as passed to hide().
  std::vector<std::string> very_hidden;
  if (!blank_template) {
    from = w.add_sheet(roundtrip::FROM);
    w.hide(from);
    very_hidden.push_back(roundtrip::FROM);
    for (const auto& t : roundtrip::ROUNDTRIP_TABLES) {
      const std::string name = roundtrip::BASE + t.table;
      copies.push_back(w.add_sheet(name));
      w.hide(copies.back());
      very_hidden.push_back(name);
    }
  }

  // The row number is the line's own index, so an empty line is skipped but still leaves a blank
  // row.
  for (size_t i = 0; i < roundtrip::README_LINES.size(); ++i)
    if (!roundtrip::README_LINES[i].empty())
      w.text(readme, static_cast<int>(i), 0, roundtrip::README_LINES[i], i == 0 ? Style::Title : Style::Plain);

  const char* const heading[] = {"Tab", "Column", "What it is", "Format / allowed values", "Example"};
  for (int c = 0; c < 5; ++c) w.text(guide, 0, c, heading[c], Style::Heading);
  int g = 1;
  for (const auto& r : roundtrip::column_guide()) {
    const std::string* texts[] = {&r.tab, &r.column, &r.what, &r.format, &r.example};
    for (int c = 0; c < 5; ++c)
      if (!texts[c]->empty()) w.text(guide, g, c, *texts[c]);
    ++g;
  }

  for (size_t t = 0; t < roundtrip::ROUNDTRIP_TABLES.size(); ++t) {
    const std::string& table = roundtrip::ROUNDTRIP_TABLES[t].table;
    const roundtrip::Columns cols = roundtrip::sheet_columns(table);
    write_header(w, tabs[t], cols, Style::Heading);
    // Must stay ahead of the first use of copies, which is empty for the template.
    if (blank_template) continue;
    write_header(w, copies[t], cols, Style::Plain);
    // Row 0 holds the header, so the data starts at 1.
    int row = 1;
    // Row by row: a tab's rows are never all in memory at once.
    for (const auto& r : roundtrip::sheet_cursor(conn, table)) {
      for (size_t c = 0; c < cols.size(); ++c) {
        const Value& v = r[c];
        // Both cells get the same value through the same conversion, so a later difference between
        // tab and copy comes from an edit and not from the export.
        write_value(w, tabs[t], row, static_cast<int>(c), v);
        write_value(w, copies[t], row, static_cast<int>(c), v);
      }
      ++row;
    }
  }
  // The mark must be present here; write_workbook leaves it out only for the template.
  if (!blank_template) w.text(from, 0, 0, *mark);
  w.close(very_hidden);
}

// The data mark is made and committed on the live connection before the
// copy is taken, so it stays even when the build then fails; the template
// reads nothing, so it takes no copy.
void write_workbook(db::Connection& conn, xlsx::Writer& w, bool blank_template) {
  // The live connection is passed only to fill the parameter, as the template path never uses it.
  if (blank_template) return _editable(conn, w, true, std::nullopt);
  const std::optional<std::string> mark = roundtrip::data_id(conn, true);
  with_snapshot(conn, _editable, w, false, mark);
}

}  // namespace

std::string to_editable_xlsx(db::Connection& conn, bool blank_template) {
  xlsx::Writer w(paths::data_dir());
  write_workbook(conn, w, blank_template);
  // The workbook is complete by now, since write_workbook returns only after the writer was
  // closed.
  return w.bytes();
}

fs::path to_editable_xlsx(db::Connection& conn, const fs::path& path, bool blank_template) {
  xlsx::Writer w(paths::data_dir());
  write_workbook(conn, w, blank_template);
  // Reached only when the build succeeded; an exception before this leaves `path` untouched by
  // this function.
  w.keep_as(path);
  return path;
}

}  // namespace kr::exporter
